// The interface restores the session from the real service with a fresh database.
import { test, expect } from './fixtures';
import { pageArea, uniqueEmail, userButton, watchConsole, withToken } from './frame-helpers';

test('without a token: asks without Authorization and draws the signed-out shell', async ({ page }) => {
  const seen = watchConsole(page);
  const me = page.waitForRequest('**/api/auth/me');
  await page.goto('/');
  expect((await me).headers()).not.toHaveProperty('authorization');
  await expect(page.getByRole('link', { name: '登录' })).toBeVisible();
  await expect(pageArea(page)).toHaveAttribute('data-route', 'home');
  await expect(page).toHaveTitle('Velmora英语讲评工作台');
  // The browser itself reports the 401 resource; nothing of ours is logged.
  expect(seen.errors.filter((e) => !/status of 401/.test(e))).toEqual([]);
  expect(seen.warnings).toEqual([]);
});

test('a token the service issued restores the user and travels as a bearer header', async ({ page, service }) => {
  const email = uniqueEmail('restore');
  const token = await service.signIn(email);
  await withToken(page, token);
  const me = page.waitForRequest('**/api/auth/me');
  await page.goto('/reviews');
  expect((await me).headers().authorization).toBe(`Bearer ${token}`);
  await expect(userButton(page)).toBeVisible();
  await expect(page.locator('.user-btn .avatar')).toHaveText(email[0].toUpperCase());
  await expect(pageArea(page)).toHaveAttribute('data-route', 'reviews');
  await expect(page).toHaveURL(/\/reviews$/);
});

test('a token the service rejects: signed out silently, token kept', async ({ page }) => {
  const seen = watchConsole(page);
  await withToken(page, 'not-a-real-token');
  const me = page.waitForResponse('**/api/auth/me');
  await page.goto('/');
  expect((await me).status()).toBe(401);
  await expect(page.getByRole('link', { name: '登录' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('lumora.token'))).toBe('not-a-real-token');
  expect(seen.warnings).toEqual([]);
  // The browser itself reports the 401 resource; nothing of ours is logged.
  expect(seen.errors.filter((e) => !/status of 401/.test(e))).toEqual([]);
});

test.describe('a restore that fails otherwise', () => {
  for (const [name, answer] of [
    ['the service is down', 'abort'],
    ['the answer is not JSON', '<html>bad gateway</html>'],
    ['the answer is empty', ''],
  ] as const) {
    test(`${name}: one warning, signed out, the page still drawn`, async ({ page }) => {
      const seen = watchConsole(page);
      await page.route('**/api/auth/me', (route) =>
        answer === 'abort'
          ? route.abort('connectionrefused')
          : route.fulfill({ status: answer ? 502 : 200, contentType: 'text/html', body: answer }),
      );
      await page.goto('/');
      await expect(page.getByRole('link', { name: '登录' })).toBeVisible();
      await expect(pageArea(page)).toHaveAttribute('data-route', 'home');
      await expect.poll(() => seen.warnings.filter((w) => w.startsWith('获取当前用户失败')).length).toBe(1);
      expect(seen.errors.filter((e) => !/Failed to load resource/.test(e))).toEqual([]);
    });
  }
});

test('while the session restores, no screen is drawn and the guard waits', async ({ page }) => {
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  await page.route('**/api/auth/me', async (route) => {
    await held;
    await route.fulfill({ status: 401, contentType: 'application/json', body: '{"error":"请先登录"}' });
  });
  await page.goto('/profile');
  await expect(page.locator('header.nav')).toBeVisible();
  await expect(pageArea(page)).toHaveAttribute('data-route', 'restoring');
  await expect(pageArea(page)).toBeEmpty();
  expect(new URL(page.url()).pathname).toBe('/profile');
  release();
  await expect(page).toHaveURL('/login?next=%2Fprofile');
});
