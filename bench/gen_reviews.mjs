// Makes a teacher's library for the benchmarks: N blank reviews through the service's own API,
// CONNS requests at once over keep-alive connections.
//   node bench/gen_reviews.mjs URL TOKEN N [CONNS]
import http from 'node:http';

const [url, token, count, conns = '16'] = process.argv.slice(2);
const n = Number(count);
const agent = new http.Agent({ keepAlive: true, maxSockets: Number(conns) });
const { hostname, port } = new URL(url);
const body = JSON.stringify({ kind: 'review' });

function create() {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        hostname,
        port,
        path: '/api/reviews',
        method: 'POST',
        agent,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      },
      (res) => {
        res.resume();
        res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

let next = 0;
const started = Date.now();
async function worker() {
  while (next < n) {
    next += 1;
    await create();
  }
}
await Promise.all(Array.from({ length: Math.min(Number(conns), n) }, worker));
agent.destroy();
console.log(`${n} reviews in ${((Date.now() - started) / 1000).toFixed(1)} s`);
