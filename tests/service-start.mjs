// Starting velmora-service for an end-to-end run or a benchmark: spawned with the caller's
// arguments (`--listen 127.0.0.1:0` picks a free port), ready once it prints its one line
// "velmora-service listening on URL". Both output streams are read, so a chatty service never
// blocks on a full pipe, and kept for the error when it fails to start.
import { spawn } from 'node:child_process';

export function startService(argv, { timeoutMs = 10_000 } = {}) {
  const proc = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`service did not start: ${out}`)), timeoutMs);
    proc.stdout.on('data', (d) => {
      out += d.toString();
      const m = out.match(/listening on (http:\/\/\S+:(\d+))/);
      if (m) {
        clearTimeout(timer);
        resolve({ proc, url: m[1], port: Number(m[2]) });
      }
    });
    proc.stderr.on('data', (d) => {
      out += d.toString();
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited ${code}: ${out}`));
    });
  });
}
