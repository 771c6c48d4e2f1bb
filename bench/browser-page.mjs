// A page of the front end for benchmarks: Vite's development server on 127.0.0.1 and Debian's
// headless Chromium, every request to another host aborted. The page can `window.__import` modules.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const WEB = path.join(ROOT, 'apps/web');
const requireWeb = createRequire(path.join(WEB, 'package.json'));
const load = (name) => import(pathToFileURL(requireWeb.resolve(name)).href);

/** Debian's headless Chromium with the flags every benchmark uses, and any of the benchmark's own. */
export async function launchChromium(extraArgs = []) {
  const playwright = await load('playwright-core');
  const { chromium } = playwright.chromium ? playwright : playwright.default;
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', ...extraArgs],
  });
}

/** A new page in its own context whose requests to any host but this machine are aborted. */
export async function openLocalPage(browser, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    return ['127.0.0.1', 'localhost'].includes(url.hostname) || ['data:', 'blob:'].includes(url.protocol) ? route.continue() : route.abort();
  });
  return context.newPage();
}

export { load as loadWebPackage };

/** @param {{ chromiumArgs?: string[] }} [options] */
export async function openBenchPage({ chromiumArgs = [] } = {}) {
  const viteModule = await load('vite');
  const { createServer } = viteModule.createServer ? viteModule : viteModule.default;
  const vite = await createServer({
    root: WEB,
    configFile: path.join(WEB, 'vite.config.ts'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await vite.listen();
  const base = `http://127.0.0.1:${vite.httpServer.address().port}`;
  const browser = await launchChromium(chromiumArgs);
  const close = async () => {
    await browser.close();
    await vite.close();
  };
  try {
    const page = await openLocalPage(browser);
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(`${base}/tests/fixtures/blank.html`);
    return { page, close };
  } catch (error) {
    await close();
    throw error;
  }
}
