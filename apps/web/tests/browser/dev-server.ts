// Vite's development server over the front end's sources, as the browser tests use it. Kept apart
// from the harness so the run's global set-up can start one without loading the test API.
import { createServer as createViteServer, type ViteDevServer } from 'vite';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export interface RunningServer {
  url: string;
  close(): Promise<void>;
}

/**
 * Each lane, and each part of a lane, keeps its own pre-bundled dependencies: they may run at once, and
 * two servers optimising into one folder break each other's start.
 */
export function devServerCacheDir(): string {
  const engine = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell' : 'chromium';
  return path.join(WEB_ROOT, 'node_modules', `.vite-${engine}${process.env.VEXMOOR_SHARD ? `-${process.env.VEXMOOR_SHARD}` : ''}`);
}

export async function startDevServer(): Promise<RunningServer & { vite: ViteDevServer }> {
  const vite = await createViteServer({
    root: WEB_ROOT,
    configFile: path.join(WEB_ROOT, 'vite.config.ts'),
    logLevel: 'error',
    cacheDir: devServerCacheDir(),
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await vite.listen();
  const address = vite.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('vite server has no address');
  return { vite, url: `http://127.0.0.1:${address.port}`, close: () => vite.close() };
}
