// Desktop layout marks, the title bar under the inert stub, and the start page's guard script.
import { test, expect } from './fixtures';
import { navTop } from './frame-helpers';

test('a plain browser has no title bar and no desktop marks', async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('header.nav')).toBeVisible();
  await expect(page.locator('.tbar')).toHaveCount(0);
  expect(await page.evaluate(() => document.documentElement.className)).toBe('');
  expect(await navTop(page)).toBe(0);
});

test('with shell=1 the title bar is drawn, its buttons do nothing and the layout shifts 38 px', async ({ page }) => {
  await page.goto('/?shell=1');
  const bar = page.getByRole('banner').filter({ has: page.locator('.tbar-title') });
  await expect(bar).toContainText('Velmora英语讲评工作台');
  await expect(page.locator('.tbar-ver')).toHaveCount(0);
  expect(await page.evaluate(() => document.documentElement.classList.contains('is-desktop'))).toBe(true);
  expect(await navTop(page)).toBe(38);
  // The page area starts under the navigation bar, which sits under the title bar.
  expect((await page.locator('main.page-shell').boundingBox())!.y).toBe(38 + 64);

  await page.getByRole('button', { name: '最大化' }).click();
  await expect(page.getByRole('button', { name: '最大化' })).toBeVisible(); // the stub answers nothing: false
  await page.getByRole('button', { name: '最小化' }).click();
  await page.getByRole('button', { name: '关闭' }).click();
  await expect(bar).toBeVisible();
});

test('a macOS host object marks the page and moves the title aside', async ({ page }) => {
  await page.addInitScript(() => {
    (window as unknown as { lumoraDesktop: unknown }).lumoraDesktop = {
      isDesktop: true,
      platform: 'darwin',
      isMaximized: () => false,
      info: () => Promise.resolve({ version: '2.1.0', platform: 'darwin' }),
    };
  });
  await page.goto('/');
  await expect(page.locator('.tbar-ver')).toHaveText('v2.1.0');
  expect(await page.evaluate(() => document.documentElement.className)).toBe('is-desktop is-mac');
  expect(await page.locator('.tbar').evaluate((b) => getComputedStyle(b).paddingLeft)).toBe('84px');
});

for (const injected of [false, true]) {
  test(`the guard script ${injected ? 'cancels' : 'leaves'} the context menu and Ctrl+Shift+I ${injected ? 'under' : 'without'} an injected host`, async ({
    page,
  }) => {
    if (injected)
      await page.addInitScript(() => ((window as unknown as { lumoraDesktop: unknown }).lumoraDesktop = { isDesktop: true, platform: '' }));
    await page.goto('/');
    const cancelled = await page.evaluate(() => {
      const fire = (e: Event) => (document.body.dispatchEvent(e), e.defaultPrevented);
      const key = (k: string, o: KeyboardEventInit = {}) =>
        fire(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...o }));
      return [
        fire(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
        key('F12'),
        key('I', { ctrlKey: true, shiftKey: true }),
        key('u', { ctrlKey: true }),
        key('i', { ctrlKey: true }),
        key('a'),
      ];
    });
    expect(cancelled).toEqual(injected ? [true, true, true, true, false, false] : [false, false, false, false, false, false]);
  });
}
