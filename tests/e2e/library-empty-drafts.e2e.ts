// "新建讲评" followed by an import panel closed without importing leaves no empty "未命名讲评" in
// the list; a draft with anything in it, or one whose import is still running, is kept. The list
// shows what the service holds, in its order: an untouched draft left from before stays listed.
import type { Page } from '@playwright/test';
import { expect, test, type Service } from './fixtures';
import { toastsSeen } from './account-helpers';
import { pasteText } from './fixtures/importPanel';
import { SEVEN_FIVE_ONLY } from './fixtures/paper';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, signedIn, teacher } from './fixtures/workbench';

async function api(service: Service, token: string, method: string, path: string, body?: unknown) {
  const r = await fetch(`${service.url}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: (await r.json()) as Record<string, any> };
}

const titles = (page: Page) => page.locator('.rl-section[data-kind="review"] .rl-row-title');

test('import panels closed without importing leave no empty rows, and the list shows the rows the service holds', async ({
  page,
  service,
}) => {
  const token = await teacher(service, 'drafts');
  await importReview(service, token, reviewFile('期中讲评'));
  // Left behind earlier: an untouched draft, and one the teacher named, which stays.
  const stale = (await api(service, token, 'POST', '/api/reviews', { kind: 'review' })).body.review.id as number;
  const named = (await api(service, token, 'POST', '/api/reviews', { kind: 'review' })).body.review.id as number;
  await api(service, token, 'PATCH', `/api/reviews/${named}`, { title: '月考备课' });
  await signedIn(page, token);
  await page.goto('/reviews');
  const held = async () =>
    ((await api(service, token, 'GET', '/api/reviews')).body.reviews as { id: number; title: string }[]).map((r) => r.title);
  const before = await held();
  expect(before).toHaveLength(3);
  await expect(titles(page)).toHaveText(before);
  expect((await api(service, token, 'GET', `/api/reviews/${stale}`)).status).toBe(200);

  const made: number[] = [];
  page.on('response', (r) => {
    if (r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/reviews') void r.json().then((b) => made.push(b.review.id));
  });
  const dialog = page.getByRole('dialog', { name: '导入试卷' });
  for (const close of [() => dialog.getByRole('button', { name: '关闭' }).click(), () => page.keyboard.press('Escape')]) {
    await page.getByRole('button', { name: '新建讲评' }).click();
    await expect(dialog).toBeVisible();
    await close();
    await expect(page).toHaveURL(/\/reviews$/);
    await expect(titles(page)).toHaveText(before);
  }
  expect(made).toHaveLength(2);
  for (const id of made) expect((await api(service, token, 'GET', `/api/reviews/${id}`)).status).toBe(404);
  expect(await toastsSeen(page, 'info')).toEqual(['没有导入试卷，这份空白讲评未保留', '没有导入试卷，这份空白讲评未保留']);
});

test('a panel closed while its import runs keeps the new review, which receives the paper', async ({ page, service }) => {
  const token = await teacher(service, 'drafts-busy');
  await signedIn(page, token);
  await page.goto('/reviews');
  await page.getByRole('button', { name: '新建讲评' }).click();
  const dialog = page.getByRole('dialog', { name: '导入试卷' });
  await expect(dialog).toBeVisible();
  await page.route('**/api/reviews/*/apply', async (route) => {
    await dialog.getByRole('button', { name: '关闭' }).click();
    await expect(dialog).toHaveCount(0);
    await route.continue();
  });
  await pasteText(page, SEVEN_FIVE_ONLY);
  await dialog.getByRole('button', { name: '开始切分' }).click();
  await expect(page.locator('.rd-counts')).toHaveText(/^5 题 · \d+ 篇原文 · 0 题已讲评$/);
  await expect(page).toHaveURL(/\/reviews\/\d+$/);
  const listed = (await api(service, token, 'GET', '/api/reviews')).body.reviews as { questionCount: number }[];
  expect(listed.map((r) => r.questionCount)).toEqual([5]);
});
