// The review list when its own request cannot reach the service: the offline note, never an
// empty library or a red toast, and the rows back once the connection is.
import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { scriptedFolder } from './fixtures/localFolder';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, signedIn, teacher } from './fixtures/workbench';

// The list's own requests, whatever page they ask for.
const listPath = (u: URL) => u.pathname === '/api/reviews';

for (const host of ['browser', 'desktop'] as const) {
  test(`${host}: a list that cannot be fetched shows the offline note, and the rows after a retry`, async ({ page, service }) => {
    const token = await teacher(service, `lib-off-${host}`);
    await importReview(service, token, reviewFile('断网前的讲评'));
    if (host === 'desktop') await scriptedFolder(page, {});
    await signedIn(page, token);
    // The session is restored, then the network drops before the list is asked for.
    const list = listPath;
    await page.route(list, (route) => route.abort('connectionrefused'));
    await page.goto('/reviews');

    const note = page.getByRole('status').filter({ hasText: '讲评服务暂时连不上' });
    await expect(note).toBeVisible();
    await expect(note.getByRole('link', { name: '本机讲评' })).toHaveCount(host === 'desktop' ? 1 : 0);
    if (host === 'browser') await expect(note).toHaveText(/请检查网络后重试/);
    await expect(page.locator('.rl-section')).toHaveCount(0);
    await expect(page.getByText('0 条')).toHaveCount(0);
    await expect(page.getByText('还没有讲评', { exact: false })).toHaveCount(0);
    expect(await toastsSeen(page, 'bad')).toEqual([]);

    await page.unroute(list);
    await note.getByRole('button', { name: '重试连接' }).click();
    await expect(page.locator('.rl-section[data-kind="review"] .rl-row-title')).toHaveText(['断网前的讲评']);
    await expect(note).toHaveCount(0);
    expect(await toastsSeen(page, 'bad')).toEqual([]);
  });
}

test('desktop: the note\'s "本机讲评" opens the review folder', async ({ page, service }) => {
  const token = await teacher(service, 'lib-off-go');
  await scriptedFolder(page, {});
  await signedIn(page, token);
  await page.route(listPath, (route) => route.abort('connectionrefused'));
  await page.goto('/reviews');
  await page.getByRole('status').getByRole('link', { name: '本机讲评' }).click();
  await expect(page).toHaveURL(/\/local$/);
});

test('a refusal of the list is still a red toast, not the offline note', async ({ page, service }) => {
  const token = await teacher(service, 'lib-off-500');
  await signedIn(page, token);
  await page.route(listPath, (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"服务出错了"}' }));
  await page.goto('/reviews');
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['服务出错了']);
  await expect(page.getByRole('status').filter({ hasText: '讲评服务暂时连不上' })).toHaveCount(0);
});
