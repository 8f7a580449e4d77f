// "安装到桌面": the browser's own install offer, kept for the user menu instead of its bar, and
// offered once: after the teacher has answered it, the menu no longer shows it.
const ANSWERED_KEY = 'lumora.install.answered';

interface InstallEvent extends Event {
  prompt(): Promise<unknown>;
  userChoice: Promise<{ outcome: string }>;
}

let offer: InstallEvent | null = null;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

function answered(): boolean {
  try {
    return localStorage.getItem(ANSWERED_KEY) === '1';
  } catch {
    return false;
  }
}

function remember(): void {
  try {
    localStorage.setItem(ANSWERED_KEY, '1');
  } catch {
    /* asked again on a later visit */
  }
}

/** Listens for the browser's offer from the start, since it may come before any screen is drawn. */
export function listenForInstall(target: Window = window): void {
  target.addEventListener('beforeinstallprompt', (e) => {
    e.preventDefault();
    if (answered()) return;
    offer = e as InstallEvent;
    changed();
  });
  target.addEventListener('appinstalled', () => {
    remember();
    offer = null;
    changed();
  });
}

export function installOffered(): boolean {
  return offer !== null;
}

export function onInstallChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Shows the browser's install dialog; whatever the teacher answers, the offer is spent. */
export async function install(): Promise<void> {
  const e = offer;
  if (!e) return;
  offer = null;
  changed();
  remember();
  try {
    await e.prompt();
    await e.userChoice;
  } catch {
    /* the browser took the offer back */
  }
}
