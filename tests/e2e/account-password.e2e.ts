import { test, expect } from './fixtures';
import { freshEmail, recordToasts, toastsSeen, useToken } from './account-helpers';

test('setting a password on the profile, then signing in with the username', async ({ page, service, browser }) => {
  const email = freshEmail('pw');
  const username = `pw_${Date.now().toString(36).slice(-6)}`;
  await useToken(page, await service.signIn(email));
  await recordToasts(page);
  await page.goto('/profile');
  await expect(page.getByText('还没有设置密码，目前只能用邮箱验证码登录。')).toBeVisible();
  await page.getByLabel('用户名').fill(username);
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expect(page.getByRole('button', { name: '保存', exact: true })).toBeDisabled();

  await page.getByLabel('新密码', { exact: true }).fill('lesson-plan-8');
  await page.getByLabel('确认新密码').fill('lesson-plan-8');
  const reloaded = page.waitForEvent('load');
  await page.getByRole('button', { name: '设置密码' }).click();
  await reloaded;
  await expect(page).toHaveURL(/\/profile$/);
  await expect(page.getByText('已设置密码，可以用邮箱 + 密码登录。')).toBeVisible();
  expect(await toastsSeen(page)).toContain('密码已更新，下次可用密码登录');

  // A fresh device: password sign-in by the username.
  const other = await browser.newPage({ baseURL: service.url });
  await recordToasts(other);
  await other.goto('/login');
  await other.getByRole('button', { name: '密码登录' }).click();
  await other.getByLabel('邮箱或用户名').fill(username);
  await other.getByLabel('密码', { exact: true }).fill('lesson-plan-8');
  const sent = other.waitForRequest((r) => r.url().endsWith('/api/auth/login-password'));
  await other.getByRole('button', { name: '登录', exact: true }).click();
  expect((await sent).postDataJSON()).toEqual({ account: username, password: 'lesson-plan-8' });
  await expect(other).toHaveURL(/\/reviews$/);
  await expect.poll(() => toastsSeen(other)).toContain('登录成功');

  // Changing it asks for the current one, and ends the session on the other device.
  await page.getByLabel('当前密码').fill('not-the-password');
  await page.getByLabel('新密码', { exact: true }).fill('lesson-plan-9');
  await page.getByLabel('确认新密码').fill('lesson-plan-9');
  await page.getByRole('button', { name: '设置密码' }).click();
  await expect.poll(() => toastsSeen(page, 'bad')).toContain('当前密码不正确');
  await page.getByLabel('当前密码').fill('lesson-plan-8');
  const changed = page.waitForRequest((r) => r.url().endsWith('/api/auth/password'));
  const reloadedAgain = page.waitForEvent('load');
  await page.getByRole('button', { name: '设置密码' }).click();
  expect((await changed).postDataJSON()).toEqual({ currentPassword: 'lesson-plan-8', password: 'lesson-plan-9' });
  await reloadedAgain;
  await expect(page.getByText('已设置密码，可以用邮箱 + 密码登录。')).toBeVisible();
  await other.reload();
  await expect(other.getByRole('button', { name: /用户中心/ })).toHaveCount(0);
  await other.close();
});

test('forgot password → reset link → new password → sign-in with it', async ({ page, service }) => {
  const email = freshEmail('reset');
  await service.signIn(email);
  await recordToasts(page);

  await page.goto('/login');
  await page.getByRole('button', { name: '忘记密码' }).click();
  await expect(page).toHaveURL(/\/forgot$/);
  await page.getByLabel('邮箱').fill(email);
  await page.getByRole('button', { name: '发送重置邮件' }).click();
  await expect(page.getByText('重置邮件已发送到')).toBeVisible();
  await expect(page.locator('strong', { hasText: email })).toBeVisible();
  await expect(page.getByRole('button', { name: '返回登录' })).toHaveCount(1);
  await expect.poll(() => toastsSeen(page)).toContain('如果该邮箱已注册，重置邮件已发送');

  const link = new URL(await service.resetLink(email));
  await page.goto(link.pathname + link.search);
  await expect(page.getByText('链接有效期为 10 分钟，仅可使用一次。')).toBeVisible();
  await expect(page.getByLabel('邮箱')).toHaveValue(email);
  await expect(page.getByLabel('邮件中的重置凭据')).toHaveCount(0);
  await page.getByLabel('新密码', { exact: true }).fill('short');
  await page.getByLabel('确认新密码').fill('short');
  await page.getByRole('button', { name: '确认重置' }).click();
  await expect(page.getByRole('alert')).toHaveText('密码至少 8 位');
  await page.getByLabel('新密码', { exact: true }).fill('blackboard-42');
  await page.getByLabel('确认新密码').fill('blackboard-42');
  await page.getByRole('button', { name: '确认重置' }).click();
  await expect(page).toHaveURL(/\/login$/);
  await expect.poll(() => toastsSeen(page)).toContain('密码已重置，请使用新密码登录');
  await expect(page.getByLabel('邮箱')).toHaveValue('');

  await page.getByRole('button', { name: '密码登录' }).click();
  await page.getByLabel('邮箱或用户名').fill(email);
  await page.getByLabel('密码', { exact: true }).fill('blackboard-42');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await expect(page).toHaveURL(/\/reviews$/);
  await expect.poll(() => toastsSeen(page)).toContain('登录成功');

  // The link is usable once.
  await page.goto(link.pathname + link.search);
  await page.getByLabel('新密码', { exact: true }).fill('blackboard-43');
  await page.getByLabel('确认新密码').fill('blackboard-43');
  await page.getByRole('button', { name: '确认重置' }).click();
  await expect(page.getByRole('alert')).not.toBeEmpty();
  await expect(page).toHaveURL(/\/reset\?/);
});
