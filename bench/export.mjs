// Driven by bench/export.sh. Every side renders the same 20 s 1080p30 three-track composition from the
// same source files (a still gradient picture, a 960×540 overlay moving from x = 80 to x = 880 at
// y = 270, a 1 kHz tone), encodes H.264 at the same asked rate (12,000 kbit/s, the rate as the
// encoder's maximum and twice it as its buffer where the side has those) and writes its file. Each
// file's size, ffprobe bit rate and PSNR against one lossless reference render (ffmpeg, same filter
// graph) are printed next to its speed, with the load average:
//   the editor's export: in the shell its native encoder (the shell's libx264 veryfast; frames as
//     request bodies, the file written where the save dialog chose), the first and a second export, and
//     the web view's own encoder (WebCodecs through the container library)
//   melt (libx264 veryfast) and ffmpeg (libx264 veryfast)
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SECONDS = Number(process.env.EXPORT_BENCH_SECONDS ?? 20);
const FRAMES = SECONDS * 30;
const KBPS = Number(process.env.EXPORT_BENCH_KBPS ?? 12000);
const SHELL = process.env.VEXMOOR_ENGINE === 'shell';
const ENGINE = SHELL ? 'shell (WebKitGTK)' : 'headless Chromium';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-export-bench-'));
// The shell's save dialog is answered with this folder (its test build honours the variable under its driver).
process.env.VEXMOOR_AUTOMATION_SAVE_DIR = dir;
const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });

// The sources every side reads.
const background = path.join(dir, 'background.png');
const overlay = path.join(dir, 'overlay.png');
const tone = path.join(dir, 'tone.wav');
// Opaque: the filter's pictures carry an alpha channel, which the editor honours and ffmpeg's overlay base does not.
ff('-f', 'lavfi', '-i', 'gradients=s=1920x1080:d=1:seed=7', '-frames:v', '1', '-pix_fmt', 'rgb24', background);
ff('-f', 'lavfi', '-i', 'color=c=0xf0c040:s=960x540:d=1', '-frames:v', '1', overlay);
ff('-f', 'lavfi', '-i', `sine=f=1000:d=${SECONDS}:r=48000`, '-ac', '2', '-c:a', 'pcm_s16le', tone);

// The placement, in ffmpeg's terms (frame n at n / 30 s): the editor's keyframes give the same path.
const graph = `[0][1]overlay=x='80+800*t/${SECONDS}':y=270:eval=frame[v]`;
const inputs = ['-framerate', '30', '-loop', '1', '-t', String(SECONDS), '-i', background, '-framerate', '30', '-loop', '1', '-t', String(SECONDS), '-i', overlay, '-i', tone];
const reference = path.join(dir, 'reference.mkv');
ff(...inputs, '-filter_complex', graph, '-map', '[v]', '-frames:v', String(FRAMES), '-pix_fmt', 'yuv420p', '-c:v', 'ffv1', reference);

const rate = [`${KBPS}k`, `${KBPS}k`, `${2 * KBPS}k`];

/** ffprobe's bit rate of the video stream (kbit/s) and the file's PSNR (average, dB) against the reference. */
function measure(file) {
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=bit_rate,codec_name,nb_frames', '-of', 'json', file]).toString());
  const stream = probe.streams[0] ?? {};
  const report = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', file, '-i', reference, '-lavfi', '[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr', '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
  const psnr = /PSNR .*average:([\d.]+|inf)/.exec(report)?.[1] ?? 'n/a';
  return { size: fs.statSync(file).size, kbps: Number(stream.bit_rate) / 1000, codec: stream.codec_name, psnr };
}

function timed(run) {
  const t0 = process.hrtime.bigint();
  run();
  return FRAMES / (Number(process.hrtime.bigint() - t0) / 1e9);
}

function inFfmpeg() {
  const file = path.join(dir, 'ffmpeg.mp4');
  const fps = timed(() => ff(...inputs, '-filter_complex', graph, '-map', '[v]', '-map', '2', '-frames:v', String(FRAMES), '-c:v', 'libx264', '-preset', 'veryfast', '-b:v', rate[0], '-maxrate', rate[1], '-bufsize', rate[2], '-pix_fmt', 'yuv420p', '-c:a', 'aac', file));
  return { fps, file };
}

function inMelt() {
  try {
    execFileSync('melt', ['-version'], { stdio: 'ignore' });
  } catch {
    return null;
  }
  const file = path.join(dir, 'melt.mp4');
  const last = String(FRAMES - 1);
  // The overlay's left edge from 80 at frame 0 to 880 at frame FRAMES, in pixels, as the others place it.
  const end = 80 + (800 * (FRAMES - 1)) / FRAMES;
  const fps = timed(() =>
    execFileSync('melt', [
      '-silent', '-profile', 'atsc_1080p_30',
      background, `out=${last}`,
      '-track', overlay, `out=${last}`,
      '-track', tone, `out=${last}`,
      '-transition', 'composite', 'a_track=0', 'b_track=1', `geometry=0=80/270:960x540;${last}=${end.toFixed(2)}/270:960x540`, 'distort=0', 'halign=0', 'valign=0', 'fill=0',
      '-consumer', `avformat:${file}`, 'vcodec=libx264', 'preset=veryfast', `vb=${rate[0]}`, `maxrate=${rate[1]}`, `bufsize=${rate[2]}`, 'acodec=aac', 'real_time=0',
    ], { stdio: 'ignore' }),
  );
  return { fps, file };
}

/** The page: through the browser tests' harness (the engine VEXMOOR_ENGINE names), with the shell's channel in the shell. */
async function openPage() {
  const harness = await import(pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href);
  const server = await harness.startViteServer();
  let browser = null;
  const page = SHELL && harness.SHELL_DRIVER === 'control' ? await harness.openShellPage({ ownOrigin: new URL(server.url).origin }) : await (browser = await harness.launchBrowser()).newPage();
  await page.addInitScript('window.__import = (path) => import(path);');
  await page.goto(server.url + '/tests/fixtures/blank.html');
  return {
    page,
    close: async () => {
      await page.close();
      await browser?.close();
      await server.close();
    },
  };
}

/** The editor's exports of the composition: each run's file and speed (`web`: the web view's own encoder). */
async function inEditor(runs) {
  const { page, close } = await openPage();
  const b64 = (file) => fs.readFileSync(file).toString('base64');
  try {
    const results = [];
    for (const run of runs) {
      const out = await page.evaluate(async ({ seconds, kbps, web, name, sources }) => {
        const load = /** @type {(p: string) => Promise<any>} */ (/** @type {any} */ (window).__import);
        const scene = await load('/tests/fixtures/render-scene.ts');
        const exporting = await load('/src/engines/export/export-engine.ts');
        const audio = await load('/src/engines/audio/audio-engine.ts');
        const session = await load('/src/engines/export/output-session.ts');
        const blob = (text, type) => new Blob([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], { type });
        const bg = scene.mediaItem('image', blob(sources.background, 'image/png'), 1920, 1080, seconds);
        const ov = scene.mediaItem('image', blob(sources.overlay, 'image/png'), 960, 540, seconds);
        const sound = scene.mediaItem('audio', blob(sources.tone, 'audio/wav'), 0, 0, seconds);
        // Half size: the picture is fitted to the frame (contain), then scaled to its own 960×540.
        const half = { position: { x: 0, y: 0 }, scale: { x: 0.5, y: 0.5 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
        const moving = scene.clip(ov, 0, seconds, { transform: half, keyframes: [{ id: 'k1', time: 0, property: 'position.x', value: -400, easing: 'linear' }, { id: 'k2', time: seconds, property: 'position.x', value: 400, easing: 'linear' }] });
        const project = scene.project(1920, 1080, [scene.track('image', [moving]), scene.track('image', [scene.clip(bg, 0, seconds)]), scene.track('audio', [scene.clip(sound, 0, seconds)])], [bg, ov, sound]);
        const audioEngine = new audio.AudioEngine({ decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null) });
        const native = await load('/src/engines/export/native-export.ts');
        const openVideoOutput = web ? session.openWebVideoOutput : (_lib, options) => native.openNativeVideoOutput(options);
        const engine = new exporting.ExportEngine({ ...exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine, openVideoOutput });
        await engine.initialize();
        const chunks = [];
        let position = 0;
        // The shell's native export writes the file where its save dialog chose (answered with the bench's folder).
        const invoke = /** @type {any} */ (window).__VEXMOOR__?.core?.invoke;
        const picked = !web && invoke ? await invoke('plugin:export|choose_destination', { name: `${name}.mp4` }) : null;
        const destination = {
          ...(picked ? { shellDestination: picked.id, writtenByShell: () => undefined } : {}),
          seek: async (at) => void (position = at),
          write: async (data) => {
            const bytes = data instanceof ArrayBuffer ? new Uint8Array(data.slice(0)) : new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
            chunks.push({ at: position, bytes });
            position += bytes.byteLength;
          },
          close: async () => {},
          abort: async () => {},
        };
        const t0 = performance.now();
        const steps = engine.exportVideo(project, { format: 'mp4', codec: 'h264', width: 1920, height: 1080, frameRate: 30, bitrate: kbps }, destination);
        let step = await steps.next();
        while (!step.done) step = await steps.next();
        const elapsed = (performance.now() - t0) / 1000;
        const bytes = new Uint8Array(Math.max(0, ...chunks.map((c) => c.at + c.bytes.byteLength)));
        for (const c of chunks) bytes.set(c.bytes, c.at);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { fps: (seconds * 30) / elapsed, ok: step.value.success, error: step.value.error?.message ?? null, base64: btoa(text), path: picked?.path ?? null };
      }, { seconds: SECONDS, kbps: KBPS, web: run.web, name: run.name, sources: { background: b64(background), overlay: b64(overlay), tone: b64(tone) } });
      const file = path.join(dir, `${run.name}.mp4`);
      if (out.path) fs.renameSync(out.path, file);
      else fs.writeFileSync(file, Buffer.from(out.base64, 'base64'));
      results.push({ ...run, fps: out.fps, ok: out.ok, error: out.error, file });
    }
    return results;
  } finally {
    await close();
  }
}

const loadBefore = os.loadavg().map((v) => v.toFixed(2)).join(' ');
try {
  const runs = SHELL
    ? [{ name: 'native-first', label: 'editor, native (first export)', web: false }, { name: 'native-second', label: 'editor, native (second export)', web: false }, { name: 'webview', label: 'editor, web view encoder', web: true }]
    : [{ name: 'webview-first', label: 'editor, web view encoder (first)', web: true }, { name: 'webview-second', label: 'editor, web view encoder (second)', web: true }];
  const editor = await inEditor(runs);
  const melt = inMelt();
  const x264 = inFfmpeg();
  console.log(`[bench:export] ${ENGINE}, ${SECONDS} s 1080p30, 3 tracks, ${FRAMES} frames, H.264 asked ${KBPS} kbit/s; load ${loadBefore} → ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  const rows = [...editor.map((r) => ({ label: r.label, fps: r.fps, file: r.ok ? r.file : null, error: r.error })), ...(melt ? [{ label: 'melt (libx264 veryfast)', fps: melt.fps, file: melt.file, error: null }] : []), { label: 'ffmpeg (libx264 veryfast)', fps: x264.fps, file: x264.file, error: null }];
  for (const row of rows) {
    if (!row.file) {
      console.log(`[bench:export] ${row.label.padEnd(34)} failed: ${row.error}`);
      continue;
    }
    const m = measure(row.file);
    const vsMelt = melt ? `, ${(row.fps / melt.fps).toFixed(2)}× melt` : '';
    console.log(`[bench:export] ${row.label.padEnd(34)} ${row.fps.toFixed(1).padStart(6)} fps${vsMelt}  ${(m.size / 1e6).toFixed(1).padStart(5)} MB  ${m.codec} ${m.kbps.toFixed(0)} kbit/s (${((m.kbps / KBPS - 1) * 100).toFixed(0)} % off the asked rate)  PSNR ${m.psnr} dB`);
  }
  if (!melt) console.log('[bench:export] melt: not installed (scripts/install-deps.sh installs it)');
} finally {
  if (!process.env.EXPORT_BENCH_KEEP) fs.rmSync(dir, { recursive: true, force: true });
  else console.log(`[bench:export] files kept in ${dir}`);
}
