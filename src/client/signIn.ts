// The requests of the sign-in screen. The screen sends them itself (not through the session) and
// then restarts the interface so that the session is restored from the stored token.
import { apiRequest, readToken, UserError, writeToken } from './api';

export type SignInMode = 'code' | 'password';

interface LoginAnswer {
  token?: unknown;
  created?: unknown;
  error?: unknown;
}

/** Sends the sign-in request of the mode and stores the token; answers the toast to show. */
export async function signIn(mode: SignInMode, account: string, secret: string): Promise<string> {
  const answer =
    mode === 'code'
      ? await apiRequest<LoginAnswer | null>('/api/auth/login', { body: { email: account, code: secret } })
      : await apiRequest<LoginAnswer | null>('/api/auth/login-password', { body: { account, password: secret } });
  const token = answer?.token;
  if (typeof token !== 'string' || !token) {
    // A success without a token (for instance a page of a proxy) must not restart signed out.
    const text = typeof answer?.error === 'string' && answer.error ? answer.error : '登录结果无法识别，请稍后重试';
    throw new UserError(text);
  }
  writeToken(token);
  // writeToken drops a failed write silently; here it must fail the sign-in instead.
  if (readToken() !== token) throw new UserError('无法保存登录状态，请检查浏览器的存储设置');
  return mode === 'code' && answer?.created === true ? '账号已创建，正在进入工作台' : '登录成功';
}

export async function sendLoginCode(email: string): Promise<void> {
  await apiRequest('/api/auth/send-code', { body: { email, purpose: 'login' } });
}
