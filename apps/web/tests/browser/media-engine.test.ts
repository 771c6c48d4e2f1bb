// Probing, stills, frames and waveforms of the media engine against real WebCodecs in Chromium.
import { beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, evaluateWithLogs } from './harness';
import { useMediaTestPage } from '../fixtures/media-fixtures';

describe('media engine in headless Chromium', () => {
  const media = useMediaTestPage();
  let codecs: Record<string, boolean>;

  beforeAll(async () => {
    await media.page.evaluate(() => {
      const w = window as unknown as Record<string, unknown>;
      const load = w.__import as (path: string) => Promise<unknown>;
      w.engineModule = () => load('/src/engines/media/mediabunny-engine.ts');
    });
    codecs = await media.page.evaluate(async () => {
      const video = async (codec: string) => (await VideoDecoder.isConfigSupported({ codec, codedWidth: 320, codedHeight: 240 })).supported === true;
      const audio = async (codec: string) =>
        (await AudioDecoder.isConfigSupported({ codec, sampleRate: 48000, numberOfChannels: 2 })).supported === true;
      return { avc: await video('avc1.42E01E'), vp8: await video('vp8'), vp9: await video('vp09.00.10.08'), opus: await audio('opus'), aac: await audio('mp4a.40.2') };
    });
  });

  const run = <T>(fn: () => Promise<T>): Promise<T> => evaluateWithLogs(media.page, media.logs, fn);

  it('probes audio-only files, silent videos and rotated recordings', async () => {
    const result = await run(async () => {
      const w = window as unknown as { fixture(n: string, t: string): Promise<File>; engineModule(): Promise<typeof import('@/engines/media/mediabunny-engine')> };
      const { getMediaEngine } = await w.engineModule();
      const engine = getMediaEngine();
      const before = await engine.extractMetadata(await w.fixture('tone-2_5s.wav', 'audio/wav')).catch((e: Error) => e.message);
      await engine.initialize();
      const wav = await engine.extractMetadata(await w.fixture('tone-2_5s.wav', 'audio/wav'));
      const silent = await engine.extractMetadata(await w.fixture('vp8-silent.webm', 'video/webm'));
      const rotated = await engine.extractMetadata(await w.fixture('rotated-90.mp4', 'video/mp4'));
      const opus = await engine.extractMetadata(await w.fixture('opus-only.webm', 'audio/webm'));
      const png = await engine.extractMetadata(await w.fixture('still.png', 'image/png'));
      const barePng = await engine.extractMetadata(new Blob([await (await w.fixture('still.png', 'image/png')).arrayBuffer()], { type: 'image/png' })).then(
        () => 'probed',
        () => 'failed',
      );
      return { before, wav, silent, rotated, opus, png, barePng };
    });
    expect(result.before).toBe('MediaBunny not initialized. Call initialize() first.');
    expect(result.wav).toMatchObject({ width: 0, height: 0, frameRate: 0, rotation: 0, hasVideo: false, hasAudio: true, codec: 'pcm-s16', sampleRate: 48000, channels: 2, audioTrackCount: 1, canDecode: true });
    expect(result.wav.duration).toBeCloseTo(2.5, 3);
    expect(result.opus).toMatchObject({ width: 0, frameRate: 0, hasVideo: false, codec: 'opus' });
    expect(result.silent).toMatchObject({ width: 320, height: 240, sampleRate: 0, channels: 0, hasAudio: false, hasVideo: true, audioTrackCount: 0, codec: 'vp8' });
    expect(result.silent.frameRate).toBeCloseTo(30, 0);
    expect(result.silent.mimeType).toMatch(/^video\/webm/);
    expect(result.rotated).toMatchObject({ width: 1080, height: 1920, codec: 'avc' });
    expect([90, 270]).toContain(result.rotated.rotation);
    expect(result.png).toMatchObject({ width: 640, height: 360, canDecode: true, mimeType: 'image/png', hasVideo: false });
    expect(result.png).not.toHaveProperty('audioTrackCount');
    expect(result.barePng).toBe('failed');
  });

  it('checks MIME types before opening a file', async () => {
    const result = await run(async () => {
      const w = window as unknown as { __import(p: string): Promise<typeof import('@/project/media-formats')>; engineModule(): Promise<typeof import('@/engines/media/mediabunny-engine')> };
      const { isSupportedFormat } = await w.__import('/src/project/media-formats.ts');
      const { getMediaEngine } = await w.engineModule();
      const engine = getMediaEngine();
      await engine.initialize();
      const table = Object.fromEntries(
        ['video/mp4; codecs="avc1.42E01E"', ' video/webm ', 'VIDEO/MP4', 'audio/x-m4a', 'image/svg+xml', 'video/x-msvideo', ''].map((t) => [t, isSupportedFormat(t)]),
      );
      const check = async (type: string, bytes: BlobPart = 'not media') => engine.validateFormat(new File([bytes], 'x', { type }));
      const webm = await (await fetch('/tests/fixtures/generated/vp8-opus.webm')).arrayBuffer();
      return {
        table,
        webm: await check('video/webm;codecs="vp8,opus"', webm),
        flv: await check('video/x-flv'),
        empty: await check(''),
        png: await check('image/png'),
        garbage: await check('video/mp4'),
      };
    });
    expect(result.table).toEqual({
      'video/mp4; codecs="avc1.42E01E"': true,
      ' video/webm ': true,
      'VIDEO/MP4': true,
      'audio/x-m4a': true,
      'image/svg+xml': false,
      'video/x-msvideo': false,
      '': false,
    });
    expect(result.webm).toEqual({ supported: true, format: 'video/webm;codecs="vp8,opus"' });
    const hint = 'Supported formats: MP4, MOV, M4A, MKV, WebM, AVI, MP3, WAV, AAC, OGG, FLAC, JPEG, PNG, WebP, GIF';
    expect(result.flv).toEqual({ supported: false, format: null, error: `Unsupported format: video/x-flv. ${hint}` });
    expect(result.empty.error).toBe(`Unsupported format: unknown. ${hint}`);
    expect(result.png).toEqual({ supported: true, format: 'image/png' });
    expect(result.garbage.supported).toBe(false);
    expect(result.garbage.error).toMatch(/^Failed to parse file: /);
  });

  it('makes stills at the asked width and waveforms at the asked rate', async () => {
    const result = await run(async () => {
      const w = window as unknown as { fixture(n: string, t: string): Promise<File>; engineModule(): Promise<typeof import('@/engines/media/mediabunny-engine')> };
      const { getMediaEngine } = await w.engineModule();
      const engine = getMediaEngine();
      await engine.initialize();
      const webm = await w.fixture('vp8-opus.webm', 'video/webm');
      const one = await engine.generateThumbnails(webm, 1, 160);
      const none = await engine.generateThumbnails(webm, 0, 160);
      const audioStills = await engine.generateThumbnails(await w.fixture('tone-2_5s.wav', 'audio/wav'), 5, 160);
      const wave = await engine.generateWaveform(await w.fixture('tone-2_5s.wav', 'audio/wav'), 100);
      const noAudio = await engine.generateWaveform(await w.fixture('vp8-silent.webm', 'video/webm')).catch((e: Error) => e.message);
      const peaks = Array.from(wave.peaks);
      return {
        one: one.map((t) => ({ timestamp: t.timestamp, w: t.canvas.width, h: t.canvas.height, url: t.dataUrl?.slice(0, 5) })),
        none: none.length,
        audioStills: audioStills.length,
        wave: { peaks: wave.peaks.length, rms: wave.rms.length, sampleRate: wave.sampleRate, duration: wave.duration, max: Math.max(...peaks), min: Math.min(...peaks), rms0: wave.rms[10] },
        noAudio,
      };
    });
    expect(result.one).toEqual([{ timestamp: expect.closeTo(0, 1), w: 160, h: 120, url: 'blob:' }]);
    expect(result.none).toBe(0);
    expect(result.audioStills).toBe(0);
    expect(result.wave).toMatchObject({ peaks: 250, rms: 250, sampleRate: 100 });
    expect(result.wave.duration).toBeCloseTo(2.5, 3);
    // A full-scale-ish sine: peaks near its amplitude, rms near amplitude / sqrt(2).
    expect(result.wave.min).toBeGreaterThan(0.05);
    expect(result.wave.rms0! / result.wave.max).toBeCloseTo(Math.SQRT1_2, 1);
    expect(result.noAudio).toBe('No audio track found');
  });

  it('scales 1920x1080 stills to 320x180', async ({ skip }) => {
    if (!codecs.avc) skip('no H.264 decoder in this engine');
    const sizes = await run(async () => {
      const w = window as unknown as { fixture(n: string, t: string): Promise<File>; engineModule(): Promise<typeof import('@/engines/media/mediabunny-engine')> };
      const { getMediaEngine } = await w.engineModule();
      const engine = getMediaEngine();
      await engine.initialize();
      const stills = await engine.generateThumbnails(await w.fixture('h264-aac-1080p.mp4', 'video/mp4'), 3, 320);
      return stills.map((t) => `${t.canvas.width}x${t.canvas.height}@${t.timestamp.toFixed(2)}`);
    });
    expect(sizes).toHaveLength(3);
    expect(sizes.every((s) => s.startsWith('320x180@'))).toBe(true);
    expect(sizes[0]).toBe('320x180@0.00');
  });

  it('caches five frames, evicts the least recently used, and never mixes up equal name and size files', async ({ skip }) => {
    if (!codecs.avc) skip('no H.264 decoder in this engine');
    const result = await run(async () => {
      const w = window as unknown as { fixture(n: string, t: string, as?: string): Promise<File>; engineModule(): Promise<typeof import('@/engines/media/mediabunny-engine')> };
      const { MediaBunnyEngine } = await w.engineModule();
      const engine = new MediaBunnyEngine();
      await engine.initialize();
      const red = await w.fixture('same-size-red.mp4', 'video/mp4', 'clip.mp4');
      const blue = await w.fixture('same-size-blue.mp4', 'video/mp4', 'clip.mp4');
      const centre = async (f: File) => {
        const frame = await engine.getFrameAtTime(f, 0.1);
        const ctx = frame!.canvas.getContext('2d') as OffscreenCanvasRenderingContext2D;
        return Array.from(ctx.getImageData(frame!.width / 2, frame!.height / 2, 1, 1).data.slice(0, 3));
      };
      const redPixel = await centre(red);
      const bluePixel = await centre(blue);
      const sameSize = red.size === blue.size && red.name === blue.name;

      engine.clearFrameCache();
      const webm = await w.fixture('vp8-opus.webm', 'video/webm');
      const first = await engine.getFrameAtTime(webm, 0.1);
      for (const t of [0.2, 0.4, 0.6]) {
        await engine.getFrameAtTime(webm, t);
      }
      await engine.getFrameAtTime(webm, 0.2, 160); // same time, other width: its own entry
      const size5 = engine.getFrameCacheSize();
      const again = await engine.getFrameAtTime(webm, 0.2); // touch: 0.1 is now the least recent
      await engine.getFrameAtTime(webm, 0.8); // sixth distinct frame
      const size6 = engine.getFrameCacheSize();
      const firstWidthAfter = first!.canvas.width; // released on eviction
      const hit = await engine.getFrameAtTime(webm, 0.2);
      engine.clearFrameCache();
      return { redPixel, bluePixel, sameSize, size5, size6, againDuration: again!.duration, firstWidthAfter, hitDuration: hit!.duration, cleared: engine.getFrameCacheSize() };
    });
    expect(result.sameSize).toBe(true);
    expect(result.redPixel[0]).toBeGreaterThan(200);
    expect(result.redPixel[2]).toBeLessThan(60);
    expect(result.bluePixel[2]).toBeGreaterThan(200);
    expect(result.bluePixel[0]).toBeLessThan(60);
    expect(result.size5).toBe(5);
    expect(result.againDuration).toBe(0);
    expect(result.size6).toBe(5);
    expect(result.firstWidthAfter).toBe(0);
    expect(result.hitDuration).toBe(0);
    expect(result.cleared).toBe(0);
  });

  // Not in the shell yet: WebKitGTK 2.50's AudioData.copyTo into f32 (the waveform step) kills its web process.
  it.skipIf(ENGINE === 'shell')('converts keeping the aspect ratio, aborts with the abort error, and hands out one export surface', async () => {
    const result = await run(async () => {
      const w = window as unknown as { fixture(n: string, t: string): Promise<File>; engineModule(): Promise<typeof import('@/engines/media/mediabunny-engine')> };
      const { MediaBunnyEngine } = await w.engineModule();
      const engine = new MediaBunnyEngine();
      await engine.initialize();
      const webm = await w.fixture('vp8-opus.webm', 'video/webm');
      const progress: number[] = [];
      const converted = await engine.convertMedia(webm, { format: 'webm', height: 120 }, (p) => progress.push(p.progress));
      const probe = await engine.extractMetadata(new File([converted], 'c.webm', { type: converted.type }));
      const controller = new AbortController();
      const aborted = await engine
        .convertMedia(webm, { format: 'webm', height: 120 }, () => controller.abort(), controller.signal)
        .then(() => 'finished', (e: Error) => `${e.name}: ${e.message}`);
      const decoder = await engine.createExportDecoder('m1', webm, 160);
      const a = await decoder!.getFrame(0.2);
      const b = await decoder!.getFrame(0.6);
      const same = engine.getExportDecoder('m1') === decoder && (await engine.createExportDecoder('m1', new Blob())) === decoder;
      const audioOnly = await engine.createExportDecoder('m2', await w.fixture('tone-2_5s.wav', 'audio/wav'));
      const surface = `${b!.width}x${b!.height}`;
      engine.disposeAllExportDecoders();
      return {
        type: converted.type,
        size: `${probe.width}x${probe.height}`,
        rising: progress.length > 1 && progress.every((p, i) => i === 0 || p > progress[i - 1]!),
        aborted,
        sameSurface: a === b,
        surface,
        // Disposing gives the surface's pixels back at once.
        released: `${b!.width}x${b!.height}`,
        same,
        audioOnly,
        afterDispose: engine.getExportDecoder('m1'),
      };
    });
    expect(result).toMatchObject({ type: 'video/webm', size: '160x120', rising: true, sameSurface: true, surface: '160x120', released: '0x0', same: true, audioOnly: null, afterDispose: null });
    expect(result.aborted).toBe('AbortError: Aborted');
  });
});
