// Shared steps of the admin runs: a service whose DeepSeek address is the fake provider and whose
// GLM address refuses connections, so both a working and a failing call can be recorded.
import { rmSync } from 'node:fs';
import { createServer } from 'node:net';
import type { Page } from '@playwright/test';
import { startService, test as base, type Service } from './fixtures';
import { startFakeProvider, type FakeProvider } from './fixtures/fakeProvider';

export const ADMIN = 'admin@school.test';

export interface AdminWorld {
  service: Service;
  provider: FakeProvider;
  close(): Promise<void>;
}

/** A loopback port nothing listens on. */
async function deadPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const port = (server.address() as { port: number }).port;
  await new Promise<void>((ok) => server.close(() => ok()));
  return port;
}

export async function startAdminWorld(): Promise<AdminWorld> {
  const provider = await startFakeProvider(30);
  const glm = `http://127.0.0.1:${await deadPort()}`;
  // Short retry waits so a refused call is recorded quickly; the child copies the value at spawn.
  const before = process.env.VELMORA_AI_BACKOFF_MS;
  process.env.VELMORA_AI_BACKOFF_MS = '10';
  let service: Service;
  try {
    service = await startService(['--deepseek-url', provider.url, '--glm-url', glm]);
  } finally {
    if (before === undefined) delete process.env.VELMORA_AI_BACKOFF_MS;
    else process.env.VELMORA_AI_BACKOFF_MS = before;
  }
  return {
    service,
    provider,
    async close() {
      service.proc.kill('SIGTERM');
      rmSync(service.dataDir, { recursive: true, force: true });
      await provider.close();
    },
  };
}

/** The runs of one worker share one admin world, started once; the pages open its service. */
export const adminWorldTest = base.extend<{}, { world: AdminWorld }>({
  world: [
    async ({}, use) => {
      const world = await startAdminWorld();
      await use(world);
      await world.close();
    },
    { scope: 'worker' },
  ],
  baseURL: async ({ world }, use) => use(world.service.url),
});

/** Calls the service as the token's user; answers status and parsed body. */
export async function call(
  service: Service,
  token: string,
  method: string,
  path: string,
  body?: unknown,
): Promise<{ status: number; body: any }> {
  const r = await fetch(`${service.url}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
}

/** Paths of every admin request the page sends, as they leave. */
export function adminRequests(page: Page): string[] {
  const seen: string[] = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith('/api/admin/')) seen.push(`${r.method()} ${path}`);
  });
  return seen;
}
