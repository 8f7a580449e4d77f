// "分享" asks whether the link carries the class's results and the teacher's notes; the
// colleague's imported copy holds them only when it was ticked.
import type { Browser } from '@playwright/test';
import { expect, test, type Service } from './fixtures';
import { toastsSeen } from './account-helpers';
import { classroomFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, signedIn, teacher } from './fixtures/workbench';

type Q = { numberLabel: string; note?: string; classStats?: unknown };

/** A colleague opens the link in her own window and imports it; answers her copy's questions. */
async function importAsColleague(browser: Browser, service: Service, url: string): Promise<Q[]> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  try {
    const token = await teacher(service, 'share-colleague');
    await signedIn(page, token);
    await page.goto(new URL(url).pathname);
    await page.getByRole('button', { name: '导入到我的讲评' }).click();
    await expect(page).toHaveURL(/\/reviews\/\d+$/);
    const id = Number(new URL(page.url()).pathname.split('/').pop());
    return (await getReview(service, token, id)).questions as Q[];
  } finally {
    await context.close();
  }
}

test('the share dialog leaves the class results and notes out unless "包含本班成绩与我的补充" is ticked', async ({
  page,
  service,
  context,
  browser,
}) => {
  const owner = await teacher(service, 'share-owner');
  const file = classroomFile();
  const id = await importReview(service, owner, {
    ...file,
    questions: file.questions.map((q) => (q.numberLabel === '22' ? { ...q, note: '三班多数选 C，课上重点讲' } : q)),
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.url });
  await openWorkbench(page, owner, id);

  const links: string[] = [];
  for (const tick of [false, true]) {
    await page.getByRole('button', { name: '分享', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '分享讲评' });
    const option = dialog.getByLabel('包含本班成绩与我的补充');
    await expect(option).not.toBeChecked();
    if (tick) await option.check();
    const made = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/share`));
    await dialog.getByRole('button', { name: '复制分享链接' }).click();
    const url = ((await (await made).json()) as { url: string }).url;
    await expect(dialog).toHaveCount(0);
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(url);
    links.push(url);
  }
  expect(links[0]).not.toBe(links[1]);
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['分享链接已复制', '分享链接已复制（含本班成绩与我的补充）']);

  const without = await importAsColleague(browser, service, links[0]);
  expect(without.filter((q) => q.classStats !== undefined || q.note !== undefined)).toEqual([]);
  const withClass = await importAsColleague(browser, service, links[1]);
  expect(withClass.find((q) => q.numberLabel === '22')?.note).toBe('三班多数选 C，课上重点讲');
  expect(withClass.filter((q) => q.classStats !== undefined).map((q) => q.numberLabel)).toEqual(['21', '22', '24', '41', '43', '44', '56']);
});
