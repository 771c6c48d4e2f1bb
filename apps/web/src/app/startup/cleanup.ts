// Removal of service workers and Cache Storage left by earlier builds, at every page load.
export function removeServiceWorkersAndCaches(): void {
  if ('serviceWorker' in navigator) {
    void navigator.serviceWorker.getRegistrations().then((registrations) => {
      for (const registration of registrations) void registration.unregister();
    });
  }
  if (typeof caches !== 'undefined') {
    void caches.keys().then((names) => {
      for (const name of names) void caches.delete(name);
    });
  }
}
