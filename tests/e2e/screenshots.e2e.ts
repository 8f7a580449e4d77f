// Pictures of the account screens and the user menu for people to look at; nothing is asserted
// on pixels. They land in tests/e2e/.artifacts/shots (or SHOTS_DIR).
import { test, expect } from './fixtures';
import { freshEmail, useToken } from './account-helpers';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

const DIR = process.env.SHOTS_DIR ?? resolve(import.meta.dirname, '.artifacts/shots');

for (const width of [1440, 600]) {
  test(`account screens at ${width}×900`, async ({ page, service }) => {
    mkdirSync(DIR, { recursive: true });
    await page.setViewportSize({ width, height: 900 });
    await page.goto('/login');
    await expect(page.getByRole('heading', { name: '登录Velmora' })).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(DIR, `login-${width}.png`) });
    for (const screen of ['forgot', 'reset']) {
      await page.goto(`/${screen}`);
      await expect(page.getByRole('heading', { name: screen === 'forgot' ? '忘记密码' : '重置密码' })).toBeVisible();
      await page.screenshot({ path: join(DIR, `${screen}-${width}.png`) });
    }

    await useToken(page, await service.signIn(freshEmail('shots')));
    await page.goto('/profile');
    await expect(page.getByRole('heading', { name: '个人主页' })).toBeVisible();
    await page.getByLabel('用户名').fill('LiHua');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await expect(page.getByRole('button', { name: '保存', exact: true })).toBeDisabled();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(DIR, `profile-${width}.png`), fullPage: true });

    // The user menu lives behind the menu button on narrow screens.
    const userButton = page.getByRole('button', { name: /用户中心/ });
    if (await userButton.isVisible()) {
      await userButton.click();
      await expect(page.getByText('个人主页', { exact: true }).last()).toBeVisible();
    } else {
      await page.getByRole('button', { name: '菜单' }).click();
      await expect(page.getByRole('navigation', { name: '菜单' })).toBeVisible();
    }
    // The picture shows the menu once it has finished sliding in.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.screenshot({ path: join(DIR, `menu-${width}.png`) });
  });
}
