import { expect, test } from './fixtures';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher } from './fixtures/workbench';

test('two columns above 1080 px, one column at 1080 px and below', async ({ page, service }) => {
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);
  const passage = page.locator('.rd-passage');
  const questions = page.locator('.rd-qpanel');
  const text = page.locator('.rd-text');

  for (const [width, height, columns] of [
    [1081, 900, 2],
    [1080, 900, 1],
    [1440, 900, 2],
  ] as const) {
    await page.setViewportSize({ width, height });
    const p = (await passage.boundingBox())!;
    const q = (await questions.boundingBox())!;
    if (columns === 2) {
      expect(q.x).toBeGreaterThan(p.x + p.width);
      expect(Math.round(q.width)).toBeGreaterThanOrEqual(360);
      expect(Math.round(q.x - (p.x + p.width))).toBe(20);
      expect(await text.evaluate((e) => getComputedStyle(e).maxHeight)).toBe(`${height - 64 - 150}px`);
    } else {
      expect(q.y).toBeGreaterThan(p.y + p.height);
      expect(Math.round(q.width)).toBe(Math.round(p.width));
      expect(await text.evaluate((e) => getComputedStyle(e).maxHeight)).toBe(`${height * 0.46}px`);
      expect(await page.locator('.rd-questions').evaluate((e) => getComputedStyle(e).maxHeight)).toBe('none');
    }
  }
});
