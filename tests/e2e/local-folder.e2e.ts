import { expect, test, type Service } from './fixtures';
import { toastsSeen } from './account-helpers';
import { folderFiles, HUGE, NOT_UTF8, scriptedFolder } from './fixtures/localFolder';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, signedIn, teacher, watchErrors } from './fixtures/workbench';

async function exported(service: Service, token: string, id: number): Promise<string> {
  const r = await fetch(`${service.url}/api/reviews/${id}/export`, { headers: { Authorization: `Bearer ${token}` } });
  return r.text();
}

async function listed(service: Service, token: string): Promise<{ id: number; title: string }[]> {
  const r = await fetch(`${service.url}/api/reviews`, { headers: { Authorization: `Bearer ${token}` } });
  return ((await r.json()) as { reviews: { id: number; title: string }[] }).reviews;
}

test('the review folder lists every file, and says why a file cannot be opened', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service, 'local');
  const id = await importReview(service, token, reviewFile('本机期末讲评'));
  await scriptedFolder(page, {
    'good.json': await exported(service, token, id),
    'broken.json': '{"title": "半个文件", "passages": [',
    'other.json': '{"hello": 1}',
    'latin1.json': NOT_UTF8,
    'dump.json': HUGE,
  });
  await signedIn(page, token);
  await page.goto('/local');

  const row = (name: string) => page.locator(`.rl-row[data-name="${name}"]`);
  await expect(row('good.json').locator('.rl-row-title')).toHaveText('本机期末讲评');
  await expect(row('good.json')).toContainText('good.json · 3 篇原文 · 30 题 · 6 题已讲评');
  await expect(row('broken.json')).toContainText('不是 JSON 文件，无法打开');
  await expect(row('other.json')).toContainText('不是讲评文件：缺少原文或题目');
  await expect(row('latin1.json')).toContainText('不是 UTF-8 文本，无法打开');
  await expect(row('dump.json')).toContainText('文件过大（约 21.0 MB），本机讲评最大 20 MB');
  // A file that cannot be opened offers nothing that would open it.
  await expect(row('dump.json').getByRole('button', { name: '上课' })).toHaveCount(0);
  await expect(row('dump.json').getByRole('link')).toHaveCount(0);

  await page.getByRole('button', { name: '打开文件夹' }).click();
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { e2eFolderCalls: string[] }).e2eFolderCalls.includes('reveal')))
    .toBe(true);

  // Deleting asks first; a refusal keeps the file.
  page.once('dialog', (d) => void d.dismiss());
  await row('other.json').getByRole('button', { name: '删除' }).click();
  await expect(row('other.json')).toHaveCount(1);
  page.once('dialog', (d) => void d.accept());
  await row('other.json').getByRole('button', { name: '删除' }).click();
  await expect(row('other.json')).toHaveCount(0);
  expect(Object.keys(await folderFiles(page)).sort()).toEqual(['broken.json', 'dump.json', 'good.json', 'latin1.json']);
  expect(errors).toEqual([]);
});

test('without the service: the offline note, a local file read-only in the workbench, and lecture mode', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service, 'local');
  const id = await importReview(service, token, reviewFile('断网讲评'));
  await scriptedFolder(page, { '断网讲评.json': await exported(service, token, id) });
  await signedIn(page, token);
  // The school network is down: no request reaches the service at all.
  await page.route('**/api/**', (route) => route.abort('connectionrefused'));
  page.on('console', () => {}); // the engine's own line for a refused request is expected here
  await page.goto('/reviews');

  const note = page.getByRole('status').filter({ hasText: '讲评服务暂时连不上' });
  await expect(note).toBeVisible();
  expect(new URL(page.url()).pathname).toBe('/reviews'); // not sent to the sign-in screen
  await note.getByRole('link', { name: '本机讲评' }).click();
  await expect(page.getByText('讲评服务暂时连不上：现在可以查看和上课，同步需要联网。')).toBeVisible();
  await page.getByRole('link', { name: '断网讲评' }).click();

  await expect(page.locator('.rd-wrap')).toBeVisible();
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 6 题已讲评');
  await expect(page.getByText('本机文件：可以查看和上课；AI 讲评、分享和重命名需要联网，在「我的讲评」里进行。')).toBeVisible();
  for (const name of ['AI 讲评全部', '分享', '导入试卷', '重新生成']) {
    await expect(page.getByRole('button', { name })).toHaveCount(0);
  }
  await expect(page.locator('.rd-text mark').first()).toBeVisible();

  await page.getByRole('button', { name: '上课' }).click();
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-answer-key')).toHaveText('B');
  await lecture.getByRole('button', { name: '退出上课' }).click();
  await expect(lecture).toHaveCount(0);
  expect(errors.filter((e) => !/ERR_CONNECTION_REFUSED|Failed to load resource/.test(e))).toEqual([]);
});

test('save to the folder, then sync: it updates its review while unchanged, and asks once the account changed it', async ({
  page,
  service,
}) => {
  const token = await teacher(service, 'local');
  const id = await importReview(service, token, reviewFile('同步讲评'));
  await scriptedFolder(page, {});
  await signedIn(page, token);
  await page.goto(`/reviews/${id}`);

  await page.getByRole('button', { name: '保存到本机' }).click();
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已保存到本机：同步讲评.json');
  // The export's bytes, apart from the second it was made in.
  const withoutTime = (text: string) => ({ ...JSON.parse(text), exportedAt: undefined });
  expect(withoutTime((await folderFiles(page))['同步讲评.json'])).toEqual(withoutTime(await exported(service, token, id)));
  const local = () => folderFiles(page).then((f) => JSON.parse(f['同步讲评.json']) as { savedFrom: { id: number; version: number } });
  expect((await local()).savedFrom.id).toBe(id);

  // Unchanged in the account: each sync updates that review and makes no copy.
  await page.goto('/local');
  const row = page.locator('.rl-row[data-name="同步讲评.json"]');
  const sync = row.getByRole('button', { name: '同步到云端' });
  for (let i = 1; i <= 2; i++) {
    await sync.click();
    await expect.poll(() => toastsSeen(page, 'ok').then((t) => t.filter((x) => x === '已同步到云端，更新了原来的讲评').length)).toBe(i);
    await expect(sync).toBeEnabled();
  }
  expect((await listed(service, token)).map((r) => r.id)).toEqual([id]);

  // Renamed in the account since: the sync asks, and "取消" changes nothing.
  const rename = (title: string) =>
    fetch(`${service.url}/api/reviews/${id}`, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ title }),
    });
  await rename('云端改过的标题');
  const dialog = page.getByRole('dialog', { name: '云端已有改动' });
  await sync.click();
  await expect(dialog).toContainText('保存到本机之后，云端的这份讲评又改过了');
  await dialog.getByRole('button', { name: '取消' }).click();
  await expect(dialog).toHaveCount(0);
  expect((await listed(service, token)).map((r) => r.title)).toEqual(['云端改过的标题']);

  // "用本机覆盖": the account's review takes the file's content again.
  await sync.click();
  await dialog.getByRole('button', { name: '用本机覆盖' }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已用本机文件覆盖云端的讲评');
  expect((await listed(service, token)).map((r) => [r.id, r.title])).toEqual([[id, '同步讲评']]);

  // "保留两份": the file becomes a second review, and the next sync updates that one.
  await rename('云端又改了');
  await sync.click();
  await dialog.getByRole('button', { name: '保留两份' }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已同步到云端，另存为一份新的讲评');
  const both = await listed(service, token);
  expect(both.map((r) => r.title).sort()).toEqual(['云端又改了', '同步讲评']);
  const copy = both.find((r) => r.id !== id)!.id;
  await expect.poll(async () => (await local()).savedFrom.id).toBe(copy);
  await sync.click();
  await expect.poll(() => toastsSeen(page, 'ok').then((t) => t.filter((x) => x === '已同步到云端，更新了原来的讲评').length)).toBe(3);
  expect(await listed(service, token)).toHaveLength(2);
});

test('a file from before the account knew it syncs once as a copy, and the second press finds that copy', async ({ page, service }) => {
  const token = await teacher(service, 'local');
  const id = await importReview(service, token, reviewFile('旧文件讲评'));
  const old = JSON.parse(await exported(service, token, id));
  delete old.savedFrom;
  await scriptedFolder(page, { '旧文件讲评.json': JSON.stringify(old) });
  await signedIn(page, token);
  await page.goto('/local');
  const sync = page.locator('.rl-row[data-name="旧文件讲评.json"]').getByRole('button', { name: '同步到云端' });
  await sync.click();
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已同步到云端');
  await expect.poll(async () => (await listed(service, token)).length).toBe(2);
  await expect(sync).toBeEnabled();
  await sync.click();
  await expect.poll(() => toastsSeen(page, 'ok').then((t) => t.filter((x) => x.startsWith('已同步到云端')).length)).toBe(2);
  expect(await listed(service, token)).toHaveLength(2);
});
