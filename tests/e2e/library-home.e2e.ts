// The home screen signed out and signed in, against the real service.
import type { Page } from '@playwright/test';
import { expect, test, type Service } from './fixtures';
import { recordToasts, toastsSeen } from './account-helpers';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, signedIn, teacher, watchErrors } from './fixtures/workbench';

async function listIds(service: Service, token: string): Promise<number[]> {
  const r = await fetch(`${service.url}/api/reviews`, { headers: { Authorization: `Bearer ${token}` } });
  return ((await r.json()) as { reviews: { id: number }[] }).reviews.map((x) => x.id);
}

async function rename(service: Service, token: string, username: string): Promise<void> {
  const r = await fetch(`${service.url}/api/auth/profile`, {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ username }),
  });
  if (!r.ok) throw new Error(`profile ${r.status}: ${await r.text()}`);
}

const cards = (page: Page) => page.locator('.home-recent-grid > *');

test('signed out: "老师", the sign-in card, and "新建讲评" leads to sign-in', async ({ page }) => {
  const errors = watchErrors(page);
  await page.addInitScript(() => sessionStorage.setItem('lumora.intro.seen', '1'));
  await recordToasts(page);
  const requests: string[] = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/reviews')) requests.push(r.url());
  });
  await page.goto('/');

  await expect(page.locator('.home-greeting')).toHaveText('你好，老师！');
  await expect(page.locator('.home-name')).toHaveText('老师');
  await expect(page.locator('.home-lead')).toHaveText('今天准备讲哪张试卷？');
  await expect(cards(page)).toHaveText(['登录后可以看到你的近期讲评']);
  await expect(page.getByRole('button', { name: '查看全部' })).toHaveCount(0);
  await expect(page.locator('.home-feature-title')).toHaveText(['四种题型，一套讲评', '重难点自动成表', '断网也能讲']);
  await page.screenshot({ path: '/tmp/shots/library-home-signed-out.png', fullPage: true });

  await page.locator('.home-hero').getByRole('button', { name: '新建讲评' }).click();
  await expect(page).toHaveURL(/\/login$/);
  expect(requests).toEqual([]);
  // The session restore's own 401 is the only complaint a signed-out page makes.
  expect(errors.filter((e) => !/status of 401/.test(e))).toEqual([]);
});

test('signed in with no reviews: the dashed card alone creates one and opens it', async ({ page, service }) => {
  const token = await teacher(service, 'home-none');
  await rename(service, token, '李老师');
  await signedIn(page, token);
  await page.goto('/');
  await expect(page.locator('.home-greeting')).toHaveText('你好，李老师！');
  await expect(cards(page)).toHaveText(['新建讲评']);
  await expect(page.getByRole('button', { name: '查看全部' })).toHaveCount(0);

  await page.locator('.home-card-dashed').click();
  await expect(page).toHaveURL(/\/reviews\/\d+$/);
  const [id] = await listIds(service, token);
  expect(page.url()).toMatch(new RegExp(`/reviews/${id}$`));
  const [made] = await toastsSeen(page, 'ok');
  expect(made).toMatch(/^已新建「.+」$/);
  await page.locator('.rd-wrap').waitFor();
});

test('signed in with six reviews of both kinds: the first four as sent, no dashed card, titles cut at two lines', async ({
  page,
  service,
}) => {
  const token = await teacher(service, 'home-six');
  const long = '高三年级第一学期期末质量检测英语试卷讲评（含完形填空、阅读理解、七选五与语法填空全部题目的逐题分析与教学建议）';
  for (const [title, kind] of [
    ['一', 'review'],
    ['二', 'single'],
    ['三', 'review'],
    ['四', 'review'],
    ['五', 'single'],
    [long, 'review'],
  ]) {
    await importReview(service, token, { ...reviewFile(title), kind });
  }
  const sent = await listIds(service, token);
  await signedIn(page, token);
  const asked: string[] = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/api/reviews') asked.push(u.search);
  });
  await page.goto('/');

  await expect(cards(page)).toHaveCount(4);
  // Only the rows shown are asked for, whatever the size of the library.
  expect(asked).toEqual(['?limit=4']);
  expect(await cards(page).evaluateAll((els) => els.map((e) => Number((e as HTMLElement).dataset.id)))).toEqual(sent.slice(0, 4));
  await expect(page.locator('.home-card-dashed')).toHaveCount(0);
  await expect(cards(page).first().locator('.home-card-meta')).toHaveText(/^30 题 · \d\d-\d\d \d\d:\d\d$/);

  const title = page.locator('.home-card-title', { hasText: '高三年级' });
  const [height, line] = await title.evaluate((e) => [e.getBoundingClientRect().height, parseFloat(getComputedStyle(e).lineHeight)]);
  expect(height).toBeCloseTo(2 * line, 0);
  expect(await title.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
  await page.screenshot({ path: '/tmp/shots/library-home-signed-in.png', fullPage: true });

  await page.getByRole('button', { name: '查看全部' }).click();
  await expect(page).toHaveURL(/\/reviews$/);
  await page.goBack();
  await cards(page).nth(1).click();
  await expect(page).toHaveURL(new RegExp(`/reviews/${sent[1]}$`));
});

test('a failing list stays silent; a failing creation says why and leaves the page', async ({ page, service }) => {
  const token = await teacher(service, 'home-fail');
  await signedIn(page, token);
  // The list's page and the creation alike.
  await page.route(
    (u) => u.pathname === '/api/reviews',
    (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"数据库忙"}' }),
  );
  await page.goto('/');
  await expect(cards(page)).toHaveText(['新建讲评']);
  await page.locator('.home-hero').getByRole('button', { name: '新建讲评' }).click();
  await expect.poll(() => toastsSeen(page)).toEqual(['数据库忙']);
  await expect(page).toHaveURL(/\/$/);
  await expect(page.locator('.home-hero').getByRole('button', { name: '新建讲评' })).toBeEnabled();

  await page.setViewportSize({ width: 600, height: 900 });
  await page.screenshot({ path: '/tmp/shots/library-home-narrow.png', fullPage: true });
});
