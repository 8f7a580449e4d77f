// Lecture mode as a classroom uses it: a clicker's presses always show what they revealed, the
// passage stays readable round the lit sentence, and the class's choices come up on the answer.
import type { Locator, Page } from '@playwright/test';
import { textContrast } from '../../src/frame/contrast';
import { expect, test } from './fixtures';
import { classroomFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, settled, teacher, watchErrors } from './fixtures/workbench';

const box = async (l: Locator) => (await l.boundingBox())!;

async function openLecture(page: Page, service: Parameters<typeof teacher>[0], number: string) {
  const token = await teacher(service, 'class');
  const id = await importReview(service, token, classroomFile());
  await openWorkbench(page, token, id);
  await page.getByRole('button', { name: '上课' }).click();
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  await expect(lecture).toBeVisible();
  if (number !== '21') {
    await page.keyboard.type(number);
    await page.keyboard.press('Enter');
  }
  await expect(lecture.locator('.lec-num')).toHaveText(number);
  return lecture;
}

for (const [width, height] of [
  [1920, 1080],
  [1280, 720],
] as const) {
  test(`at ${width} × ${height} every press of a clicker shows what it revealed, inside the pane`, async ({ page, service }) => {
    const errors = watchErrors(page);
    await page.setViewportSize({ width, height });
    const lecture = await openLecture(page, service, '21');
    const pane = lecture.locator('.lec-question');
    const steps = await lecture.locator('.lec-dot').count();
    expect(steps).toBe(7);

    let revealed = 0;
    let scrolls = 0;
    let tallest = 0;
    // Clickers send PageDown and →; one press either reveals a block or reads on inside the last.
    for (let press = 0; press < 40 && !(revealed === steps && (await lecture.locator('.lec-num').textContent()) !== '21'); press++) {
      await page.keyboard.press(press % 2 ? 'ArrowRight' : 'PageDown');
      const now = await lecture.locator('.lec-block').count();
      if ((await lecture.locator('.lec-num').textContent()) !== '21') break;
      const block = lecture.locator('.lec-block').last();
      await settled(block);
      const b = await box(block);
      const p = await box(pane);
      tallest = Math.max(tallest, b.height / p.height);
      if (now > revealed) {
        revealed = now;
        // The new block's top is in view, and all of it when it fits in the pane.
        expect(b.y).toBeGreaterThanOrEqual(p.y - 1);
        if (b.height <= p.height) expect(b.y + b.height).toBeLessThanOrEqual(p.y + p.height + 1);
      } else {
        scrolls++;
        // A press that revealed nothing read on: the block's end came nearer the pane's foot.
        expect(b.y).toBeLessThan(p.y);
      }
      expect(p.y + p.height).toBeLessThanOrEqual(height);
      // Neither the page nor the document moved under lecture mode.
      expect(await page.evaluate(() => [scrollX, scrollY, document.scrollingElement?.scrollTop ?? 0])).toEqual([0, 0, 0]);
    }
    expect(revealed).toBe(steps);
    // The long-sentence block outruns the pane: it was read to its end first.
    expect(tallest).toBeGreaterThan(1);
    expect(scrolls).toBeGreaterThan(0);
    // The last block's foot was reached before the next question came.
    await expect(lecture.locator('.lec-num')).toHaveText('22');
    expect(await pane.evaluate((e) => e.scrollTop)).toBe(0);
    expect(errors).toEqual([]);
  });
}

test('the lit sentence in full ink, the rest of the passage still at 4.5:1 or more', async ({ page, service }) => {
  await page.setViewportSize({ width: 1920, height: 1080 });
  const lecture = await openLecture(page, service, '42');
  const text = lecture.locator('.lec-passage .rd-text');
  const lit = text.locator('.rd-lit');
  await expect(lit).toHaveText('"You might get hurt," my mother warned, but he only __42__.');
  await expect(lit.locator('mark')).toHaveText('__42__');
  await text.evaluate((e) => Promise.all(e.getAnimations({ subtree: true }).map((a) => a.finished)));
  const paper = await lecture.evaluate((e) => getComputedStyle(e).backgroundColor);
  const dim = await text.evaluate((e) => getComputedStyle(e).color);
  const ink = await lit.evaluate((e) => getComputedStyle(e).color);
  expect(dim).not.toBe(ink);
  expect(textContrast(dim, paper)).toBeGreaterThanOrEqual(4.5);
  expect(textContrast(ink, paper)).toBeGreaterThanOrEqual(12);
  // Text outside the sentence takes the dimmed colour, not the lit one.
  expect(
    await text.evaluate((e) => {
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      const colours = new Set<string>();
      for (let n = walker.nextNode(); n; n = walker.nextNode())
        if (!n.parentElement!.closest('.rd-lit')) colours.add(getComputedStyle(n.parentElement!).color);
      return [...colours];
    }),
  ).toEqual([dim]);

  // A reading question lights its whole paragraph.
  await page.keyboard.type('22');
  await page.keyboard.press('Enter');
  await expect(lit).toHaveText(/^Over the next few weeks, however, I learned that the noise had a purpose\..*a wall\.$/);
  await expect(lit.locator('mark')).toHaveText('I learned that the noise had a purpose');
});

test('the answer step shows the class’s share of every option, the key in green and the worst wrong option', async ({ page, service }) => {
  const errors = watchErrors(page);
  await page.setViewportSize({ width: 1920, height: 1080 });
  const lecture = await openLecture(page, service, '21');
  await expect(lecture.locator('.lec-share')).toHaveCount(0);
  await expect(lecture.locator('.lec-rate')).toHaveCount(0);

  await page.keyboard.press('PageDown');
  await expect(lecture.locator('.lec-share-text')).toHaveText(['10%', '60%', '20%', '10%']);
  await expect(lecture.locator('.lec-option.is-answer .lec-option-label')).toHaveText('B.');
  await expect(lecture.locator('.lec-option.is-top-wrong .lec-option-label')).toHaveText('C.');
  await expect(lecture.locator('.lec-option.is-top-wrong .lec-share-tag')).toHaveText('错选最多');
  await expect(lecture.locator('.lec-rate')).toHaveText('错误率 40%');
  const fills = lecture.locator('.lec-share-fill');
  await fills.last().evaluate((e) => Promise.all(e.getAnimations().map((a) => a.finished)));
  const widths = await fills.evaluateAll((els) =>
    els.map((e) => e.getBoundingClientRect().width / e.parentElement!.getBoundingClientRect().width),
  );
  expect(widths.map((w) => Math.round(w * 100))).toEqual([10, 60, 20, 10]);
  expect(await lecture.locator('.lec-option.is-answer .lec-share-fill').evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(
    'rgb(31, 122, 77)',
  );
  expect(await lecture.locator('.lec-option.is-top-wrong .lec-share-fill').evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(
    'rgb(179, 38, 30)',
  );

  // Shares short of the class and options without any: drawn as they are, the empty ones as "—".
  await page.keyboard.type('43');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-share-text')).toHaveText(['5%', '30%', '—', '—']);
  await expect(lecture.locator('.lec-rate')).toHaveText('错误率 70%');
  await expect(lecture.locator('.lec-option.is-top-wrong .lec-option-label')).toHaveText('A.');

  // No key: the shares show, nothing is green and no option is called wrong.
  await page.keyboard.type('24');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-muted')).toHaveText('试卷未给出答案');
  await expect(lecture.locator('.lec-share-text')).toHaveText(['25%', '25%', '25%', '25%']);
  await expect(lecture.locator('.lec-option.is-answer, .lec-option.is-top-wrong')).toHaveCount(0);
  await expect(lecture.locator('.lec-rate')).toHaveText('错误率 30%');

  // A question with only an error rate, and one without results.
  await page.keyboard.type('56');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-rate')).toHaveText('错误率 65%');
  await page.keyboard.type('25');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-answer-key')).toHaveText('B');
  await expect(lecture.locator('.lec-share, .lec-rate')).toHaveCount(0);
  expect(errors).toEqual([]);
});
