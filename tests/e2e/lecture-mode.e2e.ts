import { expect, test } from './fixtures';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

const steps = (page: import('@playwright/test').Page) =>
  page.locator('.lec-block').evaluateAll((els) => els.map((e) => e.getAttribute('data-step')));

test('lecture mode: enter, reveal in order, step back, jump, blank and leave', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service, 'lec');
  const id = await importReview(service, token, reviewFile());
  await page.setViewportSize({ width: 1920, height: 1080 });
  await openWorkbench(page, token, id);

  await page.getByRole('button', { name: '上课' }).click();
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  await expect(lecture).toBeVisible();
  await expect.poll(() => page.evaluate(() => document.fullscreenElement?.classList.contains('lec') ?? false)).toBe(true);
  await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题');
  await expect(lecture.locator('.lec-clock')).toHaveText(/^\d+:\d\d$/);

  // The question's span is lit, the rest of the passage stepped back, nothing revealed yet.
  await expect(lecture.locator('.lec-passage.is-spotlit mark')).toContainText('I almost walked out again.');
  await expect(lecture.locator('.lec-num')).toHaveText('21');
  expect(await steps(page)).toEqual([]);
  await expect(lecture.locator('.lec-option.is-answer')).toHaveCount(0);
  const size = await lecture.locator('.rd-text').evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
  expect(size).toBeGreaterThanOrEqual(26);
  // The passage runs to the foot of the stage, not to the workbench pane's height.
  const gap = await lecture.locator('.lec-passage').evaluate((p) => {
    const text = p.querySelector('.rd-text')!.getBoundingClientRect();
    return p.getBoundingClientRect().bottom - text.bottom;
  });
  expect(gap).toBeLessThan(2);

  // Space, → and PageDown each reveal exactly one more block, in lecture order.
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-option.is-answer')).toHaveText(/^B\.\s*Uncomfortable\.$/);
  await expect(lecture.locator('.lec-answer-key')).toHaveText('B');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('PageDown');
  expect(await steps(page)).toEqual(['answer', 'reasoning', 'distractors']);
  await page.keyboard.press('ArrowLeft');
  expect(await steps(page)).toEqual(['answer', 'reasoning']);

  // A clicker's quick presses: every one is a step, none skipped, none doubled.
  for (let i = 0; i < 5; i++) await page.keyboard.press('PageDown');
  expect(await steps(page)).toEqual(['answer', 'reasoning', 'distractors', 'glosses', 'vocabulary', 'longs', 'tips']);
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-num')).toHaveText('22');
  expect(await steps(page)).toEqual([]);
  // Back from a fresh question lands on the previous one as it was left.
  await page.keyboard.press('PageUp');
  await expect(lecture.locator('.lec-num')).toHaveText('21');
  expect((await steps(page)).length).toBe(7);

  // A typed number and Enter jump; End and Home go to the ends.
  await page.keyboard.type('56');
  await expect(lecture.locator('.lec-typed')).toHaveText('跳到第 56 题，按 Enter');
  await page.keyboard.press('Enter');
  await expect(lecture.locator('.lec-num')).toHaveText('56');
  await expect(lecture.locator('.lec-pos')).toHaveText('第 21 / 30 题');
  await expect(lecture.locator('.lec-passage.is-spotlit mark')).toHaveText('__56__');
  await page.keyboard.press('End');
  await expect(lecture.locator('.lec-pos')).toHaveText('第 30 / 30 题');
  await page.keyboard.press('Home');
  await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题');

  // B blanks the screen; the next key only brings it back. W whitens it.
  await page.keyboard.press('b');
  await expect(page.getByTestId('lecture-blank')).toHaveClass(/is-black/);
  await page.keyboard.press('Space');
  await expect(page.getByTestId('lecture-blank')).toHaveCount(0);
  expect(await steps(page)).toEqual([]);
  await page.keyboard.press('w');
  await expect(page.getByTestId('lecture-blank')).toHaveClass(/is-white/);
  await page.keyboard.press('w');
  await expect(page.getByTestId('lecture-blank')).toHaveCount(0);

  // A word of the passage opens the large card.
  await lecture
    .locator('.rd-vocab', { hasText: /^walked$/ })
    .first()
    .click();
  const card = page.getByRole('dialog', { name: 'walk' });
  await expect(card).toHaveClass(/is-large/);
  expect(
    await card.evaluate((e) => parseFloat(getComputedStyle(e.querySelector('.rd-popover-meanings')!).fontSize)),
  ).toBeGreaterThanOrEqual(24);
  await page.keyboard.press('Escape');
  await expect(card).toHaveCount(0);

  // Leaving ends full screen and the workbench follows the last question lectured.
  await page.keyboard.press('End');
  await lecture.getByRole('button', { name: '退出上课' }).click();
  await expect(lecture).toHaveCount(0);
  await expect.poll(() => page.evaluate(() => document.fullscreenElement === null)).toBe(true);
  await expect(page.locator('.rd-q.is-active .rd-q-num')).toHaveText('65');
  expect(errors).toEqual([]);
});

test('F5 starts the lecture at the selected question instead of reloading the page', async ({ page, service }) => {
  const token = await teacher(service, 'lec');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);
  await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
  await page.locator('.rd-q-head', { hasText: '22' }).first().click();

  await page.keyboard.press('F5');
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  await expect(lecture.locator('.lec-num')).toHaveText('22');
  // Keys pressed while the engine is still going to full screen may be its own.
  await expect.poll(() => page.evaluate(() => document.fullscreenElement?.classList.contains('lec') ?? false)).toBe(true);
  await page.keyboard.press('F5');
  expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
  await page.keyboard.press('Escape');
  await expect(lecture).toHaveCount(0);
});

test('a lecture begun again at once is not ended by the full-screen change of the one just left', async ({ page, service }) => {
  const token = await teacher(service, 'lec');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  const inFullScreen = () => page.evaluate(() => document.fullscreenElement?.classList.contains('lec') ?? false);
  await page.getByRole('button', { name: '上课' }).click();
  await expect.poll(inFullScreen).toBe(true);
  await page.keyboard.press('Escape');
  await expect(lecture).toHaveCount(0);

  // The engine is slow to go to full screen this time, and the change that closed the last
  // lecture's full screen comes only now, after the new lecture is up.
  await page.evaluate(() => {
    Element.prototype.requestFullscreen = () => new Promise<void>(() => {});
  });
  await page.getByRole('button', { name: '上课' }).click();
  await expect(lecture).toBeVisible();
  await page.evaluate(() => document.dispatchEvent(new Event('fullscreenchange')));
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-block')).toHaveCount(1);
  await expect(lecture).toBeVisible();
  await lecture.getByRole('button', { name: '退出上课' }).click();
  await expect(lecture).toHaveCount(0);
});

test('a press that comes as soon as the stage is drawn goes to the lecture, and full screen follows the last one closing', async ({
  page,
  service,
}) => {
  const token = await teacher(service, 'lec');
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  const inFullScreen = () => page.evaluate(() => document.fullscreenElement?.classList.contains('lec') ?? false);
  for (let round = 0; round < 2; round++) {
    // The press is sent the moment the stage is in the page, before anything else has run.
    await page.evaluate(
      () =>
        new Promise<void>((done) => {
          new MutationObserver((_, seen) => {
            if (!document.querySelector('.lec')) return;
            seen.disconnect();
            document.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
            done();
          }).observe(document.body, { childList: true, subtree: true });
          [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '上课')!.click();
        }),
    );
    await expect(lecture.locator('.lec-block')).toHaveCount(1);
    await expect.poll(inFullScreen).toBe(true);
    // Left and begun again at once: the new lecture waits for the old full screen to close.
    await page.keyboard.press('Escape');
    await expect(lecture).toHaveCount(0);
  }
});
