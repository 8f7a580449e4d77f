// Navigation for screens. FIXME: stub with the final signatures.
export interface NavigateOptions {
  replace?: boolean;
  state?: unknown;
}

/** Answers a function that moves to a path, pushing a history entry unless `replace` is set. */
export function useNavigate(): (to: string, opts?: NavigateOptions) => void {
  return (to, opts) => {
    if (opts?.replace) history.replaceState(opts.state ?? null, '', to);
    else history.pushState(opts?.state ?? null, '', to);
    dispatchEvent(new PopStateEvent('popstate'));
  };
}

/** The current path and query of the page. */
export function useLocationPath(): string {
  return location.pathname;
}
