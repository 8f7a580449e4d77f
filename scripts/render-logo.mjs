// Draws brand/logo.png (945 × 945, transparent) from the vector artwork below with Chromium.
// Run: node scripts/render-logo.mjs [out.png]   (needs Debian's /usr/bin/chromium)
import { chromium } from 'playwright-core';
import { resolve } from 'node:path';

const SIZE = 945;
const BRAND = '#980b0e';
const BRAND_700 = '#7c090c';

// Two leaves of an open book rising from the spine into a V, with the reader above them.
export const LOGO_SVG = `
<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 945 945">
  <path fill="${BRAND}" d="M455 800 C380 640 250 420 110 250 Q96 222 126 214 Q260 190 372 268 Q420 302 455 360 Z"/>
  <path fill="${BRAND_700}" d="M490 800 C565 640 695 420 835 250 Q849 222 819 214 Q685 190 573 268 Q525 302 490 360 Z"/>
  <circle cx="472.5" cy="196" r="74" fill="${BRAND}"/>
</svg>`;

const out = resolve(process.argv[2] ?? resolve(import.meta.dirname, '../brand/logo.png'));
const browser = await chromium.launch({ executablePath: process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium' });
const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE } });
await page.setContent(`<html><body style="margin:0;background:transparent">${LOGO_SVG}</body></html>`);
await page.locator('svg').screenshot({ path: out, omitBackground: true });
await browser.close();
console.log(`wrote ${out}`);
