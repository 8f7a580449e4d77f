import { expect } from './fixtures';
import { test, toastStarting } from './fixtures/aiService';
import { reviewFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

test('practice items: made for a question, the bad one dropped with its reason, edited, and lectured after their question', async ({
  page,
  ai,
}) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'practice');
  const id = await importReview(ai.service, token, reviewFile('变式训练'));
  await page.setViewportSize({ width: 1600, height: 1000 });
  await openWorkbench(page, token, id);

  const q21 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
  await q21.locator('.rd-q-head').click();
  const make = q21.getByRole('button', { name: '生成变式题' });
  await make.click();
  const said = await toastStarting(page, 'info', '已生成 2 道变式题');
  expect(said).toBe('已生成 2 道变式题，1 道未通过检查已丢弃：第 3 题解析选的是 D，与答案 B 不一致');
  await expect(make).toBeEnabled();
  // The reason stays on the card after the toast has gone.
  await expect(q21.getByRole('note').filter({ hasText: '未通过检查' })).toHaveText(
    '未通过检查、已丢弃的变式题：第 3 题解析选的是 D，与答案 B 不一致',
  );
  const items = q21.locator('.rd-practice');
  await expect(items).toHaveCount(2);
  await expect(items.nth(0)).toContainText('On her first day at the new school');
  await expect(items.nth(0).locator('.rd-practice-key')).toContainText('答案 C');
  await expect(items.nth(0).locator('.rd-option.is-answer')).toHaveText(/^C\.\s*Nervous\.$/);

  // Edited like a question: a key outside the options is refused in words, then a right one is kept.
  await items.nth(1).getByRole('button', { name: '编辑' }).click();
  const editor = q21.getByTestId('practice-editor');
  await editor.getByLabel('题干').fill('Why did Mr. Brown say little at first?');
  await editor.getByLabel('答案').fill('E');
  await editor.getByRole('button', { name: '保存' }).click();
  await expect(editor.getByRole('alert')).toHaveText('答案 E 不在选项中');
  await editor.getByLabel('选项 D 内容').fill('He was new and shy.');
  await editor.getByLabel('答案').fill('D');
  await editor.getByRole('button', { name: '保存' }).click();
  await toastStarting(page, 'ok', '已保存巩固练习');
  await expect(editor).toHaveCount(0);
  await expect(items.nth(1).locator('.rd-practice-stem')).toHaveText('Why did Mr. Brown say little at first?');
  await expect(items.nth(1).locator('.rd-practice-key')).toContainText('答案 D');
  // Stored with the review, not only drawn.
  const stored = (await getReview(ai.service, token, id)) as unknown as {
    questions: { numberLabel: string; practice?: { answer: string }[] }[];
  };
  expect(stored.questions.find((q) => q.numberLabel === '21')?.practice?.map((p) => p.answer)).toEqual(['C', 'D']);

  // In lecture mode each item is a slide of its own after question 21, its key a step of its own.
  await page.getByRole('button', { name: '上课' }).click();
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  await expect(lecture.locator('.lec-num')).toHaveText('21');
  // Each press reveals a block or reads on down a tall one; question 21's blocks come first.
  const where = () =>
    lecture.evaluate((el) =>
      [
        el.querySelector('.lec-kind')?.textContent,
        el.querySelectorAll('.lec-dot.is-on').length,
        el.querySelector('.lec-question')?.scrollTop,
      ].join('|'),
    );
  for (let i = 0; i < 30 && (await lecture.locator('.lec-kind').textContent()) === '阅读理解'; i += 1) {
    const before = await where();
    await page.keyboard.press('Space');
    await expect.poll(where).not.toBe(before);
  }
  await expect(lecture.locator('.lec-kind')).toHaveText('巩固练习 1 / 2');
  await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题 · 巩固练习 1 / 2');
  await expect(lecture.getByRole('region', { name: '练习短文' })).toContainText('Lucy stood at the classroom door');
  await expect(lecture.locator('.lec-stem')).toHaveText('How did Lucy feel on her first day?');
  await expect(lecture.locator('.lec-block')).toHaveCount(0);
  await expect(lecture.locator('.lec-option.is-answer')).toHaveCount(0);
  await expect(lecture.locator('.lec-share')).toHaveCount(0);
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-block[data-step="practiceKey"]')).toContainText('答案与解析');
  await expect(lecture.locator('.lec-answer-key')).toHaveText('C');
  await expect(lecture.locator('.lec-option.is-answer')).toHaveText(/^C\.\s*Nervous\.$/);
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-kind')).toHaveText('巩固练习 2 / 2');
  await expect(lecture.locator('.lec-stem')).toHaveText('Why did Mr. Brown say little at first?');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-answer-key')).toHaveText('D');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-num')).toHaveText('22');
  await expect(lecture.locator('.lec-pos')).toHaveText('第 2 / 30 题');
  // Back from 22 lands on the last item with its key shown.
  await page.keyboard.press('ArrowLeft');
  await expect(lecture.locator('.lec-kind')).toHaveText('巩固练习 2 / 2');
  await expect(lecture.locator('.lec-answer-key')).toHaveText('D');
  await lecture.getByRole('button', { name: '退出上课' }).click();
  await expect(lecture).toHaveCount(0);
  await expect(page.locator('.rd-q.is-active .rd-q-num')).toHaveText('21');

  // Removed one at a time, after asking.
  page.once('dialog', (d) => void d.accept());
  await items.nth(0).getByRole('button', { name: '删除' }).click();
  await toastStarting(page, 'ok', '已删除巩固练习');
  await expect(items).toHaveCount(1);
  await expect(items.nth(0).locator('.rd-practice-stem')).toHaveText('Why did Mr. Brown say little at first?');

  expect(errors).toEqual([]);
});
