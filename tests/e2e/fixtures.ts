// Shared helpers for end-to-end runs: each worker starts its own commentary service on a free
// loopback port with a fresh data folder, serving the built interface.
import { test as base, expect } from '@playwright/test';
import { type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startService as spawnService } from '../service-start.mjs';

const ROOT = resolve(import.meta.dirname, '../..');
export const SERVICE_BIN = process.env.VELMORA_SERVICE_BIN ?? join(ROOT, 'build/service/velmora-service');

export interface Mail {
  to: string;
  subject: string;
  text: string;
  at: string;
}

export class Service {
  constructor(
    readonly url: string,
    readonly dataDir: string,
    readonly proc: ChildProcess,
  ) {}

  mails(to?: string): Mail[] {
    const file = join(this.dataDir, 'outbox.jsonl');
    if (!existsSync(file)) return [];
    const all = readFileSync(file, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l) as Mail);
    return to ? all.filter((m) => m.to.toLowerCase() === to.toLowerCase()) : all;
  }

  /** The newest six-digit sign-in code mailed to the address. */
  async code(to: string): Promise<string> {
    const mail = await this.waitForMail(to, (m) => /\b\d{6}\b/.test(m.text));
    return mail.text.match(/\b(\d{6})\b/)![1];
  }

  /** The newest reset link mailed to the address. */
  async resetLink(to: string): Promise<string> {
    const mail = await this.waitForMail(to, (m) => /\/reset\?\S+/.test(m.text));
    return mail.text.match(/(https?:\/\/\S*\/reset\?\S+)/)![1];
  }

  async waitForMail(to: string, ok: (m: Mail) => boolean, timeoutMs = 5000): Promise<Mail> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const found = this.mails(to).filter(ok);
      if (found.length) return found[found.length - 1];
      if (Date.now() > end) throw new Error(`no mail for ${to}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  private tokens = new Map<string, string>();

  /**
   * Signs an address in through the API and answers its token; a token that still works is
   * reused, which saves a mail round trip.
   */
  async signIn(email: string): Promise<string> {
    const key = email.toLowerCase();
    const cached = this.tokens.get(key);
    if (cached) {
      const me = await fetch(`${this.url}/api/auth/me`, { headers: { Authorization: `Bearer ${cached}` } });
      if (me.ok) return cached;
    }
    const token = await this.signInWithCode(email);
    this.tokens.set(key, token);
    return token;
  }

  private async signInWithCode(email: string): Promise<string> {
    const before = this.mails(email).length;
    let r = await fetch(`${this.url}/api/auth/send-code`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, purpose: 'login' }),
    });
    if (!r.ok) throw new Error(`send-code ${r.status}: ${await r.text()}`);
    await this.waitForMail(email, () => this.mails(email).length > before);
    const code = await this.code(email);
    r = await fetch(`${this.url}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, code }),
    });
    if (!r.ok) throw new Error(`login ${r.status}: ${await r.text()}`);
    return ((await r.json()) as { token: string }).token;
  }
}

/**
 * The resend gaps are a millisecond, so one address may be sent code after code, and every
 * run's sign-ins come from one client address, so its sign-in budgets are wide (the minute
 * between codes and the budgets are the service's own tests' business); a later flag in
 * `extraArgs` wins.
 */
export async function startService(extraArgs: string[] = []): Promise<Service> {
  const dataDir = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
  const { proc, url } = await spawnService([
    SERVICE_BIN,
    '--listen',
    '127.0.0.1:0',
    '--data',
    dataDir,
    '--web-root',
    process.env.VELMORA_DIST ?? join(ROOT, 'dist'),
    '--admin-email',
    'admin@school.test',
    '--code-gap-ms',
    '1',
    '--reset-gap-ms',
    '1',
    '--client-mails',
    '100000/1m',
    '--client-wrong-codes',
    '100000/1m',
    '--account-wrong-codes',
    '100000/1m',
    '--client-passwords',
    '100000/1m',
    '--client-share-handouts',
    '100000/1m',
    ...extraArgs,
  ]);
  // The publicUrl must be the address the browser uses, so reset links point back here.
  return new Service(url, dataDir, proc);
}

const skipIntro = () => sessionStorage.setItem('lumora.intro.seen', '1');

export const test = base.extend<{ introSeen: boolean; _introSeenElsewhere: void }, { service: Service }>({
  // Runs start past the intro, as if this tab had already seen it; intro runs opt out.
  introSeen: [true, { option: true }],
  context: async ({ context, introSeen }, use) => {
    if (introSeen) await context.addInitScript(skipIntro);
    await use(context);
  },
  // Pages a run opens itself (browser.newPage, browser.newContext) start past it too.
  _introSeenElsewhere: [
    async ({ browser, introSeen }, use) => {
      const newContext = browser.newContext;
      if (introSeen) {
        browser.newContext = async (...args) => {
          const context = await newContext.apply(browser, args);
          await context.addInitScript(skipIntro);
          return context;
        };
      }
      await use();
      browser.newContext = newContext;
    },
    { auto: true },
  ],
  service: [
    async ({}, use) => {
      const s = await startService();
      await use(s);
      s.proc.kill('SIGTERM');
      rmSync(s.dataDir, { recursive: true, force: true });
    },
    { scope: 'worker' },
  ],
  baseURL: async ({ service }, use) => {
    await use(service.url);
  },
});

export { expect };
