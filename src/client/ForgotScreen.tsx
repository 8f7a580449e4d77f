import { useState } from 'preact/hooks';
import { apiRequest } from './api';
import { useToast, toastFailure } from '../frame/toast';
import { useNavigate } from '../frame/router';
import { AuthCard, EmailField } from './Field';
import './account.css';

export function ForgotScreen() {
  const toast = useToast();
  const navigate = useNavigate();
  const [email, setEmail] = useState('');
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);

  const submit = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    try {
      await apiRequest('/api/auth/forgot', { body: { email } });
      setSent(true);
      // Worded so that it does not tell whether the address has an account.
      toast.push('如果该邮箱已注册，重置邮件已发送', 'ok');
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthCard title="忘记密码">
      <p class="tiny muted auth-lead-tiny">填写登录邮箱，我们会发一封重置链接；链接 10 分钟内有效。</p>
      {sent ? (
        <div>
          <p class="auth-sent">
            重置邮件已发送到 <strong>{email}</strong>。 如果没收到，请检查垃圾邮件箱，或稍后重发。
          </p>
          <button type="button" class="btn btn-ghost btn-sm auth-back" onClick={() => navigate('/login')}>
            返回登录
          </button>
        </div>
      ) : (
        <form class="stack auth-form" onSubmit={submit}>
          <EmailField id="forgot-email" autocomplete="email" placeholder="li.hua@school.edu.cn" value={email} onText={setEmail} />
          <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
            {busy ? '发送中…' : '发送重置邮件'}
          </button>
          <button type="button" class="btn btn-ghost btn-block" onClick={() => navigate('/login')}>
            返回登录
          </button>
        </form>
      )}
    </AuthCard>
  );
}
