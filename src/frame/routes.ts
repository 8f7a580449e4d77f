// The route table. First match wins; a path that matches nothing has no screen.

export type RouteName =
  'home' | 'login' | 'forgot' | 'reset' | 'share' | 'reviews' | 'review' | 'profile' | 'admin' | 'local' | 'localReview';

export interface Route {
  name: RouteName;
  pattern: string;
  /** Only for a signed-in user. */
  guarded: boolean;
  /** Guarded, but drawn from the device's kept copy when the service cannot be reached. */
  offlineCopy?: boolean;
}

export const ROUTES: readonly Route[] = [
  { name: 'home', pattern: '/', guarded: false },
  { name: 'login', pattern: '/login', guarded: false },
  { name: 'forgot', pattern: '/forgot', guarded: false },
  { name: 'reset', pattern: '/reset', guarded: false },
  { name: 'share', pattern: '/share/:token', guarded: false },
  { name: 'reviews', pattern: '/reviews', guarded: true },
  { name: 'review', pattern: '/reviews/:id', guarded: true, offlineCopy: true },
  { name: 'profile', pattern: '/profile', guarded: true },
  { name: 'admin', pattern: '/admin', guarded: true },
  // The desktop's review folder works without the service, so without a session too.
  { name: 'local', pattern: '/local', guarded: false },
  { name: 'localReview', pattern: '/local/:name', guarded: false },
];

export interface RouteMatch {
  route: Route;
  params: Record<string, string>;
}

function segments(path: string): string[] {
  // One trailing slash is ignored; "/" itself has no segments.
  const trimmed = path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
  return trimmed === '/' || trimmed === '' ? [] : trimmed.slice(1).split('/');
}

/** Matches a path (no query) against the table: literal parts ignore case, parameters stay as written. */
export function matchRoute(path: string, routes: readonly Route[] = ROUTES): RouteMatch | null {
  const got = segments(path);
  for (const route of routes) {
    const want = segments(route.pattern);
    if (want.length !== got.length) continue;
    const params: Record<string, string> = {};
    const ok = want.every((w, i) => {
      if (w.startsWith(':')) {
        if (got[i] === '') return false;
        // Kept as the address spells it: screens put it back into service paths unchanged, and a
        // decoded "%2F" would otherwise reach another endpoint.
        params[w.slice(1)] = got[i];
        return true;
      }
      return w.toLowerCase() === got[i].toLowerCase();
    });
    if (ok) return { route, params };
  }
  return null;
}

/** The "我的讲评" link is active on "/reviews" and everything below it, in any letter case. */
export function isReviewsPath(path: string): boolean {
  const p = path.toLowerCase();
  return p === '/reviews' || p.startsWith('/reviews/');
}

/** The "本机讲评" link is active on "/local" and every file opened from it. */
export function isLocalPath(path: string): boolean {
  const p = path.toLowerCase();
  return p === '/local' || p.startsWith('/local/');
}
