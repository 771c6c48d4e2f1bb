// The file an export writes carries what was chosen: one table over the dialog's presets and custom
// choices, each run through the export runner on a short clip with a tone, read back with Debian's
// ffprobe. What the engine can write comes from its own answer (`getEncoderCapabilities`): a choice
// it has is written as chosen; one it lacks is disabled in the dialog's lists with the codec that
// would be written named, and the file carries that one. So the table stays right in either engine
// and once the shell encodes natively.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openChannelModulePage, type ModulePage } from './channel-module-page';
import { ENGINE, SHELL_DRIVER, installPageHelpers, launchBrowser, openApp, openShellPage, startViteServer, waitForEditor, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { centreOf, pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import type { EncoderCapabilities } from '@/engines/export/capabilities';

type Modules = {
  runner: typeof import('@/editor/export/export-runner');
  targets: typeof import('@/editor/export/save-target');
  logic: typeof import('@/editor/export/export-dialog-logic');
  m4a: typeof import('@/editor/export/m4a-audio');
  caps: typeof import('@/engines/export/capabilities');
  presets: typeof import('@/engines/export/export-presets');
  exporting: typeof import('@/engines/export/export-engine');
  audio: typeof import('@/engines/audio/audio-engine');
  scene: typeof import('../fixtures/render-scene');
};
type Exported = { base64: string; name: string; phase: string; error: string | null };
type W = Window &
  Modules & {
    exportWith(settings: Record<string, unknown>, noisy?: boolean): Promise<Exported>;
    /** Why the dialog's codec and sound lists disable the row's choices ("" where enabled). */
    disabledWhy(settings: Record<string, unknown>): { codec: string; audio: string };
  };

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-choices-'));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

type Probe = {
  streams: { codec_type: string; codec_name: string; width?: number; height?: number; r_frame_rate: string; sample_rate?: string; channels?: number; bits_per_sample?: number }[];
  format: { format_name: string; size: string; tags?: { major_brand?: string } };
};
const probe = (file: string): Probe =>
  JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,bits_per_sample:format=format_name,size:format_tags=major_brand', '-of', 'json', file]).toString());

/**
 * The video stream's bit rate (kbit/s): ffprobe's, or where the container names none (WebM) the sum of
 * its packets over the frames' length.
 */
function videoKbps(file: string, frameRate: number): number {
  const named = Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=bit_rate', '-of', 'csv=p=0', file]).toString().trim());
  if (named > 0) return named / 1000;
  const sizes = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=size', '-of', 'csv=p=0', file]).toString().trim().split('\n').map(Number);
  return (sizes.reduce((sum, n) => sum + n * 8, 0) / (sizes.length / frameRate)) / 1000;
}

/** What ffprobe calls each codec of the settings. */
const PROBED: Record<string, string> = { h264: 'h264', h265: 'hevc', vp9: 'vp9', av1: 'av1', prores: 'prores', aac: 'aac', mp3: 'mp3', opus: 'opus' };
/** The container each extension must be: ffprobe's format name, and for the ISO files the brand. */
const CONTAINERS: Record<string, { format: string; brand?: RegExp }> = {
  mp4: { format: 'mov,mp4,m4a,3gp,3g2,mj2', brand: /^(isom|mp4[12]|avc1|iso\d)$/ },
  mov: { format: 'mov,mp4,m4a,3gp,3g2,mj2', brand: /^qt {2}$/ },
  m4a: { format: 'mov,mp4,m4a,3gp,3g2,mj2', brand: /^(M4A |isom|mp4[12]|iso\d)$/ },
  webm: { format: 'matroska,webm' },
  wav: { format: 'wav' },
};

/**
 * A row: a preset (by id, at its own size) or custom settings; `otherwise`, what is written where
 * the engine lacks the chosen codec or sound.
 */
type Row = {
  name: string;
  preset?: string;
  settings?: Record<string, unknown>;
  otherwise: { codec?: string; audio: string };
};
const tiny = { width: 320, height: 180, frameRate: 30, bitrate: 1000 };
const ROWS: Row[] = [
  { name: 'custom H.264 MP4 with AAC', settings: { ...tiny, format: 'mp4', codec: 'h264', audioSettings: { format: 'aac', sampleRate: 48000, bitrate: 192, channels: 2 } }, otherwise: { audio: 'opus' } },
  { name: 'custom H.265 MOV with MP3', settings: { ...tiny, format: 'mov', codec: 'h265', frameRate: 25, audioSettings: { format: 'mp3', sampleRate: 44100, bitrate: 192, channels: 2 } }, otherwise: { codec: 'h264', audio: 'opus' } },
  { name: 'custom VP9 WebM with Opus', settings: { ...tiny, format: 'webm', codec: 'vp9', audioSettings: { format: 'opus', sampleRate: 48000, bitrate: 128, channels: 2 } }, otherwise: { audio: 'opus' } },
  // (In the shell only its FFmpeg encoders write AV1, and they carry no PCM in MP4: AAC is written.)
  { name: 'custom AV1 MP4 with WAV sound', settings: { ...tiny, format: 'mp4', codec: 'av1', frameRate: 24, audioSettings: { format: 'wav', sampleRate: 48000, bitDepth: 16, bitrate: 0, channels: 2 } }, otherwise: { codec: 'h264', audio: 'aac' } },
  { name: 'custom H.264 in WebM (not carried)', settings: { ...tiny, format: 'webm', codec: 'h264', audioSettings: { format: 'opus', sampleRate: 48000, bitrate: 128, channels: 2 } }, otherwise: { codec: 'vp9', audio: 'opus' } },
  { name: '"WebM VP9" (its AAC not carried)', preset: 'webm-vp9', otherwise: { audio: 'opus' } },
  { name: '"4K Master Quality"', preset: 'broadcast-4k-master', otherwise: { codec: 'h264', audio: 'opus' } },
  { name: '"1080p ProRes HQ"', preset: 'broadcast-1080p-prores', otherwise: { codec: 'h264', audio: 'wav' } },
  { name: '"AAC High Quality"', preset: 'audio-aac', otherwise: { audio: 'wav' } },
];

describe('the file carries what was chosen', () => {
  let page: ModulePage;
  let capabilities: EncoderCapabilities;
  const presets = new Map<string, Record<string, unknown>>();

  beforeAll(async () => {
    // In the shell the page has the command channel, as the editor's own page does: its own encoders write.
    page = await openChannelModulePage({
        runner: '/src/editor/export/export-runner.ts',
        targets: '/src/editor/export/save-target.ts',
        logic: '/src/editor/export/export-dialog-logic.ts',
        m4a: '/src/editor/export/m4a-audio.ts',
        caps: '/src/engines/export/capabilities.ts',
        presets: '/src/engines/export/export-presets.ts',
        exporting: '/src/engines/export/export-engine.ts',
        audio: '/src/engines/audio/audio-engine.ts',
        scene: '/tests/fixtures/render-scene.ts',
    });
    await page.run(async () => {
        const w = window as unknown as W;
        const { scene } = w;
        w.exportWith = async (settings, noisy = false) => {
          // A second of a picture and a 440 Hz tone. The picture is grain twice the frame's size sliding
          // across it, so that every frame needs the bits it is given; or, where the encoder's quality is to
          // show, half a second of noise standing still.
          const seconds = noisy ? 0.5 : 1;
          const size = noisy ? [320, 180] : [640, 360];
          const picture = scene.mediaItem(
            'image',
            await scene.pictureBlob(size[0]!, size[1]!, (ctx) => {
              const image = ctx.createImageData(size[0]!, size[1]!);
              let seed = 7;
              for (let i = 0; i < image.data.length; i += 4) {
                seed = (seed * 1103515245 + 12345) >>> 0;
                const n = (seed >>> 24) & 63;
                const x = (i / 4) % size[0]!;
                image.data.set(noisy ? [seed >>> 24, (seed >>> 16) & 255, 180, 255] : [(x / 3 + n) & 255, 96 + n, 200 - n, 255], i);
              }
              ctx.putImageData(image, 0, 0);
            }),
            size[0],
            size[1],
            seconds,
          );
          const slide = (property: string, from: number, to: number) => [
            { id: `${property}-0`, time: 0, property, value: from, easing: 'linear' as const },
            { id: `${property}-1`, time: seconds, property, value: to, easing: 'linear' as const },
          ];
          const shown = noisy ? scene.clip(picture, 0, seconds) : scene.clip(picture, 0, seconds, { keyframes: [...slide('position.x', -160, 160), ...slide('position.y', -90, 90)] });
          const tone = scene.mediaItem('audio', scene.wavBlob(seconds, 48000, 2, (t) => 0.5 * Math.sin(2 * Math.PI * 440 * t)), 0, 0, seconds);
          const project = scene.project(320, 180, [scene.track('image', [shown]), scene.track('audio', [scene.clip(tone, 0, seconds)])], [picture, tone]);
          project.name = 'Choice';
          const audioEngine = new w.audio.AudioEngine({ decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null) });
          const engine = new w.exporting.ExportEngine({ ...w.exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine });
          let saved: { blob: Blob; name: string } | null = null;
          const runner = new w.runner.ExportRunner({
            getEngine: () => engine,
            getProject: () => project,
            getCapabilities: () => w.caps.getEncoderCapabilities(),
            encodeM4a: w.m4a.encodeM4a,
            createSaveTarget: async (name, extension) => w.targets.createMemoryTarget(name, w.targets.mimeTypeFor(extension), (blob, file) => (saved = { blob, name: file })),
            mirror: () => undefined,
            resetDelayMs: 60_000,
          });
          await runner.customExport(settings);
          const status = runner.getStatus();
          runner.dispose();
          const done = saved as { blob: Blob; name: string } | null;
          if (!done) return { base64: '', name: '', phase: status.phase, error: status.error };
          const bytes = new Uint8Array(await done.blob.arrayBuffer());
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return { base64: btoa(text), name: done.name, phase: status.phase, error: status.error };
        };
        w.disabledWhy = (settings) => {
          const known = w.caps.knownEncoderCapabilities();
          const custom = { ...w.logic.initialCustomSettings(320, 180), ...settings, audioSettings: { ...w.logic.initialCustomSettings(320, 180).audioSettings, ...(settings.audioSettings as object) } } as ReturnType<typeof w.logic.initialCustomSettings>;
          const codec = w.logic.codecChoices(custom, known).find(([id]) => id === custom.codec)?.[2] ?? '';
          const audio = w.logic.audioChoices(custom.format, known, custom.codec).find(([id]) => id === custom.audioSettings.format)?.[2];
          return { codec, audio: audio ?? (w.logic.audioChoices(custom.format, known).some(([id]) => id === custom.audioSettings.format) ? '' : 'not listed') };
        };
    });
    capabilities = await page.run(() => (window as unknown as W).caps.getEncoderCapabilities());
    for (const preset of await page.run(async () => (window as unknown as W).presets.getExportPresetManager().getAllPresets().map((p) => ({ id: p.id, settings: p.settings as unknown as Record<string, unknown> }))))
      presets.set(preset.id, preset.settings);
    console.log(`encoder capabilities: ${JSON.stringify(capabilities)}`);
  }, 300_000);
  afterAll(() => page?.close());

  const exportIn = (settings: Record<string, unknown>, noisy = false) =>
    page.page.evaluate<Exported, [Record<string, unknown>, boolean]>(([given, noise]) => (window as unknown as W).exportWith(given, noise), [settings, noisy]);

  const save = (exported: Exported) => {
    expect(exported.error, exported.error ?? '').toBeNull();
    const file = path.join(dir, exported.name);
    fs.writeFileSync(file, Buffer.from(exported.base64, 'base64'));
    return file;
  };

  it.each(ROWS)('$name', async (row) => {
    const settings = row.preset ? presets.get(row.preset)! : row.settings!;
    const audio = (settings.audioSettings ?? settings) as { format: string; sampleRate: number; channels: number; bitDepth?: number };
    const isVideo = 'codec' in settings;
    const format = (settings.format as 'mp4' | 'mov' | 'webm' | undefined) ?? 'mp4';
    const codec = settings.codec as string | undefined;
    const hasCodec = codec !== undefined && capabilities.video[format].includes(codec);
    const soundIn = isVideo ? format : 'mp4';
    const hasSound = capabilities.audio[soundIn].includes(audio.format);
    const exported = await exportIn(settings);
    const file = save(exported);
    const info = probe(file);
    const video = info.streams.find((s) => s.codec_type === 'video');
    const sound = info.streams.find((s) => s.codec_type === 'audio');
    const extension = path.extname(exported.name).slice(1);

    if (isVideo) {
      const why = await page.page.evaluate((given) => (window as unknown as W).disabledWhy(given), settings);
      // The dialog's lists: a choice the engine has is enabled, one it lacks disabled with its reason.
      if (hasCodec) expect(why.codec).toBe('');
      else expect(why.codec).toMatch(new RegExp(`would be written`));
      if (!hasSound) expect(why.audio).not.toBe('');
      // The sound is written as shown: a format the list offers beside the codec, else the row's other one.
      const soundShown = hasSound && why.audio === '';
      const writtenCodec = hasCodec ? codec! : row.otherwise.codec!;
      expect(video?.codec_name).toBe(PROBED[writtenCodec]);
      expect([video?.width, video?.height]).toEqual([settings.width, settings.height]);
      expect(video?.r_frame_rate).toBe(`${settings.frameRate}/1`);
      // The asked rate reaches the encoder (ProRes has none: its profile sets it; a stand-in codec's rate is
      // the plan's). Over one second an encoder's one-pass rate control with a buffer of twice the rate may
      // spend up to about twice it, or fall short while it settles: the rate is held to ±15 % over longer
      // exports (export-native.test.ts); here the file must be within half and twice and a half of it.
      const asked = Number(settings.bitrate);
      if (writtenCodec === codec && codec !== 'prores' && asked > 0) {
        const kbps = videoKbps(file, Number(settings.frameRate));
        console.log(`${row.name}: ${kbps.toFixed(0)} kbit/s of ${asked}`);
        expect(kbps, `${kbps.toFixed(0)} kbit/s where ${asked} were asked`).toBeGreaterThan(asked * 0.5);
        expect(kbps, `${kbps.toFixed(0)} kbit/s where ${asked} were asked`).toBeLessThan(asked * 2.5);
      }
      expect(extension).toBe(format);
      const writtenSound = soundShown ? audio.format : row.otherwise.audio;
      const wavBits = format === 'mp4' ? 16 : (audio.bitDepth ?? 16);
      expect(sound?.codec_name).toBe(writtenSound === 'wav' ? `pcm_s${wavBits}le` : PROBED[writtenSound]);
      // Opus is mixed at the settings' rate and always decodes at 48 kHz.
      expect(Number(sound?.sample_rate)).toBe(writtenSound === 'opus' ? 48000 : audio.sampleRate);
    } else {
      // An audio preset: AAC in .m4a where the engine encodes AAC, otherwise WAV (the card says so).
      const aac = capabilities.audio.mp4.includes('aac');
      expect(extension).toBe(aac ? 'm4a' : 'wav');
      expect(info.streams).toHaveLength(1);
      expect(sound?.codec_name).toBe(aac ? 'aac' : 'pcm_s16le');
      expect(Number(sound?.sample_rate)).toBe(audio.sampleRate);
      if (aac) {
        const rate = Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=bit_rate', '-of', 'csv=p=0', file]).toString());
        expect(rate).toBeGreaterThan(256000 * 0.7);
        expect(rate).toBeLessThan(256000 * 1.3);
      }
    }
    expect(sound?.channels).toBe(audio.channels);
    const container = CONTAINERS[extension]!;
    expect(info.format.format_name).toBe(container.format);
    if (container.brand) expect(info.format.tags?.major_brand).toMatch(container.brand);
  }, 300_000);

  it('Quality, with no bit rate asked, reaches the encoder: 100 is larger and closer to the picture than 50', async () => {
    const measure = async (quality: number) => {
      const exported = await exportIn({ ...tiny, bitrate: 0, quality, format: 'mp4', codec: 'h264' }, true);
      const file = save(exported);
      const renamed = file.replace(/\.mp4$/, `-q${quality}.mp4`);
      fs.renameSync(file, renamed);
      return renamed;
    };
    const [low, high] = [await measure(50), await measure(100)];
    // The first frame of each against the other's best: the higher quality is nearer the lossless picture.
    const reference = path.join(dir, 'reference.png');
    const exported = await exportIn({ ...tiny, bitrate: 150000, quality: 100, format: 'mp4', codec: 'h264' }, true);
    const best = save(exported);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', best, '-frames:v', '1', reference]);
    const psnr = (file: string) => {
      const run = spawnSync('ffmpeg', ['-hide_banner', '-i', file, '-i', reference, '-frames:v', '1', '-lavfi', 'psnr', '-f', 'null', '-'], { encoding: 'utf8' });
      return Number(/average:([\d.]+|inf)/.exec(run.stderr)?.[1] ?? NaN);
    };
    const sizes = [fs.statSync(low).size, fs.statSync(high).size];
    const quality = [psnr(low), psnr(high)];
    console.log(`Quality 50 / 100: ${sizes.join(' / ')} bytes, ${quality.map((db) => db.toFixed(2)).join(' / ')} dB`);
    expect(sizes[1]).toBeGreaterThan(sizes[0]!);
    expect(quality[1]).toBeGreaterThan(quality[0]! + 0.5);
  }, 300_000);
});

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`the custom export lists${noPointer ? ` (${noPointer})` : ''}`, () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let app: AppPage;
  let pointer: PagePointer;

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    // In the shell the page has the command channel, as the editor's own page does.
    app = ENGINE === 'shell' && SHELL_DRIVER === 'control' ? await openShellPage({ ownOrigin: new URL(server.url).origin }) : await browser.newPage();
    await installPageHelpers(app);
    await openApp(app, server, '#/editor');
    await waitForEditor(app);
    pointer = await pagePointer(app);
  }, 300_000);
  afterAll(async () => {
    await app?.close();
    await browser?.close();
    await server?.close();
  });

  /** The open list's choices: value, shown text, whether disabled, and the height it is drawn at. */
  const openList = () =>
    app.evaluate(() =>
      [...document.querySelectorAll('[role="listbox"] [data-choice]')].map((item) => ({
        value: item.getAttribute('data-choice'),
        text: item.textContent ?? '',
        disabled: item.hasAttribute('data-disabled'),
        height: item.getBoundingClientRect().height,
        visible: (() => {
          const box = item.getBoundingClientRect();
          const list = item.closest('[role="listbox"]')!.getBoundingClientRect();
          return box.height > 0 && box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
        })(),
      })),
    );
  const choose = async (list: string, value: string) => {
    await pointer.click(await centreOf(app, `[aria-label="${list}"]`));
    await app.waitForFunction(() => document.querySelectorAll('[role="listbox"] [data-choice]').length > 0, undefined, { timeout: 60_000 });
    const shown = await openList();
    await pointer.click(await centreOf(app, `[role="listbox"] [data-choice="${value}"]`));
    await app.waitForFunction(() => document.querySelector('[role="listbox"]') === null, undefined, { timeout: 60_000 });
    return shown;
  };
  const triggerText = (list: string) => app.evaluate((label) => document.querySelector(`[aria-label="${label}"]`)?.textContent ?? '', list);

  it('open with every choice shown, select on a click, and hold to what the container and the engine can write', async () => {
    const capabilities = await app.evaluate(async () => {
      const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
      const caps = (await load('/src/engines/export/capabilities.ts')) as typeof import('@/engines/export/capabilities');
      return caps.getEncoderCapabilities();
    });
    await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-testid="export-button"]'));
    await app.waitForFunction(() => document.querySelector('[data-quick-export="custom"]') !== null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-quick-export="custom"]'));
    await app.waitForFunction(() => document.querySelector('[data-testid="export-dialog"]') !== null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[role="tab"]', 'Custom'));
    await app.waitForFunction(() => document.querySelector('[aria-label="Format"]') !== null, undefined, { timeout: 60_000 });

    const formats = await choose('Format', 'webm');
    expect(formats.map((f) => [f.value, f.visible])).toEqual([
      ['mp4', true],
      ['webm', true],
      ['mov', true],
    ]);
    expect(await triggerText('Format')).toBe('WebM');
    // H.264 does not go into WebM: the codec and the sound are now what WebM holds.
    expect(await triggerText('Codec')).toBe(capabilities.video.webm.includes('vp9') ? 'VP9' : 'AV1');
    expect(await triggerText('Audio format')).toBe('Opus');
    expect(await app.evaluate(() => document.querySelector('[data-testid="export-audio-note"]')?.textContent)).toBe('WebM carries Opus sound only.');

    const picked = capabilities.video.webm.includes('av1') ? 'av1' : 'vp9';
    const codecs = await choose('Codec', picked);
    expect(codecs.every((c) => c.visible)).toBe(true);
    const h264 = codecs.find((c) => c.value === 'h264')!;
    expect(h264.disabled).toBe(true);
    expect(h264.text).toMatch(/WebM cannot carry it; (VP9|AV1) would be written/);
    for (const codec of codecs) expect(codec.disabled, codec.text).toBe(!capabilities.video.webm.includes(codec.value!));
    const sounds = await choose('Audio format', 'opus');
    expect(sounds.map((s) => s.value)).toEqual(['opus']);

    // Back in MP4: every sound the engine encodes there beside the codec, the rest disabled. In the shell
    // only its FFmpeg encoders write AV1, and they carry no PCM in MP4.
    await choose('Format', 'mp4');
    await pointer.click(await centreOf(app, '[aria-label="Audio format"]'));
    await app.waitForFunction(() => document.querySelectorAll('[role="listbox"] [data-choice]').length > 0, undefined, { timeout: 60_000 });
    const mp4Sounds = await openList();
    const besideCodec = ENGINE === 'shell' && picked === 'av1' ? capabilities.native!.audio.mp4 : capabilities.audio.mp4;
    expect(mp4Sounds.map((s) => [s.value, s.disabled])).toEqual(['aac', 'mp3', 'wav', 'opus'].map((c) => [c, !besideCodec.includes(c)]));
    if (besideCodec !== capabilities.audio.mp4) expect(mp4Sounds.find((s) => s.value === 'wav')?.text).toMatch(/not written with AV1 here/);
    await pointer.press('Escape');
    // The device bar names no adapter the page cannot read, the cores it reads and the encoder that will
    // write the chosen codec: in the shell its FFmpeg encoder, in Chromium the web view's.
    const summary = await app.evaluate(() => document.querySelector('[data-testid="export-device-summary"]')?.textContent ?? '');
    const writtenBy = ENGINE === 'shell' ? { av1: 'FFmpeg \\(SVT-AV1 or libaom\\)', vp9: 'FFmpeg \\(libvpx-vp9\\)' }[picked] : "the web view's encoder";
    expect(summary).toMatch(new RegExp(`\\d+ cores · encodes ${picked.toUpperCase()} in software with ${writtenBy}$`));
    expect(capabilities.engine).toBe(ENGINE === 'shell' ? 'native' : 'webview');
    expect(summary).not.toMatch(/Apple GPU/);
    expect(await app.evaluate(() => document.body.textContent?.includes('Hardware accelerated'))).toBe(false);
    await pointer.press('Escape');
  }, 300_000);
});
