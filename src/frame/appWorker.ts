// The installed app's worker (served by the service at /sw.js), for browser users only: the
// desktop window carries its interface inside the program. A new version never replaces the page
// under a teacher: it waits, is announced, and is taken at the next start or when she asks.
import { isDesktopHost } from '../bridge/bridge';

export const UPDATE_TEXT = '有新版本，刷新后生效';

type Listener = () => void;

let waiting: ServiceWorker | null = null;
let taking = false;
const listeners = new Set<Listener>();

function announce(worker: ServiceWorker | null): void {
  waiting = worker;
  listeners.forEach((l) => l());
}

/** Whether a new version has been fetched and waits for the teacher. */
export function updateWaiting(): boolean {
  return waiting !== null;
}

export function onUpdateChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Whether this page may have the worker: a browser page over http(s) that supports one. */
export function workerWanted(): boolean {
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return false;
  if (location.protocol !== 'https:' && location.protocol !== 'http:') return false;
  return !isDesktopHost();
}

/** Switches to the waiting version; the page starts again once the new worker controls it. */
export function takeUpdate(): void {
  const worker = waiting;
  if (!worker || taking) return;
  taking = true;
  navigator.serviceWorker.addEventListener('controllerchange', () => location.reload(), { once: true });
  worker.postMessage({ type: 'take-update' });
}

function watchInstalls(reg: ServiceWorkerRegistration): void {
  const follow = (worker: ServiceWorker | null) => {
    if (!worker) return;
    const settle = () => {
      // The first install controls the page at once; only a later one waits for the teacher.
      if (worker.state === 'installed' && navigator.serviceWorker.controller) announce(worker);
    };
    worker.addEventListener('statechange', settle);
    settle();
  };
  follow(reg.installing);
  reg.addEventListener('updatefound', () => follow(reg.installing));
}

/**
 * Names the manifest and registers the worker; resolves once it is known whether the page starts
 * again for an update. The start page itself names no manifest, since the desktop window serves
 * that page from its own table, where none exists.
 */
export async function startAppWorker(): Promise<void> {
  if (!workerWanted()) return;
  if (!document.querySelector('link[rel="manifest"]')) {
    const link = document.createElement('link');
    link.rel = 'manifest';
    link.href = '/manifest.webmanifest';
    document.head.append(link);
  }
  let reg: ServiceWorkerRegistration | undefined;
  try {
    reg = await navigator.serviceWorker.register('/sw.js', { scope: '/', updateViaCache: 'none' });
  } catch {
    // Without the worker the app still runs; it only cannot start offline. Said nowhere: a
    // browser that keeps workers out on purpose is no fault of the page.
    return;
  }
  // A browser that keeps workers out (a policy, a test harness) may answer nothing at all.
  if (!reg) return;
  if (reg.waiting && navigator.serviceWorker.controller) {
    // Fetched in an earlier session: this is the next start, before anything is on the screen.
    waiting = reg.waiting;
    takeUpdate();
    return;
  }
  watchInstalls(reg);
  // A window left open all day never navigates, so the browser would not look for a new version:
  // the app asks when the teacher comes back to it and when the network returns.
  const look = () => void reg.update().catch(() => {});
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && look());
  window.addEventListener('online', look);
}
