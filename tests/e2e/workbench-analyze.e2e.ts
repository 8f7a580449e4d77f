import { expect } from './fixtures';
import { toastsSeen } from './account-helpers';
import { analyzeSeen, test, toastStarting } from './fixtures/aiService';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

test('"AI 讲评全部" disables both buttons while it runs, then reports what was written', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'ai');
  const id = await importReview(ai.service, token, reviewFile());
  await openWorkbench(page, token, id);
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 6 题已讲评');
  const seen = analyzeSeen(page, id);

  // One question on its own: its own request, no busy state, the card refreshed.
  const all = page.locator('.rd-actions .btn-primary');
  await page.getByRole('tab', { name: 'P3' }).click();
  const q65 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^65$/ }) });
  await q65.locator('.rd-q-head').click();
  await expect(q65.getByText('还没有讲评内容，点「AI 讲评」生成。')).toBeVisible();
  await q65.getByRole('button', { name: 'AI 讲评' }).click();
  await expect.poll(() => seen.bodies.length).toBe(1);
  const body = seen.bodies[0] as { questionIds: unknown[] };
  expect(Object.keys(body)).toEqual(['questionIds']);
  expect(body.questionIds).toHaveLength(1);
  await expect(all).toBeEnabled();
  await expect(q65.locator('.rd-q-type')).toHaveText('语法填空 · 已讲评');
  await expect(q65.getByRole('button', { name: '重新讲评' })).toBeVisible();
  await expect(q65.locator('.rd-block-title')).toHaveText(['考点', '讲评', '重难点词汇', '教学建议']);
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 7 题已讲评');
  await expect(page.getByRole('tab', { name: 'P3' })).toHaveAttribute('aria-selected', 'true');

  // The other 23 in one press: a step of 20, then one of 3.
  const regenerate = page.getByRole('button', { name: '重新生成' });
  seen.answers.length = 0;
  seen.bodies.length = 0;
  const release = ai.provider.hold();
  await all.click();
  await expect.poll(() => seen.bodies.length).toBe(1);
  await expect(all).toHaveText('讲评中…');
  await expect(all).toBeDisabled();
  await expect(regenerate).toBeDisabled();
  await expect(page.locator('.rd-progress')).toContainText('正在讲评 0 / 23 题');
  release();
  const said = await toastStarting(page, 'ok', '已讲评 23 题');
  await expect.poll(() => seen.answers.length).toBe(2);
  expect(said).toBe(`已讲评 23 题（消耗 ${seen.tokens()} tokens）`);
  expect(seen.bodies).toEqual([
    { limit: 20, refresh: false },
    { limit: 20, refresh: false },
  ]);
  expect(seen.answers.map((a) => a.analyzed)).toEqual([20, 3]);
  await expect(all).toHaveText('AI 讲评全部');
  await expect(all).toBeEnabled();
  await expect(regenerate).toBeEnabled();
  await expect(page.locator('.rd-progress')).toHaveCount(0);
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 30 题已讲评');
  // The selected question's passage is shown again.
  await expect(page.locator('.rd-q.is-active .rd-q-num')).toHaveText('65');

  // "重新生成" is still one request of twenty per press.
  seen.answers.length = 0;
  seen.bodies.length = 0;
  await regenerate.click();
  await expect(all).toHaveText('讲评中…');
  const again = await toastStarting(page, 'ok', '已讲评 20 题');
  await expect.poll(() => seen.answers.length).toBe(1);
  expect(again).toBe(`已讲评 20 题（消耗 ${seen.tokens()} tokens）`);
  expect(seen.bodies).toEqual([{ limit: 20, refresh: true }]);
  await expect(all).toHaveText('AI 讲评全部');

  expect(errors).toEqual([]);
});

test('a question that keeps failing ends the run, named in the toast; its card stays unwritten', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'ai-partial');
  const id = await importReview(ai.service, token, reviewFile('部分失败的讲评'));
  await openWorkbench(page, token, id);
  const seen = analyzeSeen(page, id);
  ai.provider.failing.add('47');
  try {
    await page.locator('.rd-actions .btn-primary').click();
    // 19 and 1 failed, then 47 again with the last 4, then 47 alone: nothing written, the run ends.
    const said = await toastStarting(page, 'bad', '已讲评 23 题');
    await expect.poll(() => seen.answers.length).toBe(2);
    expect(said).toBe(`已讲评 23 题（消耗 ${seen.tokens()} tokens），1 题失败：DeepSeek 服务器内部错误（500），请稍后再试`);
    expect(seen.answers.map((a) => a.analyzed)).toEqual([19, 4]);
    expect(seen.bodies).toHaveLength(3);
    await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 29 题已讲评');

    await page.getByRole('tab', { name: '完形填空' }).click();
    const q47 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^47$/ }) });
    await expect(q47.locator('.rd-q-type')).toHaveText('完形填空 · 待讲评');
    // A question written this time shows the paper's key, never another label.
    const q48 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^48$/ }) });
    await q48.locator('.rd-q-head').click();
    await q48.getByRole('button', { name: '查看答案' }).click();
    await expect(q48.locator('.tag-ok')).toHaveText('答案 A');
  } finally {
    ai.provider.failing.clear();
  }
  // The last step, 47 alone, is the service's 502; the browser logs that answer, nothing else.
  expect(errors).toEqual(['Failed to load resource: the server responded with a status of 502 (Bad Gateway)']);
});

test('"重新生成" moves on through the paper but keeps the commentary the teacher rewrote', async ({ page, ai }) => {
  const token = await teacher(ai.service, 'ai-kept');
  const id = await importReview(ai.service, token, reviewFile('改过的讲评'));
  const review = (await (await fetch(`${ai.service.url}/api/reviews/${id}`, { headers: { Authorization: `Bearer ${token}` } })).json()) as {
    review: { questions: { id: number; numberLabel: string }[] };
  };
  const q21 = review.review.questions.find((q) => q.numberLabel === '21')!;
  const edited = await fetch(`${ai.service.url}/api/reviews/${id}/questions/${q21.id}/analysis`, {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ analysis: { reasoning: '老师自己写的讲评。' } }),
  });
  expect(edited.ok).toBe(true);
  await openWorkbench(page, token, id);

  const answer = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
  await page.getByRole('button', { name: '重新生成' }).click();
  const got = (await (await answer).json()) as { analyzed: number; tokens: number; kept: number };
  expect(got.kept).toBe(1);
  await expect
    .poll(() => toastsSeen(page, 'ok'))
    .toContain(`已讲评 ${got.analyzed} 题（消耗 ${got.tokens} tokens），保留了 1 道老师修改过的题`);
  const card = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
  await card.locator('.rd-q-head').click();
  await expect(card.locator('.rd-reasoning').first()).toHaveText('老师自己写的讲评。');
  await expect(card.locator('.rd-q-edited')).toHaveText('老师已修改');
});
