import { useState } from 'preact/hooks';
import { useToast } from '../frame/toast';
import { useNavigate } from '../frame/router';
import { CODE_RESEND_SECONDS, EMAIL_PATTERN_ATTR, filterCode, isEmail, sendCodeLabel } from './accountRules';
import { errorText } from './api';
import { useCountdown } from './countdown';
import { afterSignIn } from './returnTo';
import { AuthCard, ErrorLine, Field } from './Field';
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
      // A full load at the page asked for (or the list) that also replaces this entry: the session
      // restarts from the token.
      location.replace(afterSignIn(location.search));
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
    <AuthCard title="登录Velmora" large>
      <p class="muted auth-lead">使用邮箱验证码登录；首次登录会自动创建账号。</p>
      <div class="row auth-modes" role="group" aria-label="登录方式">
        {modeButton('code', '验证码登录')}
        {modeButton('password', '密码登录')}
      </div>
      <form class="stack auth-form" onSubmit={submit}>
        {/* A fresh input per mode, so the address rule of one never judges the entry of the other. */}
        <Field
          key={mode === 'code' ? 'email' : 'account'}
          id="login-account"
          label={mode === 'code' ? '邮箱' : '邮箱或用户名'}
          type={mode === 'code' ? 'email' : 'text'}
          name="username"
          autocomplete="username"
          pattern={mode === 'code' ? EMAIL_PATTERN_ATTR : undefined}
          placeholder="li.hua@school.edu.cn"
          required
          value={account}
          onText={setAccount}
        />
        {mode === 'code' ? (
          <Field
            key="code"
            id="login-code"
            label="验证码"
            inputClass="auth-code"
            type="text"
            name="code"
            inputMode="numeric"
            autocomplete="one-time-code"
            placeholder="6 位数字"
            required
            value={code}
            keep={filterCode}
            onText={setCode}
            beside={{
              rowClass: 'auth-code-row',
              control: (
                <button type="button" class="btn btn-ghost auth-send" disabled={busy || countdown > 0} onClick={sendCode}>
                  {sendCodeLabel(countdown)}
                </button>
              ),
            }}
          />
        ) : (
          <Field
            key="password"
            id="login-password"
            label="密码"
            type="password"
            name="password"
            autocomplete="current-password"
            placeholder="至少 8 位"
            required
            value={password}
            onText={setPassword}
          />
        )}
        <ErrorLine text={error} />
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
    </AuthCard>
  );
}
