import { useState } from 'preact/hooks';
import { apiRequest, errorText } from './api';
import { useToast } from '../frame/toast';
import { useNavigate } from '../frame/router';
import { EMAIL_PATTERN_ATTR, newPasswordError } from './accountRules';
import './account.css';

function fromQuery(): { email: string; token: string } {
  const q = new URLSearchParams(location.search);
  return { email: q.get('email') ?? '', token: q.get('token') ?? '' };
}

export function ResetScreen() {
  const toast = useToast();
  const navigate = useNavigate();
  const [initial] = useState(fromQuery);
  const linkMode = initial.token !== '';
  const [email, setEmail] = useState(initial.email);
  const [token, setToken] = useState(initial.token);
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const submit = async (e: Event) => {
    e.preventDefault();
    setError('');
    const refusal = newPasswordError(password, confirmation);
    if (refusal) {
      setError(refusal);
      return;
    }
    setBusy(true);
    try {
      await apiRequest('/api/auth/reset', { body: { email, token, password } });
      toast.push('密码已重置，请使用新密码登录', 'ok');
      navigate('/login', { replace: true });
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="page page-narrow auth-page">
      <div class="card card-pad auth-card">
        <h1 class="auth-title auth-title-sm">重置密码</h1>
        <p class="muted auth-lead auth-lead-reset">
          {linkMode ? '链接有效期为 10 分钟，仅可使用一次。' : '请把邮件里的重置链接完整打开，或填写邮件中的凭据。'}
        </p>
        <form class="stack auth-form" onSubmit={submit}>
          <div class="field">
            <label class="field-label" for="reset-email">
              邮箱
            </label>
            <input
              id="reset-email"
              class="input"
              type="email"
              name="email"
              autocomplete="username"
              pattern={EMAIL_PATTERN_ATTR}
              required
              value={email}
              onInput={(e) => setEmail(e.currentTarget.value)}
            />
          </div>
          {!linkMode && (
            <div class="field">
              <label class="field-label" for="reset-token">
                邮件中的重置凭据
              </label>
              <input
                id="reset-token"
                class="input"
                type="text"
                name="token"
                autocomplete="off"
                spellcheck={false}
                required
                value={token}
                onInput={(e) => setToken(e.currentTarget.value)}
              />
            </div>
          )}
          <div class="field">
            <label class="field-label" for="reset-password">
              新密码
            </label>
            <input
              id="reset-password"
              class="input"
              type="password"
              name="new-password"
              autocomplete="new-password"
              placeholder="至少 8 位"
              required
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </div>
          <div class="field">
            <label class="field-label" for="reset-confirm">
              确认新密码
            </label>
            <input
              id="reset-confirm"
              class="input"
              type="password"
              name="confirm-password"
              autocomplete="new-password"
              required
              value={confirmation}
              onInput={(e) => setConfirmation(e.currentTarget.value)}
            />
          </div>
          {error && (
            <p class="error-text" role="alert">
              {error}
            </p>
          )}
          <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
            {busy ? '提交中…' : '确认重置'}
          </button>
        </form>
      </div>
    </div>
  );
}
