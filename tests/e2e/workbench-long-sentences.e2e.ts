import { expect, test } from './fixtures';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher } from './fixtures/workbench';

test('the long-sentence panel: groups by passage, one toggle for every translation', async ({ page, service }) => {
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);

  const panel = page.getByTestId('long-sentences');
  await expect(panel.locator('.rd-longbar-head')).toContainText('长难句翻译（按原文汇总）');
  // The review's own sentence is ignored while passages have theirs.
  await expect(panel.getByText('3 句', { exact: true })).toBeVisible();
  await expect(panel.locator('.rd-longbar-group-title')).toHaveText(['Text A · 2 句', 'P3 · 1 句']);
  await expect(panel.getByText('A review-level sentence')).toHaveCount(0);
  await expect(panel.locator('.rd-long-zh')).toHaveCount(0);

  await panel.getByRole('button', { name: '显示译文' }).click();
  await expect(panel.locator('.rd-long-zh')).toHaveCount(3);
  await expect(panel.locator('.rd-long-analysis')).toHaveCount(1);
  await expect(panel.getByText('卡特老师相信，学生在争论、解释并互相讲解想法时学得最好。')).toBeVisible();
  await panel.getByRole('button', { name: '隐藏译文' }).click();
  await expect(panel.locator('.rd-long-zh')).toHaveCount(0);

  // The question card's long sentences are not governed by the panel's toggle.
  const q21 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
  await q21.locator('.rd-q-head').click();
  await expect(q21.locator('.rd-long-zh')).toHaveText('对一个刚从小村庄搬来的害羞男孩来说，那感觉就像被扔进了深水里。');

  // A group title shows its passage without a highlight; the selection stays.
  await panel.getByRole('button', { name: 'P3 · 1 句' }).click();
  await expect(page.getByRole('tab', { name: 'P3' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('.rd-text mark')).toHaveCount(0);
  await expect(page.getByText('已定位第 21 题')).toBeVisible();
  await expect(page.locator('.rd-q.is-active')).toHaveCount(0);
});

test("without sentences in any passage, the review's own sentences are counted and laid out one per cell", async ({ page, service }) => {
  const token = await teacher(service);
  const id = await importReview(service, token, {
    format: 'velmora-review',
    version: 1,
    title: '只有整卷长难句',
    passages: [{ id: 'a', label: '', content: 'A short passage.' }],
    longSentences: [
      { sentence: "The first of the review's own sentences, long enough to wrap inside its box at this width.", translation: '一' },
      { sentence: 'The second.', analysis: '简单句', translation: '二' },
      { sentence: 'The third.' },
    ],
    questions: [],
  });
  await openWorkbench(page, token, id);
  await page.getByRole('button', { name: '关闭' }).click();

  const panel = page.getByTestId('long-sentences');
  await expect(panel.getByText('3 句', { exact: true })).toBeVisible();
  await expect(panel.locator('.rd-longbar-group-title')).toHaveCount(0);
  await panel.getByRole('button', { name: '显示译文' }).click();
  const boxes = panel.locator('.rd-longbar-body > .rd-long');
  await expect(boxes).toHaveCount(3);
  // At 1440 px the three cells share one row: same top, same height, the grid's gap between them.
  const rects = await boxes.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
  expect(new Set(rects.map((r) => Math.round(r.top))).size).toBe(1);
  expect(new Set(rects.map((r) => Math.round(r.height))).size).toBe(1);
  expect(Math.round(rects[1].left - rects[0].right)).toBe(16);
});

test("a passage's discourse analysis opens its group: genre and theme at once, the rest with the translations", async ({
  page,
  service,
}) => {
  const token = await teacher(service);
  const file = reviewFile('语篇分析讲评');
  const first = file.passages[0] as { meta: Record<string, unknown> };
  first.meta.discourse = {
    genre: '记叙文',
    context: '人与社会：师生关系',
    paragraphs: ['第一段：初进教室想离开', '第二段：老师的欢迎与作者的不安', '第三段：理解吵闹的用意'],
    structure: '时间顺序',
    attitude: '感激与敬佩',
  };
  const id = await importReview(service, token, file);
  await openWorkbench(page, token, id);

  const panel = page.getByTestId('long-sentences');
  const group = panel.locator('.rd-longbar-group').first();
  await expect(group.locator('.rd-long').first()).toHaveAttribute('data-testid', 'discourse');
  await expect(group.getByTestId('discourse')).toHaveText('语篇分析 · 记叙文 · 人与社会：师生关系');
  await expect(panel.getByText('3 句', { exact: true })).toBeVisible(); // the analysis is no sentence
  await expect(panel.getByTestId('discourse')).toHaveCount(1);

  await panel.getByRole('button', { name: '显示译文' }).click();
  await expect(group.locator('.rd-discourse-paras li')).toHaveText([
    '第一段：初进教室想离开',
    '第二段：老师的欢迎与作者的不安',
    '第三段：理解吵闹的用意',
  ]);
  await expect(group.locator('.rd-discourse-line')).toHaveText(['结构：时间顺序', '态度：感激与敬佩']);
  await expect(panel.locator('.rd-long-zh')).toHaveCount(3);
});
