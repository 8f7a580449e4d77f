// Timing of the lecture pen in headless Chromium: a key press to the next painted frame with 200
// strokes on the question (and with none, beside it), and a pointer move or a stroke's end to the
// next painted frame. Prints figures and writes them to bench/results/lecture-pen.txt; it
// asserts nothing about time. Runs only with VELMORA_BENCH=1.
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { test } from './fixtures';
import { lap, paintAfter, stats } from './fixtures/frameTiming';
import { READING, reviewFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, teacher } from './fixtures/workbench';

const PRESSES = 200;
const STROKES = 200;
const MOVES = 300;
const OUT = resolve(import.meta.dirname, '../../bench/results/lecture-pen.txt');

test.skip(!process.env.VELMORA_BENCH, 'timing run: set VELMORA_BENCH=1');
test.setTimeout(240_000);

/** Strokes of 30 points each over the first passage's words, as a teacher underlines and circles. */
function strokes(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    tool: i % 5 === 4 ? 'marker' : 'pen',
    color: i % 5 === 4 ? 'yellow' : (['red', 'blue', 'green'] as const)[i % 3],
    box: i % 4 === 3 ? 'stem' : 'passage',
    at: (i * 37) % (i % 4 === 3 ? 40 : READING.length),
    x: 0,
    y: 110,
    points: Array.from({ length: 30 }, (_, k) => [k * 12, Math.round(8 * Math.sin(k / 3))]).flat(),
  }));
}

async function keyLaps(page: Page): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < PRESSES; i++) {
    await paintAfter(page, 'keydown');
    await page.keyboard.press(i % 3 === 2 ? 'ArrowLeft' : 'Space');
    out.push(await lap(page));
    if (i % 20 === 19) await page.keyboard.press('Home');
  }
  return out;
}

test('key press and pen input to painted frame with 200 strokes on the question', async ({ page, service }) => {
  const token = await teacher(service, 'bench');
  const bare = await importReview(service, token, reviewFile('没有笔迹'));
  const id = await importReview(service, token, reviewFile('两百笔'));
  const qid = ((await getReview(service, token, id)).questions as { id: number }[])[0].id;
  const put = await fetch(`${service.url}/api/reviews/${id}/questions/${qid}/ink`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ ink: strokes(STROKES) }),
  });
  if (!put.ok) throw new Error(`ink ${put.status}`);
  await page.setViewportSize({ width: 1920, height: 1080 });

  await openWorkbench(page, token, bare);
  await page.getByRole('button', { name: '上课' }).click();
  await page.locator('.lec-num').waitFor();
  const without = await keyLaps(page);
  await page.getByRole('button', { name: '退出上课' }).click();

  await page.goto(`/reviews/${id}`);
  await page.locator('.rd-wrap').waitFor();
  await page.getByRole('button', { name: '上课' }).click();
  await page.locator('.lec-num').waitFor();
  await page.waitForFunction((n) => document.querySelectorAll('[data-ink-surface] path').length >= n, STROKES);
  const withInk = await keyLaps(page);

  // The pen in hand: each move of a long stroke, then the stroke's end (kept, saved, all drawn again).
  await page.keyboard.press('Home');
  await page.keyboard.press('p');
  const box = (await page.locator('.lec-passage .rd-text').boundingBox())!;
  const moves: number[] = [];
  const ends: number[] = [];
  for (let s = 0; s < 10; s++) {
    const y = box.y + 40 + s * 30;
    await page.mouse.move(box.x + 20, y);
    await page.mouse.down();
    for (let i = 0; i < MOVES / 10; i++) {
      await paintAfter(page, 'pointermove');
      await page.mouse.move(box.x + 20 + i * 8, y + (i % 2) * 3);
      moves.push(await lap(page));
    }
    await paintAfter(page, 'pointerup');
    await page.mouse.up();
    ends.push(await lap(page));
  }

  const lines = [
    `lecture pen, 30-question review at 1920 × 1080, headless Chromium`,
    `key press → next painted frame, no strokes: ${stats(without)}`,
    `key press → next painted frame, ${STROKES} strokes of 30 points on the question: ${stats(withInk)}`,
    `pointer move while drawing → next painted frame (${STROKES}+ strokes shown): ${stats(moves)}`,
    `pointer up → stroke kept and every stroke drawn again, next painted frame: ${stats(ends)}`,
  ];
  console.log(lines.join('\n'));
  writeFileSync(OUT, lines.join('\n') + '\n');
});
