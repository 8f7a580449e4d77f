// The page a signed-out visitor asked for, carried in the sign-in address: a sign-in ends in a
// full load, and the address is the one thing sure to outlive it (and a second tab's sign-in).
import { matchRoute } from '../frame/routes';

const PARAM = 'next';
/** Where a sign-in leads when no page was asked for. */
export const AFTER_SIGN_IN = '/reviews';
const ACCOUNT_PAGES = new Set(['login', 'forgot', 'reset']);

/**
 * The target as a path of this site ("/share/x?y"), or null for anything that could lead
 * elsewhere: another origin, a scheme-relative "//host", a backslash the browser would read as a
 * slash, control characters, or an account page that would only ask to sign in again.
 */
export function safeTarget(raw: unknown, origin: string = location.origin): string | null {
  if (typeof raw !== 'string' || !raw.startsWith('/') || raw.startsWith('//')) return null;
  // Control characters are exactly what this refuses.
  // oxlint-disable-next-line no-control-regex
  if (/[\\\u0000-\u001f\u007f]/.test(raw)) return null;
  let url: URL;
  try {
    url = new URL(raw, origin);
  } catch {
    return null;
  }
  if (url.origin !== origin) return null;
  const route = matchRoute(url.pathname);
  if (route && ACCOUNT_PAGES.has(route.route.name)) return null;
  return url.pathname + url.search + url.hash;
}

/** The sign-in address that leads back to `target` afterwards; plain "/login" for home or nowhere. */
export function loginPath(target?: string, origin?: string): string {
  const safe = target === undefined ? null : safeTarget(target, origin);
  return safe === null || safe === '/' ? '/login' : `/login?${PARAM}=${encodeURIComponent(safe)}`;
}

/** The sign-in link of a page: back to it, or, on an account page, on to where that one led. */
export function loginPathFrom(path: string, search: string, origin?: string): string {
  const route = matchRoute(path);
  if (route && ACCOUNT_PAGES.has(route.route.name)) {
    return loginPath(new URLSearchParams(search).get(PARAM) ?? undefined, origin);
  }
  return loginPath(path + search, origin);
}

/** Where a sign-in on the page with this query leads. */
export function afterSignIn(search: string, origin?: string): string {
  return safeTarget(new URLSearchParams(search).get(PARAM), origin) ?? AFTER_SIGN_IN;
}
