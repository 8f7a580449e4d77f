#!/usr/bin/env node
// Import benchmark: a whole paper (the splitter's national fixture, 45 questions) through the real
// service — split alone, apply alone — and through the interface in headless Chromium, from the
// press of "开始切分" to the workbench drawn with the new questions.
//
//   node bench/import-panel.mjs [runs]
//
// VELMORA_SERVICE_BIN names the service (default build/service/velmora-service); VELMORA_DIST the
// built interface (default dist). Figures go to stdout and to bench/results/import.txt.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { startService } from '../tests/service-start.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const RUNS = Number(process.argv[2] ?? 30);
const BIN = process.env.VELMORA_SERVICE_BIN ?? join(ROOT, 'build/service/velmora-service');
const DIST = process.env.VELMORA_DIST ?? join(ROOT, 'dist');
const PAPER = readFileSync(join(ROOT, 'service/tests/fixtures/papers/national_full.txt'), 'utf8');

const data = mkdtempSync(join(tmpdir(), 'velmora-bench-import-'));
const { proc, url } = await startService([BIN, '--listen', '127.0.0.1:0', '--data', data, '--web-root', DIST]);

async function call(path, body, token) {
  const r = await fetch(url + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`${path} ${r.status}: ${await r.text()}`);
  return r.json();
}

// Sign in through the outbox, as a teacher on a fresh machine does.
const email = 'bench@school.test';
await call('/api/auth/send-code', { email, purpose: 'login' });
const code = readFileSync(join(data, 'outbox.jsonl'), 'utf8').match(/\b(\d{6})\b/)[1];
const { token } = await call('/api/auth/login', { email, code });
const newReview = async () => (await call('/api/reviews', { kind: 'review' }, token)).review.id;

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, min ${s[0].toFixed(1)} ms (n=${s.length})`;
};

const id = await newReview();
const { draft } = await call(`/api/reviews/${id}/split`, { text: PAPER }, token);
const splitTimes = [];
const applyTimes = [];
for (let i = 0; i < RUNS; i++) {
  let t = process.hrtime.bigint();
  await call(`/api/reviews/${id}/split`, { text: PAPER }, token);
  splitTimes.push(ms(t));
  t = process.hrtime.bigint();
  await call(`/api/reviews/${id}/apply`, { passages: draft.passages, questions: draft.questions }, token);
  applyTimes.push(ms(t));
}

// The whole road in the interface: paste, press, split, apply, workbench redrawn.
const browser = await chromium.launch({ executablePath: process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium', args: ['--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
await page.addInitScript((t) => {
  localStorage.setItem('lumora.token', t);
  sessionStorage.setItem('lumora.intro.seen', '1');
}, token);
const uiTimes = [];
for (let i = 0; i < Math.min(RUNS, 15); i++) {
  const rid = await newReview();
  await page.goto(`${url}/reviews/${rid}`);
  await page.getByRole('button', { name: '粘贴文字' }).click();
  await page.getByPlaceholder(/把整份试卷的文字粘贴进来/).fill(PAPER);
  // Timed inside the page from the click to the first frame after the counts change, so the
  // driver's polling does not count.
  const took = page.evaluate(
    (want) =>
      new Promise((done) => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent === '开始切分');
        const t0 = performance.now();
        new MutationObserver((_, obs) => {
          if (!document.querySelector('.rd-counts')?.textContent.startsWith(want)) return;
          obs.disconnect();
          requestAnimationFrame(() => done(performance.now() - t0));
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
        button.click();
      }),
    `${draft.questions.length} 题`,
  );
  uiTimes.push(await took);
}
await browser.close();
proc.kill('SIGTERM');
rmSync(data, { recursive: true, force: true });

const lines = [
  `import benchmark — ${new Date().toISOString()}, load ${loadavg()
    .map((x) => x.toFixed(2))
    .join(' ')}`,
  `paper: national_full.txt, ${PAPER.length} characters, ${draft.passages.length} passages, ${draft.questions.length} questions`,
  `split (service round trip):  ${stats(splitTimes)}`,
  `apply (service round trip):  ${stats(applyTimes)}`,
  `press to workbench redrawn:  ${stats(uiTimes)}`,
];
console.log(lines.join('\n'));
writeFileSync(join(ROOT, 'bench/results/import.txt'), lines.join('\n') + '\n');
