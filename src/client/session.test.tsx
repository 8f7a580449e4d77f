import { act, cleanup, render, screen } from '@testing-library/preact';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from './api';
import { ScriptedService, type Scripted } from './scriptedService.fixture';
import { AuthProvider, RequireAuth, useAuth, type Session } from './session';

const svc = new ScriptedService();
beforeAll(() => svc.startAsPageOrigin());
afterAll(() => svc.stop());

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  svc.reset();
  localStorage.clear();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  warn.mockRestore();
});

const ALICE = { username: 'alice', email: 'alice@school.test', role: 'teacher', hasPassword: false };

/** Mounts a session and answers a live view of it. */
function mount(children?: preact.ComponentChildren) {
  const view: { current: Session } = { current: null as unknown as Session };
  function Probe() {
    view.current = useAuth();
    return null;
  }
  render(
    <AuthProvider>
      <Probe />
      {children}
    </AuthProvider>,
  );
  return view;
}

async function restored(view: { current: Session }) {
  await vi.waitFor(() => expect(view.current.loading).toBe(false));
  return view.current;
}

describe('restoring the session', () => {
  it('starts loading, asks without an Authorization header, and signs in a user known by cookie', async () => {
    svc.on('GET /api/auth/me', { body: { user: ALICE } });
    const view = mount();
    expect([view.current.loading, view.current.user]).toEqual([true, null]);
    const s = await restored(view);
    expect(s.user).toEqual(ALICE);
    expect(svc.last().headers).not.toHaveProperty('authorization');
    expect(warn).not.toHaveBeenCalled();
  });

  it('a 401 signs out silently and keeps the token', async () => {
    localStorage.setItem('lumora.token', 'stale');
    svc.on('GET /api/auth/me', { status: 401, body: { error: '请先登录' } });
    const s = await restored(mount());
    expect(s.user).toBeNull();
    expect(svc.last().headers.authorization).toBe('Bearer stale');
    expect(localStorage.getItem('lumora.token')).toBe('stale');
    expect(warn).not.toHaveBeenCalled();
  });

  it.each<[string, Scripted]>([
    ['another status', { status: 500, body: { error: '服务器错误' } }],
    ['no connection', { hangUp: true }],
    ['a success with an empty body', { status: 200, body: null }],
  ])('%s signs out with one warning and nothing on screen', async (_name, answer) => {
    localStorage.setItem('lumora.token', 'kept');
    svc.on('GET /api/auth/me', answer);
    const s = await restored(mount());
    expect(s.user).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('获取当前用户失败');
    expect(localStorage.getItem('lumora.token')).toBe('kept');
  });

  it.each([[{}], [{ user: null }], ['not json']])('a 200 answered %j is signed out without a warning', async (body) => {
    svc.on('GET /api/auth/me', { status: 200, body });
    const s = await restored(mount());
    expect(s.user).toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('signing in and out', () => {
  beforeEach(() => {
    svc.on('GET /api/auth/me', { status: 401, body: { error: '请先登录' } });
  });

  it('loginWithCode stores the token, sets the user and reports created', async () => {
    svc.on('POST /api/auth/login', { body: { token: 'T1', user: ALICE, created: true } });
    const view = mount();
    await restored(view);
    let got: unknown;
    await act(async () => {
      got = await view.current.loginWithCode('alice@school.test', '123456');
    });
    expect(got).toEqual({ created: true });
    expect(JSON.parse(svc.last().body)).toEqual({ email: 'alice@school.test', code: '123456' });
    expect(localStorage.getItem('lumora.token')).toBe('T1');
    expect(view.current.user).toEqual(ALICE);
  });

  it('loginWithPassword sends account and password and stores the answer', async () => {
    svc.on('POST /api/auth/login-password', { body: { token: 'T2', user: ALICE, created: true } });
    const view = mount();
    await restored(view);
    await act(() => view.current.loginWithPassword('alice', 'secret-123'));
    expect(JSON.parse(svc.last().body)).toEqual({ account: 'alice', password: 'secret-123' });
    expect(localStorage.getItem('lumora.token')).toBe('T2');
    expect(view.current.user).toEqual(ALICE);
  });

  it.each([
    ['loginWithCode', 'POST /api/auth/login', (s: Session) => s.loginWithCode('a@b.c', '000000')],
    ['loginWithPassword', 'POST /api/auth/login-password', (s: Session) => s.loginWithPassword('a', 'b')],
  ] as const)('a refused %s stores and changes nothing', async (_name, route, call) => {
    localStorage.setItem('lumora.token', 'before');
    svc.on(route, { status: 400, body: { error: '验证码错误' } });
    const view = mount();
    await restored(view);
    const err = await call(view.current).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).message).toBe('验证码错误');
    expect(localStorage.getItem('lumora.token')).toBe('before');
    expect(view.current.user).toBeNull();
  });

  it('logout posts without a body and clears token and user', async () => {
    svc.on('GET /api/auth/me', { body: { user: ALICE } });
    svc.on('POST /api/auth/logout', { body: { ok: true } });
    localStorage.setItem('lumora.token', 'T');
    const view = mount();
    await restored(view);
    await act(() => view.current.logout());
    expect(svc.last()).toMatchObject({ method: 'POST', path: '/api/auth/logout', body: '' });
    expect(svc.last().headers.authorization).toBe('Bearer T');
    expect(localStorage.getItem('lumora.token')).toBeNull();
    expect(view.current.user).toBeNull();
  });

  it('logout with the service unreachable signs out locally before the error reaches the caller', async () => {
    svc.on('GET /api/auth/me', { body: { user: ALICE } });
    svc.on('POST /api/auth/logout', { hangUp: true });
    localStorage.setItem('lumora.token', 'T');
    const view = mount();
    await restored(view);
    let tokenWhenFailed: string | null = 'unset';
    await act(async () => {
      await view.current.logout().catch(() => {
        tokenWhenFailed = localStorage.getItem('lumora.token');
      });
    });
    expect(tokenWhenFailed).toBeNull();
    expect(view.current.user).toBeNull();
  });

  it('setUser replaces the user at once', async () => {
    svc.on('GET /api/auth/me', { body: { user: ALICE } });
    const view = mount();
    await restored(view);
    act(() => view.current.setUser({ ...ALICE, username: 'bob' }));
    expect(view.current.user?.username).toBe('bob');
  });
});

describe('useAuth and the guard', () => {
  it('useAuth outside the provider is a programming error', () => {
    function Lost() {
      useAuth();
      return null;
    }
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Lost />)).toThrow('useAuth 必须在 AuthProvider 内使用');
    err.mockRestore();
  });

  it('shows a placeholder while restoring, then the screen for a signed-in user', async () => {
    svc.on('GET /api/auth/me', { body: { user: ALICE } });
    const view = mount(
      <RequireAuth>
        <p>guarded screen</p>
      </RequireAuth>,
    );
    expect(document.querySelector('.guard-wait .skeleton')).not.toBeNull();
    expect(screen.queryByText('guarded screen')).toBeNull();
    await restored(view);
    await screen.findByText('guarded screen');
  });

  it('replaces the location by /login with the guarded page kept for after, so Back cannot return', async () => {
    history.pushState(null, '', '/profile?tab=1');
    const depth = history.length;
    svc.on('GET /api/auth/me', { status: 401, body: { error: '请先登录' } });
    mount(
      <RequireAuth>
        <p>guarded screen</p>
      </RequireAuth>,
    );
    await vi.waitFor(() => expect(location.pathname).toBe('/login'));
    expect(history.length).toBe(depth);
    expect(location.search).toBe('?next=%2Fprofile%3Ftab%3D1');
    expect(history.state).toEqual({ from: '/profile' });
    expect(screen.queryByText('guarded screen')).toBeNull();
  });
});
