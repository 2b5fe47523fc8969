// Keeps the page's files for use offline: each is fetched from the network
// when it can be (so that a new build shows at once) and kept; without a
// network the kept copy answers.
'use strict';

const kCache = 'vrkapp-page';
const kFiles = ['./', 'index.html', 'page.css', 'page.js', 'vrkapp.js', 'vrkapp.wasm', 'chip-audio.js', 'favicon.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(kCache).then((cache) => cache.put(request, copy));
    }
    return response;
  }, () => caches.match(request, { ignoreSearch: true }).then((kept) => kept || Response.error())));
});
