// The shell's native export, as the export engine drives it: each row's settings export a 2 s picture
// with a 1 kHz tone, and ffprobe reads the file back (codec, size, rate, frames, bit rate, sound,
// container); a grainy picture that needs every bit shows the asked rate held, a green bar its colour.
// In the shell the file is written by its FFmpeg libraries ("Lavf" in the file's tags), its frames
// sent as request bodies to the job's own address (a request without the job's token is refused), and
// with a destination chosen in the save dialog the file is written there and nothing comes back
// through the page. In Chromium there is no native export and the web encoder stays.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, SHELL_DRIVER, evaluateWithLogs, launchBrowser, openShellPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { loadModules } from './module-page';

type Modules = {
  exporting: typeof import('@/engines/export/export-engine');
  native: typeof import('@/engines/export/native-export');
  nativeCaps: typeof import('@/engines/export/native-capabilities');
  audio: typeof import('@/engines/audio/audio-engine');
  scene: typeof import('../fixtures/render-scene');
  memory: typeof import('../fixtures/export-in-memory');
};
type Scene = 'square' | 'grain' | 'green';
type W = Window &
  Modules & {
    exportStill(
      settings: Record<string, unknown>,
      seconds: number,
      options?: { cancelAt?: number; scene?: Scene; chosen?: boolean },
    ): Promise<{ ok: boolean; error: string | null; base64: string; frames: number; path: string | null; writtenByShell: boolean }>;
  };
type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

interface Probe {
  streams: { tags?: Record<string, string>; codec_type: string; codec_name: string; width?: number; height?: number; r_frame_rate: string; nb_read_frames?: string; bit_rate?: string; sample_rate?: string; channels?: number; bits_per_sample?: number; profile?: string }[];
  format: { format_name: string; duration: string; tags?: Record<string, string> };
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-native-export-'));
// Where the shell's save dialog is answered (the test build honours this under its driver).
const saveDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-native-saved-'));
process.env.VEXMOOR_AUTOMATION_SAVE_DIR = saveDir;
afterAll(() => {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(saveDir, { recursive: true, force: true });
});

function probe(bytes: Buffer | string, name: string): Probe {
  const file = typeof bytes === 'string' ? bytes : path.join(dir, name);
  if (typeof bytes !== 'string') fs.writeFileSync(file, bytes);
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-show_format', '-of', 'json', file], { maxBuffer: 1 << 26 });
  return JSON.parse(out.toString()) as Probe;
}

/** The file's "encoder" tags (the container's and its streams'), however the container spells them. */
const encoderTags = (info: Probe) =>
  [info.format.tags, ...info.streams.map((s) => s.tags)].flatMap((tags) => Object.entries(tags ?? {}).filter(([key]) => key.toLowerCase() === 'encoder').map(([, value]) => value));

const MODULES: Record<keyof Modules, string> = {
  exporting: '/src/engines/export/export-engine.ts',
  native: '/src/engines/export/native-export.ts',
  nativeCaps: '/src/engines/export/native-capabilities.ts',
  audio: '/src/engines/audio/audio-engine.ts',
  scene: '/tests/fixtures/render-scene.ts',
  memory: '/tests/fixtures/export-in-memory.ts',
};

describe('native export', () => {
  let browser: TestBrowser | undefined;
  let server: RunningServer;
  let app: AppPage;
  const run = <T, A>(fn: (arg: A) => Promise<T>, arg: A): Promise<T> => app.evaluate(fn, arg);

  beforeAll(async () => {
    server = await startViteServer();
    // In the shell the test server's page is given the command channel, as the editor's own page is.
    if (ENGINE === 'shell' && SHELL_DRIVER === 'control') app = await openShellPage({ ownOrigin: new URL(server.url).origin });
    else app = await (browser = await launchBrowser()).newPage();
    await loadModules(app, server, MODULES);
    await evaluateWithLogs(app, app.logs, async () => {
        const w = window as unknown as W;
        w.exportStill = async (settings, seconds, { cancelAt, scene: kind = 'square', chosen = false } = {}) => {
          const { scene, exporting, audio, memory } = w;
          let project;
          const tone = scene.mediaItem('audio', scene.wavBlob(seconds, 48000, 2, (t) => 0.5 * Math.sin(2 * Math.PI * 1000 * t)), 0, 0, seconds);
          const sound = scene.track('audio', [scene.clip(tone, 0, seconds)]);
          if (kind === 'green') {
            // A green bar (0/254/0) across the middle third of a grey picture.
            const bars = scene.mediaItem('image', await scene.pictureBlob(640, 360, (ctx) => {
              ctx.fillStyle = 'rgb(128,128,128)';
              ctx.fillRect(0, 0, 640, 360);
              ctx.fillStyle = 'rgb(0,254,0)';
              ctx.fillRect(0, 120, 640, 120);
            }), 640, 360, seconds);
            project = scene.project(640, 360, [scene.track('image', [scene.clip(bars, 0, seconds)]), sound], [bars, tone]);
          } else if (kind === 'grain') {
            // Grain over a gradient, twice the frame's size, sliding across it: every frame needs the bits it is given.
            let seed = 7;
            const grain = scene.mediaItem('image', await scene.pictureBlob(1280, 720, (ctx) => {
              const image = ctx.createImageData(1280, 720);
              for (let i = 0; i < image.data.length; i += 4) {
                seed = (seed * 1103515245 + 12345) >>> 0;
                const n = (seed >>> 24) & 63;
                const x = (i / 4) % 1280;
                image.data[i] = (x / 5 + n) & 255;
                image.data[i + 1] = 96 + n;
                image.data[i + 2] = 200 - n;
                image.data[i + 3] = 255;
              }
              ctx.putImageData(image, 0, 0);
            }), 1280, 720, seconds);
            const sliding = scene.clip(grain, 0, seconds, { keyframes: [{ id: 'a', time: 0, property: 'position.x', value: -320, easing: 'linear' }, { id: 'b', time: seconds, property: 'position.x', value: 320, easing: 'linear' }, { id: 'c', time: 0, property: 'position.y', value: -180, easing: 'linear' }, { id: 'd', time: seconds, property: 'position.y', value: 180, easing: 'linear' }] });
            project = scene.project(640, 360, [scene.track('image', [sliding]), sound], [grain, tone]);
          } else {
            // A moving square over a gradient, so that a rate has something to spend its bits on.
            const picture = scene.mediaItem('image', await scene.pictureBlob(640, 360, (ctx) => {
              const g = ctx.createLinearGradient(0, 0, 640, 360);
              g.addColorStop(0, '#203060');
              g.addColorStop(1, '#c06020');
              ctx.fillStyle = g;
              ctx.fillRect(0, 0, 640, 360);
            }), 640, 360, seconds);
            const square = scene.mediaItem('image', await scene.pictureBlob(160, 160, '#f0c040'), 160, 160, seconds);
            const moving = scene.clip(square, 0, seconds, { keyframes: [{ id: 'a', time: 0, property: 'position.x', value: -200, easing: 'linear' }, { id: 'b', time: seconds, property: 'position.x', value: 200, easing: 'linear' }] });
            project = scene.project(640, 360, [scene.track('image', [moving]), scene.track('image', [scene.clip(picture, 0, seconds)]), sound], [picture, square, tone]);
          }
          const audioEngine = new audio.AudioEngine({ decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null) });
          // The shell's encoders for every row, also where the web view's would write it (as the editor chooses).
          const openVideoOutput: typeof exporting.DEFAULT_EXPORT_DEPS.openVideoOutput = (_lib, options) => w.native.openNativeVideoOutput(options);
          const engine = new exporting.ExportEngine({ ...exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine, openVideoOutput });
          await engine.initialize();
          // A destination chosen in the shell's save dialog (answered with the test's folder), as the editor's save target gives it.
          const invoke = (window as unknown as { __VEXMOOR__?: { core: { invoke: Invoke } } }).__VEXMOOR__?.core.invoke;
          const picked = chosen && invoke ? ((await invoke('plugin:export|choose_destination', { name: `${cancelAt === undefined ? 'chosen' : 'cancelled'}.${String(settings.format)}` })) as { id: number; path: string }) : null;
          let writtenByShell = false;
          const destination = Object.assign(memory.memoryDestination(), picked ? { shellDestination: picked.id, writtenByShell: () => void (writtenByShell = true) } : {});
          const run = engine.exportVideo(project, settings, destination);
          let step = await run.next();
          let frames = 0;
          while (!step.done) {
            frames = step.value.currentFrame ?? frames;
            if (cancelAt !== undefined && frames >= cancelAt) engine.cancel();
            step = await run.next();
          }
          return { ok: step.value.success, error: step.value.error?.message ?? null, base64: memory.base64Of(destination.bytes()), frames, path: picked?.path ?? null, writtenByShell };
        };
    });
  });

  afterAll(async () => {
    await app?.close();
    await browser?.close();
    await server?.close();
  });

  it('the shell names what its libraries write in each container; Chromium has no native export', async () => {
    const caps = await run(() => (window as unknown as W).nativeCaps.nativeEncoderCapabilities(), null);
    if (ENGINE !== 'shell') {
      expect(caps).toBeNull();
      return;
    }
    expect(caps!.video.mp4).toEqual(expect.arrayContaining(['h264', 'h265', 'vp9', 'av1']));
    expect(caps!.video.mov).toContain('prores');
    expect(caps!.video.webm).not.toContain('h264');
    expect(caps!.audio.webm).toEqual(['opus']);
    expect(caps!.audio.mov).toEqual(expect.arrayContaining(['aac', 'mp3', 'wav']));
  });

  const audio = (format: string, bitDepth = 16) => ({ format, bitDepth, sampleRate: 48000, channels: 2, bitrate: 192 });
  it.each([
    { name: 'H.264 MP4 at 2500 kbit/s', settings: { format: 'mp4', codec: 'h264', width: 640, height: 360, frameRate: 30, bitrate: 2500, audioSettings: audio('aac') }, video: 'h264', sound: 'aac', container: 'mp4', rate: 2500 },
    { name: 'H.265 MOV at 720p, 25 fps', settings: { format: 'mov', codec: 'h265', width: 1280, height: 720, frameRate: 25, bitrate: 4000, audioSettings: audio('mp3') }, video: 'hevc', sound: 'mp3', container: 'mov' },
    { name: 'VP9 WebM', settings: { format: 'webm', codec: 'vp9', width: 640, height: 360, frameRate: 30, bitrate: 2000, audioSettings: audio('aac') }, video: 'vp9', sound: 'opus', container: 'webm' },
    // (ProRes presets are written natively through the export runner in export-choices.test.ts.)
    { name: 'H.264 MOV by quality with 24-bit PCM', settings: { format: 'mov', codec: 'h264', width: 640, height: 360, frameRate: 30, bitrate: 0, quality: 90, audioSettings: audio('wav', 24) }, video: 'h264', sound: 'pcm_s24le', container: 'mov' },
  ])('writes $name as chosen', async ({ settings, video, sound, container, rate }) => {
    if (ENGINE !== 'shell') return;
    const seconds = rate ? 4 : 2;
    const result = await run(({ settings, seconds }) => (window as unknown as W).exportStill(settings, seconds), { settings, seconds });
    expect(result.error).toBeNull();
    const info = probe(Buffer.from(result.base64, 'base64'), `out.${settings.format}`);
    const v = info.streams.find((s) => s.codec_type === 'video')!;
    const a = info.streams.find((s) => s.codec_type === 'audio')!;
    // Written by the shell's libraries (their muxer or encoder names itself), not the web view's encoder.
    expect(encoderTags(info).some((tag) => /^Lav[fc]/.test(tag))).toBe(true);
    expect([v.codec_name, v.width, v.height, v.r_frame_rate, Number(v.nb_read_frames)]).toEqual([video, settings.width, settings.height, `${settings.frameRate}/1`, seconds * settings.frameRate]);
    expect([a.codec_name, a.sample_rate, a.channels]).toEqual([sound, '48000', 2]);
    expect(info.format.format_name).toContain(container);
    // The rate is the encoder's ceiling (a still picture with one moving square needs far less); that it is
    // held on a picture that needs all of it is the native tests' and the benchmark's to show.
    if (rate) expect(Number(v.bit_rate) / 1000).toBeLessThan(rate * 1.15);
  });

  it('a cancelled native export stops, says so and hands nothing to its destination', async () => {
    if (ENGINE !== 'shell') return;
    const result = await run(() => (window as unknown as W).exportStill({ format: 'mp4', codec: 'h264', width: 640, height: 360, frameRate: 30, bitrate: 2000 }, 3, { cancelAt: 20 }), null);
    expect(result.ok).toBe(false);
    expect(result.error).toMatch(/cancel/i);
    expect(result.base64).toBe('');
  });

  // The asked rate is held on a picture that needs more (ffprobe's stream bit rate; WebM names the file's).
  it.each([
    { codec: 'h264', format: 'mp4', rate: 2500, name: 'h264' },
    { codec: 'h265', format: 'mp4', rate: 2500, name: 'hevc' },
    { codec: 'vp9', format: 'webm', rate: 4000, name: 'vp9' },
  ])('holds the asked $rate kbit/s for $codec within 15 %', async ({ codec, format, rate, name }) => {
    if (ENGINE !== 'shell') return;
    const settings = { format, codec, width: 640, height: 360, frameRate: 30, bitrate: rate, audioSettings: audio('aac') };
    const result = await run(({ settings }) => (window as unknown as W).exportStill(settings, 6, { scene: 'grain' }), { settings });
    expect(result.error).toBeNull();
    const info = probe(Buffer.from(result.base64, 'base64'), `rate-${codec}.${format}`);
    const v = info.streams.find((s) => s.codec_type === 'video')!;
    expect(v.codec_name).toBe(name);
    const kbps = Number(v.bit_rate ?? execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=size', '-of', 'csv=p=0', path.join(dir, `rate-${codec}.${format}`)]).toString().trim().split('\n').reduce((sum, n) => sum + Number(n) * 8, 0) / 6) / 1000;
    expect(kbps).toBeGreaterThan(rate * 0.85);
    expect(kbps).toBeLessThan(rate * 1.15);
  });

  // A saturated green (0/254/0) and a grey come back within a few levels (decoded as the file is tagged).
  it.each([
    { codec: 'h264', format: 'mp4' },
    { codec: 'h265', format: 'mp4' },
    { codec: 'vp9', format: 'webm' },
  ])('keeps the colours of a green bar in $codec', async ({ codec, format }) => {
    if (ENGINE !== 'shell') return;
    const settings = { format, codec, width: 640, height: 360, frameRate: 30, bitrate: 4000, audioSettings: audio('aac') };
    const result = await run(({ settings }) => (window as unknown as W).exportStill(settings, 1, { scene: 'green' }), { settings });
    expect(result.error).toBeNull();
    const file = path.join(dir, `green-${codec}.${format}`);
    fs.writeFileSync(file, Buffer.from(result.base64, 'base64'));
    const rgb = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', 'select=eq(n\\,15),scale=in_color_matrix=auto:in_range=auto,format=rgb24', '-frames:v', '1', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 24 });
    const at = (x: number, y: number) => [...rgb.subarray((y * 640 + x) * 3, (y * 640 + x) * 3 + 3)];
    const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]!) <= 4);
    expect(near(at(320, 180), [0, 254, 0]), `green reads ${at(320, 180).join('/')}`).toBe(true);
    expect(near(at(320, 40), [128, 128, 128]), `grey reads ${at(320, 40).join('/')}`).toBe(true);
  });

  it('takes frames only with the job\'s own token at the job\'s own address', async () => {
    if (ENGINE !== 'shell') return;
    const answers = await run(async () => {
      const invoke = (window as unknown as { __VEXMOOR__: { core: { invoke: Invoke } } }).__VEXMOOR__.core.invoke;
      const settings = { format: 'mp4', codec: 'h264', width: 64, height: 64, frameRate: 30, bitrate: 0, quality: 80, keyframeInterval: 0, audio: null };
      const first = (await invoke('plugin:media|export_open', { settings })) as { job: number; upload: string };
      const second = (await invoke('plugin:media|export_open', { settings })) as { job: number; upload: string };
      const frame = new Uint8Array(64 * 64 * 4).fill(200);
      const status = async (url: string, body = frame) => {
        const response = await fetch(url, { method: 'POST', body });
        return `${response.status} ${await response.text()}`;
      };
      const [origin, , , job, token] = first.upload.split('/');
      const otherToken = second.upload.split('/')[5]!;
      const flipped = token!.replace(/^./, (c) => (c === '0' ? '1' : '0'));
      const out = {
        upload: first.upload,
        wrongToken: await status(`${origin}//localhost/export/${job}/${flipped}/frame/0`),
        otherJobsToken: await status(`${origin}//localhost/export/${job}/${otherToken}/frame/0`),
        noToken: await status(`${origin}//localhost/export/${job}/frame/0`),
        shortFrame: await status(`${first.upload}/frame/0`, frame.subarray(0, 100)),
        own: await status(`${first.upload}/frame/0`),
        finished: (await invoke('plugin:media|export_finish', { job: first.job })) as { size: number },
      };
      await invoke('plugin:media|release', { job: first.job });
      await invoke('plugin:media|release', { job: second.job });
      return out;
    }, null);
    expect(answers.upload).toMatch(/^vexmoor:\/\/localhost\/export\/\d+\/[0-9a-f]{64}$/);
    expect(answers.wrongToken).toBe('403 refused: not an export\'s upload');
    expect(answers.otherJobsToken).toBe('403 refused: not an export\'s upload');
    expect(answers.noToken).toMatch(/^40[34] /);
    expect(answers.shortFrame).toBe('422 a frame of 100 bytes where 16384 were expected');
    expect(answers.own).toBe('200 ');
    // Only the frame with the token is in the file.
    expect(answers.finished.size).toBeGreaterThan(0);
  });

  it('writes the file at the destination chosen in the save dialog, nothing through the page, and leaves nothing when cancelled', async () => {
    if (ENGINE !== 'shell') return;
    const settings = { format: 'mov', codec: 'h264', width: 640, height: 360, frameRate: 30, bitrate: 2000, audioSettings: audio('aac') };
    const saved = await run(({ settings }) => (window as unknown as W).exportStill(settings, 2, { chosen: true }), { settings });
    expect(saved.error).toBeNull();
    expect([saved.writtenByShell, saved.base64, path.dirname(saved.path!)]).toEqual([true, '', saveDir]);
    const info = probe(saved.path!, '');
    expect([info.streams.find((s) => s.codec_type === 'video')?.nb_read_frames, info.format.format_name]).toEqual(['60', 'mov,mp4,m4a,3gp,3g2,mj2']);
    expect(fs.readdirSync(saveDir).filter((name) => name.endsWith('.part'))).toEqual([]);

    const cancelled = await run(({ settings }) => (window as unknown as W).exportStill(settings, 3, { chosen: true, cancelAt: 20 }), { settings });
    expect(cancelled.ok).toBe(false);
    expect(cancelled.path).not.toBe(saved.path);
    expect(fs.existsSync(cancelled.path!)).toBe(false);
    expect(fs.readdirSync(saveDir)).toEqual([path.basename(saved.path!)]);
  });
});
