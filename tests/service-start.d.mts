import type { ChildProcess } from 'node:child_process';

export function startService(
  argv: string[],
  options?: { timeoutMs?: number },
): Promise<{ proc: ChildProcess; url: string; port: number }>;
