import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { apiRequest, UserError } from './api';
import { useAuth, type User } from './session';
import { useToast, toastFailure } from '../frame/toast';
import { canSaveName, clampName, NAME_MAX, newPasswordError } from './accountRules';
import { Field } from './Field';
import './account.css';

/** Wait before the restart that shows the new password state. */
const RESTART_AFTER_PASSWORD_MS = 600;

export function ProfileScreen() {
  const { user, setUser, logout } = useAuth();
  if (!user) return null;

  const signOut = async () => {
    try {
      await logout();
    } catch {
      // Signed out locally anyway; the guard now leads to "/login".
      return;
    }
    location.assign('/');
  };

  return (
    <div class="page page-narrow profile-page">
      <h1 class="profile-title">个人主页</h1>
      <p class="tiny muted profile-lead">这里可以修改用户名与登录密码。</p>
      <ProfileCard id="profile-account" title="账号">
        <NameFields user={user} setUser={setUser} />
      </ProfileCard>
      <ProfileCard id="profile-password" title="登录密码" titleClass="profile-card-title-tight">
        <PasswordForm user={user} />
      </ProfileCard>
      <ProfileCard id="profile-signout" title="退出登录" cardClass="profile-card-last" titleClass="profile-card-title-mid">
        <button type="button" class="btn btn-ghost" onClick={signOut}>
          退出当前账号
        </button>
      </ProfileCard>
    </div>
  );
}

interface CardProps {
  id: string;
  title: string;
  cardClass?: string;
  titleClass?: string;
  children: ComponentChildren;
}

/** One card of the page, named by its heading. */
function ProfileCard({ id, title, cardClass, titleClass, children }: CardProps) {
  return (
    <section class={cardClass ? `card card-pad profile-card ${cardClass}` : 'card card-pad profile-card'} aria-labelledby={id}>
      <h2 id={id} class={titleClass ? `profile-card-title ${titleClass}` : 'profile-card-title'}>
        {title}
      </h2>
      {children}
    </section>
  );
}

/** The address, shown, and the name, with its own save. */
function NameFields({ user, setUser }: { user: User; setUser: (user: User) => void }) {
  const toast = useToast();
  // Initialised once: a later change of the user never overwrites what is being typed.
  const [name, setName] = useState(() => user.username ?? '');
  const [busy, setBusy] = useState(false);

  const rename = async () => {
    setBusy(true);
    try {
      const answer = await apiRequest<{ user?: User } | null>('/api/auth/profile', {
        method: 'PATCH',
        body: { username: name },
      });
      // Without a user in the answer, setUser would sign the teacher out.
      if (!answer?.user || typeof answer.user !== 'object') throw new UserError('服务返回的数据无法识别，请稍后重试');
      setUser(answer.user);
      toast.push('用户名已更新', 'ok');
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="stack profile-fields">
      <Field id="profile-email" label="邮箱" type="email" value={user.email ?? ''} disabled />
      <Field
        id="profile-name"
        label="用户名"
        type="text"
        name="username"
        autocomplete="nickname"
        maxLength={NAME_MAX}
        value={name}
        keep={clampName}
        onText={setName}
        beside={{
          rowClass: 'profile-name-row',
          control: (
            <button type="button" class="btn btn-primary btn-sm" disabled={!canSaveName(name, user.username, busy)} onClick={rename}>
              {busy ? '保存中…' : '保存'}
            </button>
          ),
        }}
        hint="2–20 个字，支持中文、字母、数字、下划线与连字符。"
      />
    </div>
  );
}

/** A first password, or a new one in place of the current. */
function PasswordForm({ user }: { user: User }) {
  const toast = useToast();
  const [current, setCurrent] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);

  const savePassword = async (e: Event) => {
    e.preventDefault();
    // An existing password is replaced only by whoever knows it.
    const refusal = user.hasPassword && current === '' ? '请输入当前密码' : newPasswordError(password, confirmation);
    if (refusal) {
      toast.push(refusal, 'bad');
      return;
    }
    setBusy(true);
    try {
      await apiRequest('/api/auth/password', {
        body: user.hasPassword ? { currentPassword: current, password } : { password },
      });
      setCurrent('');
      setPassword('');
      setConfirmation('');
      toast.push('密码已更新，下次可用密码登录', 'ok');
      setTimeout(() => location.reload(), RESTART_AFTER_PASSWORD_MS);
    } catch (err) {
      toastFailure(toast, err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <p class="tiny muted profile-pw-state">
        {user.hasPassword ? '已设置密码，可以用邮箱 + 密码登录。' : '还没有设置密码，目前只能用邮箱验证码登录。'}
      </p>
      <form class="stack profile-fields" onSubmit={savePassword}>
        {/* Lets a password manager file the new password under the sign-in address. */}
        <input class="sr-only" type="text" autocomplete="username" value={user.email ?? ''} readOnly tabIndex={-1} aria-hidden="true" />
        {user.hasPassword && (
          <Field
            id="profile-current-password"
            label="当前密码"
            type="password"
            autocomplete="current-password"
            value={current}
            onText={setCurrent}
          />
        )}
        <Field
          id="profile-new-password"
          label="新密码"
          type="password"
          autocomplete="new-password"
          placeholder="至少 8 位"
          value={password}
          onText={setPassword}
        />
        <Field
          id="profile-confirm-password"
          label="确认新密码"
          type="password"
          autocomplete="new-password"
          value={confirmation}
          onText={setConfirmation}
        />
        <div>
          <button type="submit" class="btn btn-primary" disabled={busy || password === ''}>
            {busy ? '保存中…' : '设置密码'}
          </button>
        </div>
      </form>
    </>
  );
}
