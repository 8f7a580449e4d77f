// The one record of who is signed in. Everything it knows comes from the service; only the token
// lives on the device.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { ApiError, apiRequest, isTransportFailure, writeToken } from './api';
import { isDesktopHost } from '../bridge/bridge';
import { workerWanted } from '../frame/appWorker';
import { clearKept } from '../library/keptReviews';
import { useLocationPath, useNavigate } from '../frame/router';
import { loginPath } from './returnTo';

export interface User {
  username?: string;
  email?: string;
  role?: string;
  hasPassword?: boolean;
}

export interface Session {
  user: User | null;
  /** True until the first restore has finished; never true again. */
  loading: boolean;
  /** The last restore could not reach the service at all (not a refusal): the token is kept. */
  offline: boolean;
  refresh(): Promise<void>;
  loginWithCode(email: string, code: string): Promise<{ created: boolean }>;
  loginWithPassword(account: string, password: string): Promise<void>;
  logout(): Promise<void>;
  setUser(user: User | null): void;
}

interface SignInAnswer {
  token?: string;
  user?: User | null;
  created?: boolean;
}

const AuthContext = createContext<Session | null>(null);

/** Builds the session operations over two state setters, so they can be tested without a tree. */
export function sessionOps(
  setUser: (u: User | null) => void,
  setLoading: (l: boolean) => void,
  setOffline: (o: boolean) => void = () => {},
) {
  return {
    async refresh(): Promise<void> {
      try {
        const data = await apiRequest<{ user?: User | null } | null>('/api/auth/me');
        setOffline(false);
        // An empty body is a broken answer, not a signed-out one: it is worth a warning.
        if (data === null || typeof data !== 'object') throw new Error('empty answer');
        setUser(data.user ?? null);
      } catch (err) {
        if (isTransportFailure(err)) setOffline(true);
        setUser(null);
        // The token stays: a 401 here does not prove the token is dead for good.
        if (!(err instanceof ApiError && err.status === 401)) console.warn('获取当前用户失败', err);
      } finally {
        setLoading(false);
      }
    },
    async loginWithCode(email: string, code: string): Promise<{ created: boolean }> {
      const data = await apiRequest<SignInAnswer>('/api/auth/login', { body: { email, code } });
      writeToken(data?.token);
      setUser(data?.user ?? null);
      return { created: Boolean(data?.created) };
    },
    async loginWithPassword(account: string, password: string): Promise<void> {
      const data = await apiRequest<SignInAnswer>('/api/auth/login-password', { body: { account, password } });
      writeToken(data?.token);
      setUser(data?.user ?? null);
    },
    async logout(): Promise<void> {
      try {
        await apiRequest('/api/auth/logout', { method: 'POST' });
      } finally {
        // Signed out on this device whatever the service said; the caller hears of a failure after.
        // The reviews kept for offline lecture go too: the next person here must not read them.
        writeToken(null);
        if (workerWanted()) await clearKept();
        setUser(null);
      }
    },
  };
}

export function AuthProvider({ children }: { children: ComponentChildren }) {
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  const [offline, setOffline] = useState(false);
  const ops = useMemo(() => sessionOps(setUser, setLoading, setOffline), []);

  // Started before the first paint rather than after it: the restore gates every screen.
  useLayoutEffect(() => {
    void ops.refresh();
  }, [ops]);

  const value = useMemo<Session>(() => ({ user, loading, offline, setUser, ...ops }), [user, loading, offline, ops]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): Session {
  const s = useContext(AuthContext);
  if (!s) throw new Error('useAuth 必须在 AuthProvider 内使用');
  return s;
}

/**
 * Draws its children only for a signed-in user; sends everyone else to "/login", replacing, with
 * the page asked for kept for after the sign-in.
 */
export function RequireAuth({ children, offlineCopy }: { children: ComponentChildren; offlineCopy?: boolean }) {
  const { user, loading, offline } = useAuth();
  const path = useLocationPath();
  const navigate = useNavigate();
  // Without the service the desktop offers its review folder instead, a browser the reviews it
  // kept (the root's offline note), and the sign-in screen could not help anyway.
  const kept = offline && workerWanted();
  const away = !loading && !user && !(offline && isDesktopHost()) && !kept;

  useEffect(() => {
    // Once per arrival: the move itself changes the path, and must not be taken for a new one.
    if (away) navigate(loginPath(path + location.search), { replace: true, state: { from: path } });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [away]);

  if (loading) {
    return (
      <div class="guard-wait">
        <div class="skeleton guard-wait-block" />
      </div>
    );
  }
  // A screen that can show the device's kept copy is drawn without the service too.
  return user || (kept && offlineCopy) ? <>{children}</> : null;
}
