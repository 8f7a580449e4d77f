import { useState } from 'preact/hooks';
import { apiRequest, errorText } from './api';
import { useToast } from '../frame/toast';
import { useNavigate } from '../frame/router';
import { newPasswordError } from './accountRules';
import { AuthCard, EmailField, ErrorLine, Field } from './Field';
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
    <AuthCard title="重置密码">
      <p class="muted auth-lead auth-lead-reset">
        {linkMode ? '链接有效期为 10 分钟，仅可使用一次。' : '请把邮件里的重置链接完整打开，或填写邮件中的凭据。'}
      </p>
      <form class="stack auth-form" onSubmit={submit}>
        <EmailField id="reset-email" autocomplete="username" value={email} onText={setEmail} />
        {!linkMode && (
          <Field
            id="reset-token"
            label="邮件中的重置凭据"
            type="text"
            name="token"
            autocomplete="off"
            spellcheck={false}
            required
            value={token}
            onText={setToken}
          />
        )}
        <Field
          id="reset-password"
          label="新密码"
          type="password"
          name="new-password"
          autocomplete="new-password"
          placeholder="至少 8 位"
          required
          value={password}
          onText={setPassword}
        />
        <Field
          id="reset-confirm"
          label="确认新密码"
          type="password"
          name="confirm-password"
          autocomplete="new-password"
          required
          value={confirmation}
          onText={setConfirmation}
        />
        <ErrorLine text={error} />
        <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
          {busy ? '提交中…' : '确认重置'}
        </button>
      </form>
    </AuthCard>
  );
}
