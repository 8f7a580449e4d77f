import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { expectFirstPage, exportedHandout } from './fixtures/downloads';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

test('"导出讲义" downloads the student Word copy and the teacher PDF under the title', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile('高三二模/讲评'));
  await openWorkbench(page, token, id);

  await page.getByRole('button', { name: '导出讲义' }).click();
  const dialog = page.getByRole('dialog', { name: '导出讲义' });
  await expect(dialog.getByLabel('学生版')).toBeChecked();
  await expect(dialog.getByLabel('Word')).toBeChecked();
  // The first page as the student copy prints it.
  await expectFirstPage(dialog);
  // The class's results and the teacher's notes belong to the teacher's copy.
  await expect(dialog.getByLabel('班级作答数据')).toBeDisabled();
  await expect(dialog.getByLabel('我的补充')).toBeDisabled();

  const asked: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/handout')) asked.push(new URL(r.url()).search);
  });
  expect(await exportedHandout(page, dialog)).toEqual(['高三二模_讲评-学生版.docx', 'docx']);
  await expect(dialog).toBeHidden();

  await page.getByRole('button', { name: '导出讲义' }).click();
  await dialog.getByLabel('教师版').check();
  await dialog.getByLabel('PDF').check();
  await dialog.getByLabel('词汇表').uncheck();
  expect(await exportedHandout(page, dialog)).toEqual(['高三二模_讲评-教师版.pdf', 'pdf']);
  expect(asked.filter((q) => !q.includes('format=png'))).toEqual([
    '?format=docx&copy=student&vocab=1&sentences=1&stats=1&notes=1',
    '?format=pdf&copy=teacher&vocab=0&sentences=1&stats=1&notes=1',
  ]);
  // Each choice of copy and parts asked for its own preview.
  expect(asked).toContain('?format=png&copy=teacher&vocab=0&sentences=1&stats=1&notes=1');
  await expect.poll(() => toastsSeen(page)).toEqual(['已导出讲义', '已导出讲义']);
  expect(errors).toEqual([]);
});

test('while the handout is made the dialog says so and cannot be left', async ({ page, service }) => {
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile('高二月考讲评'));
  await openWorkbench(page, token, id);
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  await page.route('**/handout?format=docx*', async (route) => {
    await held;
    await route.continue();
  });
  await page.getByRole('button', { name: '导出讲义' }).click();
  const dialog = page.getByRole('dialog', { name: '导出讲义' });
  const download = page.waitForEvent('download');
  await dialog.getByRole('button', { name: '导出' }).click();
  await expect(dialog.getByRole('status')).toHaveText('正在生成讲义…');
  await expect(dialog.getByRole('button', { name: '生成中…' })).toBeDisabled();
  await expect(dialog.getByRole('button', { name: '取消' })).toBeDisabled();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeVisible();
  release();
  expect((await download).suggestedFilename()).toBe('高二月考讲评-学生版.docx');
  await expect(dialog).toBeHidden();
});

test("a review without questions: the service's reason, the dialog stays open", async ({ page, service }) => {
  const token = await teacher(service);
  const r = await fetch(`${service.url}/api/reviews`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ kind: 'review' }),
  });
  const id = ((await r.json()) as { review: { id: number } }).review.id;
  // Named, so closing its import panel keeps it (an untouched draft would be let go).
  await fetch(`${service.url}/api/reviews/${id}`, {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ title: '空讲评' }),
  });
  await openWorkbench(page, token, id);
  // An empty review opens on the import panel.
  await page.locator('.imp-card').getByRole('button', { name: '关闭' }).click();
  await expect(page.locator('.imp-card')).toBeHidden();
  await page.getByRole('button', { name: '导出讲义' }).click();
  const dialog = page.getByRole('dialog', { name: '导出讲义' });
  await dialog.getByRole('button', { name: '导出' }).click();
  await expect.poll(() => toastsSeen(page)).toEqual(['这份讲评还没有题目，无法生成讲义，请先导入试卷']);
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('button', { name: '导出' })).toBeEnabled();
});
