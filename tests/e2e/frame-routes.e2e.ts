// Route table: case and trailing slash, the replacing fallback, and the guard.
import { test, expect } from './fixtures';
import { pageArea, uniqueEmail, withToken } from './frame-helpers';

test('"/Reviews/" opens the review list for a signed-in user', async ({ page, service }) => {
  await withToken(page, await service.signIn(uniqueEmail('case')));
  await page.goto('/Reviews/');
  await expect(pageArea(page)).toHaveAttribute('data-route', 'reviews');
  expect(new URL(page.url()).pathname).toBe('/Reviews/');
  await expect(page.locator('.nav-links .nav-link', { hasText: '我的讲评' })).toHaveClass(/is-active/);
});

for (const path of ['/reviews/abc/extra', '/nothing']) {
  test(`"${path}" ends on "/" with its history entry replaced`, async ({ page }) => {
    await page.goto('/login');
    await expect(pageArea(page)).toHaveAttribute('data-route', 'login');
    await page.goto(path);
    await expect(page).toHaveURL(/\/$/);
    await expect(pageArea(page)).toHaveAttribute('data-route', 'home');
    await page.goBack();
    await expect(page).toHaveURL(/\/login$/);
  });
}

for (const path of ['/profile', '/reviews/42']) {
  test(`"${path}" signed out becomes "/login" and Back does not return`, async ({ page }) => {
    await page.goto('/');
    await expect(pageArea(page)).toHaveAttribute('data-route', 'home');
    await page.goto(path);
    await expect(page).toHaveURL(`/login?next=${encodeURIComponent(path)}`);
    expect(await page.evaluate(() => history.state)).toEqual({ from: path });
    await page.goBack();
    await expect(page).toHaveURL(/\/$/);
    await expect(pageArea(page)).toHaveAttribute('data-route', 'home');
  });
}

test('links push entries, so Back and Forward move through them', async ({ page }) => {
  await page.goto('/');
  await page.locator('.nav-links').getByRole('link', { name: '登录' }).click();
  await expect(page).toHaveURL(/\/login$/);
  await page.getByRole('link', { name: '返回首页' }).click();
  await expect(page).toHaveURL(/\/$/);
  await page.goBack();
  await expect(pageArea(page)).toHaveAttribute('data-route', 'login');
  await page.goForward();
  await expect(pageArea(page)).toHaveAttribute('data-route', 'home');
});
