// What the admin console draws from the service's figures, kept apart from the screen so the
// rules (labels, bar widths, grouping, the body of a save) can be checked on their own.
import { isPlainObject } from '../client/api';

export interface Overview {
  users: number;
  sets: number;
  questions: number;
  analyzed: number;
  tokens: { today: number; last7d: number; total: number };
}

export interface Usage {
  daily: { day: string; total: number }[];
  byModel: { provider: string; model: string; total: number; cacheHit?: number; reasoning?: number }[];
  byPurpose: { purpose?: string | null; total: number }[];
  topUsers: { user_id?: number; username?: string | null; email?: string | null; total: number }[];
  recentErrors: { created_at: string; provider: string; model: string; error: string }[];
  storage?: Storage;
}

/** What each teacher's reviews take, against the quota every teacher has. */
export interface Storage {
  quotaMB: number;
  teachers: { user_id?: number; username?: string | null; email?: string | null; reviews: number; bytes: number }[];
}

/** The setting that caps each teacher's storage, in MB. */
export const QUOTA_KEY = 'storage.teacherQuotaMB';

export type Settings = Record<string, unknown>;
export interface Secrets {
  deepseekKey?: string;
  glmKey?: string;
  customKey?: string;
}

export type ProviderId = 'deepseek' | 'glm' | 'custom';

/** The choices of "默认模型"; "custom" is a school's own server speaking the OpenAI chat API. */
export const PROVIDERS: readonly { id: ProviderId; label: string }[] = [
  { id: 'deepseek', label: 'DeepSeek' },
  { id: 'glm', label: 'GLM-4.6V-Flash' },
  { id: 'custom', label: '自定义（OpenAI 兼容）' },
];

/** Where the school's own server is and which of its models answers. */
export const CUSTOM_URL_KEY = 'llm.custom.baseUrl';
export const CUSTOM_MODEL_KEY = 'llm.custom.model';

export const ERROR_CUT = 120;

function num(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

/** Digits as written, no grouping (counts of users, reviews, questions). */
export function plain(v: unknown): string {
  return String(num(v));
}

/** Digit grouping of the user's locale (token totals). */
export function grouped(v: unknown, locale?: string): string {
  return new Intl.NumberFormat(locale).format(num(v));
}

/** "2026-12-20" → "12-20": the year and its dash are dropped. */
export function dayLabel(day: string): string {
  return String(day ?? '').slice(5);
}

/** Width of a day's bar in percent of the track; the maximum is at least 1 so zero days stay empty. */
export function barPercents(totals: readonly unknown[]): number[] {
  const values = totals.map(num);
  const max = Math.max(1, ...values);
  return values.map((v) => Math.min(100, Math.max(0, (v / max) * 100)));
}

/** Under a model's total: how much of it the provider's cache answered and how much was reasoning; "" when neither. */
export function tokenDetail(m: { cacheHit?: unknown; reasoning?: unknown }, locale?: string): string {
  const parts: string[] = [];
  if (num(m.cacheHit) > 0) parts.push(`缓存命中 ${grouped(m.cacheHit, locale)}`);
  if (num(m.reasoning) > 0) parts.push(`推理 ${grouped(m.reasoning, locale)}`);
  return parts.join(' · ');
}

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

/** A stored size as a teacher reads it: "812 B", "3.4 KB", "96 KB", "1.2 MB" (1024 to a step, one decimal under 10). */
export function sizeLabel(bytes: unknown): string {
  let v = Math.max(0, num(bytes));
  if (v < 1024) return `${Math.round(v)} B`;
  let unit = -1;
  // Step up before rounding, so 1023.9 KB reads "1.0 MB" rather than "1024 KB".
  while (unit < SIZE_UNITS.length - 1 && (unit < 0 || v >= 1023.5)) {
    v /= 1024;
    unit++;
  }
  return `${v < 9.95 ? v.toFixed(1) : Math.round(v)} ${SIZE_UNITS[unit]}`;
}

/** How much of the quota a teacher's storage takes, in percent of the track; a missing quota draws none. */
export function quotaPercent(bytes: unknown, quotaMB: unknown): number {
  const quota = num(quotaMB) * 1024 * 1024;
  if (quota <= 0) return 0;
  return Math.min(100, Math.max(0, (num(bytes) / quota) * 100));
}

/** The quota as typed into its field: a number when it reads as one, null (the default) when empty. */
export function quotaValue(v: unknown): unknown {
  if (typeof v !== 'string') return v;
  const t = v.trim();
  if (t === '') return null;
  return /^-?\d+(\.\d+)?$/.test(t) ? Number(t) : t;
}

export function purposeLabel(purpose: string | null | undefined): string {
  return purpose ? purpose : '未标记';
}

export function userLabel(u: { username?: string | null; email?: string | null }): string {
  return u.username || u.email || '未知';
}

export function errorLine(e: Usage['recentErrors'][number]): string {
  return `${e.created_at} · ${e.provider}/${e.model} · ${String(e.error ?? '').slice(0, ERROR_CUT)}`;
}

/** What the panel shows, as a read or a save of the settings answers it. */
export interface SettingsView {
  settings: Settings;
  secrets: Secrets;
  /** The model each provider uses while its name is left empty. */
  defaults: Partial<Record<ProviderId, string>>;
}

function objectOf(v: unknown): Record<string, unknown> | null {
  return isPlainObject(v) ? v : null;
}

/** The settings answer read for the panel, or null when it does not carry settings and keys. */
export function settingsView(answer: unknown): SettingsView | null {
  const a = objectOf(answer);
  const settings = objectOf(a?.settings);
  const secrets = objectOf(a?.secrets);
  if (!settings || !secrets) return null;
  const defaults: SettingsView['defaults'] = {};
  const providers = objectOf(a?.providers);
  for (const p of PROVIDERS) {
    const model = objectOf(providers?.[p.id])?.defaultModel;
    if (typeof model === 'string' && model !== '') defaults[p.id] = model;
  }
  const masked: Secrets = {};
  for (const name of ['deepseekKey', 'glmKey', 'customKey'] as const) {
    if (typeof secrets[name] === 'string') masked[name] = secrets[name];
  }
  return { settings, secrets: masked, defaults };
}

/** The hint in an empty model field: what is used while it stays empty. */
export function modelPlaceholder(defaultModel: string | undefined): string {
  return defaultModel ? `留空表示用默认模型 ${defaultModel}` : '留空表示用默认模型';
}

export function keyCaption(name: string, current: string | undefined): string {
  return `${name} API Key（当前：${current ? current : '未配置'}）`;
}

/** The body of a save: every setting as edited, plus each typed key only when one was typed. */
export function settingsBody(working: Settings, deepseekKey: string, glmKey: string, customKey = ''): Record<string, unknown> {
  const body: Record<string, unknown> = { ...working };
  if (QUOTA_KEY in body) body[QUOTA_KEY] = quotaValue(body[QUOTA_KEY]);
  // A stale member of these names must never stand in for an entry left empty.
  delete body.deepseekKey;
  delete body.glmKey;
  delete body.customKey;
  if (deepseekKey !== '') body.deepseekKey = deepseekKey;
  if (glmKey !== '') body.glmKey = glmKey;
  if (customKey !== '') body.customKey = customKey;
  return body;
}

export function testedLine(provider: ProviderId, answer: { model?: unknown; latencyMs?: unknown } | null): string {
  return `${provider} 连接正常（${String(answer?.model ?? '')}，${String(answer?.latencyMs ?? '')}ms）`;
}
