// Driven by bench/media.sh. Runs the media engine in Debian's headless Chromium and in the desktop
// shell's web view (both served by Vite from 127.0.0.1, driven by the browser tests' harness) and
// Debian's ffprobe/ffmpeg on the same file, alternately.
import os from 'node:os';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB } from './browser-page.mjs';

const FILE = path.join(WEB, 'tests/fixtures/generated/bench-1080p30-60s.mp4');
const ROUNDS = Number(process.env.MEDIA_BENCH_ROUNDS ?? 3);
const harness = await import(pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href);

function run(cmd, args, onStdout) {
  return /** @type {Promise<void>} */ (new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stdout.on('data', (d) => onStdout?.(d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} exited with ${code}: ${err.slice(-500)}`))));
  }));
}

async function timed(fn) {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}

// The same three pieces of work with Debian's tools.
const reference = {
  // Container, streams and the first 100 video packets (the engine's frame-rate and bitrate statistics).
  metadata: () =>
    run('/usr/bin/ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time,duration_time,size', '-read_intervals', '%+#100', '-of', 'json', FILE], () => {}),
  thumbnail: () => run('/usr/bin/ffmpeg', ['-v', 'error', '-i', FILE, '-frames:v', '1', '-vf', 'scale=160:-2', '-q:v', '3', '-f', 'image2', '-c:v', 'mjpeg', '-'], () => {}),
  waveform: async () => {
    // Decode all audio to interleaved floats and take peak and RMS per 1/100 s, as the engine does.
    const window = 480 * 2;
    let peakCount = 0;
    let carry = Buffer.alloc(0);
    let n = 0, peak = 0, sum = 0;
    await run('/usr/bin/ffmpeg', ['-v', 'error', '-i', FILE, '-vn', '-ac', '2', '-ar', '48000', '-f', 'f32le', '-'], (chunk) => {
      const buf = carry.length ? Buffer.concat([carry, chunk]) : chunk;
      const usable = buf.length - (buf.length % 4);
      for (let o = 0; o < usable; o += 4) {
        const v = buf.readFloatLE(o);
        const a = Math.abs(v);
        if (a > peak) peak = a;
        sum += v * v;
        if (++n === window) {
          peakCount++;
          n = 0; peak = 0; sum = 0;
        }
      }
      carry = buf.subarray(usable);
    });
    return peakCount;
  },
};

/** A page on the blank fixture page of `server` in `engine`, with `window.__import`. */
async function openPage(engine, server) {
  if (engine === 'shell') {
    const page = await harness.openShellPage();
    return { page, close: () => page.close() };
  }
  const browser = await harness.launchChromium();
  const page = harness.chromiumPage(await (await harness.newLocalContext(browser)).newPage());
  return { page, close: () => browser.close() };
}

/** The three steps in `engine`, each against the reference; nothing when the engine has no H.264 decoder. */
async function measure(engine, server) {
  const { page, close } = await openPage(engine, server);
  try {
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(`${server.url}/tests/fixtures/blank.html`);
    const setup = await page.evaluate(async () => {
      const { MediaBunnyEngine } = await window.__import('/src/engines/media/mediabunny-engine.ts');
      const bytes = await (await fetch('/tests/fixtures/generated/bench-1080p30-60s.mp4')).arrayBuffer();
      window.benchFile = new File([bytes], 'bench.mp4', { type: 'video/mp4' });
      window.benchEngine = new MediaBunnyEngine();
      await window.benchEngine.initialize();
      const avc = await VideoDecoder.isConfigSupported({ codec: 'avc1.640028', codedWidth: 1920, codedHeight: 1080 });
      return { avc: avc.supported === true, size: bytes.byteLength };
    });
    if (!setup.avc) return null;
    const browserSide = (what) =>
      page.evaluate(async (step) => {
        const engine = window.benchEngine;
        const file = window.benchFile;
        engine.clearFrameCache();
        const t0 = performance.now();
        let detail;
        if (step === 'metadata') detail = (await engine.extractMetadata(file)).duration;
        else if (step === 'thumbnail') detail = (await engine.generateThumbnails(file, 1, 160)).length;
        else detail = `${(await engine.generateWaveform(file, 100)).peaks.length} bins via ${engine.lastWaveformRoute}`;
        return { ms: performance.now() - t0, detail };
      }, what);

    const results = {};
    for (const step of ['metadata', 'thumbnail', 'waveform']) {
      await browserSide(step); // warm-up (module transforms, decoder start-up)
      await reference[step]();
      const ours = [];
      const theirs = [];
      let detail;
      for (let i = 0; i < ROUNDS; i++) {
        const r = await browserSide(step);
        ours.push(r.ms);
        detail = r.detail;
        theirs.push(await timed(reference[step]));
      }
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      results[step] = { browser: median(ours), debian: median(theirs), detail };
    }
    return { size: setup.size, results };
  } finally {
    await close();
  }
}

// The shell when it is built and a display is there (media.sh starts one).
const engines = ['chromium'];
if (fs.existsSync(harness.SHELL_BINARY) && (process.env.DISPLAY || process.env.WAYLAND_DISPLAY)) engines.push('shell');
else console.log(`[bench/media] no shell at ${harness.SHELL_BINARY} or no display: Chromium only`);

const server = await harness.startViteServer();
try {
  const label = { metadata: 'time to metadata', thumbnail: 'time to first thumbnail', waveform: 'time to full waveform' };
  for (const engine of engines) {
    const measured = await measure(engine, server);
    if (!measured) {
      console.log(`[bench/media] ${engine} has no H.264 decoder: nothing to compare`);
      continue;
    }
    const name = engine === 'shell' ? 'shell (WebKitGTK)' : 'Chromium';
    console.log(`[bench/media] ${name}: 60 s 1080p30 H.264/AAC, ${(measured.size / 1e6).toFixed(1)} MB, median of ${ROUNDS}; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
    for (const [step, r] of Object.entries(measured.results)) {
      console.log(
        `[bench/media] ${label[step].padEnd(24)} ${engine.padEnd(8)} ${r.browser.toFixed(1).padStart(8)} ms   ffprobe/ffmpeg ${r.debian.toFixed(1).padStart(8)} ms   ratio ${(r.browser / r.debian).toFixed(2)}x${step === 'waveform' ? `   (${r.detail})` : ''}`,
      );
    }
  }
} finally {
  await server.close();
}
