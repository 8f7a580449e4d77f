import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, pasteText } from './fixtures/importPanel';
import { SEVEN_FIVE_ONLY } from './fixtures/paper';

test('closing the panel does not cancel its import: the review still reaches the workbench', async ({ page, service }) => {
  await openImport(page, service);
  const dialog = page.getByRole('dialog', { name: '导入试卷' });
  // The apply is held on its way until the panel has closed, then goes to the service unchanged.
  await page.route('**/api/reviews/*/apply', async (route) => {
    await dialog.getByRole('button', { name: '关闭' }).click();
    await expect(dialog).toHaveCount(0);
    await route.continue();
  });
  await pasteText(page, SEVEN_FIVE_ONLY);
  await page.getByRole('button', { name: '开始切分' }).click();
  await expect(page.locator('.rd-counts')).toHaveText(/^5 题 · \d+ 篇原文 · 0 题已讲评$/);
  await expect(page.locator('.rd-q.is-active .rd-q-num')).toHaveText('36');
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual([expect.stringMatching(/^已导入 \d+ 篇原文、5 道题$/)]);
  await expect(dialog).toHaveCount(0);
});
