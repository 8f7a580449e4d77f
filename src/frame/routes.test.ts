import { describe, expect, it } from 'vitest';
import { isReviewsPath, matchRoute } from './routes';

describe('matchRoute', () => {
  it.each<[string, string | null, Record<string, string>?]>([
    ['/', 'home'],
    ['', 'home'],
    ['/login', 'login'],
    ['/LOGIN/', 'login'],
    ['/forgot', 'forgot'],
    ['/reset', 'reset'],
    ['/share/AbC-12', 'share', { token: 'AbC-12' }],
    ['/reviews', 'reviews'],
    ['/Reviews/', 'reviews'],
    ['/reviews/42', 'review', { id: '42' }],
    ['/REVIEWS/Ab9/', 'review', { id: 'Ab9' }],
    ['/reviews/%E8%AE%B2', 'review', { id: '%E8%AE%B2' }],
    ['/reviews/a%2Fb', 'review', { id: 'a%2Fb' }],
    ['/reviews/%zz', 'review', { id: '%zz' }],
    ['/profile', 'profile'],
    ['/Admin', 'admin'],
    ['/reviews/abc/extra', null],
    ['/nothing', null],
    ['/reviews//', null],
    ['//', 'home'], // one trailing slash dropped leaves "/"
    ['/share', null],
    ['/share/', null],
    ['/loginx', null],
  ])('%j → %s', (path, name, params = {}) => {
    const m = matchRoute(path);
    expect(m?.route.name ?? null).toBe(name);
    if (m) expect(m.params).toEqual(params);
  });

  it('guards exactly the signed-in screens', () => {
    const guarded = ['/', '/login', '/forgot', '/reset', '/share/t', '/reviews', '/reviews/1', '/profile', '/admin'].filter(
      (p) => matchRoute(p)!.route.guarded,
    );
    expect(guarded).toEqual(['/reviews', '/reviews/1', '/profile', '/admin']);
  });
});

describe('isReviewsPath (the active rule of "我的讲评")', () => {
  it.each([
    ['/reviews', true],
    ['/Reviews/', true],
    ['/reviews/7', true],
    ['/REVIEWS/7/x', true],
    ['/reviewsx', false],
    ['/', false],
    ['/profile', false],
  ])('%s → %s', (path, want) => expect(isReviewsPath(path)).toBe(want));
});
