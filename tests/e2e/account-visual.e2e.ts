// The visual language where it can be checked without pixels: the reading face and its Latin
// range, reduced motion, and buttons that must not move while disabled.
import { test, expect } from './fixtures';

test('reading text shows Latin in the Lumora Serif files and Chinese in a fallback face', async ({ page }) => {
  await page.goto('/login');
  await page.evaluate(() => {
    const p = document.createElement('p');
    p.id = 'mixed';
    p.style.fontFamily = 'var(--font-reading)';
    p.style.fontSize = '20px';
    p.textContent = 'The students read 阅读理解 carefully.';
    document.body.append(p);
  });
  await page.evaluate(() => document.fonts.ready);
  const loaded = await page.evaluate(
    () => [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Lumora Serif' && f.status === 'loaded').length,
  );
  expect(loaded).toBeGreaterThanOrEqual(1);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#mixed' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  const latin = fonts.find((f) => f.familyName === 'Liberation Serif');
  expect(latin?.isCustomFont, JSON.stringify(fonts)).toBe(true);
  // Only the Latin letters of the sentence, and its spaces and full stop, come from the file.
  expect(latin!.glyphCount).toBe('The students read  carefully.'.length);
  expect(
    fonts.some((f) => f.familyName !== 'Liberation Serif' && f.glyphCount === 4),
    JSON.stringify(fonts),
  ).toBe(true);
});

test('with reduced motion the navigation bar arrives without movement', async ({ page }) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto('/login');
  const nav = page.locator('header.nav');
  await expect(nav).toBeVisible();
  const style = await nav.evaluate((el) => {
    const s = getComputedStyle(el);
    return { duration: parseFloat(s.animationDuration), count: s.animationIterationCount };
  });
  expect(style.duration).toBeLessThan(0.001);
  expect(style.count).toBe('1');
});

test('a disabled primary button neither lifts on hover nor shrinks when pressed', async ({ page }) => {
  await page.goto('/login');
  await page.evaluate(() => {
    const b = document.createElement('button');
    b.className = 'btn btn-primary';
    b.id = 'probe';
    b.disabled = true;
    b.textContent = '登录';
    document.body.prepend(b);
  });
  const probe = page.locator('#probe');
  await probe.hover({ force: true });
  await page.mouse.down();
  // Two frames on, the pressed style has been applied: a lift or a shrink would show as a running
  // transform transition, or as the transform itself.
  const pressed = await probe.evaluate(async (el) => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return [getComputedStyle(el).transform, el.getAnimations().map((a) => (a as CSSTransition).transitionProperty ?? a.id)];
  });
  expect(pressed).toEqual(['none', []]);
  await page.mouse.up();
  await probe.evaluate((el) => ((el as HTMLButtonElement).disabled = false));
  await probe.hover();
  await expect.poll(() => probe.evaluate((el) => getComputedStyle(el).transform)).toBe('matrix(1, 0, 0, 1, 0, -1)');
});

test('scrollbars are drawn by the style sheet’s rounded thumb, not the engine’s own thin bar', async ({ page }) => {
  await page.goto('/login');
  // In Chromium a set scrollbar-width or scrollbar-color switches every ::-webkit-scrollbar rule off.
  const std = await page.locator('main.page-shell').evaluate((el) => {
    const s = getComputedStyle(el);
    return [s.scrollbarWidth, s.scrollbarColor];
  });
  expect(std).toEqual(['auto', 'auto']);
});
