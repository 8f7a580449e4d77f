// A real loopback HTTP server for unit tests: it answers what a test scripts and records every
// request as it arrived on the wire. Imported by tests only.
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';

export interface Seen {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface Scripted {
  status?: number;
  body?: string | object | null;
  headers?: Record<string, string>;
  /** Drop the connection instead of answering. */
  hangUp?: boolean;
  /** Answer only once this settles, so a test can act while the request is in flight. */
  after?: Promise<unknown>;
}

export class ScriptedService {
  readonly seen: Seen[] = [];
  private answers = new Map<string, Scripted>();
  private server: Server | null = null;
  origin = '';

  /** Scripts the answer for "METHOD /path" (or just "/path" for any method). */
  on(route: string, answer: Scripted): this {
    this.answers.set(route, answer);
    return this;
  }

  reset(): void {
    this.seen.length = 0;
    this.answers.clear();
  }

  async start(): Promise<string> {
    this.server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        const path = req.url ?? '/';
        this.seen.push({ method: req.method ?? '', path, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
        // A route scripted without its query answers every query on it.
        const bare = path.split('?')[0];
        const a: Scripted = this.answers.get(`${req.method} ${path}`) ??
          this.answers.get(path) ??
          this.answers.get(`${req.method} ${bare}`) ??
          this.answers.get(bare) ?? { status: 404, body: { error: '没有这个接口' } };
        if (a.hangUp) {
          req.socket.destroy();
          return;
        }
        const text = a.body === undefined || a.body === null ? '' : typeof a.body === 'string' ? a.body : JSON.stringify(a.body);
        const answer = () => {
          res.writeHead(a.status ?? 200, { 'Content-Type': 'application/json; charset=utf-8', ...a.headers });
          res.end(text);
        };
        if (a.after) a.after.then(answer, answer);
        else answer();
      });
    });
    await new Promise<void>((r) => this.server!.listen(0, '127.0.0.1', () => r()));
    const addr = this.server.address();
    if (!addr || typeof addr === 'string') throw new Error('no port');
    this.origin = `http://127.0.0.1:${addr.port}`;
    return this.origin;
  }

  /** Points the test page at this server, so origin-relative paths reach it. */
  async startAsPageOrigin(): Promise<void> {
    const origin = await this.start();
    (globalThis as unknown as { happyDOM: { setURL(u: string): void } }).happyDOM.setURL(`${origin}/`);
  }

  stop(): Promise<void> {
    return new Promise((r) => (this.server ? this.server.close(() => r()) : r()));
  }

  last(): Seen {
    const s = this.seen[this.seen.length - 1];
    if (!s) throw new Error('no request arrived');
    return s;
  }
}
