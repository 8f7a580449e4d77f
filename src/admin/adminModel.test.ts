import { describe, expect, it } from 'vitest';
import {
  barPercents,
  dayLabel,
  errorLine,
  grouped,
  keyCaption,
  modelPlaceholder,
  plain,
  PROVIDERS,
  purposeLabel,
  quotaPercent,
  quotaValue,
  settingsBody,
  settingsView,
  sizeLabel,
  testedLine,
  tokenDetail,
  userLabel,
} from './adminModel';

describe('usage figures', () => {
  it.each([
    [
      [0, 50, 100],
      [0, 50, 100],
    ],
    [
      [0, 0, 0],
      [0, 0, 0],
    ],
    [[], []],
    [[7], [100]],
    // A broken total draws an empty track, never a bar past the end.
    [
      [-5, 'x', 10],
      [0, 0, 100],
    ],
  ])('bars of %j are %j percent of the track', (totals, want) => {
    expect(barPercents(totals)).toEqual(want);
  });

  it('labels a day by month and day only', () => {
    expect(dayLabel('2026-12-20')).toBe('12-20');
    expect(dayLabel('2027-01-03')).toBe('01-03');
  });

  it('groups token totals by locale but never the counts', () => {
    expect(grouped(1234567, 'zh-CN')).toBe('1,234,567');
    expect(grouped(1234567, 'en-US')).toBe('1,234,567');
    expect(grouped(0, 'zh-CN')).toBe('0');
    expect(plain(1234)).toBe('1234');
    expect(plain(undefined)).toBe('0');
  });

  it.each([
    [{ username: 'li', email: 'li@school.test' }, 'li'],
    [{ username: '', email: 'li@school.test' }, 'li@school.test'],
    [{ email: 'li@school.test' }, 'li@school.test'],
    [{ username: null, email: null }, '未知'],
    [{}, '未知'],
  ])('names the user %j as %s', (u, want) => {
    expect(userLabel(u)).toBe(want);
  });

  it('labels an empty or absent purpose as unmarked', () => {
    expect(purposeLabel('')).toBe('未标记');
    expect(purposeLabel(undefined)).toBe('未标记');
    expect(purposeLabel('analyze')).toBe('analyze');
  });

  it('cuts a failure text to 120 code units', () => {
    const line = errorLine({ created_at: '2026-12-20 08:00:00', provider: 'glm', model: 'm', error: '错'.repeat(300) });
    expect(line).toBe(`2026-12-20 08:00:00 · glm/m · ${'错'.repeat(120)}`);
  });
});

describe('provider settings', () => {
  it('sends a key only when one was typed, and every other setting unchanged', () => {
    const working = { 'llm.defaultProvider': 'glm', 'feature.other': 3, deepseekKey: 'stale' };
    expect(settingsBody(working, '', '')).toEqual({ 'llm.defaultProvider': 'glm', 'feature.other': 3 });
    expect(settingsBody(working, '', 'gk-1')).toEqual({ 'llm.defaultProvider': 'glm', 'feature.other': 3, glmKey: 'gk-1' });
    expect(settingsBody({}, 'sk-1', 'gk-1')).toEqual({ deepseekKey: 'sk-1', glmKey: 'gk-1' });
    expect(working).toHaveProperty('deepseekKey', 'stale');
  });

  it("sends a school server's address and model as settings and its key only when typed", () => {
    const working = {
      'llm.defaultProvider': 'custom',
      'llm.custom.baseUrl': 'http://10.0.0.2:8000/v1',
      'llm.custom.model': 'qwen2.5:7b',
      customKey: 'stale',
    };
    const settings = { 'llm.defaultProvider': 'custom', 'llm.custom.baseUrl': 'http://10.0.0.2:8000/v1', 'llm.custom.model': 'qwen2.5:7b' };
    expect(settingsBody(working, '', '')).toEqual(settings);
    expect(settingsBody(working, '', '', '')).toEqual(settings);
    expect(settingsBody(working, '', '', 'local-1')).toEqual({ ...settings, customKey: 'local-1' });
    expect(settingsBody({}, 'sk-1', '', 'local-1')).toEqual({ deepseekKey: 'sk-1', customKey: 'local-1' });
  });

  it("offers the school's own model as a third choice", () => {
    expect(PROVIDERS.map((p) => p.id)).toEqual(['deepseek', 'glm', 'custom']);
    expect(PROVIDERS[2].label).toBe('自定义（OpenAI 兼容）');
    expect(keyCaption('自定义模型', undefined)).toBe('自定义模型 API Key（当前：未配置）');
    expect(testedLine('custom', { model: 'qwen2.5:7b', latencyMs: 12 })).toBe('custom 连接正常（qwen2.5:7b，12ms）');
    // Its key shows masked like the others; it has no default model, so none is hinted.
    const view = settingsView({ settings: {}, secrets: { customKey: 'loc••••6789' }, providers: { custom: { defaultModel: '' } } });
    expect(view).toEqual({ settings: {}, secrets: { customKey: 'loc••••6789' }, defaults: {} });
  });

  it('captions a missing key as unconfigured', () => {
    expect(keyCaption('GLM', undefined)).toBe('GLM API Key（当前：未配置）');
    expect(keyCaption('DeepSeek', '')).toBe('DeepSeek API Key（当前：未配置）');
    expect(keyCaption('DeepSeek', 'sk-••••abcd')).toBe('DeepSeek API Key（当前：sk-••••abcd）');
  });

  it('reports a test with the identifier as sent', () => {
    expect(testedLine('deepseek', { model: 'deepseek-v4-flash', latencyMs: 251 })).toBe('deepseek 连接正常（deepseek-v4-flash，251ms）');
  });
});

describe('token detail under a model', () => {
  it.each([
    [{ cacheHit: 1234, reasoning: 56 }, '缓存命中 1,234 · 推理 56'],
    [{ cacheHit: 0, reasoning: 7 }, '推理 7'],
    [{ cacheHit: 64 }, '缓存命中 64'],
    [{ cacheHit: 0, reasoning: 0 }, ''],
    [{}, ''],
    [{ cacheHit: 'x', reasoning: -3 }, ''],
  ])('%j → "%s"', (m, line) => {
    expect(tokenDetail(m, 'en-US')).toBe(line);
  });
});

describe('storage per teacher', () => {
  it.each([
    [0, '0 B'],
    [812, '812 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [3482, '3.4 KB'],
    [98_304, '96 KB'],
    [1_048_000, '1023 KB'],
    [1_048_200, '1.0 MB'],
    [1_258_291, '1.2 MB'],
    [524_288_000, '500 MB'],
    [5 * 1024 ** 4, '5.0 TB'],
    [3 * 1024 ** 5, '3072 TB'],
    [-7, '0 B'],
    ['x', '0 B'],
  ])('%j bytes read %s', (bytes, want) => {
    expect(sizeLabel(bytes)).toBe(want);
  });

  it.each([
    [0, 500, 0],
    [262_144_000, 500, 50],
    [600 * 1024 * 1024, 500, 100],
    [1024, 0, 0],
    [1024, undefined, 0],
  ])('%j bytes of a %j MB quota fill %j percent', (bytes, quota, want) => {
    expect(quotaPercent(bytes, quota)).toBeCloseTo(want, 6);
  });

  it.each([
    ['800', 800],
    [' 800 ', 800],
    ['', null],
    ['  ', null],
    ['1.5', 1.5],
    ['abc', 'abc'],
    [800, 800],
    [undefined, undefined],
  ])('the quota typed as %j is sent as %j', (typed, sent) => {
    expect(quotaValue(typed)).toEqual(sent);
  });

  it('sends the quota as a number, an emptied one as null', () => {
    expect(settingsBody({ 'storage.teacherQuotaMB': '800', 'llm.glm.model': 'glm-4' }, '', '')).toEqual({
      'storage.teacherQuotaMB': 800,
      'llm.glm.model': 'glm-4',
    });
    expect(settingsBody({ 'storage.teacherQuotaMB': '' }, '', '')).toEqual({ 'storage.teacherQuotaMB': null });
    expect(settingsBody({}, '', '')).toEqual({});
  });
});

describe('the settings answer', () => {
  const answer = {
    settings: { 'llm.glm.model': 'glm-old' },
    secrets: { deepseekKey: 'sk-••••1234', glmKey: 7 },
    providers: { deepseek: { defaultModel: 'deepseek-v4-flash' }, glm: { defaultModel: '' }, other: { defaultModel: 'x' } },
    ok: true,
  };

  it('reads the settings, the masked keys and the default models it carries', () => {
    expect(settingsView(answer)).toEqual({
      settings: { 'llm.glm.model': 'glm-old' },
      secrets: { deepseekKey: 'sk-••••1234' },
      defaults: { deepseek: 'deepseek-v4-flash' },
    });
    expect(settingsView({ settings: {}, secrets: {} })).toEqual({ settings: {}, secrets: {}, defaults: {} });
  });

  it.each([
    ['no answer', null],
    ['an old save answer without keys', { ok: true, settings: {} }],
    ['settings that are a list', { settings: [], secrets: {} }],
    ['text', '<html>'],
  ])('is nothing for %s', (_, a) => {
    expect(settingsView(a)).toBeNull();
  });

  it.each([
    ['glm-4-flash-250414', '留空表示用默认模型 glm-4-flash-250414'],
    [undefined, '留空表示用默认模型'],
  ])('an empty model field with default %j hints %j', (model, hint) => {
    expect(modelPlaceholder(model)).toBe(hint);
  });
});
