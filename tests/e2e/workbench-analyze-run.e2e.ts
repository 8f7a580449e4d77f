// One press of "AI 讲评全部" finishes the paper step by step, with a progress line and a stop;
// commentary written for a key since corrected is marked and rewritten on request.
import { mkdirSync } from 'node:fs';
import { expect } from './fixtures';
import { freshEmail, toastsSeen } from './account-helpers';
import { analyzeSeen, test, toastStarting } from './fixtures/aiService';
import { largeReviewFile, reviewFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

const DIR = process.env.VELMORA_SHOTS ?? '/tmp/shots';

/** 45 questions over the three passages, none with commentary yet. */
function bareFile() {
  const file = largeReviewFile(15);
  return { ...file, title: '四十五题讲评', questions: file.questions.map((q) => ({ ...q, analyzedAt: '', analysis: null })) };
}

test('one press writes 45 questions in steps; the progress line counts them and "停止" keeps the step in flight', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'run');
  const id = await importReview(ai.service, token, bareFile());
  await openWorkbench(page, token, id);
  const seen = analyzeSeen(page, id);
  const all = page.locator('.rd-actions .btn-primary');
  const line = page.locator('.rd-progress');

  const calls = ai.provider.calls;
  let release = ai.provider.hold();
  await all.click();
  await expect(line).toContainText('正在讲评 0 / 45 题');
  await expect(all).toBeDisabled();
  // Every call of the first step is held before the second step's gate is set.
  await expect.poll(() => ai.provider.calls - calls).toBe(20);
  // The second step is held in its turn; the first one's cards are already filled in.
  const first = release;
  release = ai.provider.hold();
  first();
  await expect(line).toContainText('正在讲评 20 / 45 题');
  await expect(page.locator('.rd-counts')).toHaveText('45 题 · 3 篇原文 · 20 题已讲评');
  await expect.poll(() => seen.bodies.length).toBe(2);
  mkdirSync(DIR, { recursive: true });
  await page.locator('.rd-head').screenshot({ path: `${DIR}/analyze-progress.png` });

  await line.getByRole('button', { name: '停止' }).click();
  await expect(line).toContainText('这一步写完就停');
  await expect(line.getByRole('button', { name: '停止' })).toBeDisabled();
  release();
  const stopped = await toastStarting(page, 'ok', '已停止');
  await expect.poll(() => seen.answers.length).toBe(2);
  expect(stopped).toBe(`已停止：已讲评 40 题（消耗 ${seen.tokens()} tokens），还有 5 题未讲评`);
  expect(seen.bodies).toEqual([
    { limit: 20, refresh: false },
    { limit: 20, refresh: false },
  ]);
  await expect(line).toHaveCount(0);
  await expect(all).toBeEnabled();
  await expect(page.locator('.rd-counts')).toHaveText('45 题 · 3 篇原文 · 40 题已讲评');

  // The next press takes the rest.
  seen.answers.length = 0;
  await all.click();
  const rest = await toastStarting(page, 'ok', '已讲评 5 题');
  await expect.poll(() => seen.answers.length).toBe(1);
  expect(rest).toBe(`已讲评 5 题（消耗 ${seen.tokens()} tokens）`);
  expect(seen.bodies).toHaveLength(3);
  await expect(page.locator('.rd-counts')).toHaveText('45 题 · 3 篇原文 · 45 题已讲评');
  expect(errors).toEqual([]);
});

test('one press on a fresh 45-question paper takes three steps and says 45', async ({ page, ai }) => {
  const token = await teacher(ai.service, 'run-all');
  const id = await importReview(ai.service, token, bareFile());
  await openWorkbench(page, token, id);
  const seen = analyzeSeen(page, id);
  await page.locator('.rd-actions .btn-primary').click();
  const said = await toastStarting(page, 'ok', '已讲评 45 题');
  await expect.poll(() => seen.answers.length).toBe(3);
  expect(seen.answers.map((a) => a.analyzed)).toEqual([20, 20, 5]);
  expect(said).toBe(`已讲评 45 题（消耗 ${seen.tokens()} tokens）`);
  await expect(page.locator('.rd-counts')).toHaveText('45 题 · 3 篇原文 · 45 题已讲评');
});

test('leaving the review while a step is in flight starts no further step', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'run-leave');
  const id = await importReview(ai.service, token, bareFile());
  await openWorkbench(page, token, id);
  const seen = analyzeSeen(page, id);
  const calls = ai.provider.calls;
  const release = ai.provider.hold();
  await page.locator('.rd-actions .btn-primary').click();
  await expect.poll(() => ai.provider.calls - calls).toBe(20);
  await page.locator('.nav-link', { hasText: '我的讲评' }).click();
  await expect(page).toHaveURL(/\/reviews$/);
  release();
  // The step in flight still lands in the service; nothing follows it and nothing is said.
  await expect
    .poll(
      async () =>
        ((await getReview(ai.service, token, id)) as unknown as { questions: { analyzedAt: string }[] }).questions.filter(
          (q) => q.analyzedAt,
        ).length,
    )
    .toBe(20);
  await expect.poll(() => seen.answers.length).toBe(1);
  await page.getByText('四十五题讲评').click();
  await expect(page.locator('.rd-counts')).toHaveText('45 题 · 3 篇原文 · 20 题已讲评');
  expect(seen.bodies).toHaveLength(1);
  expect(ai.provider.calls - calls).toBe(20);
  expect([...(await toastsSeen(page, 'ok')), ...(await toastsSeen(page, 'bad'))]).toEqual([]);
  expect(errors).toEqual([]);
});

test('a second press while running starts no second run; signing out mid-step starts no further call', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const email = freshEmail('run-signout');
  const token = await ai.service.signIn(email);
  const id = await importReview(ai.service, token, bareFile());
  await openWorkbench(page, token, id);
  const seen = analyzeSeen(page, id);
  const calls = ai.provider.calls;
  const release = ai.provider.hold();
  // Two presses in one task, before the disabled button can be drawn.
  await page.locator('.rd-actions .btn-primary').evaluate((b: HTMLButtonElement) => {
    b.click();
    b.click();
  });
  await expect.poll(() => ai.provider.calls - calls).toBe(20);
  expect(seen.bodies).toEqual([{ limit: 20, refresh: false }]);

  await page.locator('.user-btn').click();
  await page.getByRole('menuitem', { name: '退出登录' }).click();
  await expect(page).toHaveURL(/\/$/);
  release();
  await expect.poll(() => seen.answers.length).toBe(1);
  // The step in flight lands whole, each question with its commentary and time or with neither;
  // no call follows it.
  const again = await ai.service.signIn(email);
  const questions = (
    (await getReview(ai.service, again, id)) as unknown as { questions: { analyzedAt: string | null; analysis: unknown }[] }
  ).questions;
  expect(questions.filter((q) => Boolean(q.analyzedAt) !== (q.analysis !== null))).toEqual([]);
  expect(questions.filter((q) => q.analyzedAt)).toHaveLength(20);
  expect(seen.bodies).toHaveLength(1);
  expect(ai.provider.calls - calls).toBe(20);
  expect(errors).toEqual([]);
});

test('a corrected key marks the commentary on the card and the lecture bar until "按新答案重写"', async ({ page, ai }) => {
  const errors = watchErrors(page);
  const token = await teacher(ai.service, 'stale');
  const id = await importReview(ai.service, token, reviewFile('改过答案的讲评'));
  const review = (await getReview(ai.service, token, id)) as unknown as { questions: { id: number; numberLabel: string }[] };
  const q21 = review.questions.find((q) => q.numberLabel === '21')!;
  // Commentary written for B; the key becomes C.
  const r = await fetch(`${ai.service.url}/api/reviews/${id}/questions/${q21.id}`, {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ answer: 'C' }),
  });
  expect(r.ok).toBe(true);
  await openWorkbench(page, token, id);

  const card = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
  await expect(card.locator('.rd-q-type')).toHaveText('阅读理解 · 讲评待重写答案已改');
  await card.locator('.rd-q-head').click();
  await expect(card.locator('.rd-stale')).toContainText('答案已改为 C，讲评仍按 B 写');
  // Nothing of the commentary is dropped.
  await expect(card.locator('.rd-reasoning')).toContainText('I almost walked out again');
  await card.screenshot({ path: `${DIR}/analyze-stale-card.png` });

  // In class the mark is on the teacher's bar, never on the stage the class reads.
  await page.getByRole('button', { name: '上课' }).click();
  await expect(page.locator('.lec-bar .lec-stale')).toHaveText('答案已改为 C，讲评仍按 B 写');
  await expect(page.locator('.lec-stage')).not.toContainText('讲评仍按');
  await page.locator('.lec-bar').screenshot({ path: `${DIR}/analyze-stale-lecture-bar.png` });
  await page.getByRole('button', { name: '退出上课' }).click();
  await expect(page.locator('.lec')).toHaveCount(0);

  const one = page.waitForRequest((req) => req.url().endsWith(`/api/reviews/${id}/analyze`));
  await card.getByRole('button', { name: '按新答案重写' }).click();
  expect((await one).postDataJSON()).toEqual({ questionIds: [q21.id] });
  await expect(card.locator('.rd-stale')).toHaveCount(0);
  await expect(card.locator('.rd-q-type')).toHaveText('阅读理解 · 已讲评');
  await card.getByRole('button', { name: '查看答案' }).click();
  await expect(card.locator('.tag-ok')).toHaveText('答案 C');
  expect(errors).toEqual([]);
});
