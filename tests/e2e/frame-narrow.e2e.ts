// The 640/641 px breakpoint: menu button and sheet below, links above.
import { test, expect } from './fixtures';
import { adminToken, cssHeight, uniqueEmail, userButton, withToken } from './frame-helpers';

test('at 640 px the menu button shows and the bar is 58 px; at 641 px the links and 64 px', async ({ page }) => {
  await page.setViewportSize({ width: 640, height: 800 });
  await page.goto('/');
  const burger = page.getByRole('button', { name: '菜单' });
  await expect(burger).toBeVisible();
  await expect(page.locator('.nav-links')).toBeHidden();
  expect(await cssHeight(page, 'header.nav')).toBe('58px');

  await page.setViewportSize({ width: 641, height: 800 });
  await expect(burger).toBeHidden();
  await expect(page.locator('.nav-links')).toBeVisible();
  expect(await cssHeight(page, 'header.nav')).toBe('64px');
});

test('the sheet lists the signed-out entries and closes on choosing one', async ({ page }) => {
  await page.setViewportSize({ width: 600, height: 900 });
  await page.goto('/');
  await page.getByRole('button', { name: '菜单' }).click();
  const sheet = page.locator('.nav-sheet');
  await expect(sheet.locator('.nav-sheet-link')).toHaveText(['我的讲评', '登录']);
  await sheet.getByRole('link', { name: '登录' }).click();
  await expect(page).toHaveURL(/\/login$/);
  await expect(sheet).toHaveCount(0);
});

test('the sheet offers "管理后台" to the administrator only, and signs out to "/"', async ({ page, browser, service }) => {
  await page.setViewportSize({ width: 600, height: 900 });
  await withToken(page, await service.signIn(uniqueEmail('sheet')));
  await page.goto('/');
  await page.getByRole('button', { name: '菜单' }).click();
  await expect(page.locator('.nav-sheet .nav-sheet-link')).toHaveText(['我的讲评', '用户中心', '退出登录']);

  const admin = await browser.newPage({ viewport: { width: 600, height: 900 }, baseURL: service.url });
  await withToken(admin, await adminToken(service));
  await admin.goto('/');
  await admin.getByRole('button', { name: '菜单' }).click();
  await expect(admin.locator('.nav-sheet .nav-sheet-link')).toHaveText(['我的讲评', '用户中心', '管理后台', '退出登录']);
  await admin.close();

  await page.locator('.nav-sheet').getByRole('button', { name: '退出登录' }).click();
  await expect(page).toHaveURL(/\/$/);
  await expect(page.locator('.nav-sheet')).toHaveCount(0);
  await expect(userButton(page)).toHaveCount(0);
});

for (const [width, expected] of [
  [400, 368],
  [600, 520],
] as const) {
  test(`a long toast in a ${width} px window grows to ${expected} px before it wraps`, async ({ page }) => {
    await page.setViewportSize({ width, height: 700 });
    await page.route('**/api/auth/forgot', (r) =>
      r.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: '这封邮件暂时无法发送，'.repeat(6) }) }),
    );
    await page.goto('/forgot');
    await page.getByLabel('邮箱').fill('li.hua@school.edu.cn');
    await page.getByRole('button', { name: '发送重置邮件' }).click();
    const toast = page.locator('.toast-bad');
    await expect(toast).toBeVisible();
    await toast.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    const box = (await toast.boundingBox())!;
    // The lesser of 92 % of the window and 520 px, centred.
    expect(box.width).toBeCloseTo(expected, 0);
    expect(box.x + box.width / 2).toBeCloseTo(width / 2, 0);
  });
}
