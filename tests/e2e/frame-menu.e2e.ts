// The user button and its menu: items, the admin-only entry, closing, sign-out.
import { test, expect } from './fixtures';
import { adminToken, pageArea, uniqueEmail, userButton, withToken } from './frame-helpers';

const menu = (page: import('@playwright/test').Page) => page.getByRole('menu');

test('a teacher sees no admin entry; the menu shows name and address and its items navigate', async ({ page, service }) => {
  const email = uniqueEmail('teacher');
  await withToken(page, await service.signIn(email));
  await page.goto('/');
  await userButton(page).click();
  await expect(userButton(page)).toHaveAttribute('aria-expanded', 'true');
  await expect(menu(page)).toContainText(email);
  await expect(menu(page).getByRole('menuitem')).toHaveText(['个人主页', '我的讲评', '退出登录']);

  await menu(page).getByRole('menuitem', { name: '个人主页' }).click();
  await expect(page).toHaveURL(/\/profile$/);
  await expect(menu(page)).toHaveCount(0);
  await userButton(page).click();
  await menu(page).getByRole('menuitem', { name: '我的讲评' }).click();
  await expect(page).toHaveURL(/\/reviews$/);
});

test('the administrator sees "管理后台" in the menu and it opens the console', async ({ page, service }) => {
  await withToken(page, await adminToken(service));
  await page.goto('/');
  await userButton(page).click();
  await expect(menu(page).getByRole('menuitem')).toHaveText(['个人主页', '我的讲评', '管理后台', '退出登录']);
  await menu(page).getByRole('menuitem', { name: '管理后台' }).click();
  await expect(page).toHaveURL(/\/admin$/);
  await expect(pageArea(page)).toHaveAttribute('data-route', 'admin');
});

test('a press outside closes the menu, a press inside does not', async ({ page, service }) => {
  await withToken(page, await service.signIn(uniqueEmail('outside')));
  await page.goto('/');
  await userButton(page).click();
  await page.locator('.user-pop-head').click();
  await expect(menu(page)).toBeVisible();
  await page.mouse.click(40, 500);
  await expect(menu(page)).toHaveCount(0);
  await expect(userButton(page)).toHaveAttribute('aria-expanded', 'false');
});

test('signing out from the menu ends on "/" signed out', async ({ page, service }) => {
  await withToken(page, await service.signIn(uniqueEmail('signout')));
  await page.goto('/reviews');
  await userButton(page).click();
  await menu(page).getByRole('menuitem', { name: '退出登录' }).click();
  await expect(page).toHaveURL(/\/$/);
  await expect(page.locator('.nav-links').getByRole('link', { name: '登录' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('lumora.token'))).toBeNull();
  // The service no longer knows the token either.
  await page.reload();
  await expect(page.locator('.nav-links').getByRole('link', { name: '登录' })).toBeVisible();
});

test('a failed sign-out clears the device, stays put and shows why', async ({ page, service }) => {
  await withToken(page, await service.signIn(uniqueEmail('failout')));
  await page.goto('/');
  await expect(userButton(page)).toBeVisible();
  await page.route('**/api/auth/logout', (r) =>
    r.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"服务暂不可用"}' }),
  );
  await page.goto('/reviews');
  await userButton(page).click();
  await menu(page).getByRole('menuitem', { name: '退出登录' }).click();
  await expect(page.locator('.toast-bad')).toHaveText('服务暂不可用');
  // Not moved to "/": the guarded list sends the now signed-out user to "/login" instead.
  await expect(page).toHaveURL('/login?next=%2Freviews');
  expect(await page.evaluate(() => localStorage.getItem('lumora.token'))).toBeNull();
});
