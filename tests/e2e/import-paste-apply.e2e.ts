import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, pasteText, split } from './fixtures/importPanel';
import { SEVEN_FIVE_ONLY } from './fixtures/paper';

test('a pasted section is split and saved at once; the workbench selects its first question and lights its blank', async ({
  page,
  service,
}) => {
  await openImport(page, service);
  await pasteText(page, SEVEN_FIVE_ONLY);
  const applied = page.waitForResponse((r) => r.url().endsWith('/apply'));
  const draft = await split(page);
  const review = (await (await applied).json()).review;

  expect(draft.questions.map((q) => q.numberLabel)).toEqual(['36', '37', '38', '39', '40']);
  await expect(page.getByRole('dialog', { name: '导入试卷' })).toHaveCount(0);
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual([`已导入 ${draft.passages.length} 篇原文、5 道题`]);
  await expect(page.locator('.rd-counts')).toHaveText(`5 题 · ${draft.passages.length} 篇原文 · 0 题已讲评`);

  const first = review.questions[0];
  await expect(page.locator('.rd-q.is-active .rd-q-num')).toHaveText('36');
  await expect(page.getByText('已定位第 36 题')).toBeVisible();
  const passage = review.passages.find((p: { id: unknown }) => p.id === first.passageId);
  const blank = passage.content.slice(first.sourceStart, first.sourceEnd);
  expect(blank).toContain('36');
  await expect(page.locator('.rd-text mark')).toHaveText([blank]);
});
