#!/usr/bin/env node
// Slow clients: N connections that each send a request line and then one header line every
// INTERVAL seconds, never finishing, for SECONDS seconds in all (a bounded run). Prints how many
// the server closed and how many were still open at the end.
//   node bench/slow_clients.mjs HOST PORT [N=140] [INTERVAL=5] [SECONDS=30]
import { connect } from 'node:net';

const [host, port, n = '140', interval = '5', seconds = '30'] = process.argv.slice(2);
let closed = 0;
const sockets = [];
for (let i = 0; i < Number(n); i++) {
  const s = connect(Number(port), host, () => s.write('GET /api/auth/me HTTP/1.1\r\nHost: x\r\n'));
  s.on('error', () => {});
  s.on('close', () => {
    closed++;
  });
  sockets.push(s);
}
const timer = setInterval(
  () => {
    for (const s of sockets) if (!s.destroyed) s.write(`X-Slow-${Date.now()}: 1\r\n`);
  },
  Number(interval) * 1000,
);
setTimeout(
  () => {
    clearInterval(timer);
    const open = sockets.filter((s) => !s.destroyed).length;
    console.log(
      `slow clients: ${n}, a header line every ${interval} s for ${seconds} s; closed by the server: ${closed}, still open: ${open}`,
    );
    for (const s of sockets) s.destroy();
    process.exit(0);
  },
  Number(seconds) * 1000,
);
