// Driven by bench/media-convert.sh. Imports the bench ProRes file through the media import service in the
// shell's web view (its native media worker converts) and in headless Chromium (ffmpeg.wasm converts),
// and times Debian's ffmpeg making the same H.264/AAC MP4 the native worker makes, all in one run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const FILE = /** @type {string} */ (process.env.MEDIA_CONVERT_FILE);
const LONG_MP3 = 'long-30min.mp3';
const NAME = path.basename(FILE);
const harness = await import(pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href);
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

function run(cmd, args) {
  return /** @type {Promise<void>} */ (new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} exited with ${code}: ${err.slice(-500)}`))));
  }));
}

/** Debian's ffmpeg with the native worker's settings (H.264 veryfast CRF 18 4:2:0, a key frame every 2 s; AAC's fast coder at 96 kb/s a channel, the source's rate). */
async function debian() {
  const out = path.join(os.tmpdir(), `vexmoor-bench-convert-${process.pid}.mp4`);
  const t0 = performance.now();
  await run('/usr/bin/ffmpeg', ['-v', 'error', '-y', '-i', FILE, '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '18', '-g', '60', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-aac_coder', 'fast', '-b:a', '192k', out]);
  const ms = performance.now() - t0;
  fs.rmSync(out, { force: true });
  return ms;
}

/** The blank fixture page of `server` in `engine`, with `window.__import`. */
async function openPage(engine, server) {
  const page = engine === 'shell' ? await harness.openShellPage({ ownOrigin: new URL(server.url).origin }) : harness.chromiumPage(await (await harness.newLocalContext(await harness.launchChromium())).newPage());
  await page.addInitScript('window.__import = (path) => import(path);');
  await page.goto(`${server.url}/tests/fixtures/blank.html`);
  return page;
}

/** The import in a page of `engine`; in the shell also the native conversion alone. */
async function inPage(engine, server) {
  const page = await openPage(engine, server);
  try {
    return await page.evaluate(async (name) => {
      const { MediaImportService } = await window.__import('/src/engines/media/media-import-service.ts');
      const { getNativeMediaConverter } = await window.__import('/src/engines/media/ffmpeg/native-converter.ts');
      const bytes = await (await fetch(`/tests/fixtures/generated/${name}`)).arrayBuffer();
      const file = new File([bytes], name, { type: 'video/quicktime' });
      const service = new MediaImportService();
      await service.initialize();
      const t0 = performance.now();
      const result = await service.importMedia(file);
      const importMs = performance.now() - t0;
      let convertMs = null;
      const native = getNativeMediaConverter();
      if (native) {
        const again = new File([bytes], name, { type: 'video/quicktime' });
        const t1 = performance.now();
        await native.convert(again, 'mp4');
        convertMs = performance.now() - t1;
      }
      const m = result.media?.metadata;
      return { importMs, convertMs, ok: result.success, error: result.error ?? null, sampleRate: m?.sampleRate ?? 0, duration: m?.duration ?? 0, size: bytes.byteLength };
    }, NAME);
  } finally {
    await page.close();
  }
}

/** Debian's ffmpeg decoding the long MP3's sound whole (what a waveform has to read). */
async function debianDecode() {
  const t0 = performance.now();
  await run('/usr/bin/ffmpeg', ['-v', 'error', '-i', path.join(path.dirname(FILE), LONG_MP3), '-f', 'f32le', '-y', '/dev/null']);
  return performance.now() - t0;
}

/** The long MP3's waveform in a page of `engine`: by the route the engine takes, and in the shell also by the page's own. */
async function waveformInPage(engine, server) {
  const page = await openPage(engine, server);
  try {
    return await page.evaluate(async (name) => {
      const { MediaBunnyEngine } = await window.__import('/src/engines/media/mediabunny-engine.ts');
      const { getNativeMediaConverter } = await window.__import('/src/engines/media/ffmpeg/native-converter.ts');
      const bytes = await (await fetch(`/tests/fixtures/generated/${name}`)).arrayBuffer();
      const engine = new MediaBunnyEngine();
      await engine.initialize();
      const once = async () => {
        const t0 = performance.now();
        const wave = await engine.generateWaveform(new File([bytes], name, { type: 'audio/mpeg' }), 100);
        return { ms: performance.now() - t0, bins: wave.peaks.length, route: engine.lastWaveformRoute };
      };
      const first = await once();
      const native = getNativeMediaConverter();
      if (!native) return [first];
      native.makesWaveforms = false;
      return [first, await once()];
    }, LONG_MP3);
  } finally {
    await page.close();
  }
}

const server = await harness.startViteServer();
try {
  const engines = [];
  if (fs.existsSync(harness.SHELL_BINARY) && (process.env.DISPLAY || process.env.WAYLAND_DISPLAY)) engines.push('shell');
  else console.log(`[bench/convert] no shell at ${harness.SHELL_BINARY} or no display: no native figure`);
  if (process.env.MEDIA_CONVERT_WASM !== '0') engines.push('chromium');
  await debian(); // warm-up (the file into the page cache)
  const reference = await debian();
  console.log(`[bench/convert] ${NAME} (${(fs.statSync(FILE).size / 1e6).toFixed(1)} MB), load average ${load()}`);
  console.log(`[bench/convert] Debian ffmpeg conversion            ${(reference / 1000).toFixed(2).padStart(8)} s`);
  for (const engine of engines) {
    const r = await inPage(engine, server);
    const label = engine === 'shell' ? 'shell import (native worker)  ' : 'Chromium import (ffmpeg.wasm) ';
    if (!r.ok) {
      console.log(`[bench/convert] ${label} failed: ${r.error}`);
      continue;
    }
    console.log(`[bench/convert] ${label}     ${(r.importMs / 1000).toFixed(2).padStart(8)} s   ratio ${(r.importMs / reference).toFixed(2)}x   ${r.sampleRate} Hz, ${r.duration.toFixed(2)} s   load ${load()}`);
    if (r.convertMs !== null) console.log(`[bench/convert] native conversion alone             ${(r.convertMs / 1000).toFixed(2).padStart(8)} s   ratio ${(r.convertMs / reference).toFixed(2)}x`);
  }
  if (fs.existsSync(path.join(path.dirname(FILE), LONG_MP3))) {
    const decode = await debianDecode();
    console.log(`[bench/convert] ${LONG_MP3}: Debian ffmpeg decoding its sound ${(decode / 1000).toFixed(2).padStart(8)} s   load average ${load()}`);
    for (const engine of engines) {
      for (const r of await waveformInPage(engine, server)) {
        const label = `${engine === 'shell' ? 'shell' : 'Chromium'} waveform (${r.route}${r.route === 'native' ? ', file sent to the worker' : ''})`;
        console.log(`[bench/convert] ${label.padEnd(44)} ${(r.ms / 1000).toFixed(2).padStart(8)} s   ratio ${(r.ms / decode).toFixed(2)}x   ${r.bins} bins   load ${load()}`);
      }
    }
  } else {
    console.log(`[bench/convert] no ${LONG_MP3} (apps/web/tests/fixtures/make-media.sh makes it): no waveform figures`);
  }
  const after = await debian();
  console.log(`[bench/convert] Debian ffmpeg conversion, again     ${(after / 1000).toFixed(2).padStart(8)} s   load average ${load()}`);
} finally {
  await server.close();
}
