// The shell's native export, as the export engine drives it: each row's settings export a 2 s picture
// with a 1 kHz tone, and ffprobe reads the file back (codec, size, rate, frames, bit rate, sound,
// container). In the shell the file is written by its FFmpeg libraries ("Lavf" in the file's tags);
// in Chromium there is no native export and the web encoder stays.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, SHELL_DRIVER, evaluateWithLogs, launchBrowser, openShellPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';

type Modules = {
  exporting: typeof import('@/engines/export/export-engine');
  native: typeof import('@/engines/export/native-export');
  nativeCaps: typeof import('@/engines/export/native-capabilities');
  audio: typeof import('@/engines/audio/audio-engine');
  scene: typeof import('../fixtures/render-scene');
};
type W = Window & Modules & {
  exportStill(settings: Record<string, unknown>, seconds: number, cancelAt?: number): Promise<{ ok: boolean; error: string | null; base64: string; frames: number }>;
};

interface Probe {
  streams: { tags?: Record<string, string>; codec_type: string; codec_name: string; width?: number; height?: number; r_frame_rate: string; nb_read_frames?: string; bit_rate?: string; sample_rate?: string; channels?: number; bits_per_sample?: number; profile?: string }[];
  format: { format_name: string; duration: string; tags?: Record<string, string> };
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-native-export-'));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

function probe(bytes: Buffer, name: string): Probe {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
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
    await app.addInitScript('window.__import = (path) => import(path);');
    await app.goto(server.url + '/tests/fixtures/blank.html');
    await app.evaluate(async (entries) => {
      const w = window as unknown as Record<string, unknown>;
      const load = w.__import as (p: string) => Promise<unknown>;
      for (const [name, source] of entries) w[name] = await load(source);
    }, Object.entries(MODULES));
    await evaluateWithLogs(app, app.logs, async () => {
        const w = window as unknown as W;
        w.exportStill = async (settings, seconds, cancelAt) => {
          const { scene, exporting, audio } = w;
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
          const tone = scene.mediaItem('audio', scene.wavBlob(seconds, 48000, 2, (t) => 0.5 * Math.sin(2 * Math.PI * 1000 * t)), 0, 0, seconds);
          const project = scene.project(640, 360, [scene.track('image', [moving]), scene.track('image', [scene.clip(picture, 0, seconds)]), scene.track('audio', [scene.clip(tone, 0, seconds)])], [picture, square, tone]);
          const audioEngine = new audio.AudioEngine({ decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null) });
          // The shell's encoders for every row, also where the web view's would write it (as the editor chooses).
          const openVideoOutput: typeof exporting.DEFAULT_EXPORT_DEPS.openVideoOutput = (_lib, options) => w.native.openNativeVideoOutput(options);
          const engine = new exporting.ExportEngine({ ...exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine, openVideoOutput });
          await engine.initialize();
          const chunks: { at: number; bytes: Uint8Array }[] = [];
          let position = 0;
          const destination = {
            seek: async (at: number) => void (position = at),
            write: async (data: ArrayBuffer | ArrayBufferView) => {
              const bytes = data instanceof ArrayBuffer ? new Uint8Array(data.slice(0)) : new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
              chunks.push({ at: position, bytes });
              position += bytes.byteLength;
            },
            close: async () => undefined,
            abort: async () => undefined,
          };
          const run = engine.exportVideo(project, settings, destination);
          let step = await run.next();
          let frames = 0;
          while (!step.done) {
            frames = step.value.currentFrame ?? frames;
            if (cancelAt !== undefined && frames >= cancelAt) engine.cancel();
            step = await run.next();
          }
          const bytes = new Uint8Array(Math.max(0, ...chunks.map((c) => c.at + c.bytes.byteLength)));
          for (const c of chunks) bytes.set(c.bytes, c.at);
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return { ok: step.value.success, error: step.value.error?.message ?? null, base64: btoa(text), frames };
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
    // (ProRes is written natively too, but the export's plan still turns it into H.264 in MP4 before it
    // reaches the output; the native tests write it.)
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
    const result = await run(() => (window as unknown as W).exportStill({ format: 'mp4', codec: 'h264', width: 640, height: 360, frameRate: 30, bitrate: 2000 }, 3, 20), null);
    expect(result.ok).toBe(false);
    expect(result.error).toMatch(/cancel/i);
    expect(result.base64).toBe('');
  });
});
