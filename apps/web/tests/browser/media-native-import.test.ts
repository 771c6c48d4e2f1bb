// Files a browser page cannot decode itself (AVI, ProRes), imported through the interface in the shell, where
// the shell's native media worker converts them: what the library holds must be what Debian's ffprobe
// reads of the source (sample rate and channel layout included), with a thumbnail and a waveform, and
// ffmpeg.wasm must never load. The import times are printed, not asserted.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import path from 'node:path';
import { ENGINE, installPageHelpers, openShellPage, startViteServer, type AppPage, type RunningServer } from './harness';
import { FIXTURES_DIR, FIXTURES_URL_PATH, chooseThroughFileInput, ensureMediaFixtures, ffprobeFixture, makeFixture, warmUpMediaModules, type PickWindow } from '../fixtures/media-fixtures';
import { XInput, xInputUnavailable } from './x-input';

const FIXTURES: Record<string, string[]> = {
  'native-2s.avi': [
    '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=2',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=2',
    '-ac', '2', '-c:v', 'mpeg4', '-q:v', '4', '-c:a', 'pcm_s16le',
  ],
  'native-2s-prores.mov': [
    '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30000/1001:duration=2',
    '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=48000:duration=2',
    '-filter_complex', '[1:a]aformat=channel_layouts=7.1[a]', '-map', '0:v', '-map', '[a]',
    '-c:v', 'prores_ks', '-profile:v', '0', '-c:a', 'pcm_s24le',
  ],
};

describe.skipIf(ENGINE !== 'shell')('files only the converter reads, imported in the shell', () => {
  let server: RunningServer;
  let page: AppPage;

  beforeAll(async () => {
    ensureMediaFixtures();
    for (const [name, args] of Object.entries(FIXTURES)) makeFixture(name, args);
    server = await startViteServer();
    // The page server's pages get the shell's channel, as the shell's own pages have it.
    page = await openShellPage({ ownOrigin: new URL(server.url).origin });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await page.goto(server.url + '/tests/fixtures/blank.html');
    await warmUpMediaModules(page);
  }, 180_000);
  afterAll(async () => {
    await page?.close();
    await server?.close();
  });

  // Chosen through the page's file input, the file is read by the worker where it lies: the page sends
  // none of its bytes, and a clean conversion tells of no problem. First, while the page is idle: the X
  // pointer's calibration reads the page's pointer events.
  it.skipIf(xInputUnavailable() !== null)('a file chosen through the file input is converted without its bytes passing through the page', async () => {
    const name = 'native-2s.avi';
    let x: XInput | null = null;
    await chooseThroughFileInput(page, path.join(FIXTURES_DIR, name), async () => (x ??= await XInput.attach(page)));
    const result = await page.evaluate(async (name) => {
      const w = window as unknown as PickWindow & { __import(p: string): Promise<never> };
      const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const { importMediaWithNotices } = (await w.__import('/src/editor/media/import-media.ts')) as typeof import('@/editor/media/import-media');
      const { getNativeMediaConverter } = (await w.__import('/src/engines/media/ffmpeg/native-converter.ts')) as typeof import('@/engines/media/ffmpeg/native-converter');
      const { useNotificationStore } = (await w.__import('/src/ui/toast/notification-store.ts')) as typeof import('@/ui/toast/notification-store');
      useNotificationStore.getState().clearAll();
      const converter = getNativeMediaConverter()!;
      const sentBefore = converter.uploadedBytes;
      const started = performance.now();
      const imported = await importMediaWithNotices(w.__picked![name]!);
      const seconds = (performance.now() - started) / 1000;
      const item = imported.success ? projectStore.getState().project.mediaLibrary.items.find((m) => m.id === imported.actionId) : undefined;
      return {
        seconds,
        sent: converter.uploadedBytes - sentBefore,
        error: imported.error?.message,
        blobType: item?.blob?.type ?? null,
        sampleRate: item?.metadata.sampleRate,
        notices: useNotificationStore.getState().notifications.map((n) => n.title),
      };
    }, name);
    console.log(`[native import] ${name} chosen through the file input: ${result.seconds.toFixed(2)} s`);
    expect(result.error).toBeUndefined();
    expect(result.sent).toBe(0);
    expect(result.blobType).toBe('video/mp4');
    expect(result.sampleRate).toBe(ffprobeFixture(name).sampleRate);
    expect(result.notices).toEqual([]);
  });

  // The library holds a converted MP4 copy: the page's decoders read neither picture (the shell's <video>
  // plays ProRes, but no thumbnail or frame can be drawn from it).
  it.each([
    ['native-2s.avi', 'video/x-msvideo', 'video/mp4'],
    ['native-2s-prores.mov', 'video/quicktime', 'video/mp4'],
  ])('%s imports as ffprobe reads the source, with a thumbnail and a waveform, without ffmpeg.wasm', async (name, type, converted) => {
    const expected = ffprobeFixture(name);
    const result = await page
      .evaluate(
        async ([name, type]) => {
          const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
          const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
          const { importMediaWithNotices } = (await w.__import('/src/editor/media/import-media.ts')) as typeof import('@/editor/media/import-media');
          const { getFFmpegFallback } = (await w.__import('/src/engines/media/ffmpeg/ffmpeg-fallback.ts')) as typeof import('@/engines/media/ffmpeg/ffmpeg-fallback');
          const file = await w.fixture(name, type);
          const started = performance.now();
          const imported = await importMediaWithNotices(file);
          const seconds = (performance.now() - started) / 1000;
          const item = imported.success ? projectStore.getState().project.mediaLibrary.items.find((m) => m.id === imported.actionId) : undefined;
          return {
            seconds,
            error: imported.error?.message,
            warnings: imported.warnings,
            metadata: item ? { ...item.metadata } : null,
            blobType: item?.blob?.type ?? null,
            thumbnail: typeof item?.thumbnailUrl === 'string' && item.thumbnailUrl.length > 0,
            waveform: item?.waveformData?.length ?? 0,
            wasmLoaded: getFFmpegFallback().isLoaded(),
            channel: typeof (window as { __VEXMOOR__?: { core?: { invoke?: unknown } } }).__VEXMOOR__?.core?.invoke === 'function',
          };
        },
        [name, type] as const,
      )
      .catch((error: unknown) => {
        throw new Error(`${String(error)}\n${page.logs.slice(-30).join('\n')}`);
      });
    console.log(`[native import] ${name}: ${result.seconds.toFixed(2)} s`, JSON.stringify(result.warnings ?? []));
    expect(result.channel).toBe(true);
    expect(result.error).toBeUndefined();
    const m = result.metadata as unknown as Record<string, number>;
    expect({ width: m.width, height: m.height, channels: m.channels, sampleRate: m.sampleRate }).toEqual({
      width: expected.width,
      height: expected.height,
      channels: expected.channels,
      sampleRate: expected.sampleRate,
    });
    expect(m.duration).toBeCloseTo(expected.duration, 1);
    expect(Math.abs(m.frameRate! - expected.frameRate)).toBeLessThan(0.05);
    expect(result.blobType).toBe(converted);
    expect(result.thumbnail).toBe(true);
    // 100 peaks a second over the sound (which may end a frame before the picture).
    expect(Math.abs(result.waveform - Math.ceil(expected.soundDuration * 100))).toBeLessThanOrEqual(1);
    expect(result.wasmLoaded).toBe(false);
  });
});
