// The installed app's worker: it keeps the interface's files so that the app starts without the
// service. The service fills in VERSION and FILES from its web root; any change there is a new
// worker. It takes over at once, but a page already open keeps the code it started with (one
// bundle, nothing loaded later), so a page in front of a class never changes under the teacher:
// the page announces the new version and runs it at its next start.
const VERSION = '@VELMORA_VERSION@';
const FILES = @VELMORA_FILES@;
const PREFIX = 'velmora-shell-';
const SHELL = PREFIX + VERSION;

self.addEventListener('install', (event) => {
  // Asked again of the service (not the browser's cache), so the set is this version's as a whole.
  const wanted = ['/', ...FILES].map((p) => new Request(p, { cache: 'no-cache' }));
  event.waitUntil(caches.open(SHELL).then((cache) => cache.addAll(wanted)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const key of await caches.keys()) {
        if (key.startsWith(PREFIX) && key !== SHELL) await caches.delete(key);
      }
      await self.clients.claim();
    })(),
  );
});

async function fromShell(path, request) {
  const cache = await caches.open(SHELL);
  const kept = await cache.match(path);
  return kept || fetch(request);
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  // The API and the worker itself always go to the service.
  if (url.origin !== self.location.origin || url.pathname === '/sw.js') return;
  if (url.pathname === '/api' || url.pathname.startsWith('/api/')) return;
  if (FILES.includes(url.pathname)) {
    event.respondWith(fromShell(url.pathname, request));
  } else if (request.mode === 'navigate') {
    // Every page of the interface is the start page; its router draws the screen.
    event.respondWith(fromShell('/', request));
  }
});
