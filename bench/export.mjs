// Driven by bench/export.sh. Every side renders the same 20 s 1080p30 three-track composition from the
// same source files (a still gradient picture, a 960×540 overlay moving from x = 80 to x = 880 at
// y = 270, a 1 kHz tone), encodes H.264 at the same asked rate (12,000 kbit/s, the rate as the
// encoder's maximum and twice it as its buffer where the side has those) and writes its file. Each
// file's size, ffprobe bit rate and PSNR against one lossless reference render (ffmpeg, same filter
// graph) are printed next to its speed, with the load average:
//   the editor's export: in the shell its native encoder (the shell's libx264 at superfast; frames as
//     request bodies, I420 planes converted in the page, the file written where the save dialog chose),
//     the first export and then EXPORT_BENCH_ROUNDS (2) rounds of one native export next to one by the
//     web view's own encoder (WebCodecs through the container library), with the ratio of each round
//     and their median; then each stage of the native path alone on the same frames
//   melt and ffmpeg (libx264 at the same preset), and ffmpeg encoding the reference's raw frames alone
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const SECONDS = Number(process.env.EXPORT_BENCH_SECONDS ?? 20);
const FRAMES = SECONDS * 30;
const KBPS = Number(process.env.EXPORT_BENCH_KBPS ?? 12000);
// The shell's libx264 preset: the peers encode at it too (same library, same preset, same rate).
const PRESET = process.env.EXPORT_BENCH_PRESET ?? 'superfast';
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
// In RGB: each side's file is then compared with the pictures themselves, not with one side's conversion to 4:2:0.
ff(...inputs, '-filter_complex', graph, '-map', '[v]', '-frames:v', String(FRAMES), '-pix_fmt', 'gbrp', '-c:v', 'ffv1', reference);

const rate = [`${KBPS}k`, `${KBPS}k`, `${2 * KBPS}k`];

/**
 * The file's video stream as ffprobe reads it (codec, size, rate, frames, kbit/s) and its RGB PSNR (average, dB)
 * against the reference: each file's pictures are read back to RGB by the matrix its stream is tagged with
 * (BT.709 for the editor's, the untagged default for the others), so a side is not marked down for its matrix.
 */
function measure(file) {
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-count_frames', '-show_entries', 'stream=bit_rate,codec_name,width,height,r_frame_rate,nb_read_frames', '-of', 'json', file]).toString());
  const stream = probe.streams[0] ?? {};
  const report = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', file, '-i', reference, '-lavfi', '[0:v]setpts=PTS-STARTPTS,scale,format=gbrp[a];[1:v]setpts=PTS-STARTPTS,format=gbrp[b];[a][b]psnr', '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
  const psnr = /PSNR .*average:([\d.]+|inf)/.exec(report)?.[1] ?? 'n/a';
  const frames = Number(stream.nb_read_frames);
  // What every file must be: the source's size, rate and frame count.
  const wrong = [stream.codec_name !== 'h264' && `codec ${stream.codec_name}`, (stream.width !== 1920 || stream.height !== 1080) && `${stream.width}x${stream.height}`, stream.r_frame_rate !== '30/1' && `rate ${stream.r_frame_rate}`, frames !== FRAMES && `${frames} frames`].filter(Boolean);
  return { size: fs.statSync(file).size, kbps: Number(stream.bit_rate) / 1000, codec: stream.codec_name, frames, psnr, wrong };
}

function timed(run) {
  const t0 = process.hrtime.bigint();
  run();
  return FRAMES / (Number(process.hrtime.bigint() - t0) / 1e9);
}

function inFfmpeg() {
  const file = path.join(dir, 'ffmpeg.mp4');
  const fps = timed(() => ff(...inputs, '-filter_complex', graph, '-map', '[v]', '-map', '2', '-frames:v', String(FRAMES), '-c:v', 'libx264', '-preset', PRESET, '-b:v', rate[0], '-maxrate', rate[1], '-bufsize', rate[2], '-pix_fmt', 'yuv420p', '-c:a', 'aac', file));
  return { fps, file };
}

/**
 * ffmpeg taking the reference's frames as raw pictures (decoded beforehand) and only converting and
 * encoding them: BGRA as the shell got them before, and I420 planes as it gets them now, at its
 * preset and at "veryfast", so that the encoder's own pace at each is in the same run.
 */
function inFfmpegRaw() {
  const out = [];
  for (const [format, preset] of [['bgra', PRESET], ['yuv420p', PRESET], ['yuv420p', 'veryfast']]) {
    const file = path.join(dir, `ffmpeg-raw-${format}-${preset}.mp4`);
    const raw = path.join(dir, `frames.${format}`);
    if (!fs.existsSync(raw)) {
      for (const old of fs.readdirSync(dir).filter((f) => f.startsWith('frames.'))) fs.rmSync(path.join(dir, old));
      ff('-i', reference, '-f', 'rawvideo', '-pix_fmt', format, raw);
    }
    const fps = timed(() => ff('-f', 'rawvideo', '-pix_fmt', format, '-s', '1920x1080', '-framerate', '30', '-i', raw, '-c:v', 'libx264', '-preset', preset, '-b:v', rate[0], '-maxrate', rate[1], '-bufsize', rate[2], '-pix_fmt', 'yuv420p', file));
    out.push({ label: `ffmpeg, raw ${format === 'bgra' ? 'BGRA' : 'I420'} in, ${preset}`, fps, file, error: null });
  }
  for (const old of fs.readdirSync(dir).filter((f) => f.startsWith('frames.'))) fs.rmSync(path.join(dir, old));
  return out;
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
      '-consumer', `avformat:${file}`, 'vcodec=libx264', `preset=${PRESET}`, `vb=${rate[0]}`, `maxrate=${rate[1]}`, `bufsize=${rate[2]}`, 'acodec=aac', 'real_time=0',
    ], { stdio: 'ignore' }),
  );
  return { fps, file };
}

/** The page: through the browser tests' harness (the engine VEXMOOR_ENGINE names), with the shell's channel in the shell. */
async function openPage() {
  const harness = await import(pathToFileURL(/** @type {string} */ (process.env.VEXMOOR_BENCH_HARNESS)).href);
  const server = await harness.startOwnViteServer();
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
      const out = await page.evaluate(async ({ seconds, kbps, web, stage, name, sources }) => {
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
        const frameBytes = await load('/src/engines/effects/frame-bytes.ts');
        const yuv = await load('/src/engines/media/yuv-kernel.ts');
        const invoke = /** @type {any} */ (window).__VEXMOOR__?.core?.invoke;
        // A stage's stand-in for the encoder: it takes the composed frames and goes only as far as its
        // stage (the same kept buffers and frames in flight as the native session), then drops them.
        const staged = async (_lib, options) => {
          const { width, height } = options.settings;
          const layout = await frameBytes.canvasCopyLayout();
          const kernel = await yuv.loadI420Kernel();
          const planes = kernel?.reserve(width, height) ?? null;
          // As the native session: I420 planes where the module loads, else RGBA.
          const kept = Array.from({ length: 3 }, () => new Uint8Array(planes ? planes.i420.byteLength : width * height * 4));
          const inFlight = [];
          let n = 0;
          const opened = stage === 'transport' ? await invoke('plugin:media|export_open', { settings: { format: 'mp4', codec: 'h264', width, height, frameRate: 30, bitrate: kbps, quality: 80, keyframeInterval: 0, audio: null } }) : null;
          return {
            videoCodec: 'h264',
            audio: { codec: 'aac', bitrate: 128000 },
            async addFrame(image) {
              if (stage === 'compose') return;
              const bytes = kept[n++ % kept.length];
              const frame = image instanceof VideoFrame ? image : new VideoFrame(image, { timestamp: 0 });
              await frame.copyTo(planes ? planes.rgba : bytes, { format: layout?.order ?? 'RGBA' });
              if (frame !== image) frame.close();
              if (stage === 'readback') return;
              if (planes) {
                kernel.convert(layout?.order === 'BGRA');
                bytes.set(planes.i420);
              }
              if (stage !== 'transport') return;
              inFlight.push(fetch(`${opened.upload}/receive`, { method: 'POST', body: bytes, cache: 'no-store' }).then((r) => r.text()));
              while (inFlight.length > 2) await inFlight.shift();
            },
            async addAudio() {},
            async closeAudio() {},
            closeVideo() {},
            async finalize() {
              await Promise.all(inFlight.splice(0));
              if (opened) await invoke('plugin:media|release', { job: opened.job });
            },
            async cancel() {},
          };
        };
        const openVideoOutput = stage ? staged : web ? session.openWebVideoOutput : (_lib, options) => native.openNativeVideoOutput(options);
        const engine = new exporting.ExportEngine({ ...exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine, openVideoOutput });
        await engine.initialize();
        const chunks = [];
        let position = 0;
        // The shell's native export writes the file where its save dialog chose (answered with the bench's folder).
        const picked = !web && !stage && invoke ? await invoke('plugin:export|choose_destination', { name: `${name}.mp4` }) : null;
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
      }, { seconds: SECONDS, kbps: KBPS, web: run.web, stage: run.stage ?? null, name: run.name, sources: { background: b64(background), overlay: b64(overlay), tone: b64(tone) } });
      if (run.stage) {
        results.push({ ...run, fps: out.fps, ok: out.ok, error: out.error, file: null });
        continue;
      }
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
  // In the shell: the native export twice (the first in a fresh page), the web view's encoder, then how far
  // each stage of the native path alone goes on the same frames (composing; composing and reading the
  // frame back into a kept buffer; converting it to I420 planes; and sending them to the shell, which
  // only counts them), so that the difference between rows is what a stage costs.
  const rounds = Number(process.env.EXPORT_BENCH_ROUNDS ?? 2);
  const runs = SHELL
    ? [
        { name: 'native-first', label: 'editor, native (first export)', web: false },
        // Each round a native export next to one by the web view's encoder, so that both meet the same load.
        ...Array.from({ length: rounds }, (_, r) => [
          { name: `native-${r + 2}`, label: `editor, native (export ${r + 2})`, web: false, round: r },
          { name: `webview-${r + 1}`, label: `editor, web view encoder (${r + 1})`, web: true, round: r },
        ]).flat(),
        { name: 'compose', label: 'stage: compose only', stage: 'compose' },
        { name: 'readback', label: 'stage: + read-back', stage: 'readback' },
        { name: 'convert', label: 'stage: + I420 on the page', stage: 'convert' },
        { name: 'transport', label: 'stage: + transport to the shell', stage: 'transport' },
      ]
    : [{ name: 'webview-first', label: 'editor, web view encoder (first)', web: true }, { name: 'webview-second', label: 'editor, web view encoder (second)', web: true }];
  const editor = await inEditor(runs);
  const melt = inMelt();
  const x264 = inFfmpeg();
  const x264raw = inFfmpegRaw();
  console.log(`[bench:export] ${ENGINE}, ${SECONDS} s 1080p30, 3 tracks, ${FRAMES} frames, H.264 (${PRESET}) asked ${KBPS} kbit/s; load ${loadBefore} → ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  const rows = [
    ...editor.map((r) => ({ label: r.label, fps: r.fps, file: r.ok ? r.file : null, error: r.ok ? null : r.error, stage: r.stage })),
    ...(melt ? [{ label: `melt (libx264 ${PRESET})`, fps: melt.fps, file: melt.file, error: null }] : []),
    { label: `ffmpeg (libx264 ${PRESET})`, fps: x264.fps, file: x264.file, error: null },
    ...x264raw,
  ];
  // The reference in the same run: the web view's encoder (the mean of its runs), else ffmpeg.
  const webRows = editor.filter((r) => r.web && r.ok);
  const reference = webRows.length > 0 ? webRows.reduce((a, r) => a + r.fps, 0) / webRows.length : x264.fps;
  const referenceName = webRows.length > 0 ? 'web view' : 'ffmpeg';
  for (const row of rows) {
    const speed = `${row.fps.toFixed(1).padStart(6)} fps ${(1000 / row.fps).toFixed(1).padStart(6)} ms/frame  ${(row.fps / reference).toFixed(2)}× ${referenceName}${melt ? `, ${(row.fps / melt.fps).toFixed(2)}× melt` : ''}`;
    if (row.error) {
      console.log(`[bench:export] ${row.label.padEnd(36)} failed: ${row.error}`);
      continue;
    }
    if (!row.file) {
      console.log(`[bench:export] ${row.label.padEnd(36)} ${speed}`);
      continue;
    }
    const m = measure(row.file);
    const checks = m.wrong.length > 0 ? `  WRONG: ${m.wrong.join(', ')}` : `  ${m.codec} 1920x1080 30/1 ${m.frames} frames`;
    console.log(`[bench:export] ${row.label.padEnd(36)} ${speed}  ${(m.size / 1e6).toFixed(1).padStart(5)} MB  ${m.kbps.toFixed(0)} kbit/s (${((m.kbps / KBPS - 1) * 100).toFixed(0)} % off)  PSNR ${m.psnr} dB${checks}`);
  }
  if (!melt) console.log('[bench:export] melt: not installed (scripts/install-deps.sh installs it)');
  if (SHELL) {
    const paired = Array.from({ length: rounds }, (_, r) => {
      const native = editor.find((e) => e.round === r && !e.web);
      const web = editor.find((e) => e.round === r && e.web);
      return native?.ok && web?.ok ? native.fps / web.fps : null;
    }).filter((x) => x !== null);
    const sorted = [...paired].sort((a, b) => a - b);
    const median = sorted.length ? (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2 : NaN;
    const first = editor[0]?.ok && editor[1]?.ok ? editor[1].fps / editor[0].fps : NaN;
    console.log(`[bench:export] native ÷ web view, round by round: ${paired.map((x) => x.toFixed(2)).join(', ')}; median ${median.toFixed(2)}×. First export's time ÷ the next one's: ${first.toFixed(2)}×`);
  }
} finally {
  if (!process.env.EXPORT_BENCH_KEEP) fs.rmSync(dir, { recursive: true, force: true });
  else console.log(`[bench:export] files kept in ${dir}`);
}
