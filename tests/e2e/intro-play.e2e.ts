// The intro in a real browser: once per run, veiling the shell, skippable, and absent under
// reduced motion.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

test.use({ introSeen: false });

const intro = (page: Page) => page.locator('.intro');
const shellOpacity = (page: Page) => page.locator('.app-shell').evaluate((el) => getComputedStyle(el).opacity);
const flag = (page: Page) => page.evaluate(() => sessionStorage.getItem('lumora.intro.seen'));

test('the first page of a run plays the intro over a veiled shell, lands the logo on the bar, and never again in the run', async ({ page }) => {
  await page.goto('/');
  await expect(intro(page)).toBeVisible();
  expect(await shellOpacity(page)).toBe('0');
  expect(await flag(page)).toBeNull();

  await expect(intro(page)).toHaveAttribute('data-phase', 'slogan');
  await page.screenshot({ path: '/tmp/shots/intro-slogan.png' });
  await expect(intro(page)).toHaveAttribute('data-phase', 'orbit');
  await page.waitForTimeout(700);
  await page.screenshot({ path: '/tmp/shots/intro-orbit.png' });
  await expect(intro(page)).toHaveAttribute('data-phase', 'border');
  await page.waitForTimeout(800);
  await page.screenshot({ path: '/tmp/shots/intro-border.png' });
  await expect(intro(page)).toHaveAttribute('data-phase', 'nav', { timeout: 3000 });

  // Once the flight is over the framed logo is the bar's 34 px logo, in its place: the bar's
  // content is at most 1280 px wide, so in 1440 px its logo's centre is at (117, 32).
  await page.waitForFunction(() => document.querySelector('.intro-tx')?.getAnimations({ subtree: true }).every((a) => a.playState === 'finished'));
  const landed = (await page.locator('.intro-logo').boundingBox())!;
  expect(landed.width).toBeCloseTo(34, 0);
  expect(landed.x + landed.width / 2).toBeCloseTo(117, 0);
  expect(landed.y + landed.height / 2).toBeCloseTo(32, 0);
  const mock = (await page.locator('.intro-nav-logo').boundingBox())!;
  expect([mock.x, mock.y, mock.width]).toEqual([100, 15, 34]);
  await page.screenshot({ path: '/tmp/shots/intro-nav.png' });

  await expect(intro(page)).toHaveCount(0, { timeout: 3000 });
  expect(await flag(page)).toBe('1');
  await expect.poll(() => shellOpacity(page)).toBe('1');
  expect(await page.locator('.nav-brand .logo-mark').boundingBox()).toEqual(mock);

  // Same run: neither a reload nor another screen plays it again.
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
    await page.goto('/login');
    // Checked every frame, and any later phase counts: on a busy machine the page can finish loading
    // after a short phase has passed, and the point is a skip in the middle of the animation.
    await page.waitForFunction((from) => {
      const order = ['dark', 'brand', 'slogan', 'orbit', 'border', 'travel', 'nav'];
      const phase = document.querySelector<HTMLElement>('.intro')?.dataset.phase ?? '';
      return order.indexOf(phase) >= order.indexOf(from);
    }, at, { polling: 'raf', timeout: 8000 });
    await page.getByRole('button', { name: '跳过' }).click();
    await expect(intro(page)).toHaveCount(0);
    expect(await flag(page)).toBe('1');
    await expect.poll(() => shellOpacity(page)).toBe('1');
    await page.getByLabel('邮箱').click(); // the sign-in screen takes input again
    // Past the whole timeline nothing comes back.
    await page.waitForTimeout(5200 - (at === 'brand' ? 0 : 1500));
    await expect(intro(page)).toHaveCount(0);
    expect(errors).toEqual([]);
  });
}

test('with reduced motion the interface shows without the animation, and the flag is stored', async ({ page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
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
  await page.waitForTimeout(300);
  expect(await page.evaluate(() => sessionStorage.getItem('e2e.intro-phase'))).toBeNull();
});

test('a narrow window plays the smaller intro and lands on the compact bar\'s logo', async ({ page }) => {
  await page.setViewportSize({ width: 420, height: 800 });
  await page.goto('/');
  await expect(intro(page)).toHaveAttribute('data-phase', 'slogan');
  const logo = (await page.locator('.intro-logo').boundingBox())!;
  expect(Math.round(logo.width)).toBe(104);
  expect(logo.x + logo.width / 2).toBeCloseTo(210, 0);
  const slogan = (await page.locator('.intro-slogan').boundingBox())!;
  expect(slogan.x).toBeGreaterThanOrEqual(0);
  expect(slogan.x + slogan.width).toBeLessThanOrEqual(420);
  await page.screenshot({ path: '/tmp/shots/intro-narrow.png' });

  await expect(intro(page)).toHaveAttribute('data-phase', 'nav', { timeout: 5000 });
  await page.waitForFunction(() => document.querySelector('.intro-tx')?.getAnimations({ subtree: true }).every((a) => a.playState === 'finished'));
  const landed = (await page.locator('.intro-logo').boundingBox())!;
  await expect(intro(page)).toHaveCount(0, { timeout: 3000 });
  const real = (await page.locator('.nav-brand .logo-mark').boundingBox())!;
  for (const [a, b] of [[landed.x, real.x], [landed.y, real.y], [landed.width, real.width]]) expect(a).toBeCloseTo(b, 0);
});
