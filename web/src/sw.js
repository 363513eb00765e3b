// Keeps the player's files for use without a network: each build's files in
// a cache of their own, served from it when the network fails.
const CACHE = 'qev-@BUILD@';
const FILES = ['./', 'index.html', 'style.css', 'app.mjs', 'pattern-view.mjs', 'editor.mjs', 'song-panels.mjs', 'qev.mjs', 'qev-player.mjs',
  'state.mjs', 'worklet.mjs', 'render-worker.mjs', 'qev.wasm', 'builtin.qev', 'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('qev-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // The network first, so that a new build or a changed song shows at
  // once, keeping what comes for next time; without a network, the kept
  // copy (a query such as ?song= still finds the page).
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) cache.put(request, response.clone()).catch(() => {});
      return response;
    } catch (error) {
      const kept = await cache.match(request) ?? await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});
