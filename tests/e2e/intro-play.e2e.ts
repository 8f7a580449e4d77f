// The intro in a real browser: once per run, veiling the shell, skippable, and absent under
// reduced motion. Its timeline runs on the page's timers, so the runs hold the page's clock and
// move it phase by phase; the CSS animations of a phase play in real time and are waited for.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { DONE_AT, TIMELINE, type IntroPhase } from '../../src/frame/intro';

test.use({ introSeen: false });

const intro = (page: Page) => page.locator('.intro');
const shellOpacity = (page: Page) => page.locator('.app-shell').evaluate((el) => getComputedStyle(el).opacity);
const flag = (page: Page) => page.evaluate(() => sessionStorage.getItem('lumora.intro.seen'));

// The intro mounts with the page, while the held clock reads START.
const START = 1000;
async function holdClock(page: Page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(START);
}
const startOf = (phase: IntroPhase) => TIMELINE.find(([, p]) => p === phase)![0];
/** Moves the held clock to where `phase` begins and checks that the intro shows it. */
async function runTo(page: Page, phase: IntroPhase) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.runFor(START + startOf(phase) - now);
  await expect(intro(page)).toHaveAttribute('data-phase', phase);
}
/** Waits until every CSS animation under `selector` has played out. */
const settled = (page: Page, selector: string) =>
  page.waitForFunction(
    (sel) =>
      [...document.querySelectorAll(sel)].every((el) => el.getAnimations({ subtree: true }).every((a) => a.playState === 'finished')),
    selector,
  );

test('the first page of a run plays the intro over a veiled shell, lands the logo on the bar, and never again in the run', async ({
  page,
}) => {
  await holdClock(page);
  await page.goto('/');
  await expect(intro(page)).toBeVisible();
  expect(await shellOpacity(page)).toBe('0');
  expect(await flag(page)).toBeNull();

  await runTo(page, 'slogan');
  await settled(page, '.intro-slogan');
  await page.screenshot({ path: '/tmp/shots/intro-slogan.png' });
  await runTo(page, 'orbit');
  // The characters have flown onto the ring (the ring itself turns on through the phase).
  await settled(page, '.intro-ring-char');
  await page.screenshot({ path: '/tmp/shots/intro-orbit.png' });
  await runTo(page, 'border');
  await settled(page, '.intro-frame');
  await page.screenshot({ path: '/tmp/shots/intro-border.png' });
  // The flight is measured onto the real bar's logo, drawn under the veil by now.
  await page.locator('.nav-brand .logo-mark').waitFor({ state: 'attached' });
  await runTo(page, 'travel');
  await runTo(page, 'nav');

  // Once the flight is over the framed logo is the bar's 34 px logo, in its place: the bar's
  // content is at most 1280 px wide, so in 1440 px its logo's centre is at (117, 32).
  await settled(page, '.intro-tx');
  const landed = (await page.locator('.intro-logo').boundingBox())!;
  expect(landed.width).toBeCloseTo(34, 0);
  expect(landed.x + landed.width / 2).toBeCloseTo(117, 0);
  expect(landed.y + landed.height / 2).toBeCloseTo(32, 0);
  const mock = (await page.locator('.intro-nav-logo').boundingBox())!;
  expect([mock.x, mock.y, mock.width]).toEqual([100, 15, 34]);
  await page.screenshot({ path: '/tmp/shots/intro-nav.png' });

  await page.clock.runFor(DONE_AT - startOf('nav'));
  await expect(intro(page)).toHaveCount(0);
  expect(await flag(page)).toBe('1');
  await expect.poll(() => shellOpacity(page)).toBe('1');
  expect(await page.locator('.nav-brand .logo-mark').boundingBox()).toEqual(mock);

  // Same run: neither a reload nor another screen plays it again.
  await page.clock.resume();
  await page.reload();
  await expect(page.getByRole('link', { name: '返回首页' })).toBeVisible();
  await expect(intro(page)).toHaveCount(0);
  await page.goto('/login');
  await expect(intro(page)).toHaveCount(0);
});

test('a new run shows it again, whichever page it starts on', async ({ browser, baseURL }) => {
  for (const path of ['/', '/login']) {
    const fresh = await browser.newPage({ baseURL });
    await fresh.goto(path);
    await expect(intro(fresh)).toBeVisible();
    await fresh.close();
  }
});

for (const at of ['brand', 'orbit', 'travel'] as const) {
  test(`"跳过" during "${at}" ends it at once and the shell fades in`, async ({ page }) => {
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await holdClock(page);
    await page.goto('/login');
    await runTo(page, at);
    await page.getByRole('button', { name: '跳过' }).click();
    await expect(intro(page)).toHaveCount(0);
    expect(await flag(page)).toBe('1');
    await page.clock.resume();
    await expect.poll(() => shellOpacity(page)).toBe('1');
    await page.getByLabel('邮箱').click(); // the sign-in screen takes input again
    // Past the whole timeline nothing comes back: every timer the intro set has come due.
    await page.clock.runFor(DONE_AT);
    await expect(intro(page)).toHaveCount(0);
    expect(errors).toEqual([]);
  });
}

test('with reduced motion the interface shows without the animation, and the flag is stored', async ({ page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.clock.install();
  await page.addInitScript(() => {
    // Notes whether the intro was ever drawn long enough to reach a second phase.
    new MutationObserver(() => {
      const p = document.querySelector('.intro')?.getAttribute('data-phase');
      if (p && p !== 'dark') sessionStorage.setItem('e2e.intro-phase', p);
    }).observe(document, { subtree: true, attributes: true, childList: true });
  });
  await page.goto('/');
  await expect(page.getByRole('link', { name: '返回首页' })).toBeVisible();
  await expect(intro(page)).toHaveCount(0);
  expect(await flag(page)).toBe('1');
  await expect.poll(() => shellOpacity(page)).toBe('1');
  // By the end of the timeline every phase would have been drawn.
  await page.clock.runFor(DONE_AT);
  expect(await page.evaluate(() => sessionStorage.getItem('e2e.intro-phase'))).toBeNull();
});

test("a narrow window plays the smaller intro and lands on the compact bar's logo", async ({ page }) => {
  await page.setViewportSize({ width: 420, height: 800 });
  await holdClock(page);
  await page.goto('/');
  await runTo(page, 'slogan');
  await settled(page, '.intro-logo'); // grown to its full size
  const logo = (await page.locator('.intro-logo').boundingBox())!;
  expect(Math.round(logo.width)).toBe(104);
  expect(logo.x + logo.width / 2).toBeCloseTo(210, 0);
  const slogan = (await page.locator('.intro-slogan').boundingBox())!;
  expect(slogan.x).toBeGreaterThanOrEqual(0);
  expect(slogan.x + slogan.width).toBeLessThanOrEqual(420);
  await page.screenshot({ path: '/tmp/shots/intro-narrow.png' });

  await page.locator('.nav-brand .logo-mark').waitFor({ state: 'attached' });
  await runTo(page, 'travel');
  await runTo(page, 'nav');
  await settled(page, '.intro-tx');
  const landed = (await page.locator('.intro-logo').boundingBox())!;
  await page.clock.runFor(DONE_AT - startOf('nav'));
  await expect(intro(page)).toHaveCount(0);
  const real = (await page.locator('.nav-brand .logo-mark').boundingBox())!;
  for (const [a, b] of [
    [landed.x, real.x],
    [landed.y, real.y],
    [landed.width, real.width],
  ])
    expect(a).toBeCloseTo(b, 0);
});
