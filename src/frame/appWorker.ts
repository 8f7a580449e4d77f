// The installed app's worker (served by the service at /sw.js), for browser users only: the
// desktop window carries its interface inside the program. A new version takes over the worker's
// cache at once but never the page under a teacher: the page keeps the code it started with (one
// bundle, no screen loaded later), announces the new version, and runs it at its next start or
// when she asks.
import { isDesktopHost } from '../bridge/bridge';

export const UPDATE_TEXT = '有新版本，刷新后生效';

type Listener = () => void;

let updated = false;
const listeners = new Set<Listener>();

/** Whether a new version has arrived since this page started. */
export function updateWaiting(): boolean {
  return updated;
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

/** Starts the page again on the new version. */
export function takeUpdate(): void {
  location.reload();
}

/**
 * Names the manifest and registers the worker. The start page itself names no manifest, since the
 * desktop window serves that page from its own table, where none exists.
 */
export async function startAppWorker(): Promise<void> {
  if (!workerWanted()) return;
  if (!document.querySelector('link[rel="manifest"]')) {
    const link = document.createElement('link');
    link.rel = 'manifest';
    link.href = '/manifest.webmanifest';
    document.head.append(link);
  }
  // The first worker takes a page that had none: that is no new version.
  let controlled = navigator.serviceWorker.controller !== null;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (controlled && !updated) {
      updated = true;
      listeners.forEach((l) => l());
    }
    controlled = true;
  });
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
  // A window left open all day never navigates, so the browser would not look for a new version:
  // the app asks when the teacher comes back to it and when the network returns.
  const found = reg;
  const look = () => void found.update().catch(() => {});
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && look());
  window.addEventListener('online', look);
}
