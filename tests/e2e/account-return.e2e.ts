// A signed-out visitor is brought back, after signing in, to the page they asked for.
import { expect, test, type Service } from './fixtures';
import { freshEmail, signInHere } from './account-helpers';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, teacher } from './fixtures/workbench';

async function sharedLink(service: Service, title: string): Promise<string> {
  const owner = await teacher(service, 'ret-owner');
  const id = await importReview(service, owner, reviewFile(title));
  const r = await fetch(`${service.url}/api/reviews/${id}/share`, { method: 'POST', headers: { Authorization: `Bearer ${owner}` } });
  return new URL(((await r.json()) as { url: string }).url).pathname;
}

test("a review's address opened signed out opens that review after the sign-in", async ({ page, service }) => {
  const email = freshEmail('ret-review');
  const id = await importReview(service, await service.signIn(email), reviewFile('回到这条讲评'));
  await page.goto(`/reviews/${id}`);
  await expect(page).toHaveURL(`/login?next=${encodeURIComponent(`/reviews/${id}`)}`);
  await signInHere(page, service, email);
  await expect(page).toHaveURL(`/reviews/${id}`);
  await expect(page.locator('.rd-wrap')).toBeVisible();
});

test("a share link's import, signed out, comes back to the share signed in", async ({ page, service }) => {
  const link = await sharedLink(service, '分享后回来');
  await page.goto(link);
  await page.getByRole('button', { name: '导入到我的讲评' }).click();
  await signInHere(page, service, freshEmail('ret-share'));
  await expect(page).toHaveURL(link);
  await expect(page.getByRole('button', { name: /用户中心/ })).toBeVisible();
  await page.getByRole('button', { name: '导入到我的讲评' }).click();
  await expect(page).toHaveURL(/\/reviews\/\d+$/);
});

test("the bar's 登录 on a share link leads back to it", async ({ page, service }) => {
  const link = await sharedLink(service, '从导航登录');
  await page.goto(link);
  await page.locator('.nav-links').getByRole('link', { name: '登录' }).click();
  await signInHere(page, service, freshEmail('ret-bar'));
  await expect(page).toHaveURL(link);
});

for (const next of ['https://example.test/reviews', '//example.test/x', '/\\example.test', '/login']) {
  test(`a sign-in address leading to ${JSON.stringify(next)} lands on the list instead`, async ({ page, service }) => {
    await page.goto(`/login?next=${encodeURIComponent(next)}`);
    await signInHere(page, service, freshEmail('ret-bad'));
    await expect(page).toHaveURL('/reviews');
  });
}
