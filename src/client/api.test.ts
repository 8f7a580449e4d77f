import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  ApiError,
  apiRequest,
  CANCELLED_TEXT,
  downloadFile,
  errorText,
  FAILURE_TEXT,
  isTransportFailure,
  NETWORK_TEXT,
  readToken,
  UserError,
  writeToken,
  type RequestOptions,
} from './api';
import { ScriptedService } from './scriptedService.fixture';

const svc = new ScriptedService();
beforeAll(() => svc.startAsPageOrigin());
afterAll(() => svc.stop());
beforeEach(() => {
  svc.reset();
  localStorage.clear();
});

async function failure(p: Promise<unknown>): Promise<ApiError> {
  const err = await p.then(
    () => null,
    (e: unknown) => e,
  );
  expect(err).toBeInstanceOf(ApiError);
  return err as ApiError;
}

describe('what goes out', () => {
  it('sends no Authorization header at all without a token, and the bearer token with one', async () => {
    svc.on('/api/x', { body: {} });
    await apiRequest('/api/x');
    expect(svc.last().headers).not.toHaveProperty('authorization');

    writeToken('tok-1');
    await apiRequest('/api/x');
    expect(svc.last().headers.authorization).toBe('Bearer tok-1');
  });

  it('reads the token afresh for every request', async () => {
    svc.on('/api/x', { body: {} });
    writeToken('old');
    await apiRequest('/api/x');
    writeToken('new');
    await apiRequest('/api/x');
    expect(svc.seen.map((s) => s.headers.authorization)).toEqual(['Bearer old', 'Bearer new']);
  });

  const form = () => {
    const f = new FormData();
    f.append('file', new File(['hello paper'], 'paper.txt', { type: 'text/plain' }));
    return f;
  };

  it.each<[string, RequestOptions, string, RegExp | undefined, string]>([
    ['nothing: GET, no body', {}, 'GET', undefined, ''],
    ['body: POST as JSON', { body: { email: 'a@b.c' } }, 'POST', /^application\/json$/, '{"email":"a@b.c"}'],
    ['body null is still a body', { body: null }, 'POST', /^application\/json$/, 'null'],
    ['absent members are left out', { body: { text: 'x', type: undefined } }, 'POST', /^application\/json$/, '{"text":"x"}'],
    ['method overrides the body default', { method: 'PATCH', body: { title: 't' } }, 'PATCH', /^application\/json$/, '{"title":"t"}'],
    ['POST without a body (sign-out, sharing)', { method: 'POST' }, 'POST', undefined, ''],
    ['DELETE', { method: 'DELETE' }, 'DELETE', undefined, ''],
  ])('%s', async (_name, opts, method, type, body) => {
    svc.on('/api/x', { body: {} });
    await apiRequest('/api/x', opts);
    const seen = svc.last();
    expect(seen.method).toBe(method);
    if (type) expect(seen.headers['content-type']).toMatch(type);
    else expect(seen.headers).not.toHaveProperty('content-type');
    expect(seen.body).toBe(body);
  });

  it('a form goes as multipart with the transport’s boundary, defaults to POST and wins over body', async () => {
    svc.on('/api/upload/file', { body: { text: 'ok' } });
    await apiRequest('/api/upload/file', { form: form(), body: { ignored: true } });
    const seen = svc.last();
    expect(seen.method).toBe('POST');
    expect(seen.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(seen.body).toContain('hello paper');
    expect(seen.body).not.toContain('ignored');
  });
});

describe('what comes back', () => {
  it.each<[string, string | object | null, unknown]>([
    ['an object', { user: { email: 'a@b.c' } }, { user: { email: 'a@b.c' } }],
    ['a list', [1, 2, 3], [1, 2, 3]],
    ['an empty body as null', null, null],
    ['a text that is not JSON as the substitute', 'hello', { error: 'hello' }],
  ])('a success answers %s', async (_name, body, want) => {
    svc.on('/api/x', { status: 200, body });
    await expect(apiRequest('/api/x')).resolves.toEqual(want);
  });

  it('a 404 with an error text gives that text, the status and the body as payload', async () => {
    svc.on('/api/reviews/9', { status: 404, body: { error: '讲评不存在', id: 9 } });
    const err = await failure(apiRequest('/api/reviews/9'));
    expect(err.name).toBe('ApiError');
    expect([err.message, err.status, err.payload]).toEqual(['讲评不存在', 404, { error: '讲评不存在', id: 9 }]);
  });

  it.each<[string, number, string | object | null, unknown]>([
    ['an empty body', 500, null, null],
    ['an object without error', 400, { detail: 'x' }, { detail: 'x' }],
    ['an empty error text', 409, { error: '' }, { error: '' }],
    ['a list', 422, ['bad'], ['bad']],
  ])('a failure with %s falls back to the status text', async (_name, status, body, payload) => {
    svc.on('/api/x', { status, body });
    const err = await failure(apiRequest('/api/x'));
    expect([err.message, err.status, err.payload]).toEqual([`请求失败（${status}）`, status, payload]);
  });

  it('a 502 page of markup gives its first 200 code units and the substitute payload', async () => {
    // Characters outside the BMP count as two units; the cut may fall between them.
    const page = ('<html><body>代理错误 😀 ' + 'x'.repeat(1000)).slice(0, 1000);
    svc.on('/api/x', { status: 502, body: page, headers: { 'Content-Type': 'text/html' } });
    const err = await failure(apiRequest('/api/x'));
    expect(err.status).toBe(502);
    expect(err.message).toBe(page.slice(0, 200));
    expect(err.message).toHaveLength(200);
    expect(err.payload).toEqual({ error: page.slice(0, 200) });
  });

  it("a raw request hands back the unread response; a raw refusal carries the service's words, a page that is not JSON its status", async () => {
    svc.on('/api/reviews/1/export', { status: 200, body: '{"title":"讲评"}' });
    const res = await apiRequest<Response>('/api/reviews/1/export', { raw: true });
    expect(res.status).toBe(200);
    expect(res.bodyUsed).toBe(false);
    expect(await res.text()).toBe('{"title":"讲评"}');

    svc.on('/api/reviews/2/export', { status: 403, body: { error: '无权访问' } });
    const err = await failure(apiRequest('/api/reviews/2/export', { raw: true }));
    expect([err.message, err.status, err.payload]).toEqual(['无权访问', 403, { error: '无权访问' }]);

    svc.on('/api/reviews/3/export', { status: 502, body: '<html>bad gateway</html>', headers: { 'Content-Type': 'text/html' } });
    const page = await failure(apiRequest('/api/reviews/3/export', { raw: true }));
    expect([page.message, page.status, page.payload]).toEqual(['请求失败（502）', 502, undefined]);
  });

  it('a transport failure passes through and is not an ApiError', async () => {
    svc.on('/api/x', { hangUp: true });
    const err = await apiRequest('/api/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err).not.toBeInstanceOf(ApiError);
    expect(isTransportFailure(err)).toBe(true);
  });
});

describe('errorText', () => {
  const thrown = (p: Promise<unknown>) =>
    p.then(
      () => expect.fail('no failure'),
      (e: unknown) => e,
    );
  const aborted = () => {
    const stop = new AbortController();
    stop.abort();
    return thrown(apiRequest('/api/x', { signal: stop.signal }));
  };

  it.each<[string, () => unknown, string]>([
    ['a service refusal: its own words', () => thrown(apiRequest('/api/refused')), '标题不能为空'],
    ['a service failure without words: the status text', () => thrown(apiRequest('/api/bare')), '请求失败（500）'],
    ['the interface’s own refusal', () => new UserError('服务返回的数据无法识别，请稍后重试'), '服务返回的数据无法识别，请稍后重试'],
    ['no connection', () => thrown(apiRequest('/api/gone')), NETWORK_TEXT],
    ['a cancelled request', aborted, CANCELLED_TEXT],
    // The same class as a lost connection, but thrown by a fault of ours: no network text.
    ['a TypeError of our own code', () => new TypeError("Cannot read properties of undefined (reading 'id')"), FAILURE_TEXT],
    ['any other Error', () => new Error('boom'), FAILURE_TEXT],
    ['a parser error', () => new SyntaxError('Unexpected end of JSON input'), FAILURE_TEXT],
    ['a host refusal text', () => 'Permission denied (os error 13)', FAILURE_TEXT],
    ['an empty refusal', () => new UserError(''), FAILURE_TEXT],
    ['nothing', () => undefined, FAILURE_TEXT],
    ['a plain object', () => ({ message: 'not ours' }), FAILURE_TEXT],
  ])('%s', async (_name, make, want) => {
    svc.on('/api/refused', { status: 400, body: { error: '标题不能为空' } });
    svc.on('/api/bare', { status: 500, body: null });
    svc.on('/api/gone', { hangUp: true });
    expect(errorText(await make())).toBe(want);
  });
});

describe('token store', () => {
  it.each<[string | null | undefined, string | null]>([
    ['abc', 'abc'],
    ['', null],
    [null, null],
    [undefined, null],
  ])('writeToken(%j) leaves %j', (token, want) => {
    localStorage.setItem('lumora.token', 'before');
    writeToken(token);
    expect(localStorage.getItem('lumora.token')).toBe(want);
    expect(readToken()).toBe(want);
  });

  it('a store that refuses access counts as empty and loses no call', async () => {
    // Browsers with storage disabled throw on the very access of localStorage.
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'localStorage')!;
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    try {
      expect(readToken()).toBeNull();
      expect(() => writeToken('t')).not.toThrow();
      expect(() => writeToken(null)).not.toThrow();
      svc.on('/api/x', { body: { ok: true } });
      await expect(apiRequest('/api/x')).resolves.toEqual({ ok: true });
      expect(svc.last().headers).not.toHaveProperty('authorization');
    } finally {
      Object.defineProperty(globalThis, 'localStorage', saved);
    }
  });
});

describe('downloadFile', () => {
  it('saves the bytes under exactly the given name and fails like a raw request', async () => {
    svc.on('/api/reviews/1/export', { body: '{"a":1}' });
    let clicked: HTMLAnchorElement | null = null;
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      // The test keeps the anchor the page clicked.
      // oxlint-disable-next-line typescript/no-this-alias
      clicked = this;
    };
    try {
      await downloadFile('/api/reviews/1/export', '期中/讲评:一.json');
    } finally {
      HTMLAnchorElement.prototype.click = click;
    }
    expect(clicked!.download).toBe('期中/讲评:一.json');
    expect(clicked!.href).toMatch(/^blob:/);
    expect(clicked!.isConnected).toBe(false);

    svc.on('/api/reviews/2/export', { status: 404, body: { error: '讲评不存在' } });
    const err = await failure(downloadFile('/api/reviews/2/export', 'x.json'));
    expect(err.message).toBe('讲评不存在');
  });
});
