import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { downloaded } from './fixtures/downloads';
import { reviewFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

test('renaming by Enter and by leaving the field; Escape cancels; a refused title stays editable', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile('期中讲评'));
  await openWorkbench(page, token, id);

  const title = page.locator('.rd-title');
  const input = page.getByLabel('讲评标题');
  await expect(title).toHaveAttribute('title', '点击重命名');

  await title.click();
  await expect(input).toBeFocused();
  await input.fill('期中讲评（一）');
  await input.press('Enter');
  await expect(title).toHaveText('期中讲评（一）');
  expect((await getReview(service, token, id)).title).toBe('期中讲评（一）');

  // Leaving the field saves, also when nothing changed.
  const sent: string[] = [];
  page.on('request', (r) => {
    if (r.method() === 'PATCH') sent.push(r.postData() ?? '');
  });
  await title.click();
  await input.fill('  期中讲评（二）');
  await page.locator('.rd-counts').click();
  await expect(title).toHaveText('期中讲评（二）');
  await title.click();
  // A blur before the field has the focus leaves nothing.
  await expect(input).toBeFocused();
  await input.blur();
  await expect(title).toHaveText('期中讲评（二）');
  expect(sent.map((b) => JSON.parse(b))).toEqual([{ title: '  期中讲评（二）' }, { title: '  期中讲评（二）' }]);
  expect((await getReview(service, token, id)).title).toBe('  期中讲评（二）');

  // Escape leaves without a request; the next edit starts from the title again.
  await title.click();
  await input.fill('不要保存');
  await input.press('Escape');
  await expect(title).toHaveText('期中讲评（二）');
  await title.click();
  await expect(input).toHaveValue('  期中讲评（二）');

  // A title the service refuses: its message, still editing, the local title unchanged.
  await input.fill('   ');
  await input.press('Enter');
  // The field holds '   ' before the answer too: the refusal's toast is what says it came.
  await expect.poll(() => toastsSeen(page)).toContain('标题不能为空');
  await expect(input).toBeVisible();
  await expect(input).toHaveValue('   ');
  await input.press('Escape');
  await expect(title).toHaveText('期中讲评（二）');
  expect(sent).toHaveLength(3);
  await expect.poll(() => toastsSeen(page)).toEqual(['已保存标题', '已保存标题', '已保存标题', '标题不能为空']);
  expect(errors.filter((e) => !/status of 400/.test(e))).toEqual([]);
});

test('export downloads "{title}.json"; share writes the link to the clipboard', async ({ page, service, context }) => {
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile('高三二模 讲评（A）'));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.url });
  await openWorkbench(page, token, id);

  const file = await downloaded(page, () => page.getByRole('button', { name: '导出 JSON' }).click());
  expect(file.name).toBe('高三二模 讲评（A）.json');
  const saved = JSON.parse(file.bytes.toString('utf8'));
  expect([saved.title, saved.passages.length, saved.questions.length]).toEqual(['高三二模 讲评（A）', 3, 30]);

  const shared = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/share`));
  await page.getByRole('button', { name: '分享', exact: true }).click();
  await page.getByRole('dialog', { name: '分享讲评' }).getByRole('button', { name: '复制分享链接' }).click();
  const url = ((await (await shared).json()) as { url: string }).url;
  expect(url).toMatch(/\/share\/\S+$/);
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(url);
  await expect.poll(() => toastsSeen(page)).toContain('分享链接已复制');
});

test('an analysis the service refuses: its message, the buttons back, the review as it was', async ({ page, service }) => {
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);

  const answered = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/analyze`));
  await page.getByRole('button', { name: 'AI 讲评全部' }).click();
  const res = await answered;
  expect(res.ok()).toBe(false);
  const message = ((await res.json()) as { error: string }).error;
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual([message]);
  await expect(page.getByRole('button', { name: 'AI 讲评全部' })).toBeEnabled();
  await expect(page.getByRole('button', { name: '重新生成' })).toBeEnabled();
  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 6 题已讲评');

  // The single-question analysis reports the same way and leaves its card as it was.
  const q23 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^23$/ }) });
  await q23.locator('.rd-q-head').click();
  await q23.getByRole('button', { name: 'AI 讲评' }).click();
  await expect.poll(async () => (await toastsSeen(page, 'bad')).length).toBe(2);
  await expect(q23.locator('.rd-q-type')).toHaveText('阅读理解 · 待讲评');
});
