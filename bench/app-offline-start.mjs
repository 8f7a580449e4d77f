#!/usr/bin/env node
// The installed app's start without the network: from navigation start to the first drawn screen
// in headless Chromium, served by the real service and its worker, beside the same start online
// with and without the worker. Also the start of a review kept on the device, offline.
//
//   node bench/app-offline-start.mjs [runs]
//
// VELMORA_SERVICE_BIN names the service (default build/service/velmora-service), VELMORA_DIST a
// built interface (default dist/). Figures go to stdout and to bench/results/app-offline.txt.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const ROOT = resolve(import.meta.dirname, '..');
const RUNS = Number(process.argv[2] ?? 30);
const CHROMIUM = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';
const BIN = process.env.VELMORA_SERVICE_BIN ?? join(ROOT, 'build/service/velmora-service');
const DIST = process.env.VELMORA_DIST ?? join(ROOT, 'dist');

async function startService() {
  const data = mkdtempSync(join(tmpdir(), 'velmora-bench-data-'));
  const proc = spawn(BIN, ['--listen', '127.0.0.1:0', '--data', data, '--web-root', DIST, '--code-gap-ms', '1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const url = await new Promise((res, rej) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/\S+)/);
      if (m) res(m[1]);
    });
    proc.on('exit', (c) => rej(new Error(`service exited ${c}`)));
  });
  return { url, data, stop: () => (proc.kill('SIGTERM'), rmSync(data, { recursive: true, force: true })) };
}

/** A teacher signed in through the outbox, with one review of the sample file: [token, id]. */
async function teacherWithReview(service) {
  const email = `bench-${process.pid}@school.test`;
  const post = (path, body, token) =>
    fetch(`${service.url}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
  await post('/api/auth/send-code', { email, purpose: 'login' });
  let code = null;
  for (let i = 0; i < 200 && !code; i++) {
    try {
      code = readFileSync(join(service.data, 'outbox.jsonl'), 'utf8').match(/\b(\d{6})\b/)?.[1] ?? null;
    } catch {
      /* not written yet */
    }
    if (!code) await new Promise((r) => setTimeout(r, 25));
  }
  const { token } = await (await post('/api/auth/login', { email, code })).json();
  const passage = 'The first time I walked into the classroom, I almost walked out again. '.repeat(40);
  const questions = Array.from({ length: 30 }, (_, i) => ({
    passageId: 'p1',
    type: 'reading',
    numberLabel: String(21 + i),
    stem: `Question ${i + 1}: what does the writer mean?`,
    options: ['A', 'B', 'C', 'D'].map((label) => ({ label, text: `Option ${label} of question ${i + 1}` })),
    answer: 'B',
  }));
  const file = {
    format: 'velmora-review',
    version: 1,
    title: '离线启动的讲评',
    passages: [{ id: 'p1', label: 'Text A', content: passage }],
    questions,
  };
  const { id } = await (await post('/api/reviews/import', { file }, token)).json();
  return [token, id];
}

const stats = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (s.length === 0) return 'not reported';
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, p90 ${q(0.9).toFixed(1)} ms, min ${s[0].toFixed(1)} ms (n=${s.length})`;
};

// The frame in which the screen (or the given element) first paints, from navigation start.
function markDrawn(selector) {
  const drawn = () => (selector ? document.querySelector(selector) : document.querySelector('main.page-shell')?.firstElementChild);
  new MutationObserver((_, obs) => {
    if (!drawn() || window.__drawnAt) return;
    obs.disconnect();
    requestAnimationFrame(() => (window.__drawnAt = performance.now()));
  }).observe(document, { childList: true, subtree: true });
}

async function startTimes(context, url, selector, runs) {
  const out = [];
  for (let i = 0; i < runs + 1; i++) {
    const page = await context.newPage();
    await page.addInitScript(markDrawn, selector);
    await page.goto(url);
    await page.waitForFunction(() => window.__drawnAt !== undefined);
    const t = await page.evaluate(() => window.__drawnAt);
    if (i > 0) out.push(t); // the first run warms the browser
    await page.close();
  }
  return out;
}

const service = await startService();
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--disable-gpu', '--no-first-run'] });
const [token, id] = await teacherWithReview(service);
const intro = () => sessionStorage.setItem('lumora.intro.seen', '1');

// Online, no worker: every start from the service (a new context each run, as a first start).
const first = [];
for (let i = 0; i < RUNS + 1; i++) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, serviceWorkers: 'block' });
  await context.addInitScript(intro);
  const page = await context.newPage();
  await page.addInitScript(markDrawn, null);
  await page.goto(`${service.url}/`);
  await page.waitForFunction(() => window.__drawnAt !== undefined);
  if (i > 0) first.push(await page.evaluate(() => window.__drawnAt));
  await context.close();
}

// The installed app: one profile, the worker installed and the review opened (so kept) once.
const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, serviceWorkers: 'allow' });
await context.addInitScript(intro);
await context.addInitScript((t) => localStorage.setItem('lumora.token', t), token);
const setup = await context.newPage();
await setup.goto(`${service.url}/reviews/${id}`);
await setup.evaluate(() => navigator.serviceWorker.ready);
await setup.waitForFunction(() => navigator.serviceWorker.controller !== null);
await setup.waitForFunction(
  (id) =>
    new Promise((done) => {
      const open = indexedDB.open('velmora-offline');
      open.onsuccess = () => {
        const db = open.result;
        if (!db.objectStoreNames.contains('entries')) return done(false);
        const req = db.transaction('entries').objectStore('entries').get(id);
        req.onsuccess = () => done(req.result !== undefined);
      };
    }),
  id,
);
await setup.close();

const onlineWorker = await startTimes(context, `${service.url}/`, null, RUNS);
await context.setOffline(true);
const offlineHome = await startTimes(context, `${service.url}/`, null, RUNS);
const offlineReview = await startTimes(context, `${service.url}/reviews/${id}`, '.rd-wrap .rd-q', RUNS);
await context.close();
await browser.close();
service.stop();

const chromiumVersion = execFileSync(CHROMIUM, ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] })
  .toString()
  .trim();
const lines = [
  `The installed app's start (${new Date().toISOString()}, ${chromiumVersion}, headless, 1440x900, ${RUNS} runs each)`,
  `machine load average at the end: ${loadavg()
    .map((l) => l.toFixed(2))
    .join(' ')}`,
  '',
  'navigation start → first drawn screen:',
  `  online, no worker (a first start, from velmora-service)      ${stats(first)}`,
  `  online, the worker installed (files from its cache)          ${stats(onlineWorker)}`,
  `  offline, the installed app (home screen, service unreachable) ${stats(offlineHome)}`,
  `  offline, a kept 30-question review (read-only workbench)     ${stats(offlineReview)}`,
  '',
];
const text = lines.join('\n');
process.stdout.write(text);
const out = join(ROOT, 'bench/results/app-offline.txt');
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, text);
