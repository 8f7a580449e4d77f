// Pictures of the workbench for a person to look at; nothing is asserted about the pixels.
import { mkdirSync } from 'node:fs';
import { test } from './fixtures';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, settled, teacher } from './fixtures/workbench';

const DIR = process.env.VELMORA_SHOTS ?? '/tmp/shots';

for (const [width, height] of [
  [1440, 900],
  [1000, 800],
] as const) {
  test(`workbench at ${width} × ${height}`, async ({ page, service }) => {
    mkdirSync(DIR, { recursive: true });
    await page.setViewportSize({ width, height });
    const token = await teacher(service, 'shot');
    const id = await importReview(service, token, reviewFile());
    await openWorkbench(page, token, id);
    await page.evaluate(() => document.fonts.ready);
    await settled(page.locator('.rd-text mark'));
    await page.screenshot({ path: `${DIR}/workbench-${width}x${height}.png` });

    const q21 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
    await q21.locator('.rd-q-head').click();
    await q21.getByRole('button', { name: '查看答案' }).click();
    const word = page.locator('.rd-vocab', { hasText: /^purpose$/ }).first();
    await word.scrollIntoViewIfNeeded();
    const box = (await word.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await settled(page.locator('.rd-popover'));
    await page.screenshot({ path: `${DIR}/workbench-${width}x${height}-card.png` });

    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '显示译文' }).click();
    await page.screenshot({ path: `${DIR}/workbench-${width}x${height}-full.png`, fullPage: true });
  });
}
