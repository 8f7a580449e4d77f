// Pictures of the console for a person to look at; the checks live in the other admin runs.
import { expect } from './fixtures';
import { importReview, signedIn, teacher } from './fixtures/workbench';
import { largeReviewFile, reviewFile } from './fixtures/reviewFile';
import { ADMIN, adminWorldTest as test, call } from './admin-helpers';

for (const [name, width] of [
  ['wide', 1440],
  ['narrow', 700],
] as const) {
  test(`console pictures, ${name}`, async ({ page, world }) => {
    const token = await world.service.signIn(ADMIN);
    await call(world.service, token, 'PUT', '/api/admin/settings', { deepseekKey: 'sk-shot-0000000000', glmKey: 'gk-shot-0000000000' });
    await call(world.service, token, 'POST', '/api/admin/settings/test-provider', { provider: 'deepseek' });
    await call(world.service, token, 'POST', '/api/admin/settings/test-provider', { provider: 'glm' });
    // Two teachers' reviews fill the storage table.
    const first = await teacher(world.service, `shot-${name}-a`);
    await importReview(world.service, first, largeReviewFile());
    await importReview(world.service, first, reviewFile());
    await importReview(world.service, await teacher(world.service, `shot-${name}-b`), reviewFile('月考讲评'));
    await page.setViewportSize({ width, height: 900 });
    await signedIn(page, token);
    await page.goto('/admin');
    await expect(page.locator('.admin-day')).toHaveCount(14);
    await expect(page.locator('.admin-storage tbody tr').first()).toBeVisible();
    await page.screenshot({ path: `/tmp/shots/admin-usage-${name}.png`, fullPage: true });
    await page.getByRole('button', { name: '模型设置' }).click();
    await expect(page.getByRole('heading', { name: '模型与密钥' })).toBeVisible();
    await page.screenshot({ path: `/tmp/shots/admin-settings-${name}.png`, fullPage: true });
  });
}
