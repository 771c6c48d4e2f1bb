// A blank page of the harness's engine (VEXMOOR_ENGINE: headless Chromium or the shell's test build)
// served by Vite, with `window.__import` for the page's modules, and the load average to report.
import os from 'node:os';
import { pathToFileURL } from 'node:url';

export const loadAverage = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');

export async function openHarnessPage() {
  const harness = await import(pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href);
  const [browser, server] = await Promise.all([harness.launchBrowser(), harness.startViteServer()]);
  const page = await browser.newPage();
  await page.addInitScript('window.__import = (path) => import(path);');
  await page.goto(server.url + '/tests/fixtures/blank.html');
  return {
    page,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}
