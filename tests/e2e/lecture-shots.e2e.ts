// Pictures of lecture mode for a person to look at from "the back of the room"; nothing is asserted.
import { mkdirSync } from 'node:fs';
import { expect, test } from './fixtures';
import { classroomFile, reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, settled, teacher } from './fixtures/workbench';

const DIR = process.env.VELMORA_SHOTS ?? '/tmp/shots';

for (const [width, height] of [
  [1920, 1080],
  [1280, 720],
] as const) {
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
    // The pen under a blank's sentence, the marker over it, then the spotlight on it.
    const text = (await page.locator('.lec-passage .rd-lit').boundingBox())!;
    const drag = async (y: number) => {
      await page.mouse.move(text.x, y);
      await page.mouse.down();
      for (let i = 1; i <= 12; i++) await page.mouse.move(text.x + (Math.min(text.width, 600) * i) / 12, y + (i % 2));
      await page.mouse.up();
    };
    await page.keyboard.press('p');
    await drag(text.y + text.height + 2);
    await page.keyboard.press('h');
    await drag(text.y + 14);
    await page.keyboard.press('h');
    await page.mouse.move(text.x + 200, text.y + 10);
    await page.screenshot({ path: `${DIR}/lecture-${width}x${height}-pen.png` });
    await page.keyboard.press('s');
    await page.mouse.move(text.x + 220, text.y + 12);
    await page.screenshot({ path: `${DIR}/lecture-${width}x${height}-spotlight.png` });
  });
}

for (const [width, height] of [
  [1920, 1080],
  [1280, 720],
] as const) {
  test(`the class's shares on the answer step, and 全卷错题, at ${width} × ${height}`, async ({ page, service }) => {
    // Four full-screen pictures; on a loaded machine they take most of the default half minute.
    test.setTimeout(60_000);
    mkdirSync(DIR, { recursive: true });
    await page.setViewportSize({ width, height });
    const token = await teacher(service, 'shot');
    const id = await importReview(service, token, classroomFile());
    await openWorkbench(page, token, id);
    await page.getByRole('button', { name: '全卷错题' }).click();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${DIR}/wrong-list-${width}x${height}.png` });
    await page.locator('.rd-wrong-row').first().getByRole('button', { name: '从这里上课' }).click();
    // A key pressed before the stage is up reaches the workbench instead.
    await expect(page.getByRole('dialog', { name: '上课模式' })).toBeVisible();
    await page.keyboard.press('Space');
    await settled(page.locator('.lec-block').last());
    await page
      .locator('.lec-share-fill')
      .last()
      .evaluate((e) => Promise.all(e.getAnimations().map((a) => a.finished)));
    await page.screenshot({ path: `${DIR}/lecture-shares-${width}x${height}.png` });
    await page.keyboard.press('Escape');
    // The next lecture begins at once, while full screen is still being left.
    await expect(page.getByRole('dialog', { name: '上课模式' })).toHaveCount(0);
    await page.getByRole('button', { name: '返回题目列表' }).click();
    await page.getByRole('tab', { name: '完形填空' }).click();
    await page.locator('.rd-q-head', { hasText: '41' }).click();
    await page.getByRole('button', { name: '上课' }).click();
    await expect(page.getByRole('dialog', { name: '上课模式' })).toBeVisible();
    await page.keyboard.press('Space');
    await settled(page.locator('.lec-block').last());
    await page.screenshot({ path: `${DIR}/lecture-cloze-lit-${width}x${height}.png` });
  });
}
