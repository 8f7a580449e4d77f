import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { reviewFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';
import type { Page } from '@playwright/test';

const card = (page: Page, n: string) => page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: new RegExp(`^${n}$`) }) });

/** Selects a piece of the shown passage as a teacher would with the mouse. */
async function selectInPassage(page: Page, piece: string) {
  await page.evaluate((piece) => {
    const box = document.querySelector('.rd-passage .rd-text')!;
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    let offset = 0;
    const full = box.textContent ?? '';
    const at = full.indexOf(piece);
    const range = document.createRange();
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const len = n.textContent!.length;
      if (offset <= at && at < offset + len) range.setStart(n, at - offset);
      if (offset < at + piece.length && at + piece.length <= offset + len) range.setEnd(n, at + piece.length - offset);
      offset += len;
    }
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
  }, piece);
}

test('before class: fix a question, set its span from a selection, rewrite its commentary and add a note', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service, 'edit');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);

  const q22 = card(page, '22');
  await q22.locator('.rd-q-head').click();
  await q22.getByRole('button', { name: '编辑题目' }).click();
  const editor = q22.getByTestId('question-editor');
  await editor.getByLabel('题干').fill('What does "purpose" in Paragraph 3 mean?');
  await editor.getByLabel('选项 D 内容').fill('A hidden reason.');
  await selectInPassage(page, 'the noise had a purpose');
  await editor.getByRole('button', { name: '设为本题定位' }).click();
  await expect(editor).toContainText('第');
  await editor.getByRole('button', { name: '保存' }).click();
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已保存题目');
  await expect(q22.locator('.rd-q-stem')).toHaveText('What does "purpose" in Paragraph 3 mean?');
  await expect(page.locator('.rd-text mark')).toHaveText('the noise had a purpose');
  const stored = (await getReview(service, token, id)) as unknown as { questions: { numberLabel: string; options: { text: string }[] }[] };
  expect(stored.questions.find((q) => q.numberLabel === '22')!.options[3].text).toBe('A hidden reason.');

  // The commentary, block by block, and her own note after the teaching tips.
  await q22.getByRole('button', { name: '编辑讲评' }).click();
  const commentary = q22.getByTestId('commentary-editor');
  await commentary.getByLabel('讲评').fill('下文 argue and explain 说明吵闹有目的。');
  await commentary.getByLabel(/干扰项/).fill('B：学校规定与吵闹无关');
  await commentary.getByLabel('我的补充').fill('板书：purpose = reason');
  await commentary.getByRole('button', { name: '保存' }).click();
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已保存讲评');
  await expect(q22.locator('.rd-q-edited')).toHaveText('老师已修改');
  await expect(q22.locator('.rd-block-title')).toContainText(['讲评', '干扰项', '我的补充']);
  await expect(q22.locator('.rd-reasoning').first()).toHaveText('下文 argue and explain 说明吵闹有目的。');
  await expect(q22.locator('.rd-note')).toHaveText('板书：purpose = reason');
  await expect(q22.getByRole('button', { name: '用 AI 重写' })).toBeVisible();
  expect(errors).toEqual([]);
});

test('the class’s results: a pasted table, bars beside the options, sorting and a clear refusal', async ({ page, service }) => {
  const token = await teacher(service, 'edit');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);

  await page.getByRole('button', { name: '录入成绩' }).click();
  const dialog = page.getByRole('dialog', { name: '录入成绩' });
  // A number the paper does not have: the line is named and nothing is stored.
  await dialog.getByLabel('成绩表').fill('题号\tA\tB\tC\tD\n21\t5\t30\t8\t5\n99\t1\t1\t1\t1');
  await dialog.getByRole('button', { name: '保存成绩' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('第 3 行：这份讲评里没有第 99 题');
  await dialog.getByLabel('成绩表').fill('题号\tA\tB\tC\tD\n21\t5\t30\t8\t5\n22\t20%\t10%\t60%\t10%\n23\t2\t46\t0\t0');
  await dialog.getByRole('button', { name: '保存成绩' }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已录入 3 道题的作答数据');

  await expect(card(page, '21').locator('.rd-q-rate')).toHaveText('错误率 38%');
  await expect(card(page, '22').locator('.rd-q-rate')).toHaveText('错误率 80%');
  await card(page, '21').locator('.rd-q-head').click();
  await expect(card(page, '21').locator('.rd-share-text')).toHaveText(['10%', '63%', '17%', '10%']);

  await page.getByRole('button', { name: '按错误率' }).click();
  await expect(page.locator('.rd-q-num').first()).toHaveText('22');
  await page.getByLabel('只看错误率').selectOption('50');
  await expect(page.locator('.rd-q-num')).toHaveText(['22']);
});

test('a save from a copy that another window changed meanwhile is refused and reloaded', async ({ page, service }) => {
  const token = await teacher(service, 'edit');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);
  const review = (await getReview(service, token, id)) as unknown as { questions: { id: number }[] };
  // Another window renames a question first.
  const r = await fetch(`${service.url}/api/reviews/${id}/questions/${review.questions[0].id}`, {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ stem: 'Changed in the other window' }),
  });
  expect(r.ok).toBe(true);

  const q22 = card(page, '22');
  await q22.locator('.rd-q-head').click();
  await q22.getByRole('button', { name: '编辑题目' }).click();
  await q22.getByTestId('question-editor').getByLabel('题干').fill('My change');
  await q22.getByTestId('question-editor').getByRole('button', { name: '保存' }).click();
  await expect.poll(() => toastsSeen(page, 'bad')).toContain('这份讲评已在别处修改过，请刷新后再保存');
  await expect(card(page, '21').locator('.rd-q-stem')).toHaveText('Changed in the other window');
});
