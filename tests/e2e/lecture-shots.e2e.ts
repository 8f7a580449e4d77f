// Pictures of lecture mode for a person to look at from "the back of the room"; nothing is asserted.
import { mkdirSync } from 'node:fs';
import { test } from './fixtures';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, settled, teacher } from './fixtures/workbench';

const DIR = process.env.VELMORA_SHOTS ?? '/tmp/shots';

for (const [width, height] of [[1920, 1080], [1280, 720]] as const) {
  test(`lecture mode at ${width} × ${height}`, async ({ page, service }) => {
    mkdirSync(DIR, { recursive: true });
    await page.setViewportSize({ width, height });
    const token = await teacher(service, 'shot');
    const id = await importReview(service, token, reviewFile());
    await openWorkbench(page, token, id);
    await page.getByRole('button', { name: '上课' }).click();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${DIR}/lecture-${width}x${height}.png` });
    for (let i = 0; i < 3; i++) await page.keyboard.press('Space');
    await settled(page.locator('.lec-block').last());
    await page.screenshot({ path: `${DIR}/lecture-${width}x${height}-revealed.png` });
    await page.keyboard.type('42');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await settled(page.locator('.lec-block').last());
    await page.screenshot({ path: `${DIR}/lecture-${width}x${height}-cloze.png` });
  });
}
