// The pen in lecture mode: strokes by mouse and by finger land on the words they were drawn on
// and stay there through steps, a reload, a new window size and a larger type; they travel in
// the review's file, never in a share; the eraser, "清除", Ctrl+Z and the caps; zoom; spotlight.
import type { CDPSession, Locator, Page } from '@playwright/test';
import { expect, test, type Service } from './fixtures';
import { READING, reviewFile } from './fixtures/reviewFile';
import { getReview, importReview, openWorkbench, signedIn, teacher, watchErrors } from './fixtures/workbench';

type Box = { x: number; y: number; width: number; height: number };

/** The screen box of the first `word` in a text block of the lecture. */
function wordBox(page: Page, selector: string, word: string): Promise<Box> {
  return page.evaluate(
    ([selector, word]) => {
      const root = document.querySelector(selector)!;
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const at = (n as Text).data.indexOf(word);
        if (at < 0) continue;
        const r = document.createRange();
        r.setStart(n, at);
        r.setEnd(n, at + word.length);
        const b = r.getBoundingClientRect();
        return { x: b.x, y: b.y, width: b.width, height: b.height };
      }
      throw new Error(`${word} is not shown`);
    },
    [selector, word] as const,
  );
}

/** The boxes of the strokes drawn in a pane, in drawing order. */
function strokeBoxes(surface: Locator): Promise<Box[]> {
  return surface.evaluate((svg) =>
    [...svg.querySelectorAll('path:not(.ink-live)')].map((p) => {
      const b = p.getBoundingClientRect();
      return { x: b.x, y: b.y, width: b.width, height: b.height };
    }),
  );
}

async function mouseStroke(page: Page, from: { x: number; y: number }, dx: number, dy = 0) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + (dx * i) / 8, from.y + (dy * i) / 8);
  await page.mouse.up();
}

async function touchStroke(cdp: CDPSession, from: { x: number; y: number }, dx: number) {
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: from.x, y: from.y, id: 7 }] });
  for (let i = 1; i <= 6; i++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: from.x + (dx * i) / 6, y: from.y, id: 7 }] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

async function lecture(page: Page, service: Service) {
  const token = await teacher(service, 'pen');
  const id = await importReview(service, token, reviewFile('笔迹讲评'));
  await openWorkbench(page, token, id);
  const stage = await enter(page);
  return { token, id, stage };
}

async function enter(page: Page) {
  await page.getByRole('button', { name: '上课' }).click();
  const stage = page.getByRole('dialog', { name: '上课模式' });
  await expect(stage.locator('.lec-num')).toHaveText('21');
  await page.evaluate(() => document.fonts.ready);
  return stage;
}

const near = (a: number, b: number, within: number) => expect(Math.abs(a - b)).toBeLessThanOrEqual(within);

for (const [width, height] of [
  [1920, 1080],
  [1280, 720],
] as const) {
  test(`at ${width} × ${height} strokes by mouse and finger stay on their words, in the file, not in a share`, async ({
    page,
    service,
  }) => {
    const errors = watchErrors(page);
    await page.setViewportSize({ width, height });
    const { token, id, stage } = await lecture(page, service);
    const passage = stage.locator('.lec-passage [data-ink-surface]');
    const pane = stage.locator('.lec-question [data-ink-surface]');
    const cdp = await page.context().newCDPSession(page);

    await page.keyboard.press('p');
    await expect(stage.getByRole('button', { name: '笔', exact: true })).toHaveAttribute('aria-pressed', 'true');
    // Under "maps" in the passage with the mouse, and through option B with a finger.
    const maps = await wordBox(page, '.lec-passage .rd-text', 'maps');
    await mouseStroke(page, { x: maps.x, y: maps.y + maps.height }, maps.width);
    const option = await wordBox(page, '.lec-question', 'Uncomfortable');
    await touchStroke(cdp, { x: option.x, y: option.y + option.height / 2 }, option.width);
    await expect(passage.locator('path')).toHaveCount(1);
    await expect(pane.locator('path')).toHaveCount(1);

    // Where a stroke lies from its word, in the word's own height: what must hold at any size.
    const offsets = async () => {
      const [m, o] = [await wordBox(page, '.lec-passage .rd-text', 'maps'), await wordBox(page, '.lec-question', 'Uncomfortable')];
      const [s] = await strokeBoxes(passage);
      const [t] = await strokeBoxes(pane);
      return {
        under: [(s.x - m.x) / m.height, (s.y - (m.y + m.height)) / m.height, s.width / m.width],
        through: [(t.x - o.x) / o.height, (t.y - (o.y + o.height / 2)) / o.height, t.width / o.width],
      };
    };
    const drawn = await offsets();
    near(drawn.under[0], 0, 0.15);
    near(drawn.under[2], 1, 0.1);
    near(drawn.through[2], 1, 0.1);

    // Another window size, and the type two steps larger: the words move and grow, the strokes with them.
    await page.setViewportSize({ width: width === 1920 ? 1280 : 1920, height: width === 1920 ? 720 : 1080 });
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    await expect(stage.locator('.lec-zoom')).toHaveText('130%');
    const drift = async () => {
      const now = await offsets();
      return Math.max(...(['under', 'through'] as const).flatMap((k) => now[k].map((v, i) => Math.abs(v - drawn[k][i]))));
    };
    await expect.poll(drift).toBeLessThan(0.08);
    await page.setViewportSize({ width, height });

    // Away to the next question and back: the strokes are 21's, and only 21's.
    await page.keyboard.type('22');
    await page.keyboard.press('Enter');
    await expect(stage.locator('.lec-num')).toHaveText('22');
    await expect(stage.locator('[data-ink-surface] path')).toHaveCount(0);
    await page.keyboard.type('21');
    await page.keyboard.press('Enter');
    await expect(stage.locator('[data-ink-surface] path')).toHaveCount(2);

    // Saved with the review: a reload finds them.
    await expect(stage).toHaveAttribute('data-ink-state', 'saved');
    await page.reload();
    await page.locator('.rd-wrap').waitFor();
    const again = await enter(page);
    await expect(again.locator('[data-ink-surface] path')).toHaveCount(2);
    await expect(again.locator('.lec-zoom')).toHaveText('130%'); // the type size is kept for the session

    // In the review's file and back in through an import; never in a share.
    const auth = { Authorization: `Bearer ${token}` };
    const file = (await (await fetch(`${service.url}/api/reviews/${id}/export`, { headers: auth })).json()) as {
      questions: { numberLabel: string; ink?: unknown[] }[];
    };
    expect(file.questions.find((q) => q.numberLabel === '21')?.ink).toHaveLength(2);
    const copy = await importReview(service, token, file);
    expect(((await getReview(service, token, copy)).questions as { ink?: unknown[] }[])[0].ink).toHaveLength(2);
    const link = (await (await fetch(`${service.url}/api/reviews/${id}/share`, { method: 'POST', headers: auth })).json()) as {
      url: string;
    };
    const shared = await (await fetch(`${service.url}/api/share/${link.url.split('/').pop()}`)).text();
    expect(shared).toContain('Uncomfortable');
    expect(shared).not.toContain('"ink"');
    expect(errors).toEqual([]);
  });
}

test('the eraser takes the stroke it touches, Ctrl+Z brings it back, "清除" takes all and is taken back too', async ({ page, service }) => {
  await page.setViewportSize({ width: 1920, height: 1080 });
  const { token, id, stage } = await lecture(page, service);
  const strokes = stage.locator('[data-ink-surface] path');
  await page.keyboard.press('p');
  const maps = await wordBox(page, '.lec-passage .rd-text', 'maps');
  await mouseStroke(page, { x: maps.x, y: maps.y + maps.height }, maps.width);
  await stage.getByRole('button', { name: '蓝色' }).click();
  await mouseStroke(page, { x: maps.x, y: maps.y + 3 * maps.height }, maps.width);
  await page.keyboard.press('h');
  await mouseStroke(page, { x: maps.x, y: maps.y + maps.height / 2 }, 3 * maps.width);
  await expect(strokes).toHaveCount(3);
  await expect(stage.locator('path.ink-blue')).toHaveCount(1);
  await expect(stage.locator('path.ink-marker.ink-yellow')).toHaveCount(1);

  // The eraser, dragged across the second line only.
  await page.keyboard.press('e');
  await mouseStroke(page, { x: maps.x - 10, y: maps.y + 3 * maps.height }, 2 * maps.width);
  await expect(strokes).toHaveCount(2);
  await expect(stage.locator('path.ink-blue')).toHaveCount(0);
  await page.keyboard.press('Control+z');
  await expect(stage.locator('path.ink-blue')).toHaveCount(1);
  await page.keyboard.press('c');
  await expect(strokes).toHaveCount(0);
  await page.keyboard.press('Control+z');
  await expect(strokes).toHaveCount(3);
  await page.keyboard.press('Control+z'); // the marker stroke, the last one drawn
  await expect(stage.locator('path.ink-marker')).toHaveCount(0);
  await expect(stage).toHaveAttribute('data-ink-state', 'saved');
  const q = ((await getReview(service, token, id)).questions as { ink?: { color: string }[] }[])[0];
  expect(q.ink?.map((s) => s.color)).toEqual(['red', 'blue']);
});

test('a window resized mid-stroke, and a finger while the mouse draws: every stroke kept, nothing thrown', async ({ page, service }) => {
  const errors = watchErrors(page);
  await page.setViewportSize({ width: 1920, height: 1080 });
  const { token, id, stage } = await lecture(page, service);
  const cdp = await page.context().newCDPSession(page);
  await page.keyboard.press('p');
  const maps = await wordBox(page, '.lec-passage .rd-text', 'maps');
  await page.mouse.move(maps.x, maps.y + maps.height);
  await page.mouse.down();
  await page.mouse.move(maps.x + 20, maps.y + maps.height);
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.mouse.move(maps.x + 40, maps.y + maps.height);
  // A finger on the question while the mouse is still down.
  const option = await wordBox(page, '.lec-question', 'Uncomfortable');
  await touchStroke(cdp, { x: option.x, y: option.y + option.height / 2 }, option.width);
  await page.mouse.move(maps.x + 60, maps.y + maps.height);
  await page.mouse.up();
  await expect(stage.locator('[data-ink-surface] path')).toHaveCount(2);
  await expect(stage).toHaveAttribute('data-ink-state', 'saved');
  const q = ((await getReview(service, token, id)).questions as { ink?: { box: string }[] }[])[0];
  expect(q.ink?.map((s) => s.box).sort()).toEqual(['o1', 'passage']);
  expect(errors).toEqual([]);
});

test('10,000 strokes on a question: the next is refused with the reason, and none is lost', async ({ page, service }) => {
  await page.setViewportSize({ width: 1280, height: 720 });
  const token = await teacher(service, 'pen');
  const id = await importReview(service, token, reviewFile('笔迹上限'));
  const review = await getReview(service, token, id);
  const qid = (review.questions as { id: number }[])[0].id;
  const dot = { tool: 'pen', color: 'green', box: 'pane', at: -1, x: 0, y: 0, points: [0, 0] };
  const full = Array.from({ length: 10000 }, (_, i) => ({ ...dot, x: (i % 100) * 10, y: Math.floor(i / 100) * 10 }));
  const put = await fetch(`${service.url}/api/reviews/${id}/questions/${qid}/ink`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ ink: full }),
  });
  expect(put.status).toBe(200);
  await openWorkbench(page, token, id);
  const stage = await enter(page);
  await expect(stage.locator('.lec-question [data-ink-surface] path')).toHaveCount(10000);
  await page.keyboard.press('p');
  const maps = await wordBox(page, '.lec-passage .rd-text', 'maps');
  await mouseStroke(page, { x: maps.x, y: maps.y + maps.height }, maps.width);
  await expect(stage.getByRole('status')).toHaveText('这道题已有 10000 笔，达到上限；请先擦掉或清除一些再画');
  await expect(stage.locator('.lec-passage [data-ink-surface] path')).toHaveCount(0);
  // The eraser makes room, and the stroke then goes in.
  await page.keyboard.press('e');
  const corner = await stage.locator('.lec-question').boundingBox();
  await page.mouse.click(corner!.x + 1, corner!.y + 1);
  await page.keyboard.press('p');
  await mouseStroke(page, { x: maps.x, y: maps.y + maps.height }, maps.width);
  await expect(stage.locator('.lec-passage [data-ink-surface] path')).toHaveCount(1);
  await expect(stage.getByRole('status')).toHaveCount(0);
  await expect(stage).toHaveAttribute('data-ink-state', 'saved');
  expect(((await getReview(service, token, id)).questions as { ink?: unknown[] }[])[0].ink).toHaveLength(10000);
});

test('"+" and "-" step the type size; the spotlight darkens all but a circle that follows the pointer', async ({ page, service }) => {
  await page.setViewportSize({ width: 1920, height: 1080 });
  const { stage } = await lecture(page, service);
  const size = () => stage.locator('.lec-stem').evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
  const start = await size();
  await page.keyboard.press('+');
  expect(await size()).toBeCloseTo(start * 1.15, 0);
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  expect(await size()).toBeCloseTo(start * 0.9, 0);
  for (let i = 0; i < 12; i++) await page.keyboard.press('-');
  await expect(stage.locator('.lec-zoom')).toHaveText('80%'); // the smallest step holds
  await page.keyboard.press('=');
  await expect(stage.locator('.lec-zoom')).toHaveText('90%');

  await page.keyboard.press('s');
  const spot = stage.getByTestId('spotlight');
  await expect(spot).toBeVisible();
  await page.mouse.move(600, 400);
  await expect
    .poll(() => spot.evaluate((e) => [e.style.getPropertyValue('--spot-x'), e.style.getPropertyValue('--spot-y')]))
    .toEqual(['600px', '400px']);
  const shot = await page.screenshot();
  const [lit, dark] = await pixels(page, shot, [
    [600, 400],
    [1800, 200],
  ]);
  expect(lit).toBeGreaterThan(200); // the paper under the pointer
  expect(dark).toBeLessThan(80);
  // The text under the spotlight still takes a click: a word opens its card.
  await stage.locator('.lec-passage .rd-vocab').first().click();
  await expect(page.locator('.rd-popover')).toBeVisible();
  await page.keyboard.press('s');
  await expect(spot).toHaveCount(0);
});

/** The brightness (0–255) of screen pixels in a screenshot, read by the page's own image decoder. */
async function pixels(page: Page, png: Buffer, at: [number, number][]): Promise<number[]> {
  return page.evaluate(
    async ([data, at]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d')!;
      g.drawImage(img, 0, 0);
      return at.map(([x, y]) => {
        const [r, gr, b] = g.getImageData(x, y, 1, 1).data;
        return Math.round(0.299 * r + 0.587 * gr + 0.114 * b);
      });
    },
    [png.toString('base64'), at] as const,
  );
}

test('a review file with strokes of another program imports with its paper and the strokes that are ours', async ({ page, service }) => {
  const errors = watchErrors(page);
  await page.setViewportSize({ width: 1280, height: 720 });
  const token = await teacher(service, 'pen');
  const file = reviewFile('别的程序的笔迹');
  const ours = { tool: 'pen', color: 'blue', box: 'passage', at: READING.indexOf('maps'), x: 0, y: 120, points: [0, 0, 300, 0] };
  const questions = file.questions.map((q, i) =>
    i === 0
      ? { ...q, ink: [{ tool: 'laser', points: [1, 2] }, ours, 'M 0 0 L 10 10', { ...ours, points: [1] }] }
      : i === 1
        ? { ...q, ink: { paths: [] } }
        : q,
  );
  await signedIn(page, token);
  await page.goto('/reviews');
  await page
    .locator('input.rl-picker')
    .setInputFiles({ name: '笔迹.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ ...file, questions })) });
  await expect(page).toHaveURL(/\/reviews\/\d+$/);
  await page.locator('.rd-wrap').waitFor();
  await expect(page.locator('.rd-counts')).toContainText(`${file.questions.length} 题`);
  const stage = await enter(page);
  await expect(stage.locator('.lec-passage [data-ink-surface] path.ink-blue')).toHaveCount(1);
  // Drawn under "maps", where it was kept.
  const maps = await wordBox(page, '.lec-passage .rd-text', 'maps');
  const [s] = await strokeBoxes(stage.locator('.lec-passage [data-ink-surface]'));
  near(s.x, maps.x, 2);
  expect(errors).toEqual([]);
});

test('a pen that gives pressure draws a line that swells where it is pressed, and keeps the pressure', async ({ page, service }) => {
  await page.setViewportSize({ width: 1920, height: 1080 });
  const { token, id, stage } = await lecture(page, service);
  const cdp = await page.context().newCDPSession(page);
  await page.keyboard.press('p');
  const maps = await wordBox(page, '.lec-passage .rd-text', 'maps');
  const y = maps.y + maps.height;
  const pen = (type: 'mousePressed' | 'mouseMoved' | 'mouseReleased', x: number, force: number) =>
    cdp.send('Input.dispatchMouseEvent', {
      type,
      x,
      y,
      button: 'left',
      buttons: type === 'mouseReleased' ? 0 : 1,
      clickCount: 1,
      pointerType: 'pen',
      force,
    });
  await pen('mousePressed', maps.x, 0.1);
  for (let i = 1; i <= 8; i++) await pen('mouseMoved', maps.x + i * 15, i < 4 ? 0.1 : 0.95);
  await pen('mouseReleased', maps.x + 120, 0.95);
  const paths = stage.locator('.lec-passage [data-ink-surface] path');
  await expect(paths).toHaveCount(2); // a light run and a heavy one
  const widths = await paths.evaluateAll((ps) => ps.map((p) => Number(p.getAttribute('stroke-width'))));
  expect(widths[1]).toBeGreaterThan(widths[0] * 1.8);
  await expect(stage).toHaveAttribute('data-ink-state', 'saved');
  const [saved] = ((await getReview(service, token, id)).questions as { ink?: { pressure?: number[] }[] }[])[0].ink!;
  expect(saved.pressure?.[0]).toBe(10);
  expect(saved.pressure?.at(-1)).toBe(95);
});

test('a stroke stays on its word when the passage before it is edited in the workbench', async ({ page, service }) => {
  await page.setViewportSize({ width: 1920, height: 1080 });
  const { stage } = await lecture(page, service);
  await page.keyboard.press('p');
  const maps = await wordBox(page, '.lec-passage .rd-text', 'maps');
  await mouseStroke(page, { x: maps.x, y: maps.y + maps.height }, maps.width);
  await expect(stage).toHaveAttribute('data-ink-state', 'saved');
  await stage.getByRole('button', { name: '退出上课' }).click();
  await expect(stage).toHaveCount(0);

  // A sentence written in before the word, through the workbench's own editor.
  await page.getByRole('button', { name: '编辑原文' }).click();
  const editor = page.getByRole('textbox', { name: '原文' });
  await editor.fill((await editor.inputValue()).replace('The walls were', 'It was a big room. The walls were'));
  await page.getByRole('button', { name: '保存原文' }).click();
  await expect(page.getByRole('button', { name: '编辑原文' })).toBeVisible();
  const again = await enter(page);
  const moved = await wordBox(page, '.lec-passage .rd-text', 'maps');
  expect(Math.abs(moved.x - maps.x) + Math.abs(moved.y - maps.y)).toBeGreaterThan(20); // the word itself moved
  const [s] = await strokeBoxes(again.locator('.lec-passage [data-ink-surface]'));
  near(s.x, moved.x, 3);
  near(s.y, moved.y + moved.height, moved.height * 0.4);
});
