#!/usr/bin/env node
// What strangers can hold before they sign in, and what running out of descriptors costs.
//
//   node bench/held_bodies.mjs SERVICE_BIN bodies  [PATH=/api/auth/login] [N=40] [MIB=32] [HOLD=15]
//     N connections each announce a MIB MiB body to PATH, send all of it but the last byte as fast
//     as the service takes it, then send nothing. Prints the service's resident memory before, at
//     its peak, and HOLD seconds later, and how many of the connections it still holds open.
//
//   node bench/held_bodies.mjs SERVICE_BIN files [N=1100] [SECONDS=3]
//     The service starts with at most 1,024 open files (as Debian's default); N connections from
//     four loopback addresses are held open, then one more client asks for /api/auth/me. Prints
//     the service's CPU use over SECONDS seconds, its failed accepts in that time (counted with
//     strace when it is there), and what the extra client got.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService as spawnService } from '../tests/service-start.mjs';

const [bin, mode = 'bodies', ...rest] = process.argv.slice(2);
if (!bin) {
  console.error('usage: node bench/held_bodies.mjs SERVICE_BIN bodies|files [...]');
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startService(prefix = []) {
  const data = mkdtempSync(join(tmpdir(), 'velmora-held-'));
  mkdirSync(join(data, 'web'));
  writeFileSync(join(data, 'web', 'index.html'), '<!doctype html><div id="root"></div>');
  const { proc, port } = await spawnService([...prefix, bin, '--listen', '127.0.0.1:0', '--data', data, '--web-root', join(data, 'web')], {
    timeoutMs: 60_000,
  });
  return { proc, port, data, pid: proc.pid };
}

// The service's own pid: prlimit runs it as a child.
function servicePid(pid) {
  const kids = spawnSync('pgrep', ['-P', String(pid)])
    .stdout.toString()
    .trim()
    .split('\n')
    .filter(Boolean);
  return kids.length ? Number(kids[0]) : pid;
}

function rssMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+)`))[1]);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

function cpuTicks(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]); // utime + stime
}

async function bodies() {
  const [path = '/api/auth/login', n = '40', mib = '32', hold = '15'] = rest;
  const svc = await startService();
  await sleep(500);
  const before = rssMiB(svc.pid);
  const total = Number(mib) << 20;
  const chunk = Buffer.alloc(1 << 20, 0x78);
  let open = 0;
  let refused = 0;
  const sockets = [];
  const sent = [];
  for (let i = 0; i < Number(n); i++) {
    sent.push(
      new Promise((resolve) => {
        const s = connect(svc.port, '127.0.0.1', async () => {
          open++;
          s.write(`POST ${path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${total}\r\n\r\n`);
          let left = total - 1;
          while (left > 0 && !s.destroyed) {
            const piece = left >= chunk.length ? chunk : chunk.subarray(0, left);
            left -= piece.length;
            if (!s.write(piece)) {
              await new Promise((r) => {
                const done = () => {
                  s.off('drain', done);
                  s.off('close', done);
                  r();
                };
                s.on('drain', done);
                s.on('close', done);
              });
            }
          }
          resolve();
        });
        s.on('data', (d) => {
          if (d.toString().startsWith('HTTP/1.1 413')) refused++;
        });
        s.on('error', () => resolve());
        s.on('close', () => {
          open--;
          resolve();
        });
        sockets.push(s);
      }),
    );
  }
  await Promise.all(sent);
  await sleep(1000);
  const held = rssMiB(svc.pid);
  const openAfterSend = open;
  await sleep(Number(hold) * 1000);
  const later = rssMiB(svc.pid);
  console.log(
    `${n} connections, ${mib} MiB bodies to ${path} minus the last byte: service RSS before ${before.rss.toFixed(0)} MiB, ` +
      `after sending ${held.rss.toFixed(0)} MiB (peak ${held.peak.toFixed(0)} MiB, ${openAfterSend} connections open, ${refused} answered 413), ` +
      `${hold} s later ${later.rss.toFixed(0)} MiB with ${open} open`,
  );
  for (const s of sockets) s.destroy();
  svc.proc.kill('SIGTERM');
  rmSync(svc.data, { recursive: true, force: true });
}

async function files() {
  const [n = '1100', seconds = '3'] = rest;
  const svc = await startService(['prlimit', '--nofile=1024:1024']);
  const pid = servicePid(svc.pid);
  const sockets = [];
  let connected = 0;
  for (let i = 0; i < Number(n); i++) {
    await new Promise((resolve) => {
      const s = connect({ port: svc.port, host: '127.0.0.1', localAddress: `127.0.0.${2 + (i % 4)}` }, () => {
        connected++;
        resolve();
      });
      s.on('error', () => resolve());
      setTimeout(resolve, 50);
      sockets.push(s);
    });
  }
  await sleep(300);
  // One more client, while the rest are held: does it hear back, and what does the service do meanwhile?
  const asked = Date.now();
  let answer = `no answer within ${2 * Number(seconds)} s`;
  const extra = connect(svc.port, '127.0.0.1', () => extra.write('GET /api/auth/me HTTP/1.1\r\nHost: x\r\n\r\n'));
  extra.on('data', (d) => {
    answer = `${d.toString().split('\r\n')[0]} after ${Date.now() - asked} ms`;
  });
  extra.on('error', (e) => {
    answer = `${e.code} after ${Date.now() - asked} ms`;
  });
  // CPU first, on its own: tracing slows the service down.
  const ticks0 = cpuTicks(pid);
  await sleep(Number(seconds) * 1000);
  const ticks = cpuTicks(pid) - ticks0;
  let failed = 'strace not there';
  const traceFile = join(svc.data, 'accepts.txt');
  const trace = spawnSync('sh', [
    '-c',
    `command -v strace >/dev/null && timeout -s INT ${seconds} strace -f -e trace=accept,accept4 -p ${pid} -o ${traceFile}`,
  ]);
  if (trace.status !== 127) {
    try {
      const lines = readFileSync(traceFile, 'utf8').split('\n');
      failed = `${lines.filter((l) => /EMFILE|ENFILE/.test(l)).length} failed accepts in the next ${seconds} s (traced)`;
    } catch {
      /* not allowed to trace */
    }
  }
  const hz = Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim() || 100);
  console.log(
    `${n} held connections (${connected} connected on the client's side) at 1,024 open files: service CPU ${((100 * ticks) / hz / Number(seconds)).toFixed(0)}% over ${seconds} s, ` +
      `${failed}; one more client: ${answer}`,
  );
  for (const s of sockets) s.destroy();
  extra.destroy();
  svc.proc.kill('SIGTERM');
  await sleep(200);
  rmSync(svc.data, { recursive: true, force: true });
}

await (mode === 'files' ? files() : bodies());
process.exit(0);
