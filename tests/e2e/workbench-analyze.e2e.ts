import { rmSync } from 'node:fs';
import { test as base, expect, startService, type Service } from './fixtures';
import { toastsSeen } from './account-helpers';
import { startFakeProvider, type FakeProvider } from './fixtures/fakeProvider';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

// A service of its own whose DeepSeek address is the fake provider, with a key set by the admin.
const test = base.extend<{}, { ai: { service: Service; provider: FakeProvider } }>({
  ai: [
    async ({}, use) => {
      const provider = await startFakeProvider();
      const service = await startService(['--deepseek-url', provider.url]);
      const admin = await service.signIn('admin@school.test');
      const r = await fetch(`${service.url}/api/admin/settings`, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${admin}` },
        body: JSON.stringify({ 'llm.defaultProvider': 'deepseek', deepseekKey: 'sk-e2e-fake' }),
      });
      if (!r.ok) throw new Error(`settings ${r.status}: ${await r.text()}`);
      await use({ service, provider });
      service.proc.kill('SIGTERM');
      rmSync(service.dataDir, { recursive: true, force: true });
      await provider.close();
    },
    { scope: 'worker' },
  ],
  baseURL: async ({ ai }, use) => use(ai.service.url),
});

test('"AI 讲评全部" disables both buttons while it runs, then reports what was written', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'ai');
  const id = await importReview(ai.service, token, reviewFile());
  await openWorkbench(page, token, id);
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 6 题已讲评');

  const all = page.locator('.rd-actions .btn-primary');
  const regenerate = page.getByRole('button', { name: '重新生成' });
  const request = page.waitForRequest((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
  const answer = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
  await all.click();
  expect((await request).postDataJSON()).toEqual({ limit: 20, refresh: false });
  await expect(all).toHaveText('讲评中…');
  await expect(all).toBeDisabled();
  await expect(regenerate).toBeDisabled();

  const got = (await (await answer).json()) as { analyzed: number; tokens: number };
  expect(got.analyzed).toBe(20);
  await expect(all).toHaveText('AI 讲评全部');
  await expect(all).toBeEnabled();
  await expect(regenerate).toBeEnabled();
  await expect.poll(() => toastsSeen(page, 'ok')).toContain(`已讲评 ${got.analyzed} 题（消耗 ${got.tokens} tokens）`);
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 26 题已讲评');
  // The first question stays selected and its passage is shown again.
  await expect(page.locator('.rd-q.is-active .rd-q-num')).toHaveText('21');

  // One question not reached by the twenty: its own request, no busy state, the card refreshed.
  await page.getByRole('tab', { name: 'P3' }).click();
  const q65 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^65$/ }) });
  await q65.locator('.rd-q-head').click();
  await expect(q65.getByText('还没有讲评内容，点「AI 讲评」生成。')).toBeVisible();
  const one = page.waitForRequest((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
  await q65.getByRole('button', { name: 'AI 讲评' }).click();
  const body = (await one).postDataJSON() as { questionIds: unknown[] };
  expect(Object.keys(body)).toEqual(['questionIds']);
  expect(body.questionIds).toHaveLength(1);
  await expect(all).toBeEnabled();
  await expect(q65.locator('.rd-q-type')).toHaveText('语法填空 · 已讲评');
  await expect(q65.getByRole('button', { name: '重新讲评' })).toBeVisible();
  await expect(q65.locator('.rd-block-title')).toHaveText(['考点', '讲评', '重难点词汇', '教学建议']);
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 27 题已讲评');
  // Its card stayed open through the replacement, and the selected question's passage came back.
  await expect(page.getByRole('tab', { name: 'P3' })).toHaveAttribute('aria-selected', 'true');

  // "重新生成" asks for everything again, twenty at a time.
  const again = page.waitForRequest((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
  const againAnswer = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
  await regenerate.click();
  expect((await again).postDataJSON()).toEqual({ limit: 20, refresh: true });
  await expect(all).toHaveText('讲评中…');
  const second = (await (await againAnswer).json()) as { analyzed: number; tokens: number };
  await expect.poll(() => toastsSeen(page, 'ok')).toContain(`已讲评 ${second.analyzed} 题（消耗 ${second.tokens} tokens）`);
  await expect(all).toHaveText('AI 讲评全部');

  expect(errors).toEqual([]);
});

test('a partial failure names how many failed and why; the card of the failed question stays unwritten', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'ai-partial');
  const id = await importReview(ai.service, token, reviewFile('部分失败的讲评'));
  await openWorkbench(page, token, id);
  ai.provider.failing.add('47');
  try {
    const answer = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
    await page.locator('.rd-actions .btn-primary').click();
    const got = (await (await answer).json()) as { analyzed: number; tokens: number; failed: number; failure: string };
    expect([got.analyzed, got.failed, got.failure]).toEqual([19, 1, 'DeepSeek 服务器内部错误（500），请稍后再试']);
    await expect
      .poll(() => toastsSeen(page, 'bad'))
      .toContain(`已讲评 19 题（消耗 ${got.tokens} tokens），1 题失败：DeepSeek 服务器内部错误（500），请稍后再试`);
    expect(await toastsSeen(page, 'ok')).not.toContain(`已讲评 19 题（消耗 ${got.tokens} tokens）`);
    await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 25 题已讲评');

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
  expect(errors).toEqual([]);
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
  await expect.poll(() => toastsSeen(page, 'ok')).toContain(`已讲评 ${got.analyzed} 题（消耗 ${got.tokens} tokens），保留了 1 道老师修改过的题`);
  const card = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
  await card.locator('.rd-q-head').click();
  await expect(card.locator('.rd-reasoning').first()).toHaveText('老师自己写的讲评。');
  await expect(card.locator('.rd-q-edited')).toHaveText('老师已修改');
});
