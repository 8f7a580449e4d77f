// The brand-coloured bar above every screen, with the narrow-screen menu sheet under it.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { isDesktopHost } from '../bridge/bridge';
import { loginPathFrom } from '../client/returnTo';
import { useAuth } from '../client/session';
import { useKeptEntries } from '../library/keptReviews';
import { workerWanted } from './appWorker';
import { Link } from './Link';
import { LogoMark, PRODUCT_NAME } from './LogoMark';
import { useLocationPath, useLocationSearch } from './router';
import { isLocalPath, isReviewsPath } from './routes';
import { useSignOut } from './signOut';
import { UserMenu } from './UserMenu';

/** A bar link that marks itself as the current page. */
function BarLink({ href, active, children }: { href: string; active: boolean; children: ComponentChildren }) {
  return (
    <Link href={href} class={active ? 'nav-link is-active' : 'nav-link'} aria-current={active ? 'page' : undefined}>
      {children}
    </Link>
  );
}

/** "本机讲评": the desktop's review folder, or in a browser the reviews it keeps, once it keeps one. */
function useLocalLink(): boolean {
  const browser = !isDesktopHost() && workerWanted();
  const kept = useKeptEntries(browser);
  return isDesktopHost() || (browser && (kept?.length ?? 0) > 0);
}

/** The bar's sign-in link leads back to the page it was pressed on. */
function useLoginHref(): string {
  return loginPathFrom(useLocationPath(), useLocationSearch());
}

function MenuSheet({ close }: { close: () => void }) {
  const { user } = useAuth();
  const login = useLoginHref();
  const signOut = useSignOut();
  return (
    <nav class="nav-sheet" aria-label="菜单">
      <Link href="/reviews" class="nav-sheet-link" onNavigate={close}>
        我的讲评
      </Link>
      {useLocalLink() && (
        <Link href="/local" class="nav-sheet-link" onNavigate={close}>
          本机讲评
        </Link>
      )}
      {user ? (
        <>
          <Link href="/profile" class="nav-sheet-link" onNavigate={close}>
            用户中心
          </Link>
          {user.role === 'admin' && (
            <Link href="/admin" class="nav-sheet-link" onNavigate={close}>
              管理后台
            </Link>
          )}
          <button
            type="button"
            class="nav-sheet-link"
            onClick={() => {
              close();
              void signOut();
            }}
          >
            退出登录
          </button>
        </>
      ) : (
        <Link href={login} class="nav-sheet-link" onNavigate={close}>
          登录
        </Link>
      )}
    </nav>
  );
}

export function NavBar() {
  const { user } = useAuth();
  const path = useLocationPath();
  const login = useLoginHref();
  const [sheet, setSheet] = useState(false);
  const local = useLocalLink();

  return (
    <>
      <header class="nav">
        <div class="nav-inner">
          <Link href="/" class="nav-brand" aria-label="返回首页">
            <LogoMark size={34} />
            <span class="nav-brand-text">
              <span class="nav-brand-name">{PRODUCT_NAME}</span>
              <span class="nav-brand-en">Lumora English Review Workspace</span>
            </span>
          </Link>
          <div class="nav-links">
            <BarLink href="/reviews" active={isReviewsPath(path)}>
              我的讲评
            </BarLink>
            {local && (
              <BarLink href="/local" active={isLocalPath(path)}>
                本机讲评
              </BarLink>
            )}
            {user ? (
              <UserMenu />
            ) : (
              <Link href={login} class="nav-link">
                登录
              </Link>
            )}
          </div>
          <button type="button" class="nav-burger" aria-label="菜单" aria-expanded={sheet} onClick={() => setSheet((s) => !s)}>
            <span />
            <span />
            <span />
          </button>
        </div>
      </header>
      {sheet && <MenuSheet close={() => setSheet(false)} />}
    </>
  );
}
