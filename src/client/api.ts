// Service client. FIXME: stub with the final signatures; the real transport comes next.
export class ApiError extends Error {
  constructor(message: string, readonly status: number, readonly payload?: unknown) {
    super(message);
    this.name = 'ApiError';
  }
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  form?: FormData;
  raw?: boolean;
  signal?: AbortSignal;
}

export function readToken(): string | null {
  try {
    return localStorage.getItem('lumora.token') || null;
  } catch {
    return null;
  }
}

export function writeToken(token: string | null | undefined): void {
  try {
    if (token) localStorage.setItem('lumora.token', token);
    else localStorage.removeItem('lumora.token');
  } catch {
    /* store unavailable: drop the write */
  }
}

export async function apiRequest<T = any>(path: string, opts: RequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = {};
  const token = readToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  let body: BodyInit | undefined;
  if (opts.form) body = opts.form;
  else if (opts.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(opts.body);
  }
  const res = await fetch(path, { method: opts.method ?? (body ? 'POST' : 'GET'), headers, body, signal: opts.signal });
  if (opts.raw) return res as unknown as T;
  const text = await res.text();
  const data = text ? JSON.parse(text) : null;
  if (!res.ok) throw new ApiError(data?.error || `请求失败（${res.status}）`, res.status, data);
  return data as T;
}

export async function downloadFile(path: string, filename: string): Promise<void> {
  const res = await apiRequest<Response>(path, { raw: true });
  const url = URL.createObjectURL(await res.blob());
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}
