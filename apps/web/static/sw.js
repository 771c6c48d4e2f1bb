// Self-removing service worker: nothing registers it. A browser that registered a worker at this
// path for an earlier build fetches it at its next update check and is cleaned up by it.
self.addEventListener('install', () => {
  self.skipWaiting();
  caches.keys().then((names) => Promise.all(names.map((name) => caches.delete(name))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(Promise.all([self.clients.claim(), self.registration.unregister()]));
});

self.addEventListener('fetch', (event) => {
  event.respondWith(fetch(event.request));
});
