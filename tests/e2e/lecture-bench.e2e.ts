// Timing of lecture mode in headless Chromium: from a key press to the next painted frame, and from
// opening a file of the review folder to the drawn workbench. Prints figures and writes them to
// bench/results/lecture.txt; it asserts nothing about time. Runs only with VELMORA_BENCH=1.
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { test } from './fixtures';
import { lap, paintAfter, stats } from './fixtures/frameTiming';
import { scriptedFolder } from './fixtures/localFolder';
import { largeReviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, signedIn, teacher } from './fixtures/workbench';

const PRESSES = 200;
const OPENS = 25;
const OUT = resolve(import.meta.dirname, '../../bench/results/lecture.txt');

test.skip(!process.env.VELMORA_BENCH, 'timing run: set VELMORA_BENCH=1');
test.setTimeout(240_000);

test('key press to painted frame in lecture mode, and a local file to the drawn workbench', async ({ page, service }) => {
  const token = await teacher(service, 'bench');
  const file = largeReviewFile(20);
  const id = await importReview(service, token, file);
  const exported = await (await fetch(`${service.url}/api/reviews/${id}/export`, { headers: { Authorization: `Bearer ${token}` } })).text();
  await page.setViewportSize({ width: 1920, height: 1080 });
  await scriptedFolder(page, { 'bench.json': exported });
  await openWorkbench(page, token, id);
  await page.getByRole('button', { name: '上课' }).click();
  await page.locator('.lec').waitFor();

  const keys: number[] = [];
  for (let i = 0; i < PRESSES; i++) {
    await paintAfter(page, 'keydown');
    await page.keyboard.press(i % 3 === 2 ? 'ArrowLeft' : 'Space');
    keys.push(await lap(page));
  }
  // The page's own share of a step: the key's handler, the render and a forced style and layout.
  await page.keyboard.press('Home');
  const work = await page.evaluate(async (n) => {
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: i % 3 === 2 ? 'ArrowLeft' : ' ', bubbles: true }));
      await Promise.resolve();
      document.body.getBoundingClientRect();
      out.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    return out;
  }, PRESSES);
  await page.getByRole('button', { name: '退出上课' }).click();

  await signedIn(page, token);
  const opens: number[] = [];
  for (let i = 0; i < OPENS; i++) {
    await page.goto('/local');
    const link = page.getByRole('link', { name: file.title });
    await link.waitFor();
    await page.evaluate(() => {
      const w = window as unknown as { __lap?: number };
      w.__lap = undefined;
      document.addEventListener(
        'click',
        (e) => {
          const t0 = e.timeStamp;
          new MutationObserver((_, obs) => {
            if (!document.querySelector('.rd-q') || !document.querySelector('.rd-text')) return;
            obs.disconnect();
            requestAnimationFrame(() => {
              const ch = new MessageChannel();
              ch.port1.onmessage = () => (w.__lap = performance.now() - t0);
              ch.port2.postMessage(0);
            });
          }).observe(document, { childList: true, subtree: true });
        },
        { capture: true, once: true },
      );
    });
    await link.click();
    opens.push(await lap(page));
  }

  const lines = [
    `lecture mode, ${file.questions.length}-question review at 1920 × 1080, headless Chromium`,
    `key press → next painted frame: ${stats(keys)}`,
    `key handler → render, style and layout done (no vsync wait): ${stats(work)}`,
    `review folder file (${(exported.length / 1024).toFixed(0)} KB) click → workbench painted: ${stats(opens)}`,
  ];
  console.log(lines.join('\n'));
  writeFileSync(OUT, lines.join('\n') + '\n');
});
