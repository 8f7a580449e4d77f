import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { apiRequest } from '../client/api';
import { useToast, toastFailure } from '../frame/toast';
import {
  CUSTOM_MODEL_KEY,
  CUSTOM_URL_KEY,
  keyCaption,
  modelPlaceholder,
  PROVIDERS,
  QUOTA_KEY,
  settingsBody,
  settingsView,
  testedLine,
  type ProviderId,
  type SettingsView,
} from './adminModel';

const PROVIDER_KEY = 'llm.defaultProvider';
const DEEPSEEK_MODEL = 'llm.deepseek.model';
const GLM_MODEL = 'llm.glm.model';

export interface SettingsPanelProps {
  view: SettingsView;
  onSaved(saved: SettingsView): void;
}

function text(v: unknown): string {
  return v === undefined || v === null ? '' : String(v);
}

export function SettingsPanel({ view, onSaved }: SettingsPanelProps) {
  const { settings, secrets, defaults } = view;
  const toast = useToast();
  const [working, setWorking] = useState(settings);
  const [deepseekKey, setDeepseekKey] = useState('');
  const [glmKey, setGlmKey] = useState('');
  const [customKey, setCustomKey] = useState('');

  // The console's settings win whenever they change: on arrival after loading and after a save.
  useEffect(() => setWorking(settings), [settings]);

  const edit = (key: string) => (e: Event) => {
    const value = (e.currentTarget as HTMLInputElement | HTMLSelectElement).value;
    setWorking((w) => ({ ...w, [key]: value }));
  };

  const save = async () => {
    const sent = { ...working };
    try {
      const answer = await apiRequest('/api/admin/settings', { method: 'PUT', body: settingsBody(sent, deepseekKey, glmKey, customKey) });
      setDeepseekKey('');
      setGlmKey('');
      setCustomKey('');
      // The save answers what is now stored, a new key masked included; an answer without it is
      // followed by a read, so the captions never keep saying "未配置" for a key just saved.
      const saved = settingsView(answer) ?? settingsView(await apiRequest('/api/admin/settings').catch(() => null));
      onSaved(saved ?? { ...view, settings: sent });
    } catch (err) {
      toastFailure(toast, err);
    }
  };

  const test = async (provider: ProviderId) => {
    try {
      const answer = await apiRequest<{ model?: string; latencyMs?: number }>('/api/admin/settings/test-provider', {
        method: 'POST',
        body: { provider },
      });
      toast.push(testedLine(provider, answer), 'ok');
    } catch (err) {
      toastFailure(toast, err);
    }
  };

  const chosen = text(working[PROVIDER_KEY]) || 'deepseek';
  const entry = (key: string) => ({ value: text(working[key]), onInput: edit(key) });

  return (
    <section class="card admin-card admin-settings">
      <h2 class="admin-card-title">模型与密钥</h2>
      <div class="admin-fields">
        <label class="field">
          <span class="field-label">默认模型</span>
          <select class="input" value={chosen} onChange={edit(PROVIDER_KEY)}>
            {PROVIDERS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        <SettingEntry label="DeepSeek 模型名" placeholder={modelPlaceholder(defaults.deepseek)} {...entry(DEEPSEEK_MODEL)} />
        <KeyEntry caption={keyCaption('DeepSeek', secrets.deepseekKey)} value={deepseekKey} onValue={setDeepseekKey} />
        <SettingEntry label="GLM 模型名" placeholder={modelPlaceholder(defaults.glm)} {...entry(GLM_MODEL)} />
        <KeyEntry caption={keyCaption('GLM', secrets.glmKey)} value={glmKey} onValue={setGlmKey} />
        <SettingEntry
          label="自定义模型接口地址"
          type="url"
          spellcheck={false}
          placeholder="例如 http://192.168.1.20:8000/v1"
          note="学校自己网络上的模型服务（vLLM、Ollama 等 OpenAI 兼容接口），试卷不出校"
          {...entry(CUSTOM_URL_KEY)}
        />
        <SettingEntry
          label="自定义模型名"
          spellcheck={false}
          placeholder="选用自定义模型时必填，例如 qwen2.5:7b"
          {...entry(CUSTOM_MODEL_KEY)}
        />
        <KeyEntry caption={keyCaption('自定义模型', secrets.customKey)} value={customKey} onValue={setCustomKey} />
        <SettingEntry label="每位教师的存储上限（MB）" inputMode="numeric" placeholder="留空表示 500" {...entry(QUOTA_KEY)} />
        <div class="admin-actions">
          <button type="button" class="btn btn-sm btn-primary" onClick={save}>
            保存设置
          </button>
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => test('deepseek')}>
            测试 DeepSeek
          </button>
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => test('glm')}>
            测试 GLM
          </button>
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => test('custom')}>
            测试自定义模型
          </button>
        </div>
      </div>
    </section>
  );
}

function KeyEntry({ caption, value, onValue }: { caption: string; value: string; onValue(v: string): void }) {
  return (
    <label class="field">
      <span class="field-label">{caption}</span>
      <input
        class="input"
        type="password"
        autoComplete="new-password"
        spellcheck={false}
        placeholder="留空表示不修改"
        value={value}
        onInput={(e) => onValue(e.currentTarget.value)}
      />
    </label>
  );
}

type EntryProps = Pick<JSX.InputHTMLAttributes<HTMLInputElement>, 'placeholder' | 'spellcheck' | 'inputMode'> & {
  label: string;
  type?: 'text' | 'url';
  value: string;
  onInput(e: Event): void;
  /** A line under the entry about what the setting is for. */
  note?: string;
};

/** One setting typed as text, under its label. */
function SettingEntry({ label, type = 'text', note, ...input }: EntryProps) {
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      <input class="input" type={type} {...input} />
      {note && <span class="muted tiny">{note}</span>}
    </label>
  );
}
