// The FFmpeg fallback on the real, locally served core (either engine), the import service's transcoding
// path, and the decode workers with their bundled container library.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type AppPage, type RunningServer, type TestBrowser, ENGINE, evaluateWithLogs, launchBrowser, startViteServer, watchRemoteRequests } from './harness';
import { FIXTURES_URL_PATH, ensureMediaFixtures, warmUpMediaModules } from '../fixtures/media-fixtures';

type Loader = { __import(path: string): Promise<never>; fixture(name: string, type: string): Promise<File> };

describe(`FFmpeg fallback and decode workers in ${ENGINE}`, () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  let logs: string[];
  let remoteRequests: () => Promise<string[]>;

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await browser.newPage();
    logs = page.logs;
    remoteRequests = watchRemoteRequests(page);
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(server.url + '/tests/fixtures/blank.html');
    await warmUpMediaModules(page);
    await page.evaluate((prefix) => {
      (window as unknown as { fixture: Loader['fixture'] }).fixture = async (name, type) =>
        new File([await (await fetch(`${prefix}/${name}`)).arrayBuffer()], name, { type });
    }, FIXTURES_URL_PATH);
  }, 180_000);
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const run = <T>(fn: () => Promise<T>): Promise<T> => evaluateWithLogs(page, logs, fn);

  // Not in the shell yet: WebKitGTK 2.50's AudioData.copyTo into f32 (the waveform step) kills its web process.
  it.skipIf(ENGINE === 'shell')('imports an AVI the web view cannot decode as transcoded WebM', async () => {
    const result = await run(async () => {
      const w = window as unknown as Loader;
      const { MediaImportService } = (await w.__import('/src/engines/media/media-import-service.ts')) as typeof import('@/engines/media/media-import-service');
      const service = new MediaImportService();
      await service.initialize();
      const avi = await w.fixture('mpeg4-pcm.avi', 'video/x-msvideo');
      const imported = await service.importMedia(avi, { thumbnailCount: 2, thumbnailWidth: 80 });
      const media = imported.media;
      return {
        success: imported.success,
        error: imported.error,
        warnings: imported.warnings,
        type: media?.type,
        name: media?.name,
        blobName: media?.blob.name,
        blobType: media?.blob.type,
        codec: media?.metadata.codec,
        hasAudio: media?.metadata.hasAudio,
        duration: media?.metadata.duration,
        stills: media?.thumbnails.length,
      };
    });
    expect(result).toMatchObject({
      success: true,
      warnings: ['File was transcoded using FFmpeg fallback'],
      type: 'video',
      name: 'mpeg4-pcm.avi',
      blobName: 'mpeg4-pcm.mp4',
      blobType: 'video/mp4',
      hasAudio: true,
      codec: 'avc',
    });
    expect(result.duration).toBeGreaterThan(0.8);
    expect(await remoteRequests()).toEqual([]);
  });

  it('keeps overlapping operations apart and reports a failing run as a failure', async () => {
    const result = await run(async () => {
      const w = window as unknown as Loader;
      const { getFFmpegFallback } = (await w.__import('/src/engines/media/ffmpeg/ffmpeg-fallback.ts')) as typeof import('@/engines/media/ffmpeg/ffmpeg-fallback');
      const ff = getFFmpegFallback();
      const [wav, webm] = await Promise.all([w.fixture('tone-2_5s.wav', 'audio/wav'), w.fixture('vp8-opus.webm', 'video/webm')]);
      const [fromWav, fromWebm, probe] = await Promise.all([
        ff.convertAudio(wav, 'wav', { sampleRate: 8000, channels: 1 }),
        ff.extractAudioAsWav(webm),
        ff.probeAudioStreams(webm),
      ]);
      const header = async (b: Blob) => {
        const v = new DataView(await b.arrayBuffer());
        return { channels: v.getUint16(22, true), rate: v.getUint32(24, true), bits: v.getUint16(34, true) };
      };
      const failure = await ff
        .transcodeToCompatible(new File([new Uint8Array(4096).fill(7)], 'noise.bin'))
        .then(() => 'succeeded', (e: Error) => e.message);
      // The engine still works after the failure.
      const after = await ff.extractAudioAsWav(webm).then((b) => b.size > 44);
      return { wav: await header(fromWav), webm: await header(fromWebm), probe, failure, after };
    });
    expect(result.wav).toEqual({ channels: 1, rate: 8000, bits: 16 });
    expect(result.webm).toEqual({ channels: 2, rate: 48000, bits: 32 });
    expect(result.probe.streams).toEqual([{ index: 1, codec: 'opus', sampleRate: 48000, channels: 1, channelLayout: 'mono' }]);
    expect(result.failure).toMatch(/^FFmpeg exited with code [1-9]/);
    expect(result.after).toBe(true);
  });

  it('reads inputs in place: the probe and a conversion never write the file into the core', async () => {
    const result = await run(async () => {
      const w = window as unknown as Loader;
      const { FFmpegFallback } = (await w.__import('/src/engines/media/ffmpeg/ffmpeg-fallback.ts')) as typeof import('@/engines/media/ffmpeg/ffmpeg-fallback');
      let written = 0;
      const ff = new FFmpegFallback();
      await ff.load();
      const core = ff.ensureLoaded();
      const write = core.writeFile.bind(core);
      core.writeFile = (path, data) => {
        written += typeof data === 'string' ? data.length : data.byteLength;
        return write(path, data);
      };
      const webm = await w.fixture('vp8-opus.webm', 'video/webm');
      const probe = await ff.probeAudioStreams(webm);
      const wav = await ff.extractAudioAsWav(webm);
      const again = await ff.probeAudioStreams(webm);
      ff.terminate();
      return { count: probe.audioStreamCount, again: again.audioStreamCount, wav: wav.size > 44, written };
    });
    expect(result).toEqual({ count: 1, again: 1, wav: true, written: 0 });
  });

  it('exports at any speed with sound and picture in step, and without sound when the source has none', async () => {
    const result = await run(async () => {
      const w = window as unknown as Loader;
      const { getFFmpegFallback } = (await w.__import('/src/engines/media/ffmpeg/ffmpeg-fallback.ts')) as typeof import('@/engines/media/ffmpeg/ffmpeg-fallback');
      const { MediaBunnyEngine } = (await w.__import('/src/engines/media/mediabunny-engine.ts')) as typeof import('@/engines/media/mediabunny-engine');
      const engine = new MediaBunnyEngine();
      await engine.initialize();
      const ff = getFFmpegFallback();
      const options = { width: 160, height: 120, frameRate: 15, speed: 4, format: 'mp4' as const, videoBitrate: '1M', audioBitrate: '64k' };
      const probe = async (b: Blob | undefined) => {
        const m = await engine.extractMetadata(new File([b!], 'out.mp4', { type: 'video/mp4' }));
        return { duration: m.duration, hasAudio: m.hasAudio, width: m.width, height: m.height };
      };
      const withSound = await probe(await ff.exportVideoDirectly(await w.fixture('vp8-opus.webm', 'video/webm'), options));
      const silent = await probe(await ff.exportVideoDirectly(await w.fixture('vp8-silent.webm', 'video/webm'), options));
      return { withSound, silent };
    });
    expect(result.withSound).toMatchObject({ hasAudio: true, width: 160, height: 120 });
    expect(result.withSound.duration).toBeGreaterThan(0.2);
    expect(result.withSound.duration).toBeLessThan(0.4);
    expect(result.silent).toMatchObject({ hasAudio: false, width: 160, height: 120 });
    expect(result.silent.duration).toBeLessThan(0.4);
  });

  it('encodes a rendered frame sequence with its sound track', async () => {
    const result = await run(async () => {
      const w = window as unknown as Loader;
      const { getFFmpegFallback } = (await w.__import('/src/engines/media/ffmpeg/ffmpeg-fallback.ts')) as typeof import('@/engines/media/ffmpeg/ffmpeg-fallback');
      const { MediaBunnyEngine } = (await w.__import('/src/engines/media/mediabunny-engine.ts')) as typeof import('@/engines/media/mediabunny-engine');
      const engine = new MediaBunnyEngine();
      await engine.initialize();
      const frames = [];
      for (let i = 0; i < 12; i++) {
        const canvas = new OffscreenCanvas(64, 36);
        const ctx = canvas.getContext('2d')!;
        ctx.fillStyle = `hsl(${i * 30}, 80%, 50%)`;
        ctx.fillRect(0, 0, 64, 36);
        frames.push({ image: await createImageBitmap(canvas), frameIndex: i });
      }
      const audio = new AudioBuffer({ length: 24000, numberOfChannels: 2, sampleRate: 48000 });
      const phases: string[] = [];
      const ff = getFFmpegFallback();
      const out = await ff.encodeFrameSequence(frames, { width: 64, height: 36, frameRate: 24, totalFrames: 12, audioBuffer: audio, videoBitrate: '1M' }, (p) => {
        if (phases[phases.length - 1] !== p.phase) phases.push(p.phase);
      });
      const m = await engine.extractMetadata(new File([out!], 'seq.mp4', { type: 'video/mp4' }));
      const blank = new OffscreenCanvas(64, 36);
      blank.getContext('2d')!.fillRect(0, 0, 64, 36);
      const silent = await ff.encodeFrameSequence([{ image: await createImageBitmap(blank), frameIndex: 0 }], { width: 64, height: 36, frameRate: 24, totalFrames: 1 });
      const s = await engine.extractMetadata(new File([silent!], 'one.mp4', { type: 'video/mp4' }));
      return { type: out?.type, width: m.width, duration: m.duration, hasAudio: m.hasAudio, phases, silentAudio: s.hasAudio };
    });
    expect(result).toMatchObject({ type: 'video/mp4', width: 64, hasAudio: true, silentAudio: false });
    expect(result.duration).toBeCloseTo(0.5, 1);
    expect(result.phases).toEqual(['rendering', 'encoding', 'muxing', 'complete']);
  });

  it('starts decode workers that load the bundled library and decode frames', async () => {
    const result = await run(async () => {
      const w = window as unknown as Loader;
      const { ParallelFrameDecoder } = (await w.__import('/src/engines/media/decode/parallel-frame-decoder.ts')) as typeof import('@/engines/media/decode/parallel-frame-decoder');
      const decoder = new ParallelFrameDecoder(2);
      await decoder.initialize();
      const blob = await w.fixture('vp8-opus.webm', 'video/webm');
      const frame = await decoder.decodeFrame({ clipId: 'c1', blob, time: 0.5, width: 160, height: 120 });
      const again = await decoder.decodeFrame({ clipId: 'c1', blob, time: 0.5004, width: 160, height: 120 });
      const missing = await decoder.decodeFrame({ clipId: 'c2', blob: new Blob(['junk']), time: 0, width: 16, height: 16 });
      const stats = decoder.getStats();
      decoder.dispose();
      return {
        available: decoder.isAvailable(),
        size: frame.bitmap ? `${frame.bitmap.width}x${frame.bitmap.height}` : frame.error,
        again: again.bitmap !== null,
        missing: missing.error,
        stats,
      };
    });
    expect(result.size).toBe('160x120');
    expect(result.again).toBe(true);
    expect(result.missing).toBe('Failed to create decode resources');
    expect(result.stats).toMatchObject({ workerCount: 2, cacheHits: 1, cacheMisses: 2, totalDecodes: 2 });
    expect(await remoteRequests()).toEqual([]);
  });
});
