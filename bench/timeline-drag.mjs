// Driven by bench/timeline.sh. Builds the timeline panel's page for production, serves it on
// 127.0.0.1 (every other request aborted), loads a generated project and drags one clip by synthetic
// pointer events, one move per frame.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { WEB, launchChromium, loadWebPackage, openLocalPage } from './browser-page.mjs';

const MOVES = Number(process.env.TIMELINE_BENCH_MOVES ?? 300);
const viteModule = await loadWebPackage('vite');
const { build } = viteModule.build ? viteModule : viteModule.default;

const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-timeline-bench-'));
process.env.NODE_ENV = 'production';
await build({
  root: WEB,
  configFile: path.join(WEB, 'vite.config.ts'),
  mode: 'production',
  logLevel: 'error',
  build: { outDir, emptyOutDir: true, rollupOptions: { input: path.join(WEB, 'tests/fixtures/timeline-bench.html') } },
});
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.woff2': 'font/woff2' };
const server = http.createServer((req, res) => {
  const file = path.join(outDir, decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
  if (!file.startsWith(outDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) return void res.writeHead(404).end();
  res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
const base = `http://127.0.0.1:${/** @type {import('node:net').AddressInfo} */ (server.address()).port}`;
const browser = await launchChromium();

/** In the page: loads `tracks` × `perTrack` clips, drags the first clip of the first track and answers the frame costs in ms. */
async function dragFrames(page, tracks, perTrack, moves) {
  return page.evaluate(
    async ({ tracks, perTrack, moves }) => {
      const { useProjectStore, useTimelineViewStore, useUIStore, ...fixtures } = window.__bench;
      const shapes = Array.from({ length: tracks }, (_, t) => ({
        id: `t${t}`,
        clips: Array.from({ length: perTrack }, (_, i) => ({ id: `c${t}-${i}`, start: i * 2.5, duration: 2 })),
      }));
      const project = fixtures.makeProject(shapes, [fixtures.makeMedia('media-1', 30)]);
      useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      useUIStore.getState().clearSelection();
      useTimelineViewStore.setState({ pixelsPerSecond: 50, trackHeight: 40, trackHeights: new Map(), scrollX: 0, playheadPosition: 0 });
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const afterPaint = () =>
        new Promise((resolve) =>
          requestAnimationFrame((frameStart) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve(frameStart);
            channel.port2.postMessage(null);
          }),
        );
      await frame();
      await frame();
      const clip = /** @type {HTMLElement} */ (document.querySelector('[data-clip-id="c0-0"]'));
      const box = clip.getBoundingClientRect();
      const x0 = box.left + 10;
      const y = box.top + box.height / 2;
      clip.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: x0, clientY: y, pointerId: 1, isPrimary: true }));
      const costs = [];
      for (let i = 1; i <= moves; i += 1) {
        // Across the first 40 s and back, 5 px per frame at 50 px/s.
        const offset = (i % 400 < 200 ? i % 200 : 200 - (i % 200)) * 5;
        const t0 = performance.now();
        window.dispatchEvent(new PointerEvent('pointermove', { clientX: x0 + offset + 6, clientY: y, pointerId: 1, isPrimary: true }));
        const handler = performance.now() - t0;
        const frameStart = await afterPaint();
        costs.push(handler + (performance.now() - frameStart));
      }
      window.dispatchEvent(new PointerEvent('pointerup', { clientX: x0, clientY: y, pointerId: 1, isPrimary: true }));
      const moved = useProjectStore.getState().getClip('c0-0').startTime;
      return { costs, moved };
    },
    { tracks, perTrack, moves },
  );
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95) };
};

try {
  const page = await openLocalPage(browser, { viewport: { width: 1600, height: 1000 } });
  await page.goto(`${base}/tests/fixtures/timeline-bench.html`);
  await page.getByTestId('timeline-panel').waitFor({ timeout: 60_000 });
  // Warm-up run, then the reference (20 clips) and the long project (2,000 clips).
  await dragFrames(page, 2, 10, 30);
  const reference = await dragFrames(page, 2, 10, MOVES);
  const long = await dragFrames(page, 10, 200, MOVES);
  const ref = stats(reference.costs);
  const big = stats(long.costs);
  const fmt = (v) => v.toFixed(2).padStart(6);
  console.log(`timeline drag, ${MOVES} frames each (ms per frame: pointer handler + script, layout and paint; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  console.log(`  20 clips (reference): median ${fmt(ref.median)}  p95 ${fmt(ref.p95)}`);
  console.log(`  2,000 clips:          median ${fmt(big.median)}  p95 ${fmt(big.p95)}   (dragged clip ended at ${long.moved.toFixed(2)} s)`);
  console.log(`  ratio 2,000 / 20:     median ${(big.median / ref.median).toFixed(2)}x  p95 ${(big.p95 / ref.p95).toFixed(2)}x`);
  console.log(`  aim: p95 within 16.7 ms (one 60 Hz frame): ${big.p95 <= 16.7 ? 'met' : 'not met'}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(outDir, { recursive: true, force: true });
}
