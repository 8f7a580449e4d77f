import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn } from './signIn';

// Only what the service answers is faked here; the real service is exercised end to end.
function answer(status: number, body: unknown) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return vi.fn(async () => new Response(text, { status }));
}

describe('signIn', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['code', { token: 't1', created: true }, '账号已创建，正在进入工作台'],
    ['code', { token: 't1', created: false }, '登录成功'],
    ['code', { token: 't1' }, '登录成功'],
    ['code', { token: 't1', created: 'true' }, '登录成功'],
    ['password', { token: 't1', created: true }, '登录成功'], // created is not read for passwords
  ] as const)('%s answered %j says %j and stores the token', async (mode, body, text) => {
    vi.stubGlobal('fetch', answer(200, body));
    await expect(signIn(mode, 'a@b.c', '123456')).resolves.toBe(text);
    expect(localStorage.getItem('lumora.token')).toBe('t1');
  });

  it.each([
    ['code', '/api/auth/login', { email: 'li@school.cn', code: '042917' }],
    ['password', '/api/auth/login-password', { account: 'li@school.cn', password: '042917' }],
  ] as const)('%s mode posts to %s', async (mode, path, body) => {
    const fetch = answer(200, { token: 't' });
    vi.stubGlobal('fetch', fetch);
    await signIn(mode, 'li@school.cn', '042917');
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(path);
    expect(init.method).toBe('POST');
    expect(JSON.parse(String(init.body))).toEqual(body);
  });

  it.each([
    ['the service refuses', 400, { error: '验证码错误或已过期' }, '验证码错误或已过期'],
    ['a success carries no token', 200, { user: {} }, '登录结果无法识别，请稍后重试'],
    ['a success is a proxy page', 200, '<html>oops</html>', '<html>oops</html>'],
  ])('fails with the message when %s, storing nothing', async (_, status, body, message) => {
    localStorage.setItem('lumora.token', 'old');
    vi.stubGlobal('fetch', answer(status, body));
    await expect(signIn('code', 'a@b.c', '000000')).rejects.toThrow(message);
    expect(localStorage.getItem('lumora.token')).toBe('old');
  });

  it('fails when the token cannot be stored', async () => {
    vi.stubGlobal('fetch', answer(200, { token: 'fresh' }));
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    try {
      await expect(signIn('password', 'alice', 'secret123')).rejects.toThrow('无法保存登录状态');
    } finally {
      setItem.mockRestore();
    }
  });
});
