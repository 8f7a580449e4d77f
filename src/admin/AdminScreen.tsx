import { useEffect, useState } from 'preact/hooks';
import { apiRequest } from '../client/api';
import { useAuth } from '../client/session';
import { useToast, toastFailure } from '../frame/toast';
import {
  barPercents,
  dayLabel,
  errorLine,
  grouped,
  plain,
  purposeLabel,
  quotaPercent,
  sizeLabel,
  tokenDetail,
  userLabel,
  type Overview,
  settingsView,
  type SettingsView,
  type Storage,
  type Usage,
} from './adminModel';
import { SettingsPanel } from './SettingsPanel';
import './admin.css';

type Tab = 'usage' | 'settings';

// One object, so an unloaded console does not hand the panel a new empty set on every render.
const NO_SETTINGS: SettingsView = { settings: {}, secrets: {}, defaults: {} };

export function AdminScreen() {
  const { user } = useAuth();
  const isAdmin = user?.role === 'admin';
  const toast = useToast();
  const [tab, setTab] = useState<Tab>('usage');
  const [overview, setOverview] = useState<Overview | null>(null);
  const [usage, setUsage] = useState<Usage | null>(null);
  const [settings, setSettings] = useState<SettingsView | null>(null);

  useEffect(() => {
    if (!isAdmin) return;
    let live = true;
    apiRequest<Overview>('/api/admin/overview').then(
      (o) => live && setOverview(o),
      (err) => live && toastFailure(toast, err),
    );
    // Usage and settings fail silently: their sections simply stay absent or empty.
    apiRequest<Usage>('/api/admin/usage?days=14').then(
      (u) => live && setUsage(u),
      () => {},
    );
    apiRequest<unknown>('/api/admin/settings').then(
      (s) => live && setSettings(settingsView(s) ?? NO_SETTINGS),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [isAdmin]);

  if (!isAdmin) {
    return (
      <div class="page page-narrow admin-refused">
        <p class="muted">需要管理员权限。</p>
      </div>
    );
  }

  const onSaved = (saved: SettingsView) => {
    setSettings(saved);
    toast.push('已保存', 'ok');
  };

  return (
    <div class="page admin-page">
      <h1 class="admin-title">管理后台</h1>
      <p class="tiny muted admin-sub">AI 调用的 token 吞吐，以及所用的模型与密钥</p>
      <div class="admin-tabs">
        {(
          [
            ['usage', '吞吐统计'],
            ['settings', '模型设置'],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            class={`btn btn-sm ${tab === id ? 'btn-primary' : 'btn-ghost'}`}
            aria-pressed={tab === id}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {overview && <Figures o={overview} />}
      {tab === 'usage' && usage && <UsageView u={usage} />}
      {tab === 'settings' && <SettingsPanel view={settings ?? NO_SETTINGS} onSaved={onSaved} />}
    </div>
  );
}

function Figures({ o }: { o: Overview }) {
  const cards: [string, string][] = [
    ['用户', plain(o.users)],
    ['讲评', plain(o.sets)],
    ['题目', `${plain(o.questions)}（已讲评 ${plain(o.analyzed)}）`],
    ['今日 tokens', grouped(o.tokens?.today)],
    ['7 日 tokens', grouped(o.tokens?.last7d)],
    ['累计 tokens', grouped(o.tokens?.total)],
  ];
  return (
    <div class="feature-row admin-figures">
      {cards.map(([caption, value]) => (
        <div key={caption} class="card feature-card">
          <div class="tiny muted">{caption}</div>
          <div class="feature-value">{value}</div>
        </div>
      ))}
    </div>
  );
}

function list<T>(v: T[] | undefined): T[] {
  return Array.isArray(v) ? v : [];
}

function UsageView({ u }: { u: Usage }) {
  const daily = list(u.daily);
  const widths = barPercents(daily.map((d) => d.total));
  const errors = list(u.recentErrors);
  return (
    <>
      <section class="card admin-card admin-daily">
        <h2 class="admin-card-title">按日（近 {daily.length} 天）</h2>
        {daily.length === 0 ? (
          <p class="tiny muted">还没有调用记录。</p>
        ) : (
          <div class="admin-rows">
            {daily.map((d, i) => (
              <div key={d.day} class="admin-day">
                <span class="mono muted">{dayLabel(d.day)}</span>
                <span class="admin-track">
                  <span class="admin-fill" style={{ width: `${widths[i]}%` }} />
                </span>
                <span class="mono admin-day-total">{grouped(d.total)}</span>
              </div>
            ))}
          </div>
        )}
      </section>
      <div class="feature-row admin-splits">
        <Totals title="按模型" rows={list(u.byModel).map((m) => [`${m.provider} / ${m.model}`, m.total, tokenDetail(m)])} />
        <Totals title="按用途" rows={list(u.byPurpose).map((p) => [purposeLabel(p.purpose), p.total])} />
        <Totals title="消耗最多的用户" rows={list(u.topUsers).map((t) => [userLabel(t), t.total])} />
      </div>
      {u.storage && <StorageView s={u.storage} />}
      {errors.length > 0 && (
        <section class="card admin-card admin-errors">
          <h2 class="admin-card-title">最近的失败调用</h2>
          <div class="admin-rows">
            {errors.map((e, i) => (
              <div key={i} class="tiny admin-error">
                {errorLine(e)}
              </div>
            ))}
          </div>
        </section>
      )}
    </>
  );
}

function Totals({ title, rows }: { title: string; rows: [string, number, string?][] }) {
  return (
    <div class="card feature-card">
      <div class="feature-title">{title}</div>
      <div class="admin-rows admin-totals">
        {rows.map(([label, total, detail], i) => (
          <div key={i} class="tiny admin-total">
            <span class="admin-total-label">{label}</span>
            <span class="mono">{grouped(total)}</span>
            {detail && <span class="muted admin-total-detail">{detail}</span>}
          </div>
        ))}
      </div>
    </div>
  );
}

// What each teacher's reviews take, against the quota each of them has.
function StorageView({ s }: { s: Storage }) {
  const teachers = list(s.teachers);
  return (
    <section class="card admin-card admin-storage">
      <h2 class="admin-card-title">存储空间（每位教师上限 {plain(s.quotaMB)} MB）</h2>
      {teachers.length === 0 ? (
        <p class="tiny muted">还没有教师保存讲评。</p>
      ) : (
        <table class="admin-table">
          <thead>
            <tr class="tiny muted">
              <th scope="col">教师</th>
              <th scope="col">讲评</th>
              <th scope="col">已用空间</th>
            </tr>
          </thead>
          <tbody>
            {teachers.map((t, i) => {
              const share = quotaPercent(t.bytes, s.quotaMB);
              return (
                <tr key={t.user_id ?? i} class={`tiny admin-storage-row${share >= 100 ? ' admin-storage-full' : ''}`}>
                  <td class="admin-total-label">{userLabel(t)}</td>
                  <td class="mono">{plain(t.reviews)}</td>
                  <td>
                    <span class="admin-storage-used">
                      <span class="admin-track">
                        <span class="admin-fill" style={{ width: `${share}%` }} />
                      </span>
                      <span class="mono">{sizeLabel(t.bytes)}</span>
                    </span>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}
