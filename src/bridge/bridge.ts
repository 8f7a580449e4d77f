// The interface's single point of contact with a desktop host. Nothing else touches the command
// channel; callers take a fresh bridge each time and do not keep it.

type MaybePromise<T> = T | Promise<T>;

export interface ReviewFolder {
  list(): Promise<string[]>;
  read(name: string): Promise<string | null>;
  write(name: string, content: string): Promise<string>;
  remove(name: string): Promise<unknown>;
  reveal(): Promise<unknown>;
}

export interface Bridge {
  isDesktop: true;
  platform: string;
  minimize(): void;
  toggleMaximize(): MaybePromise<boolean | void>;
  close(): void;
  isMaximized(): MaybePromise<boolean>;
  info(): Promise<{ version: string; platform: string }>;
  review: ReviewFolder;
  pickFile(): Promise<File | null>;
}

/** The adapter's platform tag: fixed, non-empty, never "darwin". */
export const CHANNEL_PLATFORM = 'velmora';

interface Channel {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
}

type HostGlobal = { lumoraDesktop?: Bridge; __velmora?: Channel };

function host(): HostGlobal | null {
  return typeof window === 'undefined' ? null : (window as unknown as HostGlobal);
}

/** The page's command-channel wrapper, loaded on the first command and shared afterwards. */
export function loadCore() {
  return import('./core');
}

let core: ReturnType<typeof loadCore> | null = null;

function send(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  // A failed load stays cached, so every later command fails the same way.
  core ??= loadCore();
  return core.then((m) => m.invoke(cmd, args));
}

function fireAndForget(cmd: string): void {
  send(cmd).catch(() => {
    /* refusals of window actions have no visible effect */
  });
}

export function channelAdapter(): Bridge {
  return {
    isDesktop: true,
    platform: CHANNEL_PLATFORM,
    minimize: () => fireAndForget('window_minimize'),
    toggleMaximize: async () => ((await send('window_toggle_maximize')) ?? false) as boolean,
    close: () => fireAndForget('window_close'),
    isMaximized: () => false,
    info: async () => ({ version: '', platform: CHANNEL_PLATFORM }),
    review: {
      list: () => send('review_list') as Promise<string[]>,
      read: (name) => send('review_read', { name }) as Promise<string | null>,
      write: (name, content) => send('review_write', { name, content }) as Promise<string>,
      remove: (name) => send('review_delete', { name }),
      reveal: () => send('review_reveal'),
    },
    pickFile: async () => null,
  };
}

export function inertStub(): Bridge {
  return {
    isDesktop: true,
    platform: '',
    minimize: () => {},
    toggleMaximize: () => {},
    close: () => {},
    isMaximized: () => false,
    info: async () => ({ version: '', platform: '' }),
    review: {
      list: async () => [],
      read: async () => null,
      write: async () => '',
      remove: async () => false,
      reveal: async () => undefined,
    },
    pickFile: async () => null,
  };
}

/** "shell=1" right after "?" or "&"; no end anchor, so "shell=10" counts too. */
export function hasShellParam(search: string): boolean {
  return /[?&]shell=1/.test(search);
}

function hasChannel(g: HostGlobal): boolean {
  return Boolean(g.__velmora);
}

/** The injected host object, else a channel adapter, else (with "shell=1") the inert stub, else null. */
export function getBridge(): Bridge | null {
  const g = host();
  if (!g) return null;
  if (g.lumoraDesktop) return g.lumoraDesktop;
  if (hasChannel(g)) return channelAdapter();
  if (hasShellParam(location.search)) return inertStub();
  return null;
}

/** Whether the interface runs inside a desktop host (title bar and desktop layout). */
export function isDesktopHost(): boolean {
  const g = host();
  if (!g) return false;
  return getBridge() !== null || hasShellParam(location.search) || hasChannel(g);
}

/** Marks the page once for the desktop layout; the marks are never taken away. */
export function markDesktopPage(root: Element = document.documentElement): void {
  if (!isDesktopHost()) return;
  root.classList.add('is-desktop');
  if ((getBridge()?.platform ?? '') === 'darwin') root.classList.add('is-mac');
}
