// Pictures of editing before class for a person to look at; nothing is asserted about the pixels.
import { mkdirSync } from 'node:fs';
import { test } from './fixtures';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher } from './fixtures/workbench';

const DIR = process.env.VELMORA_SHOTS ?? '/tmp/shots';

test('a card in edit mode and the class results at 1440 × 900', async ({ page, service }) => {
  mkdirSync(DIR, { recursive: true });
  const token = await teacher(service, 'shot');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);
  await page.getByRole('button', { name: '录入成绩' }).click();
  await page.getByLabel('成绩表').fill('题号\tA\tB\tC\tD\n21\t5\t30\t8\t5\n22\t20%\t10%\t60%\t10%');
  await page.getByRole('button', { name: '保存成绩' }).click();
  const q21 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
  await q21.locator('.rd-q-head').click();
  await q21.getByRole('button', { name: '查看答案' }).click();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${DIR}/workbench-results.png` });
  await q21.getByRole('button', { name: '编辑题目' }).click();
  await q21.getByTestId('question-editor').scrollIntoViewIfNeeded();
  await page.screenshot({ path: `${DIR}/workbench-edit-question.png` });
  await q21.getByRole('button', { name: '取消' }).click();
  await q21.getByRole('button', { name: '编辑讲评' }).click();
  await q21.getByTestId('commentary-editor').scrollIntoViewIfNeeded();
  await page.screenshot({ path: `${DIR}/workbench-edit-commentary.png` });
});
