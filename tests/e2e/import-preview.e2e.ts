import { mkdirSync } from 'node:fs';
import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, pasteText, split } from './fixtures/importPanel';
import { PAPER } from './fixtures/paper';

test('a failed apply keeps the draft: every row checked, stem-less rows show options, saving a part works', async ({ page, service }) => {
  await openImport(page, service);
  // The one failure not made by the service itself: the first apply is refused on its way.
  await page.route(
    '**/api/reviews/*/apply',
    (route) => route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: '服务繁忙，请稍后再试' }) }),
    { times: 1 },
  );
  await pasteText(page, PAPER);
  const draft = await split(page);
  const n = draft.questions.length;
  expect(n).toBe(22);

  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['服务繁忙，请稍后再试']);
  const dialog = page.getByRole('dialog', { name: '导入试卷' });
  await expect(
    dialog.getByText(`共 ${draft.passages.length} 篇原文、${n} 道题。 取消勾选可以丢弃切错的题目；`, { exact: true }),
  ).toBeVisible();
  const boxes = dialog.getByRole('checkbox');
  await expect(boxes).toHaveCount(n);
  for (const box of await boxes.all()) await expect(box).toBeChecked();
  const rows = dialog.locator('.imp-row');
  await expect(rows.locator('.imp-row-number')).toHaveText(draft.questions.map((q) => q.numberLabel));
  await expect(rows.nth(0).locator('.imp-row-summary')).toHaveText('Why did Ms. Lin ask her students to ride to school?');
  await expect(rows.nth(0).locator('.imp-row-kind')).toHaveText('阅读理解');
  await expect(rows.nth(0).locator('.tag-ok')).toHaveText('B');
  await expect(rows.nth(2).locator('.imp-row-kind')).toHaveText('七选五');
  // A cloze blank has no stem: its options stand in.
  expect(draft.questions[7].stem ?? '').toBe('');
  await expect(rows.nth(7).locator('.imp-row-summary')).toHaveText('A.early  B.late  C.busy  D.tired');
  await expect(rows.nth(7).locator('.imp-row-kind')).toHaveText('完形填空');
  expect(await dialog.locator('.imp-rows').evaluate((el) => getComputedStyle(el).maxHeight)).toBe('320px');
  // A picture of the preview for a person to look at.
  mkdirSync(process.env.VELMORA_SHOTS ?? '/tmp/shots', { recursive: true });
  await page.screenshot({ path: `${process.env.VELMORA_SHOTS ?? '/tmp/shots'}/import-preview.png` });

  // Every row unchecked: nothing to save.
  for (const row of await rows.all()) await row.locator('.imp-row-summary').click();
  await expect(dialog.getByRole('button', { name: '保存 0 道题' })).toBeDisabled();
  await rows.nth(2).click();
  await rows.nth(1).locator('input').check();
  const saved = page.waitForRequest((r) => r.url().endsWith('/apply'));
  await dialog.getByRole('button', { name: '保存 2 道题' }).click();
  expect((await saved).postDataJSON().questions.map((q: { numberLabel: string }) => q.numberLabel)).toEqual(['22', '36']);
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['已导入']);
  await expect(page.locator('.rd-counts')).toHaveText(`2 题 · ${draft.passages.length} 篇原文 · 0 题已讲评`);
  await expect(page.locator('.rd-q.is-active .rd-q-num')).toHaveText('22');
});
