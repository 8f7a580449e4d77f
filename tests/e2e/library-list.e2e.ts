// The review list against the real service: sections, row actions, the rename dialog and JSON import.
import type { Page } from '@playwright/test';
import { expect, test, type Service } from './fixtures';
import { toastsSeen } from './account-helpers';
import { downloaded } from './fixtures/downloads';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, signedIn, teacher, watchErrors } from './fixtures/workbench';

interface Summary {
  id: number;
  kind: string;
  title: string;
  updatedAt: string;
  passageCount: number;
  questionCount: number;
}

async function listOf(service: Service, token: string): Promise<Summary[]> {
  const r = await fetch(`${service.url}/api/reviews`, { headers: { Authorization: `Bearer ${token}` } });
  return ((await r.json()) as { reviews: Summary[] }).reviews;
}

async function openList(page: Page, token: string): Promise<void> {
  await signedIn(page, token);
  await page.goto('/reviews');
  await expect(page.locator('.rl-skeleton')).toHaveCount(0);
}

const section = (page: Page, kind: 'review' | 'single') => page.locator(`.rl-section[data-kind="${kind}"]`);
const rowTitles = (page: Page, kind: 'review' | 'single') => section(page, kind).locator('.rl-row-title');

/** Requests to the service's review paths, as "METHOD path". */
function watchRequests(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/reviews')) seen.push(`${r.method()} ${u.pathname}`);
  });
  return seen;
}

test('an empty library shows both empty cards; "立即新建" creates a review of its section\'s kind', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service, 'lib-empty');
  await openList(page, token);

  await expect(page.locator('.rl-title')).toHaveText('我的讲评');
  for (const [kind, title, empty] of [
    ['review', '讲评', '还没有讲评。新建后用导入试卷开始，或直接粘贴文字。'],
    ['single', '单题临时讲评', '临时讲评不并入讲评列表，适合课堂上临时抓一道题讲。'],
  ] as const) {
    await expect(section(page, kind).locator('.section-title')).toHaveText(title);
    await expect(section(page, kind).locator('.rl-count')).toHaveText('0 条');
    await expect(section(page, kind).locator('.rl-empty-text')).toHaveText(empty);
    await expect(section(page, kind).getByRole('button', { name: '立即新建' })).toBeVisible();
  }

  await section(page, 'single').getByRole('button', { name: '立即新建' }).click();
  await expect(page).toHaveURL(/\/reviews\/\d+$/);
  const id = Number(page.url().split('/').pop());
  expect((await listOf(service, token)).map((r) => [r.id, r.kind])).toEqual([[id, 'single']]);
  expect(await toastsSeen(page)).toEqual([]);

  // Left by the way back, not by closing its panel: the draft stays, and the list shows what the service holds.
  await page.goBack();
  await expect(section(page, 'single').locator('.rl-count')).toHaveText('1 条');
  await expect(section(page, 'review').locator('.rl-count')).toHaveText('0 条');
  await page.getByRole('button', { name: '新建讲评' }).click();
  await expect(page).toHaveURL(/\/reviews\/\d+$/);
  expect((await listOf(service, token)).map((r) => r.kind).sort()).toEqual(['review', 'single']);
  expect(errors).toEqual([]);
});

test("rows split by kind in the service's order, show their counts and open the workbench", async ({ page, service }) => {
  const token = await teacher(service, 'lib-rows');
  for (const [title, kind] of [
    ['一模', 'review'],
    ['课堂一题', 'single'],
    ['二模', 'review'],
    ['随堂', 'single'],
    ['三模', 'review'],
  ]) {
    await importReview(service, token, { ...reviewFile(title), kind });
  }
  const sent = await listOf(service, token);
  await openList(page, token);

  for (const kind of ['review', 'single'] as const) {
    const want = sent.filter((r) => r.kind === kind);
    await expect(rowTitles(page, kind)).toHaveText(want.map((r) => r.title));
    await expect(section(page, kind).locator('.rl-count')).toHaveText(`${want.length} 条`);
  }
  const first = sent[0];
  const meta = section(page, first.kind as 'review')
    .locator('.rl-row')
    .first()
    .locator('.rl-row-meta');
  await expect(meta).toHaveText(`3 篇原文 · 30 题 · 更新于 ${first.updatedAt.slice(5, 16)}`);
  expect(first.updatedAt.slice(5, 16)).toMatch(/^\d\d-\d\d \d\d:\d\d$/);

  // The row's text opens it; its buttons do not.
  const requests = watchRequests(page);
  const row = page.locator('.rl-row').filter({ hasText: '二模' });
  page.once('dialog', (d) => d.dismiss());
  await row.getByRole('button', { name: '删除' }).click();
  await row.getByRole('button', { name: '重命名' }).click();
  await page.getByRole('button', { name: '取消' }).click();
  await expect(page).toHaveURL(/\/reviews$/);
  expect(requests).toEqual([]);
  const id = sent.find((r) => r.title === '二模')!.id;
  await row.locator('.rl-row-meta').click();
  await expect(page).toHaveURL(new RegExp(`/reviews/${id}$`));
  await page.locator('.rd-wrap').waitFor();
  // The title is a real link: reachable by keyboard, and Enter opens it.
  await page.goBack();
  const link = page.locator('.rl-row').filter({ hasText: '二模' }).getByRole('link', { name: '二模' });
  await expect(link).toHaveAttribute('href', `/reviews/${id}`);
  await link.focus();
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(new RegExp(`/reviews/${id}$`));
  // One history entry per opening: one step back is the list again.
  await page.goBack();
  await expect(page).toHaveURL(/\/reviews$/);
});

test('rename: Enter saves the text as typed; cancel and backdrop send nothing; a refusal keeps the dialog', async ({ page, service }) => {
  const token = await teacher(service, 'lib-rename');
  const id = await importReview(service, token, reviewFile('期中讲评'));
  await openList(page, token);
  const requests = watchRequests(page);
  const dialog = page.getByRole('dialog');
  const input = dialog.locator('input');
  const row = page.locator(`.rl-row[data-id="${id}"]`);

  await row.getByRole('button', { name: '重命名' }).click();
  await expect(dialog.locator('.rl-dialog-title')).toHaveText('重命名');
  await expect(input).toBeFocused();
  await expect(input).toHaveValue('期中讲评');
  // A click inside the card keeps it; the backdrop closes it.
  await dialog.locator('.rl-dialog-title').click();
  await expect(dialog).toBeVisible();
  await page.mouse.click(10, 450);
  await expect(dialog).toHaveCount(0);
  await row.getByRole('button', { name: '重命名' }).click();
  await input.fill('改了也不存');
  await dialog.getByRole('button', { name: '取消' }).click();
  await expect(dialog).toHaveCount(0);
  await row.getByRole('button', { name: '重命名' }).click();
  await expect(input).toBeFocused(); // the dialog listens for Escape from the moment it takes focus
  await input.press('Escape');
  await expect(dialog).toHaveCount(0);
  expect(requests).toEqual([]);

  await row.getByRole('button', { name: '重命名' }).click();
  await expect(input).toHaveValue('期中讲评');
  await input.fill(' 期中讲评（二） ');
  await input.press('Enter');
  await expect(dialog).toHaveCount(0);
  await expect(row.locator('.rl-row-title')).toHaveText(' 期中讲评（二） ', { useInnerText: false });
  expect((await listOf(service, token))[0].title).toBe(' 期中讲评（二） ');
  expect(requests).toEqual([`PATCH /api/reviews/${id}`, 'GET /api/reviews']);

  // An empty title is sent as it is; the service refuses it and the dialog stays with the text.
  await row.getByRole('button', { name: '重命名' }).click();
  await input.fill('');
  await dialog.getByRole('button', { name: '保存' }).click();
  await expect.poll(() => toastsSeen(page, 'bad')).toHaveLength(1);
  await expect(dialog).toBeVisible();
  await expect(input).toHaveValue('');
  expect(requests.slice(2)).toEqual([`PATCH /api/reviews/${id}`]);
  expect(await toastsSeen(page, 'ok')).toEqual(['已重命名']);
});

test('delete asks first; export saves "{title}.json"; both report a vanished review', async ({ page, service }) => {
  const token = await teacher(service, 'lib-del');
  const keep = await importReview(service, token, reviewFile('期末/讲评:一'));
  const gone = await importReview(service, token, reviewFile('要删的'));
  await openList(page, token);
  const requests = watchRequests(page);

  const file = await downloaded(page, () => page.locator(`.rl-row[data-id="${keep}"]`).getByRole('button', { name: '导出' }).click());
  expect(file.name).toMatch(/^期末.讲评.一\.json$/);
  const saved = JSON.parse(file.bytes.toString('utf8'));
  expect(saved.title ?? saved.review?.title).toBe('期末/讲评:一');
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['已导出 JSON']);

  const asked: string[] = [];
  page.once('dialog', (d) => {
    asked.push(d.message());
    void d.dismiss();
  });
  await page.locator(`.rl-row[data-id="${gone}"]`).getByRole('button', { name: '删除' }).click();
  await expect.poll(() => asked).toEqual(['删除后无法恢复，确定删除这条讲评？']);
  expect(requests).toEqual([`GET /api/reviews/${keep}/export`]);

  page.once('dialog', (d) => void d.accept());
  await page.locator(`.rl-row[data-id="${gone}"]`).getByRole('button', { name: '删除' }).click();
  await expect(page.locator(`.rl-row[data-id="${gone}"]`)).toHaveCount(0);
  await expect(section(page, 'review').locator('.rl-count')).toHaveText('1 条');
  expect((await listOf(service, token)).map((r) => r.id)).toEqual([keep]);

  // Removed behind the screen's back: the row stays listed, each action says why it failed.
  await fetch(`${service.url}/api/reviews/${keep}`, { method: 'DELETE', headers: { Authorization: `Bearer ${token}` } });
  await page.locator(`.rl-row[data-id="${keep}"]`).getByRole('button', { name: '导出' }).click();
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['讲评不存在或无权访问']);
  page.once('dialog', (d) => void d.accept());
  await page.locator(`.rl-row[data-id="${keep}"]`).getByRole('button', { name: '删除' }).click();
  await expect.poll(async () => (await toastsSeen(page, 'bad')).length).toBe(2);
  await expect(page.locator(`.rl-row[data-id="${keep}"]`)).toHaveCount(1);
  expect(await toastsSeen(page, 'ok')).toEqual(['已导出 JSON', '已删除']);
});

test('import: a review file opens in the workbench, the same file twice imports twice, bad files say why', async ({ page, service }) => {
  const token = await teacher(service, 'lib-import');
  await openList(page, token);
  const requests = watchRequests(page);
  const picker = page.locator('input.rl-picker');
  await expect(picker).toHaveAttribute('accept', 'application/json,.json');
  const good = {
    name: '讲评.json',
    mimeType: 'application/json',
    buffer: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(JSON.stringify(reviewFile('导入的讲评')))]),
  };

  for (let i = 0; i < 2; i += 1) {
    await picker.setInputFiles(good);
    await expect(page).toHaveURL(/\/reviews\/\d+$/);
    await page.locator('.rd-wrap').waitFor();
    await page.goBack();
    await expect(page.locator('.rl-skeleton')).toHaveCount(0);
  }
  await expect(rowTitles(page, 'review')).toHaveText(['导入的讲评', '导入的讲评']);
  expect(await toastsSeen(page, 'ok')).toEqual(['导入成功', '导入成功']);
  expect(requests.filter((r) => r.startsWith('POST'))).toEqual(['POST /api/reviews/import', 'POST /api/reviews/import']);

  // Not JSON: the parser's message, no request.
  const parserMessage = await page.evaluate(() => {
    try {
      JSON.parse('{"title": ');
      return '';
    } catch (e) {
      return (e as Error).message;
    }
  });
  await picker.setInputFiles({ name: 'broken.json', mimeType: 'application/json', buffer: Buffer.from('{"title": ') });
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual([`导入失败：${parserMessage}`]);
  expect(requests.filter((r) => r.startsWith('POST'))).toHaveLength(2);

  // JSON that is no review file: the service says so.
  await picker.setInputFiles({ name: 'other.json', mimeType: 'application/json', buffer: Buffer.from('[1, 2, 3]') });
  await expect.poll(async () => (await toastsSeen(page, 'bad')).length).toBe(2);
  const [, refused] = await toastsSeen(page, 'bad');
  expect(refused).toMatch(/^导入失败：.+/);
  await expect(page).toHaveURL(/\/reviews$/);
  await expect(section(page, 'review').locator('.rl-count')).toHaveText('2 条');
});

test('a list that cannot load says why and keeps the screen usable', async ({ page, service }) => {
  const token = await teacher(service, 'lib-fail');
  await importReview(service, token, reviewFile('留着的'));
  await openList(page, token);
  await page.route(
    (u) => u.pathname === '/api/reviews',
    (r) => (r.request().method() === 'GET' ? r.fulfill({ status: 503, body: '{"error":"服务繁忙"}' }) : r.fallback()),
  );
  // A successful rename reloads; the failed reload keeps the old rows.
  await page.getByRole('button', { name: '重命名' }).click();
  await page.getByRole('dialog').locator('input').fill('改名后');
  await page.getByRole('dialog').locator('input').press('Enter');
  await expect.poll(() => toastsSeen(page)).toEqual(['已重命名', '服务繁忙']);
  await expect(page.locator('.rl-skeleton')).toHaveCount(0);
  await expect(rowTitles(page, 'review')).toHaveText(['留着的']);
});

// More reviews than one page: the first page at once, the rest when the teacher scrolls to the
// end, each review once; a page that fails says so with a retry and keeps what is shown.
test('a long library comes in pages as the teacher scrolls; a failed page is retried and loses nothing', async ({ page, service }) => {
  const token = await teacher(service, 'lib-pages');
  for (let i = 0; i < 64; i++) {
    const r = await fetch(`${service.url}/api/reviews`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ kind: i % 4 === 3 ? 'single' : 'review' }),
    });
    expect(r.status).toBe(200);
  }
  const sent = await listOf(service, token);
  expect(sent).toHaveLength(64);
  const asked: string[] = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/api/reviews' && r.method() === 'GET') asked.push(u.search);
  });
  // The second page fails once, then the service answers again.
  let failNext = true;
  await page.route(
    (u) => u.pathname === '/api/reviews' && u.searchParams.has('after'),
    (r) => {
      if (!failNext) return r.fallback();
      failNext = false;
      return r.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"服务繁忙"}' });
    },
  );
  await openList(page, token);
  const shownIds = () => page.locator('.rl-row').evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-id'))));
  await expect(page.locator('.rl-row')).toHaveCount(50);
  await expect(section(page, 'review').locator('.rl-count')).toHaveText(/^已显示 \d+ 条$/);
  expect(asked).toEqual(['?limit=50']);

  await page.locator('.rl-more').scrollIntoViewIfNeeded();
  // The toast's text, then its button.
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['服务繁忙重试']);
  await expect(page.locator('.rl-more button')).toHaveText('加载失败，重试');
  await expect(page.locator('.rl-row')).toHaveCount(50);
  await page.locator('.toast-action', { hasText: '重试' }).click();

  await expect(page.locator('.rl-row')).toHaveCount(64);
  await expect(page.locator('.rl-more')).toHaveCount(0);
  const byKind = (kind: string) => sent.filter((r) => r.kind === kind).map((r) => r.id);
  expect(
    await section(page, 'review')
      .locator('.rl-row')
      .evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-id')))),
  ).toEqual(byKind('review'));
  expect(
    await section(page, 'single')
      .locator('.rl-row')
      .evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-id')))),
  ).toEqual(byKind('single'));
  expect(new Set(await shownIds()).size).toBe(64);
  await expect(section(page, 'review').locator('.rl-count')).toHaveText(`${byKind('review').length} 条`);
  await expect(section(page, 'single').locator('.rl-count')).toHaveText(`${byKind('single').length} 条`);
  // The failed page and its retry, asked for once each, from where the first page ended.
  expect(asked).toHaveLength(3);
  expect(asked[1]).toMatch(/^\?limit=50&after=\d+\.\d+$/);
  expect(asked[2]).toBe(asked[1]);

  // A rename reloads as many rows as are shown: nothing the teacher scrolled to goes.
  await page.locator('.rl-row').last().getByRole('button', { name: '重命名' }).click();
  await page.getByRole('dialog').locator('input').fill('翻到最后改的');
  await page.getByRole('dialog').locator('input').press('Enter');
  await expect(page.locator('.rl-row-title', { hasText: '翻到最后改的' })).toHaveCount(1);
  await expect(page.locator('.rl-row')).toHaveCount(64);
  expect(asked.at(-1)).toBe('?limit=64');
});

test('library screenshots', async ({ page, service }) => {
  const token = await teacher(service, 'lib-shot');
  for (const [title, kind] of [
    ['高三一模英语讲评（含完形与阅读）', 'review'],
    ['期中考试', 'review'],
    ['课堂第 36 题', 'single'],
  ]) {
    await importReview(service, token, { ...reviewFile(title), kind });
  }
  await openList(page, token);
  await page.screenshot({ path: '/tmp/shots/library-list.png', fullPage: true });
  await page.locator('.rl-row').first().getByRole('button', { name: '重命名' }).click();
  await page.screenshot({ path: '/tmp/shots/library-rename.png' });
  await page.setViewportSize({ width: 600, height: 900 });
  await page.keyboard.press('Escape');
  await page.screenshot({ path: '/tmp/shots/library-list-narrow.png', fullPage: true });
});
