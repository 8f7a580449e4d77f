// The interface's one road to the commentary service. Every other module goes through here, so
// the status check, the error shape and the token header exist exactly once.

const TOKEN_KEY = 'lumora.token';
const EXCERPT = 200;

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly payload?: unknown,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

/** A failure the interface words itself for the teacher: an answer it cannot use, a step it refuses. */
export class UserError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UserError';
  }
}

export const NETWORK_TEXT = '讲评服务暂时连不上，请检查网络后重试';
export const CANCELLED_TEXT = '请求已取消';
export const FAILURE_TEXT = '操作失败，请稍后重试';

// The transport's own failures pass through unchanged; remembering them tells a lost connection
// apart from a TypeError of a fault in our own code.
const transportFailures = new WeakSet<object>();

/** Whether this value came from the transport itself: no answer arrived, or it broke off. */
export function isTransportFailure(err: unknown): boolean {
  return typeof err === 'object' && err !== null && transportFailures.has(err);
}

async function transport<T>(step: () => Promise<T>): Promise<T> {
  try {
    return await step();
  } catch (err) {
    if (typeof err === 'object' && err !== null) transportFailures.add(err);
    throw err;
  }
}

/** A JSON object: not null, not an array (what every reader of an answer or a file checks first). */
export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/**
 * The text a teacher is shown for any failure: the message of a service error or of the
 * interface's own refusal, a fixed text for a lost connection, and never the English of
 * anything else that was thrown.
 */
export function errorText(err: unknown): string {
  if ((err instanceof ApiError || err instanceof UserError) && err.message !== '') return err.message;
  if (isTransportFailure(err)) return (err as { name?: unknown }).name === 'AbortError' ? CANCELLED_TEXT : NETWORK_TEXT;
  return FAILURE_TEXT;
}

export interface RequestOptions {
  method?: string;
  /** JSON value; members whose value is undefined are left out of the text. */
  body?: unknown;
  /** Multipart body; wins over `body`. */
  form?: FormData;
  /** Hand back the response unread (downloads). */
  raw?: boolean;
  signal?: AbortSignal;
}

/** The stored session token, or null when there is none or the store cannot be read. */
export function readToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_KEY) || null;
  } catch {
    return null;
  }
}

/** Stores a non-empty token; null, undefined or "" removes it. A store that refuses is ignored. */
export function writeToken(token: string | null | undefined): void {
  try {
    if (token) localStorage.setItem(TOKEN_KEY, token);
    else localStorage.removeItem(TOKEN_KEY);
  } catch {
    /* store unavailable: the write is dropped */
  }
}

function statusText(status: number): string {
  return `请求失败（${status}）`;
}

/** Reads a body text the way every caller expects: empty → null, not JSON → `{error: excerpt}`. */
export function readBody(text: string): unknown {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return { error: text.slice(0, EXCERPT) };
  }
}

function errorOf(status: number, value: unknown): ApiError {
  const said = value !== null && typeof value === 'object' ? (value as { error?: unknown }).error : undefined;
  const message = typeof said === 'string' && said !== '' ? said : statusText(status);
  return new ApiError(message, status, value);
}

/**
 * Sends one request to a service path ("/api/…") and answers the parsed body (null when empty),
 * or the unread Response in raw mode. Any status outside 200–299 fails with ApiError (in raw mode
 * with the service's message when it answered JSON); transport
 * failures (no connection, abort) pass through as they are, known to `isTransportFailure`.
 */
export async function apiRequest<T = any>(path: string, opts: RequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = {};
  // Read on every request, so a token written by sign-in applies from the next request on.
  const token = readToken();
  if (token) headers.Authorization = `Bearer ${token}`;

  let body: BodyInit | undefined;
  if (opts.form) {
    body = opts.form; // the transport writes the multipart type with its boundary
  } else if (opts.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(opts.body);
  }

  const init: RequestInit = {
    method: opts.method ?? (body !== undefined ? 'POST' : 'GET'),
    headers,
    credentials: 'include',
  };
  if (body !== undefined) init.body = body;
  if (opts.signal) init.signal = opts.signal;

  const res = await transport(() => fetch(path, init));
  if (opts.raw) {
    if (!res.ok) {
      // A refusal in JSON is the service's own, in words a teacher reads (a handout of a review
      // without questions says so); any other page keeps the status text.
      if (!/^application\/json\b/i.test(res.headers.get('content-type') ?? '')) {
        throw new ApiError(statusText(res.status), res.status);
      }
      throw errorOf(res.status, readBody(await transport(() => res.text())));
    }
    return res as unknown as T;
  }
  const value = readBody(await transport(() => res.text()));
  if (!res.ok) throw errorOf(res.status, value);
  return value as T;
}

/** Fetches a path with the token and saves its bytes under exactly `filename`. */
export async function downloadFile(path: string, filename: string): Promise<void> {
  const res = await apiRequest<Response>(path, { raw: true });
  const url = URL.createObjectURL(await transport(() => res.blob()));
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.style.display = 'none';
  document.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
  }
  // Released later: some engines read the blob only after the click has returned.
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}
