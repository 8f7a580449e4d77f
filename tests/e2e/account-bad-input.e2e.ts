// A service that is unreachable or answers with something other than JSON: the account screens
// show a message on their error line or in a toast, stay usable, and throw nothing.
import { test as base, expect } from './fixtures';
import { freshEmail, recordToasts, toastsSeen, useToken } from './account-helpers';

// Every run here also fails on an uncaught error or a console error of the page.
const test = base.extend<{ quiet: void }>({
  quiet: [
    async ({ page }, use) => {
      const errors: string[] = [];
      page.on('pageerror', (e) => errors.push(e.message));
      page.on('console', (m) => {
        if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text());
      });
      await use();
      expect(errors).toEqual([]);
    },
    { auto: true },
  ],
});

const PROXY_PAGE = `<html><body>${'网关错误 Bad Gateway '.repeat(40)}</body></html>`;

test('sending a code while the service is unreachable or answers a proxy page', async ({ page }) => {
  await page.goto('/login');
  await page.getByLabel('邮箱').fill(freshEmail('down'));
  const send = page.getByRole('button', { name: '获取验证码' });

  await page.route('**/api/auth/send-code', (r) => r.abort('connectionrefused'));
  await send.click();
  await expect(page.getByRole('alert')).not.toBeEmpty();
  await expect(send).toBeEnabled();

  await page.unroute('**/api/auth/send-code');
  await page.route('**/api/auth/send-code', (r) => r.fulfill({ status: 502, contentType: 'text/html', body: PROXY_PAGE }));
  await send.click();
  await expect(page.getByRole('alert')).toHaveText(PROXY_PAGE.slice(0, 200));
  await expect(send).toBeEnabled();
});

test('a sign-in answered 200 without a token does not restart signed out', async ({ page }) => {
  await page.route('**/api/auth/login-password', (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<p>ok</p>' }));
  await page.goto('/login');
  await page.getByRole('button', { name: '密码登录' }).click();
  await page.getByLabel('邮箱或用户名').fill('alice');
  await page.getByLabel('密码', { exact: true }).fill('whatever-1');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await expect(page.getByRole('alert')).toHaveText('<p>ok</p>');
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.getByRole('button', { name: '登录', exact: true })).toBeEnabled();
});

test('profile actions while the service is unreachable give bad toasts and keep the entries', async ({ page, service }) => {
  await page.clock.install();
  await useToken(page, await service.signIn(freshEmail('pdown')));
  await recordToasts(page);
  await page.goto('/profile');
  await expect(page.getByRole('heading', { name: '个人主页' })).toBeVisible();
  // A restart would be noted here (and held back) before the page went away.
  await page.evaluate(() => {
    const w = window as Window & { leaving?: string[] };
    w.leaving = [];
    navigation.addEventListener('navigate', (e) => {
      if (e.destination.sameDocument) return;
      w.leaving!.push(e.navigationType);
      e.preventDefault();
    });
  });
  await page.route('**/api/auth/{profile,password}', (r) => r.abort('connectionrefused'));

  await page.getByLabel('用户名').fill('offline_li');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expect.poll(async () => (await toastsSeen(page, 'bad')).length).toBe(1);
  await expect(page.getByLabel('用户名')).toHaveValue('offline_li');
  await expect(page.getByRole('button', { name: '保存', exact: true })).toBeEnabled();

  await page.getByLabel('新密码', { exact: true }).fill('offline-pass');
  await page.getByLabel('确认新密码').fill('offline-pass');
  await page.getByRole('button', { name: '设置密码' }).click();
  await expect.poll(async () => (await toastsSeen(page, 'bad')).length).toBe(2);
  await expect(page.getByLabel('新密码', { exact: true })).toHaveValue('offline-pass');
  // No restart follows a failure: the one after a new password would be due by now.
  await page.clock.runFor(1000);
  expect(await page.evaluate(() => (window as Window & { leaving?: string[] }).leaving)).toEqual([]);
  await expect(page.getByLabel('新密码', { exact: true })).toHaveValue('offline-pass');
});
