import { describe, expect, it } from 'vitest';
import { afterSignIn, loginPath, loginPathFrom, safeTarget } from './returnTo';

const ORIGIN = 'https://velmora.school.test';

describe('the page to return to after sign-in', () => {
  it.each([
    ['/share/Ab_9-x', '/share/Ab_9-x'],
    ['/reviews/42', '/reviews/42'],
    ['/reviews/42?q=1#passage-2', '/reviews/42?q=1#passage-2'],
    ['/reviews/%E8%AE%B2', '/reviews/%E8%AE%B2'],
  ])('keeps the path %j of this site', (raw, kept) => {
    expect(safeTarget(raw, ORIGIN)).toBe(kept);
  });

  it.each([
    ['another origin', 'https://evil.test/reviews'],
    ['a scheme-relative address', '//evil.test/reviews'],
    ['a backslash read as a slash', '/\\evil.test'],
    ['a backslash later on', '/reviews\\..\\x'],
    ['a script', 'javascript:alert(1)'],
    ['a relative path', 'reviews/1'],
    ['a tab inside', '/\t/evil.test'],
    ['a line break inside', '/reviews\n/x'],
    ['the sign-in page', '/login?next=%2Freviews'],
    ['the sign-in page in other letters', '/LOGIN'],
    ['the reset page', '/reset?email=a%40b.c&token=t'],
    ['nothing', null],
    ['a number', 42],
  ])('refuses %s', (_, raw) => {
    expect(safeTarget(raw, ORIGIN)).toBeNull();
  });

  it.each([
    ['/share/tok', '/login?next=%2Fshare%2Ftok'],
    ['/reviews/7?x=1', '/login?next=%2Freviews%2F7%3Fx%3D1'],
    ['/', '/login'],
    ['//evil.test', '/login'],
    [undefined, '/login'],
  ])('the sign-in address for %j is %j', (target, path) => {
    expect(loginPath(target, ORIGIN)).toBe(path);
  });

  it.each([
    ['?next=%2Fshare%2Ftok', '/share/tok'],
    ['?email=a%40b.c&next=%2Freviews%2F7', '/reviews/7'],
    ['', '/reviews'],
    ['?next=', '/reviews'],
    ['?next=https%3A%2F%2Fevil.test%2F', '/reviews'],
    ['?next=%2F%2Fevil.test', '/reviews'],
    ['?next=%2Flogin', '/reviews'],
  ])('a sign-in on "/login%s" leads to %j', (search, to) => {
    expect(afterSignIn(search, ORIGIN)).toBe(to);
  });

  it('round-trips every safe target through the sign-in address', () => {
    for (const target of ['/share/a b?c=d&e=f#g', '/reviews/1', '/local/%E6%9C%AC.json']) {
      const login = new URL(loginPath(target, ORIGIN), ORIGIN);
      expect(afterSignIn(login.search, ORIGIN)).toBe(
        new URL(target, ORIGIN).pathname + new URL(target, ORIGIN).search + new URL(target, ORIGIN).hash,
      );
    }
  });

  it.each([
    ['/share/tok', '', '/login?next=%2Fshare%2Ftok'],
    ['/', '', '/login'],
    ['/login', '?next=%2Fshare%2Ftok', '/login?next=%2Fshare%2Ftok'],
    ['/forgot', '', '/login'],
  ])("the bar's sign-in link on %j%j is %j", (path, search, href) => {
    expect(loginPathFrom(path, search, ORIGIN)).toBe(href);
  });
});
