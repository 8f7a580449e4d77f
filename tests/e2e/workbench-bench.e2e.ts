// Timing of the workbench in headless Chromium against the real service: from the review's
// arrival to the drawn workbench, and the switch of the selected question. Prints figures and
// writes them to bench/results/workbench.txt; it asserts nothing about time. Runs only with
// VELMORA_BENCH=1.
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test } from './fixtures';
import { stats } from './fixtures/frameTiming';
import { largeReviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher } from './fixtures/workbench';

const LOADS = 25;
const SWITCHES = 120;
const OUT = resolve(import.meta.dirname, '../../bench/results/workbench.txt');

test.skip(!process.env.VELMORA_BENCH, 'timing run: set VELMORA_BENCH=1');
test.setTimeout(180_000);

test('arrival to drawn workbench, and switching the selected question', async ({ page, service }) => {
  const token = await teacher(service, 'bench');
  const file = largeReviewFile(20);
  const id = await importReview(service, token, file);

  // The review's body is read here, so "arrival" is the moment its last byte is in the page.
  await page.addInitScript(() => {
    const w = window as unknown as { __t: Record<string, number> };
    w.__t = {};
    const original = window.fetch.bind(window);
    window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
      const res = await original(input, init);
      if (!/\/api\/reviews\/\d+$/.test(String(input)) || (init?.method ?? 'GET') !== 'GET') return res;
      const body = await res.text();
      w.__t.arrived = performance.now();
      new MutationObserver((_, obs) => {
        if (!document.querySelector('.rd-q') || !document.querySelector('.rd-text')) return;
        obs.disconnect();
        document.body.getBoundingClientRect(); // style and layout of the drawn screen
        w.__t.laidOut = performance.now();
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => (w.__t.painted = performance.now());
          ch.port2.postMessage(0);
        });
      }).observe(document, { childList: true, subtree: true });
      return new Response(body, { status: res.status, headers: res.headers });
    };
  });
  await openWorkbench(page, token, id);

  const layout: number[] = [];
  const paint: number[] = [];
  for (let i = 0; i < LOADS; i++) {
    await page.reload();
    await page.waitForFunction(() => (window as unknown as { __t: { painted?: number } }).__t.painted !== undefined);
    const t = await page.evaluate(() => (window as unknown as { __t: Record<string, number> }).__t);
    if (i > 0) {
      // The first load warms the caches; a teacher's later opens are the ones measured.
      layout.push(t.laidOut - t.arrived);
      paint.push(t.painted - t.arrived);
    }
  }
  await expect(page.locator('.rd-q')).toHaveCount(20);

  // Each switch selects another card (its head click also opens its body, as a teacher's does).
  const switches = await page.evaluate(async (n) => {
    const heads = [...document.querySelectorAll<HTMLElement>('.rd-q-head')];
    const work: number[] = [];
    const frame: number[] = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      heads[(i * 7) % heads.length].click();
      await Promise.resolve();
      await Promise.resolve();
      document.body.getBoundingClientRect();
      work.push(performance.now() - t0);
      await new Promise<void>((done) =>
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => done();
          ch.port2.postMessage(0);
        }),
      );
      frame.push(performance.now() - t0);
    }
    return { work, frame };
  }, SWITCHES);

  const lines = [
    `Workbench timing in headless Chromium (${process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium'}), viewport 1440 × 900,`,
    `review of 3 passages and ${file.questions.length} questions (20 listed), real service on loopback.`,
    `Produced by: VELMORA_BENCH=1 npx playwright test -c tests/e2e/playwright.config.ts workbench-bench`,
    '',
    `review arrived → workbench laid out:   ${stats(layout)}`,
    `review arrived → next frame painted:   ${stats(paint)}`,
    `switch selected question, script+style+layout:  ${stats(switches.work)}`,
    `switch selected question, click → next frame:   ${stats(switches.frame)}`,
    '(one 60 Hz frame is 16.7 ms; "next frame" includes the wait for the display refresh)',
    '',
  ];
  console.log(lines.join('\n'));
  writeFileSync(OUT, lines.join('\n'));
});
