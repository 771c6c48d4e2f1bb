// Driven by bench/startup-memory.sh. For each engine (the shell's test build when it is built and a
// display is there, and Debian's headless Chromium; bench/startup.mjs measures the start itself):
//  - memory: resident set (RSS, and PSS, which counts shared pages once) of the engine's processes
//    on the editor from the development server before an import, after importing the 60 s
//    1080p clip and exporting it, and after each further export (four in all by default), with the mean
//    growth per export after the first; against the memory before the import plus the clip's decoded
//    working set (the file the library keeps and the media engine's cached frames).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB } from './browser-page.mjs';
import { memoryOf, processTable, tree } from './lib/process-memory.mjs';

const CLIP = 'bench-1080p30-60s.mp4';
const CLIP_FILE = path.join(WEB, 'tests/fixtures/generated', CLIP);
// Several exports in a row show whether memory grows with each (VEXMOOR_BENCH_EXPORTS, at least 2;
// 0 skips the import and exports).
const EXPORTS = process.env.VEXMOOR_BENCH_EXPORTS === '0' ? 0 : Math.max(2, Number(process.env.VEXMOOR_BENCH_EXPORTS ?? 4));
const FRAME_BYTES = 1920 * 1080 * 4;
const CACHED_FRAMES = 5; // the media engine's frame cache
const harnessUrl = pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href;
const harness = await import(harnessUrl);

const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const mb = (kb) => (kb / 1024).toFixed(0);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The Chromium that this process started last (playwright starts it as our child). */
function chromiumRoot() {
  const table = processTable();
  const ours = [...table].filter(([, p]) => p.ppid === process.pid && /chrom/i.test(p.name)).map(([pid]) => pid);
  return Math.max(...ours);
}

// ---- Engines.
async function startShell(binaryHarness) {
  const page = await binaryHarness.openShellPage();
  return { page, root: page.shell.pid, close: () => page.close() };
}

async function startChromium(url) {
  const browser = await harness.launchChromium(['--js-flags=--expose-gc']);
  const root = chromiumRoot();
  const context = await harness.newLocalContext(browser);
  const raw = await context.newPage();
  await raw.setViewportSize({ width: 1600, height: 1000 });
  const page = harness.chromiumPage(raw);
  await page.goto(url);
  return { page, root, close: () => browser.close() };
}

// ---- Import and export in the running editor (the development server's, whose modules the page can reach).
const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  engines: ['/src/state/engine-store.ts', 'useEngineStore'],
  view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
};

async function importClip(page) {
  await page.evaluate(async (name) => {
    const input = /** @type {HTMLInputElement} */ (document.querySelector('[data-testid="assets-file-input"]'));
    const transfer = new DataTransfer();
    transfer.items.add(await window.fixture(name, 'video/mp4'));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, CLIP);
  await page.waitForFunction(() => {
    const items = window.__stores.project.getState().project.mediaLibrary.items;
    return items.length === 1 && document.querySelector(`[data-testid="media-card-${items[0].id}"]`) !== null;
  }, undefined, { timeout: 600_000 });
  // Onto the timeline, at its start, as a drop from the library does.
  await page.evaluate(() => {
    const item = window.__stores.project.getState().project.mediaLibrary.items[0];
    const card = /** @type {HTMLElement} */ (document.querySelector(`[data-testid="media-card-${item.id}"]`));
    const target = /** @type {HTMLElement} */ (document.querySelector('[data-testid="timeline-empty-area"]'));
    const area = /** @type {HTMLElement} */ (document.querySelector('[data-testid="timeline-scroll"]')).getBoundingClientRect();
    const transfer = new DataTransfer();
    const at = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: area.left, clientY: target.getBoundingClientRect().top + 5 };
    card.dispatchEvent(new DragEvent('dragstart', at));
    target.dispatchEvent(new DragEvent('dragover', at));
    target.dispatchEvent(new DragEvent('drop', at));
    card.dispatchEvent(new DragEvent('dragend', at));
  });
  await page.waitForFunction(() => window.__stores.project.getState().project.timeline.tracks.some((t) => t.clips.length > 0), undefined, { timeout: 60_000 });
}

/** One export of the whole timeline at 1080p30 into a destination that only counts the bytes, as a file on disk holds them. */
function exportOnce(page) {
  return page.evaluate(async () => {
    const { project, engines } = window.__stores;
    const engine = engines.getState().getExportEngine();
    if (!engine.isInitialized()) await engine.initialize();
    const avc = await VideoEncoder.isConfigSupported({ codec: 'avc1.640028', width: 1920, height: 1080 }).then((r) => r.supported === true, () => false);
    const settings = avc ? { format: 'mp4', codec: 'h264' } : { format: 'webm', codec: 'vp9' };
    let bytes = 0;
    const destination = { seek: async () => {}, write: async (data) => void (bytes += data.byteLength), close: async () => {}, abort: async () => {} };
    const t0 = performance.now();
    const run = engine.exportVideo(project.getState().project, { ...settings, width: 1920, height: 1080, frameRate: 30 }, destination);
    let step = await run.next();
    while (!step.done) step = await run.next();
    if (!step.value.success) throw new Error(`export failed: ${step.value.error?.message ?? 'unknown'}`);
    return { ms: performance.now() - t0, bytes, format: settings.format };
  });
}

/** Memory once the page has had a moment to collect what it let go (Chromium collects on request). */
async function settledMemory(page, root) {
  await page.evaluate(() => (typeof window.gc === 'function' ? window.gc() : undefined));
  await sleep(2000);
  return memoryOf(tree(root));
}

async function measure(engine, staticServer, devServer) {
  const started = engine === 'shell' ? await startShell(harness) : await startChromium(`${staticServer.url}/`);
  try {
    console.log(`[bench/memory] ${engine.padEnd(8)} load average ${load()}`);
    if (EXPORTS === 0) return;

    await harness.installPageHelpers(started.page);
    await started.page.goto(`${devServer.url}/#/editor`);
    await harness.waitForEditor(started.page, 600_000);
    // The first use of the media and export modules makes the development server optimise their
    // dependencies and reload the page: load them once, then start from a fresh page.
    await started.page.evaluate(async () => {
      await Promise.allSettled([window.__import('/src/engines/media/mediabunny-engine.ts'), window.__import('/src/engines/export/export-engine.ts')]);
    });
    await started.page.reload();
    await harness.waitForEditor(started.page, 600_000);
    await started.page.waitForFunction(() => document.querySelector('[data-testid="splash-screen"]') === null, undefined, { timeout: 60_000 });
    await harness.loadPageStores(started.page, STORES);
    await started.page.evaluate(() => window.__stores.project.getState().createNewProject('Memory bench'));
    const before = await settledMemory(started.page, started.root);
    const clipBytes = fs.statSync(CLIP_FILE).size;
    const workingSet = clipBytes / 1024 + (CACHED_FRAMES * FRAME_BYTES) / 1024;
    console.log(`[bench/memory] ${engine.padEnd(8)} editor before import: RSS ${mb(before.rss)} MB, PSS ${mb(before.pss)} MB; working set of the clip ${mb(workingSet)} MB (file ${mb(clipBytes / 1024)} MB + ${CACHED_FRAMES} decoded frames)`);
    const i0 = performance.now();
    await importClip(started.page);
    console.log(`[bench/memory] ${engine.padEnd(8)} import ${(performance.now() - i0).toFixed(0)} ms`);
    const afterExports = [];
    for (let i = 0; i < EXPORTS; i++) {
      const exported = await exportOnce(started.page);
      const after = await settledMemory(started.page, started.root);
      afterExports.push(after);
      const bound = before.pss + workingSet;
      console.log(
        `[bench/memory] ${engine.padEnd(8)} after import + export ${i + 1} (${exported.format}, ${(exported.bytes / 1e6).toFixed(1)} MB in ${(exported.ms / 1000).toFixed(1)} s): ` +
          `RSS ${mb(after.rss)} MB, PSS ${mb(after.pss)} MB; PSS / (before + working set) ${(after.pss / bound).toFixed(2)}x (aim ≤ 1.20x)` +
          (i > 0 ? `; growth since export ${i}: ${mb(after.pss - afterExports[i - 1].pss)} MB PSS` : ''),
      );
    }
    const first = afterExports[0];
    const last = afterExports[afterExports.length - 1];
    const perExport = (key) => mb((last[key] - first[key]) / (afterExports.length - 1));
    console.log(
      `[bench/memory] ${engine.padEnd(8)} growth per export after the first (${afterExports.length - 1} exports): ${perExport('rss')} MB RSS, ${perExport('pss')} MB PSS; ` +
        `last / first export ${(last.pss / first.pss).toFixed(2)}x PSS (aim 1.00x)`,
    );
    console.log(`[bench/memory] ${engine.padEnd(8)} load average ${load()}`);
  } finally {
    await started.close();
  }
}

const engines = [];
if (fs.existsSync(harness.SHELL_BINARY) && (process.env.DISPLAY || process.env.WAYLAND_DISPLAY)) engines.push('shell');
else console.log(`[bench/memory] no shell test build at ${harness.SHELL_BINARY} or no display: Chromium only`);
engines.push('chromium');
if (process.env.STARTUP_BENCH_ENGINES) engines.splice(0, engines.length, ...process.env.STARTUP_BENCH_ENGINES.split(','));

// The built front end as users get it, and the development server for the import and export.
const staticServer = await harness.serveStatic(path.join(WEB, 'dist'));
const devServer = await harness.startViteServer();
try {
  for (const engine of engines) await measure(engine, staticServer, devServer);
} finally {
  await devServer.close();
  await staticServer.close();
}
