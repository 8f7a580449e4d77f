// The interface as an installed app in a browser: the manifest and its icons, the worker that
// controls the page and keeps it, offline reload of the app and of the reviews kept on the device,
// lecture mode from them, their cap and "固定", the update announcement, and sign-out clearing them.
import type { BrowserContext, Page } from '@playwright/test';
import { appendFileSync, cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, startService, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, signedIn, teacher } from './fixtures/workbench';

test.use({ serviceWorkers: 'allow' });

const DIST = process.env.VELMORA_DIST ?? resolve(import.meta.dirname, '../../dist');
const BUNDLE = 'assets/index-CyKXGJA8.js';

/** Waits until the worker controls the page (it claims the page it was installed from). */
async function controlled(page: Page): Promise<void> {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
}

/** The kept reviews as the device stores them: id, title, bytes, pinned. */
async function kept(page: Page): Promise<{ id: number; title: string; bytes: number; pinned: boolean }[]> {
  return page.evaluate(
    () =>
      new Promise((done, fail) => {
        const open = indexedDB.open('velmora-offline');
        open.onerror = () => fail(open.error);
        open.onsuccess = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains('entries')) {
            db.close();
            done([]);
            return;
          }
          const req = db.transaction('entries').objectStore('entries').getAll();
          req.onsuccess = () => {
            db.close();
            done(
              req.result.map((e: { id: number; title: string; bytes: number; pinned: boolean }) => ({
                id: e.id,
                title: e.title,
                bytes: e.bytes,
                pinned: e.pinned,
              })),
            );
          };
        };
      }),
  );
}

/** Opens a review in the workbench and waits until the device has kept it. */
async function openAndKeep(page: Page, id: number): Promise<void> {
  await page.goto(`/reviews/${id}`);
  await page.locator('.rd-wrap').waitFor();
  await expect.poll(async () => (await kept(page)).some((e) => e.id === id)).toBe(true);
}

const keptTitles = (page: Page) => page.locator('.rl-row .rl-row-title');

async function goOffline(context: BrowserContext, page: Page): Promise<void> {
  await context.setOffline(true);
  await page.reload();
}

test('the manifest is valid and installable, its icons load, and the worker controls the page', async ({ page }) => {
  await page.goto('/');
  await controlled(page);
  const cdp = await page.context().newCDPSession(page);
  const manifest = (await cdp.send('Page.getAppManifest')) as { url: string; errors: unknown[]; data: string };
  expect(manifest.url).toMatch(/\/manifest\.webmanifest$/);
  expect(manifest.errors).toEqual([]);
  const data = JSON.parse(manifest.data) as { display: string; icons: { src: string; sizes: string }[]; file_handlers: unknown[] };
  expect(data.display).toBe('standalone');
  expect(data.file_handlers).toHaveLength(1);
  // A test browser's profile is a private one, which alone keeps it from installing.
  const installability = (await cdp.send('Page.getInstallabilityErrors')) as { installabilityErrors: { errorId: string }[] };
  expect(installability.installabilityErrors.filter((e) => e.errorId !== 'in-incognito')).toEqual([]);

  for (const icon of data.icons) {
    const size = await page.evaluate(
      (src) =>
        new Promise<string>((done) => {
          const img = new Image();
          img.onload = () => done(`${img.naturalWidth}x${img.naturalHeight}`);
          img.onerror = () => done('failed');
          img.src = src;
        }),
      icon.src,
    );
    expect(size).toBe(icon.sizes);
  }
});

test('the desktop window never registers the worker; a browser page does', async ({ browser, service }) => {
  for (const [address, wanted] of [
    ['/?shell=1', false],
    ['/', true],
  ] as const) {
    const context = await browser.newContext({ serviceWorkers: 'allow' });
    const page = await context.newPage();
    await page.addInitScript(() => {
      const register = navigator.serviceWorker.register.bind(navigator.serviceWorker);
      (window as unknown as { registered: number }).registered = 0;
      navigator.serviceWorker.register = (...args: Parameters<typeof register>) => {
        (window as unknown as { registered: number }).registered += 1;
        return register(...args);
      };
    });
    await page.goto(service.url + address);
    await page.locator('.nav').waitFor();
    // The choice is made before the first screen is drawn, so it has been made by now.
    expect(await page.evaluate(() => (window as unknown as { registered: number }).registered)).toBe(wanted ? 1 : 0);
    await context.close();
  }
});

test('offline: the app and a kept review load again, with the offline note and lecture mode', async ({ page, context, service }) => {
  const token = await teacher(service, 'pwa-off');
  const id = await importReview(service, token, reviewFile('离线上课的讲评'));
  await importReview(service, token, reviewFile('没打开过的讲评'));
  await signedIn(page, token);
  await page.goto('/reviews');
  await controlled(page);
  await openAndKeep(page, id);
  await page.goto('/reviews');
  const row = (title: string) => page.locator('.rl-row').filter({ hasText: title });
  await expect(row('离线上课的讲评').locator('.kept-mark')).toHaveText('可离线上课');
  await expect(row('没打开过的讲评').locator('.kept-mark')).toHaveCount(0);

  // The review, reloaded without the network: its kept copy, read-only.
  await page.goto(`/reviews/${id}`);
  await goOffline(context, page);
  await expect(page.locator('.rd-title')).toHaveText('离线上课的讲评');
  await expect(page.locator('.rd-local-note')).toContainText('本机保存的副本');
  await expect(page.getByRole('button', { name: 'AI 讲评全部' })).toHaveCount(0);
  await page.getByRole('button', { name: '上课' }).click();
  const lecture = page.getByRole('dialog', { name: '上课模式' });
  await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题');
  await page.keyboard.press('Space');
  await expect(lecture.locator('.lec-answer-key')).toHaveText('B');
  await page.keyboard.press('Escape');
  await expect(lecture).toHaveCount(0);

  // The list cannot be fetched: the note leads to the kept reviews, which lecture from there.
  await page.goto('/reviews');
  const note = page.getByRole('status').filter({ hasText: '讲评服务暂时连不上' });
  await expect(note).toContainText('打开过的讲评存在这台电脑上');
  await note.getByRole('link', { name: '本机讲评' }).click();
  await expect(keptTitles(page)).toHaveText(['离线上课的讲评']);
  await expect(page.locator('.rl-row .kept-mark')).toHaveText('可离线上课');
  await page.locator('.rl-row').getByRole('button', { name: '上课' }).click();
  await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题');
  await page.keyboard.press('Escape');

  // A review never opened here says why it cannot open, and the kept ones are offered instead.
  const other = id + 1;
  await page.goto(`/reviews/${other}`);
  await expect(page).toHaveURL(/\/local$/);
  expect(await toastsSeen(page, 'bad')).toContain('讲评服务暂时连不上，这份讲评没有存在本机；联网后才能打开。');
  await expect(keptTitles(page)).toHaveText(['离线上课的讲评']);

  // The home page starts offline too.
  await page.goto('/');
  await expect(page.locator('.nav')).toBeVisible();
  await context.setOffline(false);
});

test('the cap: the oldest opened leave first, "固定" keeps one, and one too large is refused with nothing lost', async ({
  page,
  service,
}) => {
  const token = await teacher(service, 'pwa-cap');
  const ids: number[] = [];
  for (const t of ['讲评一', '讲评二', '讲评三']) ids.push(await importReview(service, token, reviewFile(t)));
  await signedIn(page, token);
  await page.goto('/');
  await controlled(page);
  await openAndKeep(page, ids[0]);
  const size = (await kept(page))[0].bytes;
  // Room for two and a half of these reviews.
  await page.evaluate((cap) => localStorage.setItem('lumora.offline.capBytes', String(cap)), Math.floor(size * 2.5));

  await openAndKeep(page, ids[1]);
  await openAndKeep(page, ids[2]);
  await expect.poll(async () => (await kept(page)).map((e) => e.id).sort((a, b) => a - b)).toEqual([ids[1], ids[2]]);

  await page.goto('/local');
  const pinRow = page.locator('.rl-row').filter({ hasText: '讲评二' });
  await pinRow.getByRole('button', { name: '固定' }).click();
  await expect(pinRow.locator('.kept-mark.is-pinned')).toHaveText('已固定');

  // 讲评二 is older than 讲评三, but pinned: 讲评三 leaves.
  await openAndKeep(page, ids[0]);
  await expect.poll(async () => (await kept(page)).map((e) => e.id).sort((a, b) => a - b)).toEqual([ids[0], ids[1]]);

  // A cap smaller than one review: it is not kept, said once, and the kept ones stay.
  await page.evaluate((cap) => localStorage.setItem('lumora.offline.capBytes', String(cap)), Math.floor(size / 2));
  await page.goto(`/reviews/${ids[2]}`);
  await page.locator('.rd-wrap').waitFor();
  await expect.poll(() => toastsSeen(page, 'warn')).toContainEqual(expect.stringContaining('没有存到本机'));
  expect((await kept(page)).map((e) => e.id).sort((a, b) => a - b)).toEqual([ids[0], ids[1]]);
});

test('a browser quota that is full: a clear message, and the kept reviews stay', async ({ browser, service }) => {
  // A private profile keeps its store in memory, beyond the quota that can be lowered; a profile
  // on disk, as a teacher's browser has, is held to it from its next start.
  const profile = mkdtempSync(join(tmpdir(), 'velmora-pwa-profile-'));
  const start = async (quotaSize?: number) => {
    const context = await browser.browserType().launchPersistentContext(profile, {
      ...test.info().project.use.launchOptions,
      baseURL: service.url,
      serviceWorkers: 'allow',
      locale: 'zh-CN',
    });
    const page = context.pages()[0] ?? (await context.newPage());
    if (quotaSize !== undefined) {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Storage.overrideQuotaForOrigin', { origin: new URL(service.url).origin, quotaSize });
    }
    await signedIn(page, token);
    return { context, page };
  };
  const token = await teacher(service, 'pwa-quota');
  const first = await importReview(service, token, reviewFile('先存下的讲评'));
  const second = await importReview(service, token, reviewFile('存不下的讲评'));
  try {
    const before = await start();
    await before.page.goto('/');
    await controlled(before.page);
    await openAndKeep(before.page, first);
    await before.context.close();

    const { context, page } = await start(1000);
    await page.goto(`/reviews/${second}`);
    await page.locator('.rd-wrap').waitFor();
    await expect.poll(() => toastsSeen(page, 'warn')).toEqual(['浏览器的存储空间已满，这份讲评没有存到本机；已存的离线讲评都还在。']);
    await expect(page.locator('.rd-title')).toHaveText('存不下的讲评');
    expect((await kept(page)).map((e) => e.title)).toEqual(['先存下的讲评']);
    await context.close();
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
});

test('signing out clears the kept reviews', async ({ page, service }) => {
  const token = await teacher(service, 'pwa-out');
  const id = await importReview(service, token, reviewFile('退出前的讲评'));
  await signedIn(page, token);
  await page.goto('/');
  await controlled(page);
  await openAndKeep(page, id);
  await expect(page.locator('.nav-links').getByRole('link', { name: '本机讲评' })).toBeVisible();
  await page.getByRole('button', { name: '用户中心' }).click();
  await page.getByRole('menuitem', { name: '退出登录' }).click();
  await expect(page).toHaveURL(/\/$/);
  expect(await kept(page)).toEqual([]);
  await expect(page.locator('.nav-links').getByRole('link', { name: '本机讲评' })).toHaveCount(0);
  await page.goto('/local');
  await expect(page.getByText('这台电脑上还没有存下讲评')).toBeVisible();
});

test('another account signing in on this device clears what the last one kept', async ({ page, service }) => {
  const first = await teacher(service, 'pwa-a');
  const second = await teacher(service, 'pwa-b');
  const mine = await importReview(service, first, reviewFile('甲老师的讲评'));
  const theirs = await importReview(service, second, reviewFile('乙老师的讲评'));
  await signedIn(page, first);
  await page.goto('/');
  await controlled(page);
  await openAndKeep(page, mine);
  // Signed in as someone else without signing out first (a token that ran out, then a new sign-in).
  await page.evaluate((t) => localStorage.setItem('lumora.token', t), second);
  await openAndKeep(page, theirs);
  expect((await kept(page)).map((e) => e.title)).toEqual(['乙老师的讲评']);
});

test('review files the desktop opens with the app open read-only; a bad one says why', async ({ page }) => {
  const good = JSON.stringify(reviewFile('桌面上双击的讲评'));
  for (const [name, text, shown] of [
    ['双击.json', good, '桌面上双击的讲评'],
    ['坏的.json', '{"title": "半个', null],
  ] as const) {
    // The browser hands the app its launch files through this queue; headless Chromium opens none.
    await page.addInitScript(
      ([name, text]) => {
        Object.defineProperty(window, 'launchQueue', {
          configurable: true,
          value: {
            setConsumer(consumer: (p: unknown) => void) {
              consumer({ files: [{ kind: 'file', getFile: async () => new File([text], name, { type: 'application/json' }) }] });
            },
          },
        });
      },
      [name, text],
    );
    await page.goto('/');
    if (shown) {
      await expect(page).toHaveURL(new RegExp(`/local/${encodeURIComponent(name)}$`));
      await expect(page.locator('.rd-title')).toHaveText(shown);
      await expect(page.locator('.rd-local-note')).toContainText('本机文件');
    } else {
      await expect(page).toHaveURL(/\/local$/);
      await expect(page.locator('.toast')).toContainText('坏的.json：不是 JSON 文件，无法打开');
    }
  }
});

for (const taken of ["on the teacher's click", 'at the next start'] as const) {
  test(`a new version is announced mid-lecture without a reload, and taken ${taken}`, async ({ browser }) => {
    const root = mkdtempSync(join(tmpdir(), 'velmora-pwa-web-'));
    cpSync(DIST, root, { recursive: true });
    const service = await startService(['--web-root', root]);
    const context = await browser.newContext({ baseURL: service.url, serviceWorkers: 'allow' });
    try {
      const page = await context.newPage();
      const token = await teacher(service, 'pwa-upd');
      const id = await importReview(service, token, reviewFile('更新时正在上的课'));
      await signedIn(page, token);
      await page.goto(`/reviews/${id}`);
      await controlled(page);
      await page.getByRole('button', { name: '上课' }).click();
      const lecture = page.getByRole('dialog', { name: '上课模式' });
      await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题');
      await page.evaluate(() => ((window as unknown as { before: boolean }).before = true));

      // The interface is rebuilt on the server; the app looks for a new version when the network
      // comes back.
      appendFileSync(join(root, BUNDLE), '\n// next-build-mark\n');
      await context.setOffline(true);
      await context.setOffline(false);
      const note = page.locator('.update-note');
      await expect(note).toContainText('有新版本，刷新后生效');
      await expect(lecture.locator('.lec-pos')).toHaveText('第 1 / 30 题');
      expect(await page.evaluate(() => (window as unknown as { before?: boolean }).before)).toBe(true);
      const served = () => page.evaluate(async () => (await (await fetch('/assets/index-CyKXGJA8.js')).text()).includes('next-build-mark'));

      await page.keyboard.press('Escape');
      let loads = 0;
      page.on('load', () => (loads += 1));
      if (taken === 'at the next start') await page.reload();
      else await note.getByRole('button', { name: '立即刷新' }).click();
      await expect.poll(() => loads).toBe(1);
      await page.locator('.rd-wrap').waitFor();
      expect(await served()).toBe(true);
      await expect(page.locator('.rd-title')).toHaveText('更新时正在上的课');
      await expect(page.locator('.update-note')).toHaveCount(0);
      expect(await page.evaluate(() => (window as unknown as { before?: boolean }).before)).toBeUndefined();
    } finally {
      await context.close();
      service.proc.kill('SIGTERM');
      rmSync(service.dataDir, { recursive: true, force: true });
      rmSync(root, { recursive: true, force: true });
    }
  });
}
