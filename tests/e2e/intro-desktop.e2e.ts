// The intro inside the desktop shell: the title bar stays above it and the bar sits 38 px lower.
import { expect, test } from './fixtures';

test.use({ introSeen: false });

test('under the title bar the intro leaves the window controls usable and lands on the lowered bar', async ({ page }) => {
  await page.goto('/?shell=1');
  await expect(page.locator('.intro')).toBeVisible();
  // What a press at the title bar's middle reaches: the bar, not the intro.
  const hit = await page.evaluate(() => document.elementFromPoint(720, 19)?.closest('.tbar') !== null);
  expect(hit).toBe(true);
  await expect(page.getByRole('button', { name: '最大化' })).toBeVisible();
  await page.getByRole('button', { name: '最小化' }).click({ timeout: 1000 });

  await expect(page.locator('.intro')).toHaveAttribute('data-phase', 'nav', { timeout: 6000 });
  await page.waitForFunction(() =>
    document
      .querySelector('.intro-tx')
      ?.getAnimations({ subtree: true })
      .every((a) => a.playState === 'finished'),
  );
  const landed = (await page.locator('.intro-logo').boundingBox())!;
  const mock = (await page.locator('.intro-nav-logo').boundingBox())!;
  await page.screenshot({ path: '/tmp/shots/intro-desktop.png' });
  await expect(page.locator('.intro')).toHaveCount(0, { timeout: 3000 });
  const real = (await page.locator('.nav-brand .logo-mark').boundingBox())!;
  expect(real.y).toBe(38 + 15);
  for (const box of [landed, mock]) {
    for (const [a, b] of [
      [box.x, real.x],
      [box.y, real.y],
      [box.width, real.width],
    ])
      expect(a).toBeCloseTo(b, 0);
  }
});
