import { test, expect } from './fixtures';
import { freshEmail, recordToasts, toastsSeen, useToken } from './account-helpers';

test('renaming updates the avatar letter at once and keeps the entry', async ({ page, service }) => {
  const email = freshEmail('rename');
  await useToken(page, await service.signIn(email));
  await recordToasts(page);
  await page.goto('/profile');
  await expect(page.getByLabel('邮箱')).toHaveValue(email);
  await expect(page.getByLabel('邮箱')).toBeDisabled();
  const save = page.getByRole('button', { name: '保存', exact: true });
  await expect(save).toBeDisabled();

  const userButton = page.getByRole('button', { name: /用户中心/ });
  await page.getByLabel('用户名').fill('zoe_teacher');
  await expect(save).toBeEnabled();
  await save.click();
  await expect(userButton).toHaveText(/^\s*Z/);
  await expect(page.getByLabel('用户名')).toHaveValue('zoe_teacher');
  await expect(save).toBeDisabled();
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('用户名已更新');

  // A name the service refuses comes back as its message; the entry keeps the text.
  await page.getByLabel('用户名').fill('');
  await save.click();
  await expect.poll(async () => (await toastsSeen(page, 'bad')).length).toBe(1);
  await expect(userButton).toHaveText(/^\s*Z/);
  await expect(page.getByLabel('用户名')).toHaveValue('');
});

test('signing out from the profile ends on "/" signed out', async ({ page, service }) => {
  await useToken(page, await service.signIn(freshEmail('out')));
  await page.goto('/profile');
  await page.getByRole('button', { name: '退出当前账号' }).click();
  await expect(page).toHaveURL(/\/$/);
  expect(await page.evaluate(() => localStorage.getItem('lumora.token'))).toBeNull();
  await expect(page.getByRole('button', { name: /用户中心/ })).toHaveCount(0);
});
