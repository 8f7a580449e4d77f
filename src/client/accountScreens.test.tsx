import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import type { User } from './session';

const push = vi.fn();
let currentUser: User | null = null;
const setUser = vi.fn((u: User | null) => {
  currentUser = u;
});
vi.mock('../frame/toast', async (real) => ({ ...(await real<typeof import('../frame/toast')>()), useToast: () => ({ push }) }));
vi.mock('./session', () => ({
  useAuth: () => ({ user: currentUser, setUser, logout: vi.fn(async () => {}) }),
}));

const { LoginScreen } = await import('./LoginScreen');
const { ResetScreen } = await import('./ResetScreen');
const { ProfileScreen } = await import('./ProfileScreen');
const { ForgotScreen } = await import('./ForgotScreen');

const fetchSpy = vi.fn(async () => new Response('{}', { status: 200 }));

function type(el: HTMLElement, value: string) {
  fireEvent.input(el, { target: { value } });
}

beforeEach(() => {
  push.mockReset();
  fetchSpy.mockClear();
  vi.stubGlobal('fetch', fetchSpy);
  history.replaceState(null, '', '/');
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('sign-in screen', () => {
  it('keeps only the first six digits of what is typed into the code entry', () => {
    render(<LoginScreen />);
    const code = screen.getByLabelText('验证码') as HTMLInputElement;
    type(code, '12a3-4 5');
    expect(code.value).toBe('12345');
    type(code, '12345x'); // same digits as before: the DOM must still drop the letter
    expect(code.value).toBe('12345');
    type(code, '98765 4321');
    expect(code.value).toBe('987654');
  });

  it('refuses to send a code to a malformed address without a request', async () => {
    render(<LoginScreen />);
    type(screen.getByLabelText('邮箱'), 'teacher@school');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', '请输入正确的邮箱地址');
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('shows the address from the query in both modes and keeps typed values and the error across a switch', async () => {
    history.replaceState(null, '', '/login?email=li%40school.cn');
    render(<LoginScreen />);
    expect((screen.getByLabelText('邮箱') as HTMLInputElement).value).toBe('li@school.cn');
    type(screen.getByLabelText('邮箱'), 'li@');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await screen.findByRole('alert');
    fireEvent.click(screen.getByRole('button', { name: '密码登录' }));
    expect((screen.getByLabelText('邮箱或用户名') as HTMLInputElement).value).toBe('li@');
    expect(screen.getByRole('alert').textContent).toBe('请输入正确的邮箱地址');
    expect(screen.getByRole('button', { name: '密码登录' }).className).toContain('btn-primary');
    expect(screen.getByRole('button', { name: '验证码登录' }).className).toContain('btn-ghost');
  });

  it('leaves the send button usable after a refused send and shows the service message', async () => {
    fetchSpy.mockResolvedValueOnce(new Response('{"error":"发送太频繁，请稍后再试"}', { status: 429 }));
    render(<LoginScreen />);
    type(screen.getByLabelText('邮箱'), 'a@b.c');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    expect((await screen.findByRole('alert')).textContent).toBe('发送太频繁，请稍后再试');
    expect(screen.getByRole('button', { name: '获取验证码' })).toHaveProperty('disabled', false);
  });
});

describe('reset screen', () => {
  it.each([
    ['/reset?email=a%40b.c&token=tk', 'a@b.c', false, '链接有效期为 10 分钟，仅可使用一次。'],
    ['/reset?email=a%40b.c&token=', 'a@b.c', true, '请把邮件里的重置链接完整打开，或填写邮件中的凭据。'],
    ['/reset', '', true, '请把邮件里的重置链接完整打开，或填写邮件中的凭据。'],
  ])('%s', (url, email, credentialShown, line) => {
    history.replaceState(null, '', url);
    render(<ResetScreen />);
    expect((screen.getByLabelText('邮箱') as HTMLInputElement).value).toBe(email);
    expect(screen.queryByLabelText('邮件中的重置凭据') !== null).toBe(credentialShown);
    expect(screen.getByText(line)).toBeTruthy();
  });

  it('after a reset replaces its own history entry by /login', async () => {
    history.replaceState(null, '', '/reset?email=a%40b.c&token=tk');
    const depth = history.length;
    render(<ResetScreen />);
    type(screen.getByLabelText('新密码'), 'chalkboard');
    type(screen.getByLabelText('确认新密码'), 'chalkboard');
    fireEvent.submit(screen.getByRole('button', { name: '确认重置' }).closest('form')!);
    await vi.waitFor(() => expect(location.pathname).toBe('/login'));
    expect(history.length).toBe(depth);
    const init = (fetchSpy.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect(JSON.parse(String(init.body))).toEqual({ email: 'a@b.c', token: 'tk', password: 'chalkboard' });
    expect(push).toHaveBeenCalledWith('密码已重置，请使用新密码登录', 'ok');
  });

  it.each([
    ['1234567', '1234567', '密码至少 8 位'],
    ['12345678', '12345670', '两次输入的密码不一致'],
  ])('%j / %j is refused with %j and sends nothing', async (pw, confirm, message) => {
    history.replaceState(null, '', '/reset?email=a%40b.c&token=tk');
    render(<ResetScreen />);
    type(screen.getByLabelText('新密码'), pw);
    type(screen.getByLabelText('确认新密码'), confirm);
    fireEvent.submit(screen.getByRole('button', { name: '确认重置' }).closest('form')!);
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('forgot-password screen', () => {
  it('keeps the form and shows the refusal as a bad toast', async () => {
    fetchSpy.mockResolvedValueOnce(new Response('{"error":"请求过于频繁"}', { status: 429 }));
    render(<ForgotScreen />);
    type(screen.getByLabelText('邮箱'), 'a@b.c');
    fireEvent.submit(screen.getByRole('button', { name: '发送重置邮件' }).closest('form')!);
    await vi.waitFor(() => expect(push).toHaveBeenCalledWith('请求过于频繁', 'bad'));
    expect((screen.getByLabelText('邮箱') as HTMLInputElement).value).toBe('a@b.c');
    expect(screen.getByRole('button', { name: '发送重置邮件' })).toHaveProperty('disabled', false);
  });

  it('names the address once sent and offers only the way back', async () => {
    render(<ForgotScreen />);
    type(screen.getByLabelText('邮箱'), 'li@school.cn');
    fireEvent.submit(screen.getByRole('button', { name: '发送重置邮件' }).closest('form')!);
    expect((await screen.findByText('li@school.cn')).tagName).toBe('STRONG');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['返回登录']);
    expect(push).toHaveBeenCalledWith('如果该邮箱已注册，重置邮件已发送', 'ok');
  });
});

describe('profile screen', () => {
  beforeEach(() => {
    currentUser = { username: 'alice', email: 'alice@school.cn', role: 'teacher', hasPassword: false };
  });

  it('offers "保存" only for a changed name and refuses a 21st character', () => {
    render(<ProfileScreen />);
    const name = screen.getByLabelText('用户名') as HTMLInputElement;
    const save = screen.getByRole('button', { name: '保存' });
    expect(save).toHaveProperty('disabled', true);
    type(name, 'alice2');
    expect(save).toHaveProperty('disabled', false);
    type(name, 'alice');
    expect(save).toHaveProperty('disabled', true);
    type(name, 'x'.repeat(21));
    expect(name.value).toBe('x'.repeat(20));
    expect((screen.getByLabelText('邮箱') as HTMLInputElement).disabled).toBe(true);
  });

  it('keeps "设置密码" disabled while the new password is empty, whatever the confirmation holds', () => {
    render(<ProfileScreen />);
    const set = screen.getByRole('button', { name: '设置密码' });
    type(screen.getByLabelText('确认新密码'), 'whatever1');
    expect(set).toHaveProperty('disabled', true);
    type(screen.getByLabelText('新密码'), 'w');
    expect(set).toHaveProperty('disabled', false);
  });

  it.each([
    ['1234567', '1234567', '密码至少 8 位'],
    ['12345678', '87654321', '两次输入的密码不一致'],
  ])('%j / %j gives the bad toast %j without a request', (pw, confirm, message) => {
    render(<ProfileScreen />);
    type(screen.getByLabelText('新密码'), pw);
    type(screen.getByLabelText('确认新密码'), confirm);
    fireEvent.click(screen.getByRole('button', { name: '设置密码' }));
    expect(push).toHaveBeenCalledWith(message, 'bad');
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('asks for no current password before the first one is set', async () => {
    render(<ProfileScreen />);
    expect(screen.queryByLabelText('当前密码')).toBeNull();
    type(screen.getByLabelText('新密码'), 'chalkboard');
    type(screen.getByLabelText('确认新密码'), 'chalkboard');
    fireEvent.click(screen.getByRole('button', { name: '设置密码' }));
    await vi.waitFor(() => expect(fetchSpy).toHaveBeenCalled());
    const [path, init] = fetchSpy.mock.calls[0] as unknown as [string, RequestInit];
    expect(path).toBe('/api/auth/password');
    expect(JSON.parse(String(init.body))).toEqual({ password: 'chalkboard' });
  });

  describe('with a password already set', () => {
    beforeEach(() => {
      currentUser = { username: 'alice', email: 'alice@school.cn', role: 'teacher', hasPassword: true };
    });

    it('sends the current password beside the new one', async () => {
      render(<ProfileScreen />);
      const current = screen.getByLabelText('当前密码') as HTMLInputElement;
      expect(current.type).toBe('password');
      expect(current.autocomplete).toBe('current-password');
      type(current, 'old-secret');
      type(screen.getByLabelText('新密码'), 'chalkboard');
      type(screen.getByLabelText('确认新密码'), 'chalkboard');
      fireEvent.click(screen.getByRole('button', { name: '设置密码' }));
      await vi.waitFor(() => expect(push).toHaveBeenCalled());
      const init = (fetchSpy.mock.calls[0] as unknown as [string, RequestInit])[1];
      expect(JSON.parse(String(init.body))).toEqual({ currentPassword: 'old-secret', password: 'chalkboard' });
      expect(push).toHaveBeenCalledWith('密码已更新，下次可用密码登录', 'ok');
    });

    it('refuses without the current password and sends nothing', () => {
      render(<ProfileScreen />);
      type(screen.getByLabelText('新密码'), 'chalkboard');
      type(screen.getByLabelText('确认新密码'), 'chalkboard');
      fireEvent.click(screen.getByRole('button', { name: '设置密码' }));
      expect(push).toHaveBeenCalledWith('请输入当前密码', 'bad');
      expect(fetchSpy).not.toHaveBeenCalled();
    });

    it("shows the service's refusal of a wrong current password and keeps what was typed", async () => {
      render(<ProfileScreen />);
      fetchSpy.mockResolvedValueOnce(new Response(JSON.stringify({ error: '当前密码不正确' }), { status: 403 }));
      type(screen.getByLabelText('当前密码'), 'not-it-at-all');
      type(screen.getByLabelText('新密码'), 'chalkboard');
      type(screen.getByLabelText('确认新密码'), 'chalkboard');
      fireEvent.click(screen.getByRole('button', { name: '设置密码' }));
      await vi.waitFor(() => expect(push).toHaveBeenCalledWith('当前密码不正确', 'bad'));
      expect((screen.getByLabelText('新密码') as HTMLInputElement).value).toBe('chalkboard');
      expect((screen.getByLabelText('当前密码') as HTMLInputElement).value).toBe('not-it-at-all');
    });
  });

  it('sends the name untrimmed and keeps the session when the answer has no user', async () => {
    render(<ProfileScreen />);
    type(screen.getByLabelText('用户名'), ' 李老师 ');
    fetchSpy.mockResolvedValueOnce(new Response('{}', { status: 200 }));
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await vi.waitFor(() => expect(push).toHaveBeenCalled());
    const init = (fetchSpy.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect(init.method).toBe('PATCH');
    expect(JSON.parse(String(init.body))).toEqual({ username: ' 李老师 ' });
    expect(setUser).not.toHaveBeenCalled();
    expect(push.mock.calls[0][1]).toBe('bad');
  });
});
