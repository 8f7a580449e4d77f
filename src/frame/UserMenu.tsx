// The signed-in user's button and its drop-down menu.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useAuth } from '../client/session';
import { avatarLetter } from './avatar';
import { install, installOffered, onInstallChange } from './installPrompt';
import { useSignOut } from './signOut';
import { navigate } from './router';

export function UserMenu() {
  const { user } = useAuth();
  const signOut = useSignOut();
  const [open, setOpen] = useState(false);
  const [installable, setInstallable] = useState(installOffered);
  useEffect(() => onInstallChange(() => setInstallable(installOffered())), []);
  const block = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (block.current && !block.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  const go = (to: string) => () => {
    setOpen(false);
    navigate(to);
  };

  return (
    <div class="user-menu" ref={block}>
      <button type="button" class="user-btn" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span class="avatar" aria-hidden="true">
          {avatarLetter(user)}
        </span>
        <span class="user-btn-text">用户中心</span>
      </button>
      {open && (
        <div class="user-pop" role="menu">
          <div class="user-pop-head">
            {user?.username && <div class="user-pop-name">{user.username}</div>}
            {user?.email && <div class="user-pop-mail">{user.email}</div>}
          </div>
          <button type="button" role="menuitem" class="user-pop-item" onClick={go('/profile')}>
            个人主页
          </button>
          <button type="button" role="menuitem" class="user-pop-item" onClick={go('/reviews')}>
            我的讲评
          </button>
          {installable && (
            <button
              type="button"
              role="menuitem"
              class="user-pop-item"
              onClick={() => {
                setOpen(false);
                void install();
              }}
            >
              安装到桌面
            </button>
          )}
          {user?.role === 'admin' && (
            <button type="button" role="menuitem" class="user-pop-item" onClick={go('/admin')}>
              管理后台
            </button>
          )}
          <button
            type="button"
            role="menuitem"
            class="user-pop-item is-danger"
            onClick={() => {
              setOpen(false);
              void signOut();
            }}
          >
            退出登录
          </button>
        </div>
      )}
    </div>
  );
}
