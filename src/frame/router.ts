// History routing: real locations, pushed or replaced, with one listener list for the whole page.
import { useEffect, useState } from 'preact/hooks';

export interface NavigateOptions {
  replace?: boolean;
  state?: unknown;
}

type Listener = () => void;
const listeners = new Set<Listener>();
let popWired = false;

function notify(): void {
  // A copy: a listener may unsubscribe while the others are called.
  // oxlint-disable-next-line unicorn/no-useless-spread
  for (const l of [...listeners]) l();
}

function subscribe(l: Listener): () => void {
  if (!popWired && typeof window !== 'undefined') {
    window.addEventListener('popstate', notify);
    popWired = true;
  }
  listeners.add(l);
  return () => listeners.delete(l);
}

/** Moves to a path: pushes a history entry, or overwrites the current one with `replace`. */
export function navigate(to: string, opts: NavigateOptions = {}): void {
  if (opts.replace) history.replaceState(opts.state ?? null, '', to);
  else history.pushState(opts.state ?? null, '', to);
  notify();
}

/** Answers a function that moves to a path, pushing a history entry unless `replace` is set. */
export function useNavigate(): (to: string, opts?: NavigateOptions) => void {
  return navigate;
}

function useLocationValue<T>(read: () => T): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    const update = () => setValue(read());
    // A navigation between the first draw and this effect would otherwise be missed.
    update();
    return subscribe(update);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}

/** The current path of the page (no query), as the address bar spells it. */
export function useLocationPath(): string {
  return useLocationValue(() => location.pathname);
}

/** The current query string, with its "?" (or "" when there is none). */
export function useLocationSearch(): string {
  return useLocationValue(() => location.search);
}

/** The state handed over by the navigation that led here (for example the guard's `from`). */
export function useLocationState<T = unknown>(): T | null {
  return useLocationValue(() => (history.state ?? null) as T | null);
}
