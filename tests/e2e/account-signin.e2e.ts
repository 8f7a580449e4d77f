import type { Page } from '@playwright/test';
import { test, expect, type Service } from './fixtures';
import { freshEmail, recordToasts, signInHere, toastsSeen, useToken } from './account-helpers';

test.describe('sign-in by e-mail code', () => {
  async function signInByCode(page: Page, service: Service, email: string) {
    await page.goto('/login');
    await expect(page.getByRole('heading', { name: '登录Velmora' })).toBeVisible();
    await signInHere(page, service, email);
    await expect(page).toHaveURL(/\/reviews$/);
  }

  test('the first sign-in of a new address creates the account and lands on /reviews', async ({ page, service }) => {
    await recordToasts(page);
    await signInByCode(page, service, freshEmail('first'));
    await expect.poll(() => toastsSeen(page, 'ok')).toContain('账号已创建，正在进入工作台');
    expect(await toastsSeen(page, 'ok')).toEqual(['验证码已发送，请查看邮箱', '账号已创建，正在进入工作台']);
    expect(await page.evaluate(() => localStorage.getItem('lumora.token'))).toBeTruthy();
    await expect(page.getByRole('button', { name: /用户中心/ })).toBeVisible();
  });

  test('a later sign-in says 登录成功 and replaces the stored token', async ({ page, service }) => {
    const email = freshEmail('again');
    const oldToken = await service.signIn(email);
    await useToken(page, oldToken);
    await recordToasts(page);
    await page.goto('/login');
    await expect(page.getByRole('button', { name: /用户中心/ })).toBeVisible();
    await signInByCode(page, service, email);
    await expect.poll(() => toastsSeen(page, 'ok')).toContain('登录成功');
    expect(await toastsSeen(page)).not.toContain('账号已创建，正在进入工作台');
    const token = await page.evaluate(() => localStorage.getItem('lumora.token'));
    expect(token).toBeTruthy();
    expect(token).not.toBe(oldToken);
  });

  test('a wrong code shows the service message on the error line', async ({ page, service }) => {
    const email = freshEmail('wrong');
    await page.goto('/login');
    await page.getByLabel('邮箱').fill(email);
    await page.getByRole('button', { name: '获取验证码' }).click();
    const code = await service.code(email);
    const wrong = code === '000000' ? '111111' : '000000';
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/auth/login'));
    await page.getByLabel('验证码').fill(wrong);
    await page.getByRole('button', { name: '登录', exact: true }).click();
    const { error } = (await (await answer).json()) as { error: string };
    expect(error).toBeTruthy();
    await expect(page.getByRole('alert')).toHaveText(error);
    await expect(page).toHaveURL(/\/login$/);
    await expect(page.getByRole('button', { name: '登录', exact: true })).toBeEnabled();
    expect(await page.evaluate(() => localStorage.getItem('lumora.token'))).toBeNull();
  });

  test('the resend countdown reads 60, then 59, frees the button after a minute and belongs to the visit', async ({ page, service }) => {
    // The page's own minute, on the page's clock: the service's gap is a millisecond here.
    await page.clock.install();
    await page.goto('/login');
    const email = freshEmail('countdown');
    await page.getByLabel('邮箱').fill(email);
    await page.getByRole('button', { name: '获取验证码' }).click();
    const send = page.getByRole('button', { name: /秒后重发|获取验证码/ });
    await expect(send).toHaveText('60 秒后重发');
    await expect(send).toBeDisabled();
    await page.clock.runFor(1000);
    await expect(send).toHaveText('59 秒后重发');
    await page.clock.runFor(58_000);
    await expect(send).toHaveText('1 秒后重发');
    await expect(send).toBeDisabled();
    await page.clock.runFor(1000);
    await expect(send).toHaveText('获取验证码');
    await expect(send).toBeEnabled();
    await expect.poll(() => service.mails(email).length).toBe(1);
    await send.click();
    await expect(send).toHaveText('60 秒后重发');
    await expect.poll(() => service.mails(email).length).toBe(2);
    // Leaving and coming back drops the countdown.
    await page.getByRole('button', { name: '忘记密码' }).click();
    await expect(page).toHaveURL(/\/forgot$/);
    await page.goBack();
    await expect(send).toHaveText('获取验证码');
    await expect(send).toBeEnabled();
  });

  test('a malformed address is refused before any request', async ({ page }) => {
    const requests: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/auth/send-code')) requests.push(r.url());
    });
    await page.goto('/login?email=teacher%40school');
    await expect(page.getByLabel('邮箱')).toHaveValue('teacher@school');
    await page.getByRole('button', { name: '获取验证码' }).click();
    await expect(page.getByRole('alert')).toHaveText('请输入正确的邮箱地址');
    expect(requests).toEqual([]);
  });
});
