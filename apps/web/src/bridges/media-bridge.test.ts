import { beforeEach, describe, expect, it, vi } from 'vitest';

const service = {
  importMedia: vi.fn(),
  generateThumbnailsForMedia: vi.fn(),
  getSupportedFormats: () => ({ video: ['video/mp4'], audio: [], image: [] }),
  validateFormat: vi.fn(async () => ({ supported: true })),
};
const waveforms = { generateWaveform: vi.fn() };
const initializeService = vi.fn(async () => service);

vi.mock('@/engines/media/media-import-service', () => ({ initializeMediaImportService: () => initializeService() }));
vi.mock('@/engines/media/waveform-generator', () => ({ getWaveformGenerator: () => waveforms }));

const { disposeMediaBridge, getMediaBridge, initializeMediaBridge, isPlausibleWaveform, isUsableMetadata, thumbnailTimes } = await import('./media-bridge');

const peaks = (n: number) => ({ peaks: new Float32Array(n), duration: 10, samplesPerSecond: 100 });
const meta = (extra: Record<string, unknown>) => ({ duration: 5, width: 0, height: 0, hasVideo: false, hasAudio: false, ...extra });

describe('media bridge checks', () => {
  it.each([
    ['an 800×600 image with duration 0', meta({ duration: 0, width: 800, height: 600 }), true],
    ['audio with duration 0', meta({ duration: 0, hasAudio: true }), false],
    ['audio with a duration', meta({ hasAudio: true }), true],
    ['video without a size', meta({ hasVideo: true }), false],
    ['video with a size', meta({ hasVideo: true, width: 640, height: 360 }), true],
    ['no duration at all', meta({ duration: undefined, width: 10, height: 10 }), false],
  ])('metadata: %s', (_name, metadata, usable) => {
    expect(isUsableMetadata(metadata as never)).toBe(usable);
  });

  it.each([
    [985, true],
    [880, false],
    [1100, true],
    [1101, false],
    [0, false],
  ])('waveform: %i peaks for 10 s at 100/s', (count, plausible) => {
    expect(isPlausibleWaveform(peaks(count))).toBe(plausible);
  });

  it('a 0.05 s waveform (5 expected) passes with 1 to 15 peaks', () => {
    const short = (n: number) => ({ peaks: new Float32Array(n), duration: 0.05, samplesPerSecond: 100 });
    expect([1, 15, 16].map((n) => isPlausibleWaveform(short(n)))).toEqual([true, true, false]);
    expect(isPlausibleWaveform({ ...short(5), duration: 0 })).toBe(false);
  });

  it('grabs thumbnails at the middle of equal slices, one at 2 s alone, one at 0 s for an unknown duration', () => {
    expect(thumbnailTimes(20, 10)).toEqual([1, 3, 5, 7, 9, 11, 13, 15, 17, 19]);
    expect(thumbnailTimes(20, 1)).toEqual([2]);
    expect(thumbnailTimes(0, 10)).toEqual([0]);
    expect(thumbnailTimes(0.04, 2)).toEqual([0, 0]);
  });
});

describe('MediaBridge', () => {
  beforeEach(() => {
    disposeMediaBridge();
    vi.clearAllMocks();
  });

  it('refuses work before initialisation and reports a start-up failure with its cause', async () => {
    const bridge = getMediaBridge();
    expect(await bridge.importFile(new File(['x'], 'a.mp4'))).toEqual({ success: false, error: 'MediaBridge not initialized', hasWaveform: false });
    expect(await bridge.generateThumbnailsForMedia(new Blob(), 'video')).toEqual([]);
    expect(await bridge.isFormatSupported(new File([], 'a.mp4'))).toBe(false);
    expect(bridge.getSupportedFormats()).toEqual({ video: [], audio: [], image: [] });
    initializeService.mockRejectedValueOnce(new Error('no decoder'));
    await expect(initializeMediaBridge()).rejects.toThrow('MediaBridge initialization failed: no decoder');
    expect(bridge.isInitialized()).toBe(false);
  });

  it('imports with the fixed settings, quick mode skipping stills and waveform, and checks the metadata', async () => {
    const bridge = await initializeMediaBridge();
    const file = new File(['x'], 'clip.mp4', { type: 'video/mp4' });
    const media = { id: 'm1', name: 'clip.mp4', type: 'video', blob: file, metadata: meta({ hasVideo: true, width: 4, height: 4 }), thumbnails: [], waveformData: peaks(1000) };
    service.importMedia.mockResolvedValueOnce({ success: true, media, warnings: ['w'] });
    const ok = await bridge.importFile(file, true, true);
    expect(service.importMedia.mock.calls[0]![1]).toEqual({
      generateThumbnails: false,
      thumbnailCount: 10,
      thumbnailWidth: 160,
      generateWaveform: false,
      waveformSamplesPerSecond: 100,
      useFallback: true,
      quickMode: true,
    });
    expect(ok).toMatchObject({ success: true, hasWaveform: true, warnings: ['w'], media: { id: 'm1' } });
    expect(ok.media?.blob).toBeUndefined();

    service.importMedia.mockResolvedValueOnce({ success: true, media: { ...media, metadata: meta({ duration: 0, hasAudio: true }) } });
    expect(await bridge.importFile(file)).toMatchObject({ success: false, error: 'Failed to extract valid metadata from media file' });
    service.importMedia.mockResolvedValueOnce({ success: false, warnings: ['x'] });
    expect(await bridge.importFile(file)).toEqual({ success: false, error: 'Import failed', warnings: ['x'], hasWaveform: false });
    service.importMedia.mockRejectedValueOnce('boom');
    expect(await bridge.importFile(file)).toMatchObject({ success: false, error: 'Unknown import error' });
  });

  it('imports files one by one with progress, and keeps only plausible waveforms', async () => {
    const bridge = await initializeMediaBridge();
    service.importMedia.mockResolvedValue({ success: false, error: 'bad' });
    const progress: unknown[] = [];
    const results = await bridge.importFiles([new File([], 'a'), new File([], 'b')], (...args) => progress.push(args));
    expect(results.map((r) => r.error)).toEqual(['bad', 'bad']);
    expect(progress).toEqual([[0, 2, 'a'], [1, 2, 'b'], [2, 2, 'Complete']]);

    waveforms.generateWaveform.mockResolvedValueOnce(peaks(880));
    expect(await bridge.generateWaveform(new Blob(), 'm')).toBeNull();
    waveforms.generateWaveform.mockResolvedValueOnce(peaks(985));
    expect(await bridge.generateWaveform(new Blob(), 'm')).not.toBeNull();
  });

  it('keeps the service stills that carry a data URL; audio without any gets none', async () => {
    const bridge = await initializeMediaBridge();
    service.generateThumbnailsForMedia.mockResolvedValueOnce([{ timestamp: 1, dataUrl: 'data:a' }, { timestamp: 2 }]);
    expect(await bridge.generateThumbnailsForMedia(new Blob(), 'video')).toEqual([{ timestamp: 1, dataUrl: 'data:a' }]);
    service.generateThumbnailsForMedia.mockRejectedValueOnce(new Error('x'));
    expect(await bridge.generateThumbnailsForMedia(new Blob(), 'audio')).toEqual([]);
  });
});
