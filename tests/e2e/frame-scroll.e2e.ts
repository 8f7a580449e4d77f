// Under the title bar the page scrolls in the app shell below it: the document itself never
// scrolls, so no scroll bar narrows the window's viewport, runs beside the window buttons or over
// the intro, and the bar spans the whole window.
import type { Page } from '@playwright/test';
import { test as base, expect } from './fixtures';
import { largeReviewFile, reviewFile } from './fixtures/reviewFile';
import { useToken } from './account-helpers';
import { importReview, signedIn, teacher } from './fixtures/workbench';

// Headless Chromium hides scroll bars, and a hidden bar takes no room: draw them, as the window does.
const test = base.extend<object, { launchOptions: object }>({
  launchOptions: [
    async ({ launchOptions }, use) => use({ ...launchOptions, ignoreDefaultArgs: ['--hide-scrollbars'] }),
    { scope: 'worker' },
  ],
});

/** The geometry that matters: the bar, the document's scroll room, the app shell's. */
function layout(page: Page) {
  return page.evaluate(() => {
    const doc = document.scrollingElement!;
    const shell = document.querySelector('.app-shell')!;
    const bar = document.querySelector('.tbar')!.getBoundingClientRect();
    const close = document.querySelector('.tbar-btn.is-close')!.getBoundingClientRect();
    return {
      viewport: innerWidth,
      bar: [bar.left, bar.width, bar.bottom],
      closeRight: close.right,
      docRoom: doc.scrollHeight - doc.clientHeight,
      shellTop: shell.getBoundingClientRect().top,
      shellRoom: shell.scrollHeight - shell.clientHeight,
      shellBar: innerWidth - shell.clientWidth,
      rightEdge: document.elementFromPoint(innerWidth - 3, 19)?.closest('.tbar') !== null,
    };
  });
}

/** A teacher whose library is longer than the window. */
async function longLibrary(service: Parameters<typeof teacher>[0]): Promise<string> {
  const token = await teacher(service, 'scroll');
  for (let i = 0; i < 12; i++) await importReview(service, token, reviewFile(`期中讲评 ${i + 1}`));
  return token;
}

test('a long library scrolls in the app shell under a bar that spans the window', async ({ page, service }) => {
  await signedIn(page, await longLibrary(service));
  await page.goto('/reviews?shell=1');
  await expect(page.locator('.rl-row-title')).toHaveCount(12);

  const at = await layout(page);
  expect(at).toEqual({
    viewport: 1440,
    bar: [0, 1440, 38],
    closeRight: 1440 - 8,
    docRoom: 0,
    shellTop: 38,
    shellRoom: at.shellRoom,
    shellBar: 10, // the style sheet's bar, drawn inside the shell
    rightEdge: true,
  });
  expect(at.shellRoom).toBeGreaterThan(300);

  // Keys scroll it before anything was clicked, as they scrolled the document; so does the wheel.
  // The navigation bar stays just under the title bar.
  const shellTop = () => page.locator('.app-shell').evaluate((s) => s.scrollTop);
  await page.keyboard.press('PageDown');
  await expect.poll(shellTop).toBeGreaterThan(300);
  await page.keyboard.press('Home');
  await expect.poll(shellTop).toBe(0);
  // A press on a window button takes no focus from the page, as on a native title bar.
  await page.getByRole('button', { name: '最大化' }).click();
  await page.keyboard.press('PageDown');
  await expect.poll(shellTop).toBeGreaterThan(300);
  await page.keyboard.press('Home');
  await expect.poll(shellTop).toBe(0);
  await page.mouse.move(720, 500);
  await page.mouse.wheel(0, 400);
  await expect.poll(shellTop).toBe(400);
  expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
  expect((await page.locator('header.nav').boundingBox())!.y).toBe(38);

  // So do they on the next screen, reached by a link whose screen leaves nothing focused.
  await page.getByRole('link', { name: '本机讲评' }).click();
  await expect(page).toHaveURL(/\/local$/);
  await page.goBack();
  await expect(page.locator('.rl-row-title')).toHaveCount(12);
  await page.locator('.app-shell').evaluate((s) => (s.scrollTop = 0));
  await page.keyboard.press('PageDown');
  await expect.poll(shellTop).toBeGreaterThan(300);
});

test('the workbench panes keep their own scrolling inside the shell', async ({ page, service }) => {
  const token = await teacher(service, 'scroll-wb');
  const id = await importReview(service, token, largeReviewFile());
  await page.setViewportSize({ width: 1440, height: 720 });
  await signedIn(page, token);
  await page.goto(`/reviews/${id}?shell=1`);
  await page.locator('.rd-wrap').waitFor();
  const shellTop = () => page.locator('.app-shell').evaluate((s) => s.scrollTop);

  for (const pane of ['.rd-text', '.rd-questions']) {
    const el = page.locator(pane).first();
    expect(await el.evaluate((e) => e.scrollHeight - e.clientHeight)).toBeGreaterThan(100);
    const box = (await el.boundingBox())!;
    const before = await shellTop();
    await page.mouse.move(box.x + box.width / 2, box.y + Math.min(box.height / 2, 200));
    await page.mouse.wheel(0, 80);
    await expect.poll(() => el.evaluate((e) => e.scrollTop)).toBe(80);
    expect(await shellTop()).toBe(before);
  }
  expect(await page.evaluate(() => document.scrollingElement!.scrollHeight - document.scrollingElement!.clientHeight)).toBe(0);
});

test.describe('while the intro plays', () => {
  test.use({ introSeen: false });

  test('no scroll bar runs over the intro, though the page under it is long', async ({ page, service }) => {
    await useToken(page, await longLibrary(service));
    // The page's clock is held and moved on in small steps only, so the intro is still playing
    // when the list under it has been drawn, however slow the machine.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
    await page.goto('/reviews?shell=1');
    await expect(page.locator('.intro')).toBeVisible();
    const rows = page.locator('.rl-row-title');
    await expect.poll(async () => (await page.clock.runFor(20), rows.count())).toBe(12);
    const edge = await page.evaluate(() => [
      Date.now() < 1000 + 5000,
      document.elementFromPoint(innerWidth - 3, 450)?.closest('.intro') !== null,
      document.scrollingElement!.scrollHeight - document.scrollingElement!.clientHeight,
    ]);
    expect(edge).toEqual([true, true, 0]);
  });
});
