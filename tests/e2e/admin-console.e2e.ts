import { expect } from './fixtures';
import { toastsSeen } from './account-helpers';
import { importReview, signedIn, teacher, watchErrors } from './fixtures/workbench';
import { reviewFile } from './fixtures/reviewFile';
import { sizeLabel } from '../../src/admin/adminModel';
import { CACHE_HITS_PER_CALL } from './fixtures/fakeProvider';
import { ADMIN, adminRequests, adminWorldTest as test, call } from './admin-helpers';

const figures = (page: import('@playwright/test').Page) => page.locator('.admin-figures .feature-card');

test('a teacher who opens the console sees only the refusal and no admin request leaves', async ({ page, world }) => {
  const sent = adminRequests(page);
  await signedIn(page, await teacher(world.service, 'adm'));
  await page.goto('/admin');
  await expect(page.getByText('需要管理员权限。')).toBeVisible();
  await expect(page.getByRole('heading', { name: '管理后台' })).toHaveCount(0);
  await expect(page.locator('.admin-figures')).toHaveCount(0);
  // Let a late request show itself before counting.
  await page.waitForLoadState('networkidle');
  expect(sent).toEqual([]);
});

test('an administrator sees the figures and the usage that real AI calls recorded', async ({ page, world }) => {
  const errors = watchErrors(page);
  const token = await world.service.signIn(ADMIN);
  expect(
    (await call(world.service, token, 'PUT', '/api/admin/settings', { deepseekKey: 'sk-e2e-admin-fake', glmKey: 'gk-e2e-admin-fake' }))
      .status,
  ).toBe(200);
  for (let i = 0; i < 2; i++)
    expect((await call(world.service, token, 'POST', '/api/admin/settings/test-provider', { provider: 'deepseek' })).status).toBe(200);
  // GLM's address refuses: a failed call the console lists.
  const failed = await call(world.service, token, 'POST', '/api/admin/settings/test-provider', { provider: 'glm' });
  expect(failed.status).toBe(502);
  const overview = (await call(world.service, token, 'GET', '/api/admin/overview')).body;
  const usage = (await call(world.service, token, 'GET', '/api/admin/usage?days=14')).body;

  const sent = adminRequests(page);
  await signedIn(page, token);
  await page.goto('/admin');
  await expect(page.getByRole('heading', { name: '管理后台' })).toBeVisible();
  await expect(page.getByRole('button', { name: '吞吐统计' })).toHaveClass(/btn-primary/);
  await expect(page.getByRole('button', { name: '模型设置' })).toHaveClass(/btn-ghost/);

  const total = overview.tokens.total as number;
  expect(total).toBeGreaterThanOrEqual(240);
  await expect(figures(page).locator('.tiny')).toHaveText(['用户', '讲评', '题目', '今日 tokens', '7 日 tokens', '累计 tokens']);
  await expect(figures(page).locator('.feature-value')).toHaveText([
    String(overview.users),
    String(overview.sets),
    `${overview.questions}（已讲评 ${overview.analyzed}）`,
    total.toLocaleString('zh-CN'),
    overview.tokens.last7d.toLocaleString('zh-CN'),
    total.toLocaleString('zh-CN'),
  ]);

  const days = page.locator('.admin-day');
  await expect(page.getByRole('heading', { name: '按日（近 14 天）' })).toBeVisible();
  await expect(days).toHaveCount(14);
  const today = usage.daily[13].day as string;
  await expect(days.last().locator('.mono').first()).toHaveText(today.slice(5));
  await expect(days.last().locator('.admin-day-total')).toHaveText(usage.daily[13].total.toLocaleString('zh-CN'));
  // Today holds every call, so its bar fills the track and yesterday's is empty.
  const width = (i: number) =>
    days
      .nth(i)
      .locator('.admin-fill')
      .evaluate((e) => e.getBoundingClientRect().width / e.parentElement!.getBoundingClientRect().width);
  expect(await width(13)).toBeCloseTo(1, 3);
  expect(await width(12)).toBe(0);

  const split = (title: string) =>
    page.locator('.admin-splits .feature-card', { has: page.getByText(title, { exact: true }) }).locator('.admin-total');
  await expect(split('按模型').first()).toHaveText(/^deepseek \/ deepseek-v4-flash[\d,]+缓存命中 [\d,]+$/);
  // The provider's cache hits sit under the model's total; GLM's refused calls had none.
  await expect(split('按模型').first().locator('.admin-total-detail')).toHaveText(
    `缓存命中 ${usage.byModel[0].cacheHit.toLocaleString('zh-CN')}`,
  );
  expect(usage.byModel[0].cacheHit % CACHE_HITS_PER_CALL).toBe(0);
  expect(usage.byModel[0].cacheHit).toBeGreaterThanOrEqual(2 * CACHE_HITS_PER_CALL);
  await expect(split('按模型').locator('.admin-total-detail')).toHaveCount(1);
  await expect(split('按用途').first()).toHaveText(/^test[\d,]+$/);
  await expect(split('消耗最多的用户').first().locator('.admin-total-label')).toHaveText(usage.topUsers[0].username || ADMIN);

  const failures = page.locator('.admin-errors .admin-error');
  await expect(page.getByRole('heading', { name: '最近的失败调用' })).toBeVisible();
  await expect(failures.first()).toContainText(' · glm/');

  // Switching tabs keeps the figures and asks for nothing again.
  await page.getByRole('button', { name: '模型设置' }).click();
  await expect(page.getByRole('heading', { name: '模型与密钥' })).toBeVisible();
  await expect(page.locator('.admin-daily')).toHaveCount(0);
  await expect(figures(page)).toHaveCount(6);
  await page.getByRole('button', { name: '吞吐统计' }).click();
  await expect(days).toHaveCount(14);
  expect(sent.sort()).toEqual(['GET /api/admin/overview', 'GET /api/admin/settings', 'GET /api/admin/usage']);
  expect(errors).toEqual([]);
});

test('an administrator sees what each teacher stores against the quota', async ({ page, world }) => {
  const errors = watchErrors(page);
  const admin = await world.service.signIn(ADMIN);
  const first = await teacher(world.service, 'store-a');
  const second = await teacher(world.service, 'store-b');
  await importReview(world.service, first, reviewFile('期中讲评'));
  await importReview(world.service, first, reviewFile('期末讲评'));
  await importReview(world.service, second, reviewFile('月考讲评'));
  const me = (await call(world.service, first, 'GET', '/api/auth/me')).body;
  expect((await call(world.service, admin, 'PUT', '/api/admin/settings', { 'storage.teacherQuotaMB': 800 })).status).toBe(200);
  const storage = (await call(world.service, admin, 'GET', '/api/admin/usage?days=14')).body.storage;
  expect(storage.quotaMB).toBe(800);

  await signedIn(page, admin);
  await page.goto('/admin');
  const section = page.locator('.admin-storage');
  await expect(section.getByRole('heading', { name: '存储空间（每位教师上限 800 MB）' })).toBeVisible();
  await expect(section.locator('th')).toHaveText(['教师', '讲评', '已用空间']);
  // Every row the service listed, in its order (the most stored first), as the teacher is named elsewhere.
  const rows = section.locator('tbody tr');
  await expect(rows).toHaveCount(storage.teachers.length);
  const shown = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
  expect(shown).toEqual(storage.teachers.map((t: any) => [t.username || t.email, String(t.reviews), sizeLabel(t.bytes)]));
  const mine = storage.teachers.find((t: any) => t.user_id === me.user.id);
  expect(mine.reviews).toBe(2);
  const passages = reviewFile().passages.reduce((n: number, p: { content: string }) => n + new TextEncoder().encode(p.content).length, 0);
  expect(mine.bytes).toBeGreaterThan(2 * passages);

  // The quota is a setting beside the models; emptied, it goes back to the default.
  await page.getByRole('button', { name: '模型设置' }).click();
  const quota = page.getByLabel('每位教师的存储上限（MB）');
  await expect(quota).toHaveValue('800');
  await quota.fill('');
  await page.getByRole('button', { name: '保存设置' }).click();
  await expect.poll(async () => (await call(world.service, admin, 'GET', '/api/admin/usage?days=14')).body.storage.quotaMB).toBe(500);
  // The panel takes the save's answer into its fields; typing before it arrives would be overwritten.
  await expect.poll(() => toastsSeen(page, 'ok')).toContain('已保存');
  expect(errors).toEqual([]);
  // A quota that is no whole number is refused in the service's words.
  await quota.fill('1.5');
  await page.getByRole('button', { name: '保存设置' }).click();
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['每位教师的存储上限必须是 1 到 1048576 之间的整数（MB）']);
});

// Answers the service cannot be made to give on demand, drawn from a fixed record.
const CRAFTED = {
  overview: { users: 1234, sets: 56, questions: 7890, analyzed: 12, tokens: { today: 0, last7d: 98765, total: 1234567 } },
  usage: {
    daily: [
      { day: '2026-12-18', total: 0 },
      { day: '2026-12-19', total: 50 },
      { day: '2026-12-20', total: 100 },
    ],
    byModel: [{ provider: 'glm', model: 'glm-4.6v-flash', total: 100 }],
    byPurpose: [
      { purpose: '', total: 150 },
      { purpose: 'analyze', total: 2 },
    ],
    topUsers: [
      { user_id: 2, username: '', email: 'li@school.test', total: 1500 },
      { user_id: 3, total: 1 },
    ],
    recentErrors: [{ created_at: '2026-12-20 07:01:02', provider: 'glm', model: 'm1', error: 'x'.repeat(300) }],
    storage: {
      quotaMB: 1,
      teachers: [
        { user_id: 2, username: '', email: 'li@school.test', reviews: 3, bytes: 1_572_864 },
        { user_id: 4, username: '王老师', email: 'wang@school.test', reviews: 1, bytes: 524_288 },
      ],
    },
  },
};

test('usage edge cases: bar widths, short days, labels, cut failures and grouping', async ({ page, world }) => {
  const token = await world.service.signIn(ADMIN);
  await page.route('**/api/admin/overview', (r) => r.fulfill({ json: CRAFTED.overview }));
  await page.route('**/api/admin/usage?days=14', (r) => r.fulfill({ json: CRAFTED.usage }));
  await signedIn(page, token);
  await page.goto('/admin');

  await expect(figures(page).locator('.feature-value')).toHaveText(['1234', '56', '7890（已讲评 12）', '0', '98,765', '1,234,567']);
  const days = page.locator('.admin-day');
  await expect(page.getByRole('heading', { name: '按日（近 3 天）' })).toBeVisible();
  await expect(days.locator('.mono.muted')).toHaveText(['12-18', '12-19', '12-20']);
  await expect(days.locator('.admin-day-total')).toHaveText(['0', '50', '100']);
  const widths = await days
    .locator('.admin-fill')
    .evaluateAll((fills) =>
      fills.map((e) => Math.round((e.getBoundingClientRect().width / e.parentElement!.getBoundingClientRect().width) * 100)),
    );
  expect(widths).toEqual([0, 50, 100]);

  await expect(page.locator('.admin-splits .admin-total-label')).toHaveText([
    'glm / glm-4.6v-flash',
    '未标记',
    'analyze',
    'li@school.test',
    '未知',
  ]);
  await expect(page.locator('.admin-splits .admin-total .mono')).toHaveText(['100', '150', '2', '1,500', '1']);
  await expect(page.locator('.admin-error')).toHaveText(`2026-12-20 07:01:02 · glm/m1 · ${'x'.repeat(120)}`);

  // A teacher past the quota fills her track and is marked; the next one takes half of it.
  const storage = page.locator('.admin-storage tbody tr');
  await expect(storage.locator('td:first-child')).toHaveText(['li@school.test', '王老师']);
  await expect(storage.locator('td:nth-child(2)')).toHaveText(['3', '1']);
  await expect(storage.locator('td:nth-child(3)')).toHaveText(['1.5 MB', '512 KB']);
  await expect(storage.first()).toHaveClass(/admin-storage-full/);
  await expect(storage.nth(1)).not.toHaveClass(/admin-storage-full/);
  const shares = await storage
    .locator('.admin-fill')
    .evaluateAll((fills) =>
      fills.map((e) => Math.round((e.getBoundingClientRect().width / e.parentElement!.getBoundingClientRect().width) * 100)),
    );
  expect(shares).toEqual([100, 50]);
});

test('no calls yet: an empty day list, no failure card', async ({ page, world }) => {
  const token = await world.service.signIn(ADMIN);
  await page.route('**/api/admin/usage?days=14', (r) => r.fulfill({ json: { ...CRAFTED.usage, daily: [], recentErrors: [] } }));
  await signedIn(page, token);
  await page.goto('/admin');
  await expect(page.getByRole('heading', { name: '按日（近 0 天）' })).toBeVisible();
  await expect(page.locator('.admin-daily')).toContainText('还没有调用记录。');
  await expect(page.locator('.admin-day')).toHaveCount(0);
  await expect(page.locator('.admin-errors')).toHaveCount(0);
});

test('a refused overview shows its message, draws no figures, and the rest still works', async ({ page, world }) => {
  const token = await world.service.signIn(ADMIN);
  await page.route('**/api/admin/overview', (r) => r.fulfill({ status: 500, json: { error: '统计暂不可用' } }));
  await page.route('**/api/admin/usage?days=14', (r) => r.fulfill({ status: 500, json: { error: 'usage down' } }));
  await signedIn(page, token);
  await page.goto('/admin');
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['统计暂不可用']);
  await expect(page.locator('.admin-figures')).toHaveCount(0);
  // A failed usage request is silent: nothing below the tabs.
  await expect(page.locator('.admin-daily')).toHaveCount(0);
  await page.getByRole('button', { name: '模型设置' }).click();
  await expect(page.getByRole('heading', { name: '模型与密钥' })).toBeVisible();
  await expect(page.getByRole('button', { name: '模型设置' })).toHaveClass(/btn-primary/);
});

test('with the settings refused the panel starts empty, and a late overview leaves edits alone', async ({ page, world }) => {
  const token = await world.service.signIn(ADMIN);
  let release!: () => void;
  const gate = new Promise<void>((ok) => (release = ok));
  await page.route('**/api/admin/settings', (r) =>
    r.request().method() === 'GET' ? r.fulfill({ status: 500, json: { error: 'settings down' } }) : r.fallback(),
  );
  await page.route('**/api/admin/overview', async (r) => {
    await gate;
    await r.fallback();
  });
  await signedIn(page, token);
  await page.goto('/admin');
  await page.getByRole('button', { name: '模型设置' }).click();
  await expect(page.getByLabel('默认模型')).toHaveValue('deepseek');
  await expect(page.getByText('DeepSeek API Key（当前：未配置）')).toBeVisible();
  await expect(page.getByText('GLM API Key（当前：未配置）')).toBeVisible();
  await page.getByLabel('GLM 模型名').fill('glm-typed-early');
  release();
  await expect(figures(page)).toHaveCount(6);
  await expect(page.getByLabel('GLM 模型名')).toHaveValue('glm-typed-early');
  // The refused load is silent.
  expect(await toastsSeen(page, 'bad')).toEqual([]);
  // A save sends only what was filled in.
  const sent = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith('/api/admin/settings'));
  await page.getByRole('button', { name: '保存设置' }).click();
  expect((await sent).postDataJSON()).toEqual({ 'llm.glm.model': 'glm-typed-early' });
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['已保存']);
});
