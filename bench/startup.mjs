// Driven by bench/startup.sh. For each engine (the shell's test build when it is built and a display is
// there, and Debian's headless Chromium), on the built front end as users get it (the shell's embedded
// one; for Chromium the same build served from 127.0.0.1):
//  - start to usable, median of STARTUP_BENCH_RUNS starts (5), on a fresh profile each time and on a
//    profile whose last project (500 clips) is reopened: launch → the splash's end, the splash's end →
//    the editor ready (negative: ready beneath the splash), the answer to a real click, and the time
//    after the splash's end until the editor has answered it. "Ready" is what the page shows: the
//    editor's interface drawn and, when a project is reopened, its clips on the timeline. The click is
//    made as soon as the page is ready and the splash has gone (the X pointer in the shell, Playwright's
//    mouse in Chromium); it is answered when its effect is painted (the recovery offer closed by
//    "Recover Project", or the frame after the click's handlers on a fresh profile);
//  - where the start goes: launch → the document's start (the engine and its web process), → the
//    first screen drawn, → the splash shown (its 4.2 s start there), → the editor's loading view, →
//    the editor ready; the JavaScript fetched until then; the longest main-thread stall in the 2 s
//    after the splash's end;
//  - resident memory of the engine's process tree 2 s after start (RSS, and PSS, which counts shared
//    pages once), by process and by kind of mapping;
//  - against the same engine launched on a blank page in the same run, with the load average.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB, loadWebPackage } from './browser-page.mjs';
import { memoryByProcess, memoryOf, processTable, tree } from './lib/process-memory.mjs';

const RUNS = Math.max(1, Number(process.env.STARTUP_BENCH_RUNS ?? 5));
const CLIPS = 500;
const TRACKS = 5;
const PROJECT_NAME = 'Five hundred cuts';
const harnessUrl = pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href;
const harness = await import(harnessUrl);

const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const mb = (kb) => (kb / 1024).toFixed(0);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (v) => (Number.isFinite(v) ? `${Math.round(v)} ms` : 'n/a');

// ---- In the page: what it shows and when, from the document's start (Chromium) or from when the
// harness could reach it (the shell opens its control socket once the start page has loaded).
const PROBE = `window.__benchStart = window.__benchStart || (() => {
  const s = { probeAt: performance.now(), firstScreen: null, splashShown: null, splashEnd: null, loading: null, ready: null,
    want: null, click: null, answered: null, stalls: [] };
  const q = (selector) => document.querySelector(selector) !== null;
  let last = performance.now();
  const check = () => {
    const now = performance.now();
    if (now - last > 50) s.stalls.push([Math.round(last), Math.round(now - last)]);
    last = now;
    const root = document.getElementById('root');
    if (s.firstScreen === null && root && root.children.length > 0) s.firstScreen = now;
    const splash = q('[data-testid="splash-screen"]');
    if (splash && s.splashShown === null) s.splashShown = now;
    if (!splash && s.splashShown !== null && s.splashEnd === null) s.splashEnd = now;
    if (s.loading === null && q('[data-testid="editor-loading"]')) s.loading = now;
    if (s.ready === null && q('[data-testid="editor-interface"]') && (s.want === null || q(s.want))) s.ready = now;
    const offered = (text) => [...document.querySelectorAll('[role="dialog"]')].some((d) => (d.textContent || '').includes(text));
    if (s.click && s.answered === null && (s.click.until === null || !offered(s.click.until)) && s.click.handled !== null) s.answered = now;
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
  // A click's answer: its handlers have run and the next frame shows their effect.
  window.addEventListener('click', (event) => {
    if (!s.click || s.click.handled !== null) return;
    s.click.at = event.timeStamp;
    setTimeout(() => (s.click.handled = performance.now()), 0);
  }, true);
  return s;
})();`;

/** The click that shows the editor answers: "Recover Project" in the offer over a reopened project, else the stage. */
async function clickWhenReady(page, reopened) {
  const target = await page.evaluate((reopened) => {
    const s = window.__benchStart;
    const button = reopened ? [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project') : null;
    const element = button ?? document.querySelector('[data-testid="area-stage"]');
    const box = /** @type {HTMLElement} */ (element).getBoundingClientRect();
    s.click = { at: null, handled: null, until: button ? 'Recover Your Work' : null };
    return { x: box.left + box.width / 2, y: box.top + Math.min(box.height / 2, 40) };
  }, reopened);
  if (page.playwright) await page.playwright.mouse.click(target.x, target.y);
  else {
    // The X pointer of the display the shell runs on.
    process.env.VEXMOOR_ENGINE = 'shell';
    await (await harness.pagePointer(page)).click(target);
  }
  await page.waitForFunction(() => window.__benchStart.answered !== null, undefined, { timeout: 120_000 }).catch(async (error) => {
    const state = await page.evaluate(() => ({ click: window.__benchStart.click, dialogs: [...document.querySelectorAll('[role="dialog"]')].map((d) => d.textContent?.slice(0, 80)) }));
    throw new Error(`the click at ${JSON.stringify(target)} was not answered: ${JSON.stringify(state)}`, { cause: error });
  });
}

async function startFigures(page, launchedAt, reopened) {
  await page.evaluate((probe) => void (0, eval)(probe), PROBE);
  if (reopened) await page.evaluate(() => (window.__benchStart.want = '[data-testid="clip-c0-0"]'));
  await page.waitForFunction(() => {
    const s = window.__benchStart;
    return s.ready !== null && (s.splashEnd !== null || (s.splashShown === null && performance.now() > 6000));
  }, undefined, { timeout: 240_000 });
  await clickWhenReady(page, reopened);
  await sleep(2000);
  const r = await page.evaluate(() => {
    const scripts = /** @type {PerformanceResourceTiming[]} */ (performance.getEntriesByType('resource')).filter((e) => /\.m?js(\?|$)/.test(e.name));
    const s = window.__benchStart;
    const until = s.ready ?? Infinity;
    return {
      ...s,
      origin: performance.timeOrigin,
      scriptBytes: scripts.filter((e) => e.responseEnd <= until).reduce((n, e) => n + (e.encodedBodySize || e.transferSize || 0), 0),
      scriptFiles: scripts.filter((e) => e.responseEnd <= until).length,
    };
  });
  // A splash the probe never saw had gone before it ran (an upper bound then).
  const splashEnd = r.splashEnd ?? r.probeAt;
  const readyRel = r.ready - splashEnd;
  const clickAnswer = r.answered - r.click.at;
  const after = Math.max(0, readyRel) + clickAnswer;
  const stallAfter = Math.max(0, ...r.stalls.filter(([at, gap]) => at + gap > splashEnd && at < splashEnd + 2000).map(([, gap]) => gap));
  return {
    launchToDocument: r.origin - launchedAt,
    firstScreen: r.firstScreen,
    splashShown: r.splashShown,
    loading: r.loading,
    ready: r.ready,
    launchToSplashEnd: r.origin + splashEnd - launchedAt,
    readyAfterSplash: readyRel,
    clickAnswer,
    usableAfterSplash: after,
    launchToUsable: r.origin + splashEnd - launchedAt + after,
    stallAfter,
    scriptBytes: r.scriptBytes,
    scriptFiles: r.scriptFiles,
    probeLate: r.splashShown === null,
  };
}

// ---- Engines.
async function startShell(profile) {
  const launchedAt = Date.now();
  const page = await harness.openShellPage(profile ? { profile } : {});
  return { page, launchedAt, root: page.shell.pid, close: () => page.close() };
}

let playwright;
/** Chromium on a profile folder of its own (kept: a later start reopens what it holds). */
async function startChromium(url, profile) {
  playwright ??= await loadWebPackage('playwright-core');
  const { chromium } = playwright.chromium ? playwright : playwright.default;
  const launchedAt = Date.now();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: harness.CHROMIUM_ARGS,
    viewport: { width: 1600, height: 1000 },
  });
  const table = processTable();
  const root = Math.max(...[...table].filter(([, p]) => p.ppid === process.pid && /chrom/i.test(p.name)).map(([pid]) => pid));
  await context.addInitScript(harness.TOUR_SEEN_INIT_SCRIPT);
  await context.addInitScript(PROBE);
  await context.route('**/*', (route) => {
    const { hostname, protocol } = new URL(route.request().url());
    return hostname === '127.0.0.1' || protocol === 'data:' || protocol === 'blob:' ? route.continue() : route.abort();
  });
  const raw = context.pages()[0] ?? (await context.newPage());
  const page = harness.chromiumPage(raw, false);
  await page.goto(url);
  return { page, launchedAt, root, close: () => context.close() };
}

async function blankStart(engine, staticServer) {
  if (engine === 'shell') {
    process.env.VEXMOOR_SHELL_BINARY = path.join(path.dirname(harness.SHELL_BINARY), 'tests', 'vexmoor-editor-fixture');
    const fixtureHarness = await import(`${harnessUrl}?fixture`);
    delete process.env.VEXMOOR_SHELL_BINARY;
    const launchedAt = Date.now();
    const page = await fixtureHarness.openShellPage();
    await page.evaluate(() => document.readyState);
    const took = Date.now() - launchedAt;
    await page.close();
    return took;
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-startup-blank-'));
  try {
    playwright ??= await loadWebPackage('playwright-core');
    const { chromium } = playwright.chromium ? playwright : playwright.default;
    const launchedAt = Date.now();
    const context = await chromium.launchPersistentContext(profile, { executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', headless: true, args: harness.CHROMIUM_ARGS });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`${staticServer.url}/tests-blank.html`);
    await page.evaluate(() => document.readyState);
    const took = Date.now() - launchedAt;
    await context.close();
    return took;
  } finally {
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const start = (engine, staticServer, profile) => (engine === 'shell' ? startShell(profile) : startChromium(`${staticServer.url}/`, profile));

/** Memory 2 s after start, once the page has collected what it let go where it can be asked to. */
async function settledMemory(started) {
  await started.page.evaluate(() => (typeof window.gc === 'function' ? window.gc() : undefined));
  const pids = tree(started.root);
  return { ...memoryOf(pids), byProcess: memoryByProcess(pids) };
}

// ---- The project a reopening start finds: 500 clips on five video tracks, opened from a project
// file through the Project JSON dialog, as a user would, and kept by autosave.
function projectFileText() {
  const transform = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
  const perTrack = CLIPS / TRACKS;
  const track = (id, type, name, clips) => ({ id, type, name, clips, transitions: [], locked: false, hidden: false, muted: false, solo: false });
  const tracks = Array.from({ length: TRACKS }, (_, t) =>
    track(`track-v${t}`, 'video', `Video ${t + 1}`, Array.from({ length: perTrack }, (_, c) => ({
      id: `c${t}-${c}`, mediaId: 'media-1', trackId: `track-v${t}`, startTime: c * 2, duration: 2, inPoint: (c % 30) * 2, outPoint: (c % 30) * 2 + 2,
      effects: [], audioEffects: [], transform, volume: 1, keyframes: [],
    }))),
  );
  const project = {
    id: 'startup-bench-project', name: PROJECT_NAME, createdAt: 1_700_000_000_000, modifiedAt: 1_700_000_100_000,
    settings: { width: 1920, height: 1080, frameRate: 30, sampleRate: 48000, channels: 2 },
    mediaLibrary: { items: [{ id: 'media-1', name: 'interview.mp4', type: 'video', fileHandle: null, blob: null, thumbnailUrl: null, waveformData: null,
      metadata: { duration: 60, width: 1920, height: 1080, frameRate: 30, codec: 'avc1', sampleRate: 48000, channels: 2, fileSize: 40_000_000 } }] },
    timeline: { tracks: [...tracks, track('track-t', 'text', 'Text 1', [])], subtitles: [], duration: perTrack * 2, markers: [] },
    textClips: [], shapeClips: [], svgClips: [], stickerClips: [],
  };
  return JSON.stringify({ version: '1.0.0', project });
}

async function makeReopenProfile(engine, staticServer, profile) {
  const started = await start(engine, staticServer, profile);
  try {
    await started.page.waitForFunction(() => document.querySelector('[data-testid="editor-interface"]') !== null && document.querySelector('[data-testid="splash-screen"]') === null, undefined, { timeout: 240_000 });
    // Someone who made a project has been shown the editor's tour.
    await started.page.evaluate(() => localStorage.setItem('vexmoor-onboarding-complete', 'true'));
    await started.page.evaluate(() => /** @type {HTMLElement} */ (document.querySelector('[title="Project JSON / Comments"]')).click());
    await started.page.waitForFunction(() => [...document.querySelectorAll('[role="tab"]')].some((t) => t.textContent?.trim() === 'Import'), undefined, { timeout: 60_000 });
    // Radix tabs change on a pointer press.
    await started.page.evaluate(() => {
      const tab = /** @type {HTMLElement} */ ([...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.trim() === 'Import'));
      tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
      tab.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
      tab.click();
    });
    await started.page.waitForFunction(() => document.querySelector('[data-testid="project-json-file-input"]') !== null, undefined, { timeout: 60_000 });
    await started.page.evaluate((text) => {
      const input = /** @type {HTMLInputElement} */ (document.querySelector('[data-testid="project-json-file-input"]'));
      const transfer = new DataTransfer();
      transfer.items.add(new File([text], 'five-hundred-cuts.json', { type: 'application/json' }));
      input.files = transfer.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, projectFileText());
    await started.page.waitForFunction(() => {
      const button = /** @type {HTMLButtonElement | null} */ (document.querySelector('[data-testid="project-json-import"]'));
      return button !== null && !button.disabled;
    }, undefined, { timeout: 120_000 });
    await started.page.evaluate(() => /** @type {HTMLElement} */ (document.querySelector('[data-testid="project-json-import"]')).click());
    await started.page.waitForFunction(() => document.querySelector('[data-testid="clip-c0-0"]') !== null, undefined, { timeout: 120_000 });
    // Kept once autosave has written it (2 s after the change).
    await started.page.waitForFunction(
      (name) =>
        new Promise((resolve) => {
          const open = indexedDB.open('vexmoor-autosave');
          open.onerror = () => resolve(false);
          open.onsuccess = () => {
            const db = open.result;
            if (!db.objectStoreNames.contains('autosaves')) return resolve(false);
            const all = db.transaction('autosaves').objectStore('autosaves').getAll();
            all.onsuccess = () => resolve(all.result.some((record) => JSON.stringify(record).includes(name)));
            all.onerror = () => resolve(false);
          };
        }),
      PROJECT_NAME,
      { timeout: 120_000 },
    );
  } finally {
    await started.close();
  }
}

// ---- One engine: fresh starts, reopening starts, the blank page.
function summary(engine, label, runs, reference) {
  const m = (key) => median(runs.map((r) => r[key]));
  const p = engine.padEnd(8);
  console.log(
    `[bench/startup] ${p} ${label}: start to usable ${ms(m('launchToUsable'))} (median of ${runs.length}; runs ${runs.map((r) => Math.round(r.launchToUsable)).join(', ')} ms); ` +
      `launch → splash end ${ms(m('launchToSplashEnd'))}; splash end → ready ${ms(m('readyAfterSplash'))} (negative: ready beneath the splash); ` +
      `click answered in ${ms(m('clickAnswer'))}; usable ${ms(m('usableAfterSplash'))} after the splash's end (aim ≤ ${label.startsWith('fresh') ? 300 : 1000} ms); ` +
      `longest stall in the 2 s after the splash ${ms(m('stallAfter'))}; blank page ${reference} ms, ratio ${(m('launchToUsable') / reference).toFixed(2)}x`,
  );
  console.log(
    `[bench/startup] ${p} ${label}: where it goes (medians, page times from the document's start): launch → document ${ms(m('launchToDocument'))}; ` +
      `first screen ${ms(m('firstScreen'))}; splash shown ${ms(m('splashShown'))}${runs.some((r) => r.probeLate) ? ' (some runs: before the harness reached the page)' : ''}; ` +
      `editor loading view ${ms(m('loading'))}; editor ready ${ms(m('ready'))}; JavaScript fetched until ready ` +
      (m('scriptFiles') > 0 ? `${(m('scriptBytes') / 1e6).toFixed(2)} MB in ${m('scriptFiles')} files` : 'not reported by this engine'),
  );
  const rss = median(runs.map((r) => r.memory.rss));
  const pss = median(runs.map((r) => r.memory.pss));
  console.log(`[bench/startup] ${p} ${label}: memory 2 s after start: RSS ${mb(rss)} MB (aim ≤ 600 MB), PSS ${mb(pss)} MB in ${runs[0].memory.processes} processes (medians)`);
  const last = runs[runs.length - 1].memory.byProcess.filter((row) => row.rss > 4096);
  for (const row of last) {
    const kinds = Object.entries(row.kinds).filter(([, kb]) => kb > 1024).sort((a, b) => b[1] - a[1]).map(([kind, kb]) => `${kind} ${mb(kb)}`).join(', ');
    console.log(`[bench/startup] ${p} ${label}:   ${row.name.padEnd(16)} RSS ${mb(row.rss).padStart(4)} MB, PSS ${mb(row.pss).padStart(4)} MB (PSS: ${kinds})`);
  }
}

/** The JavaScript the page's first screen waits for: the entry module and the modules it preloads. */
function entryScripts() {
  const dist = path.join(WEB, 'dist');
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  const files = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((match) => match[1]);
  return { files: files.length, bytes: files.reduce((n, file) => n + fs.statSync(path.join(dist, file)).size, 0) };
}

async function measure(engine, staticServer) {
  const reference = await blankStart(engine, staticServer);
  console.log(`[bench/startup] ${engine.padEnd(8)} load average ${load()}`);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-startup-'));
  try {
    for (const reopened of [false, true]) {
      const kept = path.join(scratch, 'reopen');
      if (reopened) await makeReopenProfile(engine, staticServer, kept);
      const runs = [];
      for (let i = 0; i < RUNS; i++) {
        const profile = reopened ? kept : path.join(scratch, `fresh-${i}`);
        // The shell's harness makes a fresh profile itself.
        const started = await start(engine, staticServer, engine === 'shell' && !reopened ? undefined : profile);
        try {
          const figures = await startFigures(started.page, started.launchedAt, reopened);
          runs.push({ ...figures, memory: await settledMemory(started) });
        } finally {
          await started.close();
        }
      }
      summary(engine, reopened ? `reopened ${CLIPS}-clip project` : 'fresh profile', runs, reference);
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(`[bench/startup] ${engine.padEnd(8)} load average ${load()}`);
}

const entry = entryScripts();
console.log(`[bench/startup] the first screen waits for ${(entry.bytes / 1e6).toFixed(2)} MB of JavaScript in ${entry.files} files (the entry module and what it preloads), before the splash shows`);

const engines = [];
if (fs.existsSync(harness.SHELL_BINARY) && (process.env.DISPLAY || process.env.WAYLAND_DISPLAY)) engines.push('shell');
else console.log(`[bench/startup] no shell test build at ${harness.SHELL_BINARY} or no display: Chromium only`);
engines.push('chromium');
if (process.env.STARTUP_BENCH_ENGINES) engines.splice(0, engines.length, ...process.env.STARTUP_BENCH_ENGINES.split(','));

const staticServer = await harness.serveStatic(path.join(WEB, 'dist'), (req, res) => {
  if (req.url !== '/tests-blank.html') return false;
  res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>blank</title>');
  return true;
});
try {
  for (const engine of engines) await measure(engine, staticServer);
} finally {
  await staticServer.close();
}
