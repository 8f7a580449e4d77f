// 全卷错题: the worst questions of the whole paper, across the passage tabs, and a lecture that
// goes through exactly that list.
import { expect, test } from './fixtures';
import { classroomFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

test('全卷错题 ranks every question of the paper by error rate and lectures through that list', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service, 'wrong');
  const id = await importReview(service, token, classroomFile());
  await openWorkbench(page, token, id);

  await page.getByRole('button', { name: '全卷错题' }).click();
  const list = page.getByRole('region', { name: '全卷错题' });
  const rows = list.locator('.rd-wrong-row');
  await expect(list.locator('.rd-panel-head')).toContainText('全卷错题（7 题）');
  await expect(rows.locator('.rd-q-num')).toHaveText(['22', '43', '56', '41', '21', '24', '44']);
  await expect(rows.locator('.rd-wrong-rate')).toHaveText(['80%', '70%', '65%', '50%', '40%', '30%', '10%']);
  await expect(rows.nth(0).locator('.rd-q-type')).toHaveText('阅读理解错选最多 C（60%）');
  // Without a stem the kind is the first line.
  await expect(rows.nth(1).locator('.rd-q-stem')).toHaveText('完形填空');
  await expect(rows.nth(1).locator('.rd-q-type')).toHaveText('错选最多 A（5%）');
  // A question answered with words has no option to name; nor has one without a key.
  await expect(rows.nth(2).locator('.rd-q-stem')).toHaveText('语法填空');
  await expect(rows.nth(2).locator('.rd-q-type')).toHaveText('');
  await expect(rows.nth(5).locator('.rd-q-type')).toHaveText('阅读理解');
  await expect(list.locator('.rd-wrong-note')).toHaveText('另有 23 题没有作答数据，不在此列。');

  // The threshold works on the whole paper here.
  await list.getByLabel('只看错误率').selectOption('50');
  await expect(rows.locator('.rd-q-num')).toHaveText(['22', '43', '56', '41']);

  // A row selects its question, and the passage follows to its tab and span.
  await rows.nth(2).locator('.rd-wrong-pick').click();
  await expect(page.getByRole('tab', { name: 'P3' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('.rd-passage .rd-text mark')).toHaveText('__56__');
  await expect(rows.nth(2)).toHaveClass(/is-active/);

  // 从这里上课 lectures the list from that row on, and nothing else.
  await rows.nth(1).getByRole('button', { name: '从这里上课' }).click();
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  await expect(lecture.locator('.lec-pos')).toHaveText('第 2 / 4 题');
  await expect(lecture.locator('.lec-num')).toHaveText('43');
  const seen: string[] = [];
  for (let i = 0; i < 12 && seen.length < 3; i++) {
    const n = (await lecture.locator('.lec-num').textContent())!;
    if (seen[seen.length - 1] !== n) seen.push(n);
    await page.keyboard.press('PageDown');
  }
  expect(seen).toEqual(['43', '56', '41']);
  await page.keyboard.press('Home');
  await expect(lecture.locator('.lec-num')).toHaveText('22');
  await page.keyboard.press('End');
  await expect(lecture.locator('.lec-num')).toHaveText('41');
  await page.keyboard.press('Escape');
  await expect(lecture).toHaveCount(0);
  await expect(list.locator('.rd-wrong-row.is-active .rd-q-num')).toHaveText('41');
  await expect(page.getByRole('tab', { name: '完形填空' })).toHaveAttribute('aria-selected', 'true');

  // Back to the passage's own list; the workbench's 上课 lectures its usual list again (the paper's
  // order, with the threshold).
  await list.getByRole('button', { name: '返回题目列表' }).click();
  await expect(page.locator('.rd-panel-head', { hasText: '题目列表' })).toBeVisible();
  await page.getByRole('button', { name: '上课' }).click();
  await expect(lecture.locator('.lec-pos')).toHaveText('第 2 / 4 题');
  await expect(lecture.locator('.lec-num')).toHaveText('41');
  expect(errors).toEqual([]);
});

test('without results there is no 全卷错题, and an empty threshold says so', async ({ page, service }) => {
  const token = await teacher(service, 'wrong');
  const file = classroomFile();
  const id = await importReview(service, token, {
    ...file,
    questions: file.questions.map((q) => (q.numberLabel === '22' ? q : { ...q, classStats: undefined })),
  });
  await openWorkbench(page, token, id);
  await page.getByRole('button', { name: '全卷错题' }).click();
  const list = page.getByRole('region', { name: '全卷错题' });
  await list.getByLabel('只看错误率').selectOption('');
  await expect(list.locator('.rd-wrong-row')).toHaveCount(1);
  // 22's 80% is under no threshold of 90; the list says why it is empty.
  await page.evaluate(() => {
    const s = document.querySelector<HTMLSelectElement>('.rd-wrong select')!;
    s.add(new Option('90', '90'));
    s.value = '90';
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await expect(list.locator('.rd-empty')).toHaveText('没有达到这个错误率的题目。');

  const plain = await importReview(service, token, { ...file, questions: file.questions.map((q) => ({ ...q, classStats: undefined })) });
  await openWorkbench(page, token, plain);
  await expect(page.locator('.rd-q').first()).toBeVisible();
  await expect(page.getByRole('button', { name: '全卷错题' })).toHaveCount(0);
});
