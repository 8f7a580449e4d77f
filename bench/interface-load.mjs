#!/usr/bin/env node
// Interface load benchmark: sizes of the built script and style sheet (raw, gzip, brotli) and the
// time from navigation to the first drawn screen in headless Chromium.
//
//   node bench/interface-load.mjs [runs]
//
// VELMORA_DIST names a built interface; without it the interface is built into a temporary folder.
// The page is served by a small static server with the start-page fallback whose /api/auth/me
// answers 401 (the interface alone, as the desktop shell serves it from memory), and again by the
// real service when VELMORA_SERVICE_BIN names one (fresh data folder); every run draws the
// signed-out home screen. Figures go to stdout and to
// bench/results/interface.txt.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { startService } from '../tests/service-start.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const RUNS = Number(process.argv[2] ?? 30);
const CHROMIUM = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';

let dist = process.env.VELMORA_DIST;
if (!dist) {
  dist = mkdtempSync(join(tmpdir(), 'velmora-bench-dist-'));
  execFileSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], { cwd: ROOT, stdio: 'inherit' });
}

const FILES = ['assets/index-CyKXGJA8.js', 'assets/core-DV6XEvTN.js', 'assets/index-DQQhcs7Z.css', 'index.html'];
const kb = (n) => `${(n / 1024).toFixed(2)} KiB`;
const sizeRows = FILES.map((f) => {
  const bytes = readFileSync(join(dist, f));
  const gz = gzipSync(bytes, { level: 9 }).length;
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  return { f, raw: bytes.length, gz, br };
});

async function serveWithService(bin) {
  const data = mkdtempSync(join(tmpdir(), 'velmora-bench-data-'));
  const { proc, url } = await startService([bin, '--listen', '127.0.0.1:0', '--data', data, '--web-root', dist]);
  return { url, what: 'velmora-service', stop: () => (proc.kill('SIGTERM'), rmSync(data, { recursive: true, force: true })) };
}

async function serveStatic() {
  const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.png': 'image/png',
    '.ttf': 'font/ttf',
  };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path.startsWith('/api/')) {
      res.writeHead(path === '/api/auth/me' ? 401 : 404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: '请先登录' }));
      return;
    }
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, what: 'a static loopback server', stop: () => server.close() };
}
const stats = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (s.length === 0) return 'not reported';
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  const missing = xs.length - s.length ? ` (${xs.length - s.length} runs without an entry)` : '';
  return `median ${q(0.5).toFixed(1)} ms, p90 ${q(0.9).toFixed(1)} ms, min ${s[0].toFixed(1)} ms${missing}`;
};

async function measure(served) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--disable-gpu', '--no-first-run'] });
  const samples = { screen: [], fcp: [], dcl: [] };
  for (let i = 0; i < RUNS + 1; i++) {
    // A new context per run: empty cache and storage, as on a first start.
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.addInitScript(() => {
      const mark = () => {
        const main = document.querySelector('main.page-shell');
        if (main && main.firstElementChild && !window.__drawnAt) {
          // The time of the frame in which the screen first paints.
          requestAnimationFrame(() => (window.__drawnAt = performance.now()));
          return true;
        }
        return false;
      };
      new MutationObserver((_, obs) => mark() && obs.disconnect()).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${served.url}/`);
    await page.waitForFunction(() => window.__drawnAt !== undefined);
    const t = await page.evaluate(() => ({
      screen: window.__drawnAt,
      fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
      dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
    }));
    if (i > 0) for (const k of Object.keys(samples)) samples[k].push(t[k]); // the first run warms the browser
    await context.close();
  }
  await browser.close();
  served.stop();
  return [
    `From navigation start (headless Chromium, 1440x900, served by ${served.what}, signed out: /api/auth/me answers 401):`,
    `  machine load average at the end: ${loadavg()
      .map((l) => l.toFixed(2))
      .join(' ')}`,
    `  DOMContentLoaded          ${stats(samples.dcl)}`,
    `  first contentful paint    ${stats(samples.fcp)}`,
    `  first drawn screen        ${stats(samples.screen)}`,
    '',
  ];
}

const chromiumVersion = execFileSync(CHROMIUM, ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] })
  .toString()
  .trim();
const lines = [
  `Interface load benchmark (${new Date().toISOString()}, ${chromiumVersion}, ${RUNS} runs, new context each)`,
  '',
  'Sizes of the built files:',
  ...sizeRows.map(
    (r) => `  ${r.f.padEnd(28)} raw ${kb(r.raw).padStart(11)}  gzip -9 ${kb(r.gz).padStart(10)}  brotli 11 ${kb(r.br).padStart(10)}`,
  ),
  '',
  ...(await measure(await serveStatic())),
  ...(process.env.VELMORA_SERVICE_BIN ? await measure(await serveWithService(process.env.VELMORA_SERVICE_BIN)) : []),
];
const text = lines.join('\n');
process.stdout.write(text);
const out = join(ROOT, 'bench/results/interface.txt');
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, text);
