import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { useToast } from '../frame/toast';
import { useNavigate } from '../frame/router';
import { CODE_RESEND_SECONDS, EMAIL_PATTERN_ATTR, filterCode, isEmail, sendCodeLabel } from './accountRules';
import { errorText } from './api';
import { useCountdown } from './countdown';
import { sendLoginCode, signIn, type SignInMode } from './signIn';
import './account.css';

function queryEmail(): string {
  return new URLSearchParams(location.search).get('email') ?? '';
}

export function LoginScreen() {
  const toast = useToast();
  const navigate = useNavigate();
  const [mode, setMode] = useState<SignInMode>('code');
  const [account, setAccount] = useState(queryEmail);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [countdown, startCountdown] = useCountdown();

  const onCode = (e: JSX.TargetedEvent<HTMLInputElement>) => {
    const kept = filterCode(e.currentTarget.value);
    // The DOM must be corrected even when the kept value equals the state (no re-render then).
    if (e.currentTarget.value !== kept) e.currentTarget.value = kept;
    setCode(kept);
  };

  const sendCode = async () => {
    setError('');
    if (!isEmail(account)) {
      setError('请输入正确的邮箱地址');
      return;
    }
    setBusy(true);
    try {
      await sendLoginCode(account);
      toast.push('验证码已发送，请查看邮箱', 'ok');
      startCountdown(CODE_RESEND_SECONDS);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    setError('');
    setBusy(true);
    try {
      const text = await signIn(mode, account, mode === 'code' ? code : password);
      toast.push(text, 'ok');
      // A full load at "/reviews" that also replaces this entry: the session restarts from the token.
      location.replace('/reviews');
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const modeButton = (m: SignInMode, label: string) => (
    <button
      type="button"
      class={`btn btn-sm ${mode === m ? 'btn-primary' : 'btn-ghost'}`}
      aria-pressed={mode === m}
      onClick={() => setMode(m)}
    >
      {label}
    </button>
  );

  return (
    <div class="page page-narrow auth-page">
      <div class="card card-pad auth-card">
        <h1 class="auth-title">登录Velmora</h1>
        <p class="muted auth-lead">使用邮箱验证码登录；首次登录会自动创建账号。</p>
        <div class="row auth-modes" role="group" aria-label="登录方式">
          {modeButton('code', '验证码登录')}
          {modeButton('password', '密码登录')}
        </div>
        <form class="stack auth-form" onSubmit={submit}>
          <div class="field">
            <label class="field-label" for="login-account">
              {mode === 'code' ? '邮箱' : '邮箱或用户名'}
            </label>
            {mode === 'code' ? (
              <input
                key="email"
                id="login-account"
                class="input"
                type="email"
                name="username"
                autocomplete="username"
                pattern={EMAIL_PATTERN_ATTR}
                placeholder="li.hua@school.edu.cn"
                required
                value={account}
                onInput={(e) => setAccount(e.currentTarget.value)}
              />
            ) : (
              <input
                key="account"
                id="login-account"
                class="input"
                type="text"
                name="username"
                autocomplete="username"
                placeholder="li.hua@school.edu.cn"
                required
                value={account}
                onInput={(e) => setAccount(e.currentTarget.value)}
              />
            )}
          </div>
          {mode === 'code' ? (
            <div class="field">
              <label class="field-label" for="login-code">
                验证码
              </label>
              <div class="row auth-code-row">
                <input
                  id="login-code"
                  class="input auth-code"
                  type="text"
                  name="code"
                  inputMode="numeric"
                  autocomplete="one-time-code"
                  placeholder="6 位数字"
                  required
                  value={code}
                  onInput={onCode}
                />
                <button
                  type="button"
                  class="btn btn-ghost auth-send"
                  disabled={busy || countdown > 0}
                  onClick={sendCode}
                >
                  {sendCodeLabel(countdown)}
                </button>
              </div>
            </div>
          ) : (
            <div class="field">
              <label class="field-label" for="login-password">
                密码
              </label>
              <input
                id="login-password"
                class="input"
                type="password"
                name="password"
                autocomplete="current-password"
                placeholder="至少 8 位"
                required
                value={password}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
            </div>
          )}
          {error && (
            <p class="error-text" role="alert">
              {error}
            </p>
          )}
          <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
            {busy ? '处理中…' : '登录'}
          </button>
        </form>
        <div class="spread auth-foot">
          <button type="button" class="auth-link" onClick={() => navigate('/forgot')}>
            忘记密码
          </button>
          <span class="tiny muted">登录即表示同意仅用于教学场景</span>
        </div>
      </div>
    </div>
  );
}
