// The root: composes history, session and toasts, then draws the shell around the routed screen.
import type { VNode } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { AdminScreen } from '../admin/AdminScreen';
import { isDesktopHost, markDesktopPage } from '../bridge/bridge';
import { TitleBar } from '../bridge/TitleBar';
import { ForgotScreen } from '../client/ForgotScreen';
import { LoginScreen } from '../client/LoginScreen';
import { ProfileScreen } from '../client/ProfileScreen';
import { ResetScreen } from '../client/ResetScreen';
import { AuthProvider, RequireAuth, useAuth } from '../client/session';
import { HomeScreen } from '../library/HomeScreen';
import { LocalScreen } from '../library/LocalScreen';
import { OfflineNote } from '../library/OfflineNote';
import { ReviewListScreen } from '../library/ReviewListScreen';
import { ShareScreen } from '../library/ShareScreen';
import { WorkbenchScreen } from '../workbench/WorkbenchScreen';
import { Intro } from './Intro';
import { readIntroSeen, writeIntroSeen } from './intro';
import { PRODUCT_NAME } from './LogoMark';
import { NavBar } from './NavBar';
import { navigate, useLocationPath } from './router';
import { matchRoute, type RouteName } from './routes';
import { ToastProvider } from './toast';
import { UpdateNote } from './UpdateNote';

const SCREENS: Record<RouteName, (params: Record<string, string>) => VNode> = {
  home: () => <HomeScreen />,
  login: () => <LoginScreen />,
  forgot: () => <ForgotScreen />,
  reset: () => <ResetScreen />,
  share: (p) => <ShareScreen token={p.token} />,
  reviews: () => <ReviewListScreen />,
  review: (p) => <WorkbenchScreen key={p.id} id={p.id} />,
  profile: () => <ProfileScreen />,
  admin: () => <AdminScreen />,
  local: () => <LocalScreen />,
  localReview: (p) => <WorkbenchScreen key={`local:${p.name}`} local={safeDecode(p.name)} />,
};

function safeDecode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

function RoutedScreen() {
  const path = useLocationPath();
  const match = matchRoute(path);

  useEffect(() => {
    // Unknown places never show an error screen: they become the home page, in place.
    if (!match) navigate('/', { replace: true });
  }, [match === null, path]);

  if (!match) return null;
  const screen = SCREENS[match.route.name](match.params);
  return match.route.guarded ? <RequireAuth offlineCopy={match.route.offlineCopy}>{screen}</RequireAuth> : screen;
}

function PageArea() {
  const { loading } = useAuth();
  const path = useLocationPath();
  const name = loading ? 'restoring' : (matchRoute(path)?.route.name ?? 'none');
  // Nothing is drawn, and no guard runs, until the session knows who is here.
  return (
    <main class="page-shell" data-route={name}>
      {!loading && <OfflineNote />}
      {!loading && <RoutedScreen />}
    </main>
  );
}

function Root() {
  const [introSeen, setIntroSeen] = useState(readIntroSeen);
  const introDone = useCallback(() => {
    writeIntroSeen();
    // The start page painted the intro's colour behind everything until now.
    document.documentElement.removeAttribute('data-intro');
    setIntroSeen(true);
  }, []);

  // Before the first paint, so the desktop layout never jumps by the title bar's height.
  useLayoutEffect(() => {
    document.title = PRODUCT_NAME;
    markDesktopPage();
  }, []);

  // Under the title bar the shell scrolls, not the document, and keys scroll only what holds the
  // focus: with nothing focused, Page Down would move nothing. So the shell takes the focus that
  // no one else holds, at start and after each move to another screen.
  const [desktop] = useState(isDesktopHost);
  const shell = useRef<HTMLDivElement>(null);
  const path = useLocationPath();
  useEffect(() => {
    const idle = !document.activeElement || document.activeElement === document.body;
    if (desktop && idle) shell.current?.focus({ preventScroll: true });
  }, [desktop, path]);

  return (
    <>
      {/* Outside the veil: the window controls stay usable, above the intro, while it plays. */}
      <TitleBar />
      {!introSeen && <Intro done={introDone} />}
      <div ref={shell} class={introSeen ? 'app-shell' : 'app-shell is-veiled'} tabIndex={desktop ? -1 : undefined}>
        <NavBar />
        <PageArea />
      </div>
      <UpdateNote />
    </>
  );
}

export function App() {
  // The history is the page's own (see router.ts), so it needs no provider of its own here.
  return (
    <AuthProvider>
      <ToastProvider>
        <Root />
      </ToastProvider>
    </AuthProvider>
  );
}
