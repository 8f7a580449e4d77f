import type { Page, Request } from '@playwright/test';
import { test as base, expect } from './fixtures';
import { toastsSeen } from './account-helpers';
import { signedIn, watchErrors } from './fixtures/workbench';
import { ADMIN, call, startAdminWorld, type AdminWorld } from './admin-helpers';

// Each run gets a fresh service: the saved settings and keys are what the runs check.
const test = base.extend<{ world: AdminWorld; token: string }>({
  world: async ({}, use) => {
    const world = await startAdminWorld();
    await use(world);
    await world.close();
  },
  token: async ({ world }, use) => use(await world.service.signIn(ADMIN)),
  baseURL: async ({ world }, use) => use(world.service.url),
});

async function openSettings(page: Page, token: string): Promise<void> {
  await signedIn(page, token);
  await page.goto('/admin');
  await page.getByRole('button', { name: '模型设置' }).click();
  await expect(page.getByRole('heading', { name: '模型与密钥' })).toBeVisible();
}

const entry = (page: Page, label: string | RegExp) => page.getByLabel(label);
const saveRequest = (page: Page) => page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith('/api/admin/settings'));

test('saving sends every setting back, a key only when typed, and keeps the loaded captions', async ({ page, world, token }) => {
  const errors = watchErrors(page);
  // A DeepSeek key already held, and a setting the panel has no field for. The service stores
  // only the settings it knows, so the extra one is added to its answer and taken out again on
  // the way back, once the panel has shown that it sends it back.
  expect(
    (await call(world.service, token, 'PUT', '/api/admin/settings', { 'llm.glm.model': 'glm-old', deepseekKey: 'sk-abcdefghijkl1234' }))
      .status,
  ).toBe(200);
  const saves: unknown[] = [];
  await page.route('**/api/admin/settings', async (route) => {
    if (route.request().method() === 'GET') {
      const answer = await route.fetch();
      const json = await answer.json();
      return route.fulfill({ response: answer, json: { ...json, settings: { ...json.settings, 'ui.banner': 'keep-me' } } });
    }
    saves.push(route.request().postDataJSON());
    const { 'ui.banner': _extra, ...known } = route.request().postDataJSON() as Record<string, unknown>;
    return route.continue({ postData: JSON.stringify(known) });
  });
  await openSettings(page, token);

  await expect(entry(page, '默认模型')).toHaveValue('deepseek');
  await expect(entry(page, 'GLM 模型名')).toHaveValue('glm-old');
  await expect(entry(page, 'DeepSeek 模型名')).toHaveValue('');
  // An empty model name says which model is used meanwhile.
  await expect(entry(page, 'DeepSeek 模型名')).toHaveAttribute('placeholder', '留空表示用默认模型 deepseek-v4-flash');
  await expect(entry(page, 'GLM 模型名')).toHaveAttribute('placeholder', '留空表示用默认模型 glm-4-flash-250414');
  await expect(page.getByText('DeepSeek API Key（当前：sk-••••1234）')).toBeVisible();
  await expect(page.getByText('GLM API Key（当前：未配置）')).toBeVisible();
  const glmKey = entry(page, /^GLM API Key/);
  await expect(glmKey).toHaveAttribute('type', 'password');
  await expect(glmKey).toHaveAttribute('placeholder', '留空表示不修改');
  await expect(glmKey).toHaveAttribute('autocomplete', 'new-password');

  await entry(page, 'DeepSeek 模型名').fill('deepseek-v4-flash');
  await glmKey.fill('gk-0123456789abcd');
  await page.getByRole('button', { name: '保存设置' }).click();
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['已保存']);
  expect(saves).toEqual([
    {
      'ui.banner': 'keep-me',
      'llm.glm.model': 'glm-old',
      'llm.deepseek.model': 'deepseek-v4-flash',
      glmKey: 'gk-0123456789abcd',
    },
  ]);
  await expect(glmKey).toHaveValue('');
  await expect(entry(page, /^DeepSeek API Key/)).toHaveValue('');
  // The captions follow the save's answer at once, without a reload.
  await expect(page.getByText('GLM API Key（当前：gk-••••abcd）')).toBeVisible();
  await expect(page.getByText('DeepSeek API Key（当前：sk-••••1234）')).toBeVisible();
  await expect(entry(page, 'DeepSeek 模型名')).toHaveValue('deepseek-v4-flash');

  const stored = (await call(world.service, token, 'GET', '/api/admin/settings')).body;
  expect(stored.settings).toEqual({ 'llm.glm.model': 'glm-old', 'llm.deepseek.model': 'deepseek-v4-flash' });
  expect(stored.secrets).toEqual({ deepseekKey: 'sk-••••1234', glmKey: 'gk-••••abcd' });

  // Nothing typed: neither key is sent.
  await entry(page, '默认模型').selectOption('glm');
  const sent = saveRequest(page);
  await page.getByRole('button', { name: '保存设置' }).click();
  const body = (await sent).postDataJSON() as Record<string, unknown>;
  expect(body['llm.defaultProvider']).toBe('glm');
  expect(body).not.toHaveProperty('deepseekKey');
  expect(body).not.toHaveProperty('glmKey');
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['已保存', '已保存']);

  // A new visit shows the new captions.
  await page.reload();
  await page.getByRole('button', { name: '模型设置' }).click();
  await expect(page.getByText('GLM API Key（当前：gk-••••abcd）')).toBeVisible();
  await expect(entry(page, '默认模型')).toHaveValue('glm');
  expect(errors).toEqual([]);
});

test('a refused save keeps the edits and the typed key; switching tabs drops unsaved edits', async ({ page, token }) => {
  await openSettings(page, token);
  await entry(page, 'GLM 模型名').fill('<b>glm</b>');
  await entry(page, /^DeepSeek API Key/).fill('sk-typed-key-0001');
  await page.getByRole('button', { name: '保存设置' }).click();
  await expect
    .poll(() => toastsSeen(page, 'bad'))
    .toEqual(['模型名只能由英文字母、数字和 . _ : / - 组成，最多 64 个字符（留空表示用默认模型）']);
  await expect(entry(page, 'GLM 模型名')).toHaveValue('<b>glm</b>');
  await expect(entry(page, /^DeepSeek API Key/)).toHaveValue('sk-typed-key-0001');

  await page.getByRole('button', { name: '吞吐统计' }).click();
  await page.getByRole('button', { name: '模型设置' }).click();
  await expect(entry(page, 'GLM 模型名')).toHaveValue('');
  await expect(entry(page, /^DeepSeek API Key/)).toHaveValue('');
  await expect(page.getByText('DeepSeek API Key（当前：未配置）')).toBeVisible();
});

test('testing a provider uses the stored settings, not the unsaved edits', async ({ page, world, token }) => {
  expect(
    (
      await call(world.service, token, 'PUT', '/api/admin/settings', {
        'llm.defaultProvider': 'deepseek',
        deepseekKey: 'sk-e2e-fake-000000',
      })
    ).status,
  ).toBe(200);
  await openSettings(page, token);
  await entry(page, '默认模型').selectOption('glm');
  await entry(page, /^GLM API Key/).fill('gk-never-saved-0000');

  const tests: Request[] = [];
  page.on('request', (r) => r.url().endsWith('/api/admin/settings/test-provider') && tests.push(r));
  await page.getByRole('button', { name: '测试 DeepSeek' }).click();
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual([expect.stringMatching(/^deepseek 连接正常（deepseek-v4-flash，\d+ms）$/)]);
  const calls = world.provider.calls;
  expect(calls).toBe(1);

  // The GLM key typed above was never saved, so the service holds none.
  await page.getByRole('button', { name: '测试 GLM' }).click();
  await expect.poll(async () => (await toastsSeen(page, 'bad')).length).toBe(1);
  expect(tests.map((r) => r.postDataJSON())).toEqual([{ provider: 'deepseek' }, { provider: 'glm' }]);
  expect(world.provider.calls).toBe(calls);
  const stored = (await call(world.service, token, 'GET', '/api/admin/settings')).body;
  expect(stored.settings['llm.defaultProvider']).toBe('deepseek');
  expect(stored.secrets).not.toHaveProperty('glmKey');
  // Nothing is disabled or relabelled while the answers are awaited.
  await expect(page.getByRole('button', { name: '测试 GLM' })).toBeEnabled();
});

test("a school's own model: chosen with its address and model, tested without a key, then with one", async ({ page, world, token }) => {
  const errors = watchErrors(page);
  await openSettings(page, token);
  await expect(entry(page, '默认模型').locator('option')).toHaveText(['DeepSeek', 'GLM-4.6V-Flash', '自定义（OpenAI 兼容）']);
  await expect(page.getByText('自定义模型 API Key（当前：未配置）')).toBeVisible();
  const customKey = entry(page, /^自定义模型 API Key/);
  await expect(customKey).toHaveAttribute('type', 'password');
  await expect(customKey).toHaveAttribute('placeholder', '留空表示不修改');

  // Chosen without saying where: the service refuses, and so it does an address with a login in it.
  await entry(page, '默认模型').selectOption('custom');
  await page.getByRole('button', { name: '保存设置' }).click();
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['选择自定义模型时必须填写接口地址']);
  await entry(page, '自定义模型接口地址').fill('http://admin:pw@10.0.0.2:8000/v1');
  await entry(page, '自定义模型名').fill('qwen2.5:7b');
  await page.getByRole('button', { name: '保存设置' }).click();
  await expect
    .poll(async () => (await toastsSeen(page, 'bad')).at(-1))
    .toBe('接口地址中不能含有用户名或密码（…@），密钥请填写在 API Key 中');
  await expect(entry(page, '自定义模型接口地址')).toHaveValue('http://admin:pw@10.0.0.2:8000/v1');

  await entry(page, '自定义模型接口地址').fill(`${world.provider.url}/v1`);
  const sent = saveRequest(page);
  await page.getByRole('button', { name: '保存设置' }).click();
  expect((await sent).postDataJSON()).toEqual({
    'llm.defaultProvider': 'custom',
    'llm.custom.baseUrl': `${world.provider.url}/v1`,
    'llm.custom.model': 'qwen2.5:7b',
  });
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['已保存']);

  // No key held: the school's server is called without an Authorization header.
  await page.getByRole('button', { name: '测试自定义模型' }).click();
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual(['已保存', expect.stringMatching(/^custom 连接正常（qwen2\.5:7b，\d+ms）$/)]);
  expect(world.provider.authorizations).toEqual([undefined]);

  await customKey.fill('local-key-0123456789');
  await page.getByRole('button', { name: '保存设置' }).click();
  await expect.poll(async () => (await toastsSeen(page, 'ok')).length).toBe(3);
  await expect(customKey).toHaveValue('');
  await expect(page.getByText('自定义模型 API Key（当前：loc••••6789）')).toBeVisible();
  await page.getByRole('button', { name: '测试自定义模型' }).click();
  await expect.poll(async () => (await toastsSeen(page, 'ok')).length).toBe(4);
  expect(world.provider.authorizations).toEqual([undefined, 'Bearer local-key-0123456789']);

  const stored = await call(world.service, token, 'GET', '/api/admin/settings');
  expect(stored.body.secrets).toEqual({ customKey: 'loc••••6789' });
  expect(JSON.stringify(stored.body)).not.toContain('local-key-0123456789');
  const usage = (await call(world.service, token, 'GET', '/api/admin/usage?days=1')).body;
  expect(usage.byModel.map((m: { provider: string; model: string }) => `${m.provider}/${m.model}`)).toEqual(['custom/qwen2.5:7b']);
  await page.reload();
  await page.getByRole('button', { name: '模型设置' }).click();
  await expect(page.getByText('自定义模型 API Key（当前：loc••••6789）')).toBeVisible();
  await expect(entry(page, '默认模型')).toHaveValue('custom');
  // The two refused saves are the only failed loads.
  expect(errors.filter((e) => !e.includes('status of 400'))).toEqual([]);
  expect(errors).toHaveLength(2);
});
