// The shared-review page against a real service: preview for anyone, import for a signed-in teacher.
import type { Page } from '@playwright/test';
import { expect, test, type Service } from './fixtures';
import { expectFirstPage, exportedHandout } from './fixtures/downloads';
import { reviewFile } from './fixtures/reviewFile';
import { recordToasts, toastsSeen } from './account-helpers';
import { getReview, importReview, signedIn, teacher, watchErrors } from './fixtures/workbench';

/** A review of the owner's, shared; answers the in-app location of its link. */
async function sharedLink(service: Service, file: unknown): Promise<string> {
  const owner = await teacher(service, 'share-owner');
  const id = await importReview(service, owner, file);
  const r = await fetch(`${service.url}/api/reviews/${id}/share`, { method: 'POST', headers: { Authorization: `Bearer ${owner}` } });
  expect(r.ok).toBe(true);
  return new URL(((await r.json()) as { url: string }).url).pathname;
}

/** 25 questions, the tenth without a stem, and no summary. */
function twentyFive() {
  const file = reviewFile('期中考试讲评（分享）');
  const { summary: _, ...rest } = file;
  return { ...rest, questions: file.questions.slice(0, 25) };
}

const rows = (page: Page) => page.locator('.share-row');

test('anyone sees the preview: counts of the whole file, the first 20 questions, stemless ones as options', async ({ page, service }) => {
  const link = await sharedLink(service, twentyFive());
  await page.goto(link);

  await expect(page.getByText('其他老师分享的讲评')).toBeVisible();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('期中考试讲评（分享）');
  await expect(page.locator('.share-counts')).toHaveText('3 篇原文 · 25 道题');
  await expect(page.locator('.share-summary')).toHaveCount(0);
  await expect(page.getByRole('heading', { name: '题目预览' })).toBeVisible();
  await expect(rows(page)).toHaveCount(20);

  const first = rows(page).first();
  await expect(first.locator('.share-label')).toHaveText('21');
  await expect(first.locator('.share-body')).toHaveText("How did the writer feel when he first entered Mrs. Carter's classroom?");
  // The cloze items have no stem: their options, joined by two spaces, uncut.
  const cloze = rows(page).filter({ has: page.locator('.share-label', { hasText: /^41$/ }) });
  expect(await cloze.locator('.share-body').textContent()).toBe('A.wonderful  B.crazy  C.simple  D.common');
  await expect(cloze.locator('.tag-ok')).toHaveText('B');
  await expect(rows(page).last().locator('.share-label')).toHaveText('55');
  await page.screenshot({ path: '/tmp/shots/share-preview.png', fullPage: true });
  // A phone-wide window wraps long stems and options instead of scrolling sideways.
  await page.setViewportSize({ width: 390, height: 800 });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  await page.screenshot({ path: '/tmp/shots/share-preview-narrow.png' });
  await page.setViewportSize({ width: 1440, height: 900 });

  // Importing is the one thing that needs an account.
  let imports = 0;
  page.on('request', (r) => r.url().endsWith('/api/reviews/import') && imports++);
  await page.getByRole('button', { name: '导入到我的讲评' }).click();
  await expect(page).toHaveURL(`/login?next=${encodeURIComponent(link)}`);
  expect(imports).toBe(0);
});

test('a signed-in teacher imports a fresh read of the share once, however fast the presses', async ({ page, service }) => {
  const link = await sharedLink(service, reviewFile('高二月考讲评'));
  const token = await teacher(service, 'share-reader');
  await signedIn(page, token);

  const reads: string[] = [];
  page.on('request', (r) => r.url().includes('/api/share/') && reads.push(r.url()));
  const importBodies: unknown[] = [];
  // The import is held until the page shows it running, so the second press lands while the first runs.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  await page.route('**/api/reviews/import', async (route) => {
    importBodies.push(route.request().postDataJSON());
    await held;
    await route.continue();
  });

  await page.goto(link);
  await expect(page.locator('.share-summary')).toHaveText('三篇原文，三十道题');
  const button = page.getByRole('button', { name: '导入到我的讲评' });
  await button.evaluate((b: HTMLButtonElement) => {
    b.click();
    b.click();
  });
  await expect(page.getByRole('button', { name: '导入中…' })).toBeDisabled();
  // Both presses ran in one task: once the first import has read the share and sent its save, a
  // second import would have asked for its own read too.
  await expect.poll(() => importBodies.length).toBe(1);
  expect(reads).toHaveLength(2);
  release();

  await expect(page).toHaveURL(/\/reviews\/\d+$/);
  await expect(page.locator('.toast-ok')).toHaveText('已导入到我的讲评');
  expect(importBodies).toHaveLength(1);
  expect(reads).toHaveLength(2); // the page's read and the import's own
  const shared = (importBodies[0] as { file: { title: string; questions: unknown[] } }).file;
  expect(shared.title).toBe('高二月考讲评');
  expect(shared.questions).toHaveLength(30);

  const id = Number(new URL(page.url()).pathname.split('/').pop());
  expect((await getReview(service, token, id)).title).toBe('高二月考讲评');
  await page.locator('.rd-wrap').waitFor();
});

test('anyone with the link prints the handout through the share: both copies, named after the title', async ({ page, service }) => {
  const errors = watchErrors(page);
  const owner = await teacher(service, 'share-handout');
  const id = await importReview(service, owner, reviewFile('高一期末/讲评'));
  const made = await fetch(`${service.url}/api/reviews/${id}/share`, { method: 'POST', headers: { Authorization: `Bearer ${owner}` } });
  const link = new URL(((await made.json()) as { url: string }).url).pathname;
  const token = link.split('/').pop()!;
  await recordToasts(page);
  const asked: string[] = [];
  page.on('request', (r) => r.url().includes('/handout') && asked.push(new URL(r.url()).pathname + new URL(r.url()).search));

  // Signed out: nobody's token goes with the requests.
  await page.goto(link);
  await page.getByRole('button', { name: '导出讲义' }).click();
  const dialog = page.getByRole('dialog', { name: '导出讲义' });
  await expectFirstPage(dialog);
  await page.screenshot({ path: '/tmp/shots/share-handout.png' });

  expect(await exportedHandout(page, dialog)).toEqual(['高一期末_讲评-学生版.docx', 'docx']);
  await expect(dialog).toBeHidden();

  await page.getByRole('button', { name: '导出讲义' }).click();
  await dialog.getByLabel('教师版').check();
  await dialog.getByLabel('PDF').check();
  expect(await exportedHandout(page, dialog)).toEqual(['高一期末_讲评-教师版.pdf', 'pdf']);
  expect(asked.filter((q) => !q.includes('format=png'))).toEqual([
    `/api/share/${token}/handout?format=docx&copy=student&vocab=1&sentences=1&stats=1&notes=1`,
    `/api/share/${token}/handout?format=pdf&copy=teacher&vocab=1&sentences=1&stats=1&notes=1`,
  ]);
  expect(asked.every((q) => q.startsWith(`/api/share/${token}/handout?`))).toBe(true);

  // The owner ends the link while the page is open: the next export says so and keeps the dialog.
  await fetch(`${service.url}/api/reviews/${id}/share`, { method: 'DELETE', headers: { Authorization: `Bearer ${owner}` } });
  await page.getByRole('button', { name: '导出讲义' }).click();
  await dialog.getByRole('button', { name: '导出' }).click();
  await expect.poll(() => toastsSeen(page)).toEqual(['已导出讲义', '已导出讲义', '分享链接无效或已失效']);
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('button', { name: '导出' })).toBeEnabled();
  // The browser logs the signed-out session check (401) and the ended link (404), nothing else.
  expect(errors.filter((e) => !/status of (401|404)\b/.test(e))).toEqual([]);
});

test('a failed import says why and leaves the page ready for another try', async ({ page, service }) => {
  const link = await sharedLink(service, reviewFile('期末讲评'));
  await signedIn(page, await teacher(service, 'share-fail'));
  let fail = true;
  await page.route('**/api/reviews/import', (route) =>
    fail
      ? route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: '讲评数量已达上限' }) })
      : route.continue(),
  );
  await page.goto(link);
  await page.getByRole('button', { name: '导入到我的讲评' }).click();
  await expect(page.locator('.toast-bad')).toHaveText('讲评数量已达上限');
  await expect(page).toHaveURL(link);
  await expect(rows(page)).toHaveCount(20);

  fail = false;
  await page.getByRole('button', { name: '导入到我的讲评' }).click();
  await expect(page).toHaveURL(/\/reviews\/\d+$/);
});

for (const [name, path] of [
  ['an unknown token', '/share/' + 'x'.repeat(43)],
  ['a malformed token', '/share/not-a-token'],
] as const) {
  test(`${name} shows the service's message and nothing else`, async ({ page }) => {
    await page.goto(path);
    const card = page.locator('.share-error');
    await expect(card).toHaveText('分享链接无效或已失效');
    await expect(page.getByRole('button', { name: '导入到我的讲评' })).toHaveCount(0);
    await expect(page.getByText('题目预览')).toHaveCount(0);
    if (name === 'an unknown token') await page.screenshot({ path: '/tmp/shots/share-error.png' });
  });
}

test('while the share loads a placeholder bar holds the page', async ({ page, service }) => {
  const link = await sharedLink(service, reviewFile());
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  await page.route('**/api/share/*', async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(link);
  const bar = page.locator('.share-skeleton');
  await expect(bar).toBeVisible();
  expect((await bar.boundingBox())!.height).toBe(240);
  release();
  await expect(bar).toHaveCount(0);
  await expect(rows(page)).toHaveCount(20);
});
