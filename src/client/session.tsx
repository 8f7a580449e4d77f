// Session. FIXME: stub with the final signatures.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useState } from 'preact/hooks';

export interface User {
  username?: string;
  email?: string;
  role?: string;
  hasPassword?: boolean;
}

export interface Session {
  user: User | null;
  loading: boolean;
  refresh(): Promise<void>;
  loginWithCode(email: string, code: string): Promise<{ created: boolean }>;
  loginWithPassword(account: string, password: string): Promise<void>;
  logout(): Promise<void>;
  setUser(user: User | null): void;
}

const AuthContext = createContext<Session | null>(null);

export function AuthProvider({ children }: { children: ComponentChildren }) {
  const [user, setUser] = useState<User | null>(null);
  const noop = async () => {};
  const value: Session = {
    user, loading: false, refresh: noop, loginWithCode: async () => ({ created: false }),
    loginWithPassword: noop, logout: noop, setUser,
  };
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): Session {
  const s = useContext(AuthContext);
  if (!s) throw new Error('useAuth 必须在 AuthProvider 内使用');
  return s;
}

/** Draws its children only for a signed-in user. */
export function RequireAuth({ children }: { children: ComponentChildren }) {
  return <>{children}</>;
}
