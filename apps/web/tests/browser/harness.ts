// Shared helpers for tests that need a real browser: Debian's headless
// Chromium driven by playwright-core, pages served from 127.0.0.1 only.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { createServer as createViteServer, type ViteDevServer } from 'vite';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

export async function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

/** A context whose pages may reach 127.0.0.1 / localhost only; every other request is aborted. */
export async function newLocalContext(browser: Browser): Promise<BrowserContext> {
  const context = await browser.newContext();
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const local = url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.protocol === 'data:' || url.protocol === 'blob:';
    return local ? route.continue() : route.abort();
  });
  return context;
}

/** Collects console lines and page errors so a failing test can show them. */
export function collectLogs(page: Page): string[] {
  const lines: string[] = [];
  page.on('console', (msg) => lines.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => lines.push(`pageerror: ${err.message}`));
  return lines;
}

export interface RunningServer {
  url: string;
  close(): Promise<void>;
}

/**
 * Vite's development server over the front end's sources: a page can
 * `await import('/src/…')` any module and exercise it against real browser APIs.
 */
export async function startViteServer(): Promise<RunningServer & { vite: ViteDevServer }> {
  const vite = await createViteServer({
    root: WEB_ROOT,
    configFile: path.join(WEB_ROOT, 'vite.config.ts'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await vite.listen();
  const address = vite.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('vite server has no address');
  return { vite, url: `http://127.0.0.1:${address.port}`, close: () => vite.close() };
}

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.wav': 'audio/wav',
  '.gif': 'image/gif',
};

/** A static file server (single-page fallback to index.html), as the built front end is served. */
export async function serveStatic(dir: string, extra?: (req: http.IncomingMessage, res: http.ServerResponse) => boolean): Promise<RunningServer> {
  const server = http.createServer((req, res) => {
    if (extra?.(req, res)) return;
    const urlPath = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = path.join(dir, urlPath);
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    if (!fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('static server has no address');
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/** Runs `fn` in the page; a failure carries the page's last console lines. */
export function evaluateWithLogs<T>(page: Page, logs: string[], fn: () => Promise<T>): Promise<T> {
  return page.evaluate(fn).catch((error: unknown) => {
    throw new Error(`${String(error)}\n${logs.slice(-20).join('\n')}`);
  });
}

/** A production build of the front end into a fresh temporary folder (the runner's NODE_ENV is "test"). */
export async function buildFrontEnd(prefix: string): Promise<string> {
  const { build } = await import('vite');
  const os = await import('node:os');
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ root: WEB_ROOT, configFile: path.join(WEB_ROOT, 'vite.config.ts'), mode: 'production', logLevel: 'error', build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  return outDir;
}
