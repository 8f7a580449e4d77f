// The interface's one road to the commentary service. Every other module goes through here, so
// the status check, the error shape and the token header exist exactly once.

const TOKEN_KEY = 'lumora.token';
const EXCERPT = 200;

export class ApiError extends Error {
  constructor(message: string, readonly status: number, readonly payload?: unknown) {
    super(message);
    this.name = 'ApiError';
  }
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

function failureText(status: number): string {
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
  const message = typeof said === 'string' && said !== '' ? said : failureText(status);
  return new ApiError(message, status, value);
}

/**
 * Sends one request to a service path ("/api/…") and answers the parsed body (null when empty),
 * or the unread Response in raw mode. Any status outside 200–299 fails with ApiError; transport
 * failures (no connection, abort) pass through as they are.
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

  const res = await fetch(path, init);
  if (opts.raw) {
    if (!res.ok) throw new ApiError(failureText(res.status), res.status);
    return res as unknown as T;
  }
  const value = readBody(await res.text());
  if (!res.ok) throw errorOf(res.status, value);
  return value as T;
}

/** Fetches a path with the token and saves its bytes under exactly `filename`. */
export async function downloadFile(path: string, filename: string): Promise<void> {
  const res = await apiRequest<Response>(path, { raw: true });
  const url = URL.createObjectURL(await res.blob());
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
