// Driven by bench/startup-memory.sh. For each engine (the shell's test build when it is built and a
// display is there, and Debian's headless Chromium):
//  - start: launch → the splash's end → the editor answering input (the first moment from which the
//    page's event loop answers within 100 ms, five times in a row), on the built front end as users
//    get it (the shell's embedded one; for Chromium the same build served from 127.0.0.1), against the
//    same engine launched on a blank page (the shell with its fixture page);
//  - memory: resident set (RSS, and PSS, which counts shared pages once) of the engine's processes after
//    start, then on the editor from the development server before an import, after importing the 60 s
//    1080p clip and exporting it, and after each further export (four in all by default), with the mean
//    growth per export after the first; against the memory before the import plus the clip's decoded
//    working set (the file the library keeps and the media engine's cached frames).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB } from './browser-page.mjs';

const CLIP = 'bench-1080p30-60s.mp4';
const CLIP_FILE = path.join(WEB, 'tests/fixtures/generated', CLIP);
// Several exports in a row show whether memory grows with each (VEXMOOR_BENCH_EXPORTS, at least 2;
// 0 measures the start alone).
const EXPORTS = process.env.VEXMOOR_BENCH_EXPORTS === '0' ? 0 : Math.max(2, Number(process.env.VEXMOOR_BENCH_EXPORTS ?? 4));
const FRAME_BYTES = 1920 * 1080 * 4;
const CACHED_FRAMES = 5; // the media engine's frame cache
const harnessUrl = pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href;
const harness = await import(harnessUrl);

const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const mb = (kb) => (kb / 1024).toFixed(0);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- Processes and their memory.
function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      table.set(Number(entry), { ppid: Number(/^PPid:\s+(\d+)/m.exec(status)?.[1] ?? 0), name: /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '' });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

function tree(root, table = processTable()) {
  const found = [root];
  for (const [pid, { ppid }] of table) {
    for (let p = ppid; p > 1; p = table.get(p)?.ppid ?? 0)
      if (p === root) {
        found.push(pid);
        break;
      }
  }
  return found;
}

function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { rss, pss, processes: pids.length };
}

/** The Chromium that this process started last (playwright starts it as our child). */
function chromiumRoot() {
  const table = processTable();
  const ours = [...table].filter(([, p]) => p.ppid === process.pid && /chrom/i.test(p.name)).map(([pid]) => pid);
  return Math.max(...ours);
}

// ---- In the page: when the splash ends and when the editor first answers input.
const PROBE = `window.__benchStart = window.__benchStart || (async () => {
  // The splash shows at every start for 4.2 s; one not seen by then has gone before the probe ran.
  const splash = () => document.querySelector('[data-testid="splash-screen"]') !== null;
  let wasThere = false;
  for (;;) {
    if (splash()) wasThere = true;
    else if (wasThere || performance.now() > 5000) break;
    await new Promise((r) => setTimeout(r, 10));
  }
  const splashEnd = performance.now();
  // A task, then the frame after it: what a key press or click waits for before its effect shows.
  const answer = () => new Promise((resolve) => {
    const asked = performance.now();
    setTimeout(() => requestAnimationFrame(() => resolve(performance.now() - asked)), 0);
  });
  let quiet = 0;
  let since = 0;
  const delays = [];
  for (;;) {
    const at = performance.now();
    const delay = await answer();
    delays.push(Math.round(delay));
    if (delay < 100) {
      if (quiet++ === 0) since = at;
      if (quiet >= 5) break;
    } else quiet = 0;
    await new Promise((r) => setTimeout(r, 20));
  }
  return { origin: performance.timeOrigin, splashEnd, usable: since, splashSeen: wasThere, slowest: Math.max(...delays) };
})();`;

async function startFigures(page, launchedAt) {
  await page.evaluate((probe) => void (0, eval)(probe), PROBE);
  const r = await page.evaluate(() => window.__benchStart);
  return {
    splashEnd: r.origin + r.splashEnd - launchedAt,
    usableAfterSplash: r.usable - r.splashEnd,
    splashSeen: r.splashSeen,
    slowestAnswer: r.slowest,
  };
}

// ---- Engines: the editor as users get it, and the engine on a blank page.
async function startShell(binaryHarness) {
  const launchedAt = Date.now();
  const page = await binaryHarness.openShellPage();
  return { page, launchedAt, root: page.shell.pid, close: () => page.close() };
}

async function startChromium(url) {
  const launchedAt = Date.now();
  const browser = await harness.launchChromium(['--js-flags=--expose-gc']);
  const root = chromiumRoot();
  const context = await harness.newLocalContext(browser);
  const raw = await context.newPage();
  await raw.setViewportSize({ width: 1600, height: 1000 });
  await raw.addInitScript(PROBE);
  const page = harness.chromiumPage(raw);
  await page.goto(url);
  return { page, launchedAt, root, close: () => browser.close() };
}

async function blankStart(engine, staticServer) {
  if (engine === 'shell') {
    process.env.VEXMOOR_SHELL_BINARY = path.join(path.dirname(harness.SHELL_BINARY), 'tests', 'vexmoor-editor-fixture');
    const fixtureHarness = await import(`${harnessUrl}?fixture`);
    delete process.env.VEXMOOR_SHELL_BINARY;
    const started = await startShell(fixtureHarness);
    await started.page.evaluate(() => document.readyState);
    const ms = Date.now() - started.launchedAt;
    await started.close();
    return ms;
  }
  const launchedAt = Date.now();
  const browser = await harness.launchChromium();
  const page = await (await harness.newLocalContext(browser)).newPage();
  await page.goto(`${staticServer.url}/tests-blank.html`);
  await page.evaluate(() => document.readyState);
  const ms = Date.now() - launchedAt;
  await browser.close();
  return ms;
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
  const reference = await blankStart(engine, staticServer);
  const started = engine === 'shell' ? await startShell(harness) : await startChromium(`${staticServer.url}/`);
  try {
    const start = await startFigures(started.page, started.launchedAt);
    const afterStart = await settledMemory(started.page, started.root);
    console.log(`[bench/startup] ${engine.padEnd(8)} load average ${load()}`);
    console.log(
      `[bench/startup] ${engine.padEnd(8)} launch → splash end ${start.splashEnd.toFixed(0)} ms${start.splashSeen ? '' : ' (splash gone before the harness could see it: an upper bound)'}; ` +
        `splash end → answering input ${start.usableAfterSplash.toFixed(0)} ms (slowest answer ${start.slowestAnswer} ms); ` +
        `blank page ${reference} ms; ratio launch→usable / blank ${((start.splashEnd + start.usableAfterSplash) / reference).toFixed(2)}x`,
    );
    console.log(`[bench/startup] ${engine.padEnd(8)} memory after start: RSS ${mb(afterStart.rss)} MB, PSS ${mb(afterStart.pss)} MB in ${afterStart.processes} processes`);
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
    console.log(`[bench/startup] ${engine.padEnd(8)} editor before import: RSS ${mb(before.rss)} MB, PSS ${mb(before.pss)} MB; working set of the clip ${mb(workingSet)} MB (file ${mb(clipBytes / 1024)} MB + ${CACHED_FRAMES} decoded frames)`);
    const i0 = performance.now();
    await importClip(started.page);
    console.log(`[bench/startup] ${engine.padEnd(8)} import ${(performance.now() - i0).toFixed(0)} ms`);
    const afterExports = [];
    for (let i = 0; i < EXPORTS; i++) {
      const exported = await exportOnce(started.page);
      const after = await settledMemory(started.page, started.root);
      afterExports.push(after);
      const bound = before.pss + workingSet;
      console.log(
        `[bench/startup] ${engine.padEnd(8)} after import + export ${i + 1} (${exported.format}, ${(exported.bytes / 1e6).toFixed(1)} MB in ${(exported.ms / 1000).toFixed(1)} s): ` +
          `RSS ${mb(after.rss)} MB, PSS ${mb(after.pss)} MB; PSS / (before + working set) ${(after.pss / bound).toFixed(2)}x (aim ≤ 1.20x)` +
          (i > 0 ? `; growth since export ${i}: ${mb(after.pss - afterExports[i - 1].pss)} MB PSS` : ''),
      );
    }
    const first = afterExports[0];
    const last = afterExports[afterExports.length - 1];
    const perExport = (key) => mb((last[key] - first[key]) / (afterExports.length - 1));
    console.log(
      `[bench/startup] ${engine.padEnd(8)} growth per export after the first (${afterExports.length - 1} exports): ${perExport('rss')} MB RSS, ${perExport('pss')} MB PSS; ` +
        `last / first export ${(last.pss / first.pss).toFixed(2)}x PSS (aim 1.00x)`,
    );
    console.log(`[bench/startup] ${engine.padEnd(8)} load average ${load()}`);
  } finally {
    await started.close();
  }
}

const engines = [];
if (fs.existsSync(harness.SHELL_BINARY) && (process.env.DISPLAY || process.env.WAYLAND_DISPLAY)) engines.push('shell');
else console.log(`[bench/startup] no shell test build at ${harness.SHELL_BINARY} or no display: Chromium only`);
engines.push('chromium');
if (process.env.STARTUP_BENCH_ENGINES) engines.splice(0, engines.length, ...process.env.STARTUP_BENCH_ENGINES.split(','));

// The built front end as users get it (with a blank page beside it for the reference), and the
// development server for the import and export.
const dist = path.join(WEB, 'dist');
const staticServer = await harness.serveStatic(dist, (req, res) => {
  if (req.url !== '/tests-blank.html') return false;
  res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>blank</title>');
  return true;
});
const devServer = await harness.startViteServer();
try {
  for (const engine of engines) await measure(engine, staticServer, devServer);
} finally {
  await devServer.close();
  await staticServer.close();
}
