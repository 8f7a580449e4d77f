// The interface's pages under their security policy: the start page's own inline lines run, a
// script put into the page does not.
import { expect, test } from './fixtures';

test.use({ introSeen: false });

test('the start page paints the intro colour by its own inline lines, and an injected script is refused', async ({ page }) => {
  await page.addInitScript(() => {
    const w = window as unknown as { refused: string[] };
    w.refused = [];
    document.addEventListener('securitypolicyviolation', (e) => w.refused.push(e.violatedDirective));
  });
  const answer = await page.goto('/');
  expect(answer?.headers()['content-security-policy']).toContain("script-src 'self' 'sha256-");
  // The inline script marks the page before the intro plays, the inline style block colours it.
  expect(await page.evaluate(() => document.documentElement.hasAttribute('data-intro'))).toBe(true);
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)).toBe('rgb(7, 5, 5)');
  expect(await page.evaluate(() => (window as unknown as { refused: string[] }).refused)).toEqual([]);

  const ran = await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.injected = 1';
    document.head.append(s);
    return (window as unknown as { injected?: number }).injected === 1;
  });
  expect(ran).toBe(false);
  await expect.poll(() => page.evaluate(() => (window as unknown as { refused: string[] }).refused)).toContain('script-src-elem');
});
