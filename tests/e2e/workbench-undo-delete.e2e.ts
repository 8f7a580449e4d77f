// "删除本题" can be taken back: the toast's "撤销" puts the question back in its place, with its
// members, its commentary, the teacher's note and her pen strokes.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { reviewFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

interface Stored {
  id: number;
  numberLabel: string;
  passageId: number | null;
  type: string;
  stem: string;
  answer: string;
  options: unknown[];
  analysis: unknown;
  note?: string;
  editedAt?: string;
}

const card = (page: Page, n: string) => page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: new RegExp(`^${n}$`) }) });
const questionsOf = async (...args: Parameters<typeof getReview>) =>
  ((await getReview(...args)) as unknown as { questions: Stored[] }).questions;
/** A question as the teacher sees it, without what a new copy of it may not keep (its id). */
const shape = ({ id: _id, ...rest }: Stored) => rest;

async function deleteQuestion(page: Page, n: string): Promise<void> {
  const q = card(page, n);
  await q.locator('.rd-q-head').click();
  await q.getByRole('button', { name: '编辑题目' }).click();
  page.once('dialog', (d) => void d.accept());
  await q.getByTestId('question-editor').getByRole('button', { name: '删除本题' }).click();
  await expect(card(page, n)).toHaveCount(0);
}

for (const [where, n] of [
  ['in the middle', '22'],
  ['first of the paper', '21'],
] as const) {
  test(`a question deleted ${where} comes back in its place with its commentary after "撤销"`, async ({ page, service }) => {
    const errors = watchErrors(page);
    const token = await teacher(service, 'undo');
    const id = await importReview(service, token, reviewFile());
    const before = await questionsOf(service, token, id);
    const target = before.find((q) => q.numberLabel === n)!;
    expect(target.analysis).toBeTruthy();
    await openWorkbench(page, token, id);
    // The teacher's own note and her pen strokes, which must come back too.
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` };
    const patch = await fetch(`${service.url}/api/reviews/${id}/questions/${target.id}`, {
      method: 'PATCH',
      headers,
      body: JSON.stringify({ note: '课上先讲这题' }),
    });
    expect(patch.ok).toBe(true);
    const ink = [{ tool: 'pen', color: 'blue', box: 'stem', at: 2, x: 0, y: 0, points: [0, 0, 40, 5] }];
    const put = await fetch(`${service.url}/api/reviews/${id}/questions/${target.id}/ink`, {
      method: 'PUT',
      headers,
      body: JSON.stringify({ ink }),
    });
    expect(put.ok).toBe(true);
    await page.reload();
    await page.locator('.rd-wrap').waitFor();
    const withNote = await questionsOf(service, token, id);

    await deleteQuestion(page, n);
    const toast = page.locator('.toast', { hasText: '已删除题目' });
    await expect(toast.getByRole('button', { name: '撤销' })).toBeVisible();
    expect((await questionsOf(service, token, id)).map((q) => q.numberLabel)).not.toContain(n);

    await toast.getByRole('button', { name: '撤销' }).click();
    await expect.poll(() => toastsSeen(page, 'ok')).toContain('已恢复题目');
    await expect(toast).toHaveCount(0);
    await expect(card(page, n)).toHaveCount(1);
    await expect(card(page, n)).toHaveClass(/is-active/);
    const after = await questionsOf(service, token, id);
    // The same list in the same order, the question as it was (a new id, and a new time of writing).
    expect(after.map((q) => q.numberLabel)).toEqual(withNote.map((q) => q.numberLabel));
    const back = after.find((q) => q.numberLabel === n)!;
    const was = withNote.find((q) => q.numberLabel === n)!;
    const { analyzedAt: _a, ...backRest } = shape(back) as Stored & { analyzedAt?: string; spanByHand?: boolean };
    const { analyzedAt: _b, ...wasRest } = shape(was) as Stored & { analyzedAt?: string; spanByHand?: boolean };
    delete backRest.spanByHand;
    delete wasRest.spanByHand;
    expect((wasRest as { ink?: unknown }).ink).toEqual(ink);
    expect(backRest).toEqual(wasRest);
    expect(errors).toEqual([]);
  });
}

test('without "撤销" the deleted question stays deleted', async ({ page, service }) => {
  const token = await teacher(service, 'undo-not');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);
  await deleteQuestion(page, '23');
  await expect(page.locator('.toast', { hasText: '已删除题目' }).getByRole('button', { name: '撤销' })).toBeVisible();
  await page.reload();
  await page.locator('.rd-wrap').waitFor();
  await expect(card(page, '23')).toHaveCount(0);
  expect((await questionsOf(service, token, id)).map((q) => q.numberLabel)).not.toContain('23');
});
