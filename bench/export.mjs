// Driven by bench/export.sh. Exports the fixture project through the export engine into an in-memory
// destination, encodes the same rendered frames with the platform's VideoEncoder alone, renders the
// equivalent timeline with Debian's melt (when installed), and prints frames per second and ratios; the
// renderer alone and the renderer feeding the raw encoder show where the time goes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { openBenchPage } from './browser-page.mjs';

const SECONDS = Number(process.env.EXPORT_BENCH_SECONDS ?? 20);
const FRAMES = SECONDS * 30;
const SHELL = process.env.VEXMOOR_ENGINE === 'shell';
const ENGINE = SHELL ? 'shell (WebKitGTK)' : 'headless Chromium';

/** The page: through the browser tests' harness when export.sh bundled it (any engine it drives), else Chromium. */
async function openPage() {
  if (!process.env.VEXMOOR_BENCH_HARNESS) return openBenchPage();
  const harness = await import(pathToFileURL(process.env.VEXMOOR_BENCH_HARNESS).href);
  const [browser, server] = await Promise.all([harness.launchBrowser(), harness.startViteServer()]);
  const close = async () => {
    await browser.close();
    await server.close();
  };
  try {
    const page = await browser.newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(server.url + '/tests/fixtures/blank.html');
    return { page, close };
  } catch (error) {
    await close();
    throw error;
  }
}

async function inBrowser() {
  const { page, close } = await openPage();
  try {
    page.on?.('pageerror', (e) => console.error('[bench:export] page error:', e.message));
    return await page.evaluate(async (seconds) => {
      const scene = await window.__import('/tests/fixtures/render-scene.ts');
      const exporting = await window.__import('/src/engines/export/export-engine.ts');
      const audio = await window.__import('/src/engines/audio/audio-engine.ts');
      const video = await window.__import('/src/engines/video/video-engine.ts');
      const background = scene.mediaItem('image', await scene.pictureBlob(1920, 1080, (ctx) => {
        const g = ctx.createLinearGradient(0, 0, 1920, 1080);
        g.addColorStop(0, '#203060');
        g.addColorStop(1, '#c06020');
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, 1920, 1080);
      }), 1920, 1080, seconds);
      const overlay = scene.mediaItem('image', await scene.pictureBlob(960, 540, '#f0c040'), 960, 540, seconds);
      const tone = scene.mediaItem('audio', scene.wavBlob(seconds, 48000, 2, (t) => 0.3 * Math.sin(2 * Math.PI * 1000 * t)), 0, 0, seconds);
      const moving = scene.clip(overlay, 0, seconds, {
        keyframes: [
          { id: 'k1', time: 0, property: 'position.x', value: -400, easing: 'linear' },
          { id: 'k2', time: seconds, property: 'position.x', value: 400, easing: 'linear' },
        ],
      });
      // At half size, as melt's composite (50%×50%) and ffmpeg's overlay (its own 960×540) draw it.
      moving.transform = { ...moving.transform, scale: { x: 0.5, y: 0.5 } };
      const project = scene.project(1920, 1080, [scene.track('image', [moving]), scene.track('image', [scene.clip(background, 0, seconds)]), scene.track('audio', [scene.clip(tone, 0, seconds)])], [background, overlay, tone]);
      const audioEngine = new audio.AudioEngine({ decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null) });
      const engine = new exporting.ExportEngine({ ...exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine });
      await engine.initialize();
      let bytes = 0;
      const destination = { seek: async () => {}, write: async (data) => void (bytes += data.byteLength), close: async () => {}, abort: async () => {} };

      // The raw encoder on frames the renderer made, copied out as image bitmaps and wrapped as they come.
      const frames = [];
      const videoEngine = video.getVideoEngine();
      await videoEngine.initialize();
      for (let i = 0; i < 30; i++) {
        const rendered = await videoEngine.renderFrame(project, (i * seconds) / 30, 1920, 1080);
        frames.push(await createImageBitmap(rendered.image));
        rendered.release();
      }
      // The same frames as I420 planes (BT.709, limited range), which an encoder takes without
      // converting them first: the gap to the run above is the encoder's own conversion of RGB.
      const planes = [];
      const readCanvas = new OffscreenCanvas(1920, 1080);
      const readContext = /** @type {CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D} */ (readCanvas.getContext('2d', { willReadFrequently: true }));
      const { rgbaToI420 } = await window.__import('/src/engines/export/rgba-to-i420.ts');
      for (const bitmap of frames.slice(0, 8)) {
        readContext.drawImage(bitmap, 0, 0);
        const out = new Uint8Array((1920 * 1080 * 3) / 2);
        rgbaToI420(new Uint8Array(readContext.getImageData(0, 0, 1920, 1080).data.buffer), false, 1920, 1080, out);
        planes.push(out);
      }
      const fromBitmap = (i, init) => new VideoFrame(frames[i % frames.length], init);
      const fromPlanes = (i, init) => new VideoFrame(planes[i % planes.length], { ...init, format: 'I420', codedWidth: 1920, codedHeight: 1080, colorSpace: { primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false } });
      const raw = async (make = fromBitmap) => {
        let done = 0;
        const encoder = new VideoEncoder({ output: () => void done++, error: (e) => console.error(e) });
        encoder.configure({ codec: 'avc1.640028', width: 1920, height: 1080, bitrate: 12_000_000, framerate: 30, hardwareAcceleration: 'prefer-software' });
        const total = seconds * 30;
        const t0 = performance.now();
        for (let i = 0; i < total; i++) {
          while (encoder.encodeQueueSize > 8) await new Promise((r) => setTimeout(r, 0));
          const frame = make(i, { timestamp: Math.round((i * 1e6) / 30), duration: Math.round(1e6 / 30) });
          encoder.encode(frame, { keyFrame: i % 60 === 0 });
          frame.close();
        }
        await encoder.flush();
        encoder.close();
        return { fps: total / ((performance.now() - t0) / 1000), chunks: done };
      };
      const rawRun = await raw();
      const rawPlanesRun = await raw(fromPlanes);
      // The frame renderer alone, over the whole timeline, making the frames the export hands the
      // encoder (video frames of its pooled surfaces).
      videoEngine.exportMode = true;
      const r0 = performance.now();
      for (let i = 0; i < seconds * 30; i++) (await videoEngine.renderExportFrame(project, i / 30, 1920, 1080)).image.close?.();
      const renderFps = (seconds * 30) / ((performance.now() - r0) / 1000);
      videoEngine.exportMode = false;

      // Rendering and the raw encoder side by side, without the container library: the ceiling of
      // this machine for a render-then-encode pipeline.
      const sideBySide = async () => {
        const encoder = new VideoEncoder({ output: () => {}, error: (e) => console.error(e) });
        encoder.configure({ codec: 'avc1.640028', width: 1920, height: 1080, bitrate: 12_000_000, framerate: 30, hardwareAcceleration: 'prefer-software' });
        const total = seconds * 30;
        const t0 = performance.now();
        for (let i = 0; i < total; i++) {
          const { image } = await videoEngine.renderExportFrame(project, i / 30, 1920, 1080);
          while (encoder.encodeQueueSize > 8) await new Promise((r) => setTimeout(r, 0));
          const frame = new VideoFrame(image, { timestamp: Math.round((i * 1e6) / 30), duration: Math.round(1e6 / 30) });
          encoder.encode(frame, { keyFrame: i % 60 === 0 });
          frame.close();
          image.close?.();
        }
        await encoder.flush();
        encoder.close();
        return total / ((performance.now() - t0) / 1000);
      };
      const pipelineFps = await sideBySide();
      frames.forEach((f) => f.close());

      const t0 = performance.now();
      const run = engine.exportVideo(project, { width: 1920, height: 1080, frameRate: 30, bitrate: 12000 }, destination);
      let result;
      let firstFrameAt = 0;
      let lastFrameAt = 0;
      for (;;) {
        const step = await run.next();
        if (step.done) {
          result = step.value;
          break;
        }
        if (step.value.phase === 'rendering') {
          if (!firstFrameAt) firstFrameAt = performance.now();
          lastFrameAt = performance.now();
        }
      }
      const elapsed = (performance.now() - t0) / 1000;
      const planesModule = await window.__import('/src/engines/export/i420-frames.ts');
      return { planesChoice: planesModule.lastI420Choice, planesRefusal: planesModule.lastI420Refusal, rawPlanesFps: rawPlanesRun.fps, exportFps: (seconds * 30) / elapsed, success: result.success, error: result.error?.message ?? null, bytes, rawFps: rawRun.fps, renderFps, pipelineFps, beforeFrames: (firstFrameAt - t0) / 1000, frameLoopFps: (seconds * 30 - 1) / ((lastFrameAt - firstFrameAt) / 1000) };
    }, SECONDS);
  } finally {
    await close();
  }
}

function inMelt() {
  try {
    execFileSync('melt', ['-version'], { stdio: 'ignore' });
  } catch {
    return null;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-melt-'));
  try {
    const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
    ff('-f', 'lavfi', '-i', 'gradients=s=1920x1080:d=1', '-frames:v', '1', path.join(dir, 'background.png'));
    ff('-f', 'lavfi', '-i', 'color=c=0xf0c040:s=960x540:d=1', '-frames:v', '1', path.join(dir, 'overlay.png'));
    ff('-f', 'lavfi', '-i', `sine=f=1000:d=${SECONDS}:r=48000`, '-ac', '2', path.join(dir, 'tone.wav'));
    const last = String(FRAMES - 1);
    const t0 = process.hrtime.bigint();
    execFileSync(
      'melt',
      [
        '-silent',
        '-profile', 'atsc_1080p_30',
        path.join(dir, 'background.png'), `out=${last}`,
        '-track', path.join(dir, 'overlay.png'), `out=${last}`,
        '-track', path.join(dir, 'tone.wav'), `out=${last}`,
        '-transition', 'composite', 'a_track=0', 'b_track=1', `geometry=0=-20%/25%:50%x50%;${last}=70%/25%:50%x50%`, 'distort=0',
        '-consumer', `avformat:${path.join(dir, 'out.mp4')}`, 'vcodec=libx264', 'preset=veryfast', 'acodec=aac', 'real_time=0',
      ],
      { stdio: 'ignore' },
    );
    return FRAMES / (Number(process.hrtime.bigint() - t0) / 1e9);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** Debian's ffmpeg drawing the same timeline (gradient, moving overlay, tone) with libx264 veryfast. */
function inFfmpeg() {
  const t0 = process.hrtime.bigint();
  execFileSync('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `gradients=s=1920x1080:r=30:d=${SECONDS}`,
    '-f', 'lavfi', '-i', `color=c=0xf0c040:s=960x540:r=30:d=${SECONDS}`,
    '-f', 'lavfi', '-i', `sine=f=1000:d=${SECONDS}:r=48000`,
    '-filter_complex', `[0][1]overlay=x='80+800*t/${SECONDS}':y=270:shortest=1[v]`,
    '-map', '[v]', '-map', '2', '-ac', '2', '-c:v', 'libx264', '-preset', 'veryfast', '-c:a', 'aac', '-f', 'mp4', '/dev/null',
  ], { stdio: 'ignore' });
  return FRAMES / (Number(process.hrtime.bigint() - t0) / 1e9);
}

const loadBefore = os.loadavg().map((v) => v.toFixed(2)).join(' ');
const run = await inBrowser();
if (!run.success) console.error('[bench:export] export failed:', run.error);
const meltFps = inMelt();
const x264Fps = inFfmpeg();
const f = (v) => v.toFixed(1);
console.log(`[bench:export] ${ENGINE}, ${SECONDS} s 1080p30, 3 tracks, ${FRAMES} frames; load ${loadBefore} → ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
console.log(`[bench:export] raw WebCodecs encoder (same frames): ${f(run.rawFps)} fps`);
console.log(`[bench:export] raw encoder on I420 planes of them:  ${f(run.rawPlanesFps)} fps  (no conversion of its own: ${(run.rawPlanesFps / run.rawFps).toFixed(2)}× the run above${run.planesRefusal?.includes('does not encode') ? '; not a real figure here: this encoder puts out the first I420 frame and then flat grey' : ''})`);
console.log(`[bench:export] sound and set-up before the first frame: ${run.beforeFrames.toFixed(2)} s; frame loop alone: ${f(run.frameLoopFps)} fps`);
console.log(`[bench:export] frame renderer alone:               ${f(run.renderFps)} fps`);
console.log(`[bench:export] renderer + raw encoder side by side:  ${f(run.pipelineFps)} fps`);
console.log(`[bench:export] export engine:                      ${f(run.exportFps)} fps  (${(run.exportFps / run.rawFps).toFixed(2)}× the raw encoder, ${(run.exportFps / run.pipelineFps).toFixed(2)}× renderer + encoder; ${(run.bytes / 1e6).toFixed(1)} MB)`);
const pc = run.planesChoice;
if (pc) console.log(`[bench:export] I420 planes converted by the export: ${pc.used ? 'used' : 'not used'} (measured at its start, ms a frame: the page's conversion ${pc.convertMs.toFixed(1)}, the encoder fed that way ${pc.planesMs.toFixed(1)}, the encoder on RGB ${pc.rgbMs.toFixed(1)}, the first frame ${pc.renderMs?.toFixed(1)}${pc.dropsFirst ? '; the encoder leaves out the first I420 frame' : ''})`);
else console.log(`[bench:export] I420 planes converted by the export: not used (${run.planesRefusal ?? 'unavailable'})`);
if (meltFps === null) console.log('[bench:export] melt: not installed (scripts/install-deps.sh installs it)');
else console.log(`[bench:export] melt (libx264 veryfast):           ${f(meltFps)} fps  (export engine ${(run.exportFps / meltFps).toFixed(2)}× melt; the raw encoder ${(run.rawFps / meltFps).toFixed(2)}× melt, on I420 planes ${(run.rawPlanesFps / meltFps).toFixed(2)}×)`);
console.log(`[bench:export] ffmpeg libx264 veryfast (same timeline): ${f(x264Fps)} fps  (export engine ${(run.exportFps / x264Fps).toFixed(2)}× libx264)`);
