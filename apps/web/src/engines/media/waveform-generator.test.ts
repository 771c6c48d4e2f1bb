import { describe, expect, it, vi } from 'vitest';
import { WaveformGenerator } from './waveform-generator';
import { getGifFrameAtTime, type GifFrameCache } from './gif-frames';
import type { MediaBunnyEngine, WaveformData } from './mediabunny-engine';

const wave = (length: number, rate: number, fill = (i: number) => i): WaveformData => ({
  peaks: Float32Array.from({ length }, (_, i) => fill(i)),
  rms: Float32Array.from({ length }, (_, i) => fill(i)),
  sampleRate: rate,
  samplesPerSecond: rate,
  duration: length / rate,
});

function generatorWithEngine() {
  const generateWaveform = vi.fn(async (_file: Blob, rate: number) => wave(rate * 2, rate));
  const generator = new WaveformGenerator({ generateWaveform } as unknown as MediaBunnyEngine);
  return { generator, generateWaveform };
}

describe('WaveformGenerator', () => {
  it('serves a resolution from memory and regenerates when another one is asked', async () => {
    const { generator, generateWaveform } = generatorWithEngine();
    const file = new Blob();
    await generator.generateWaveform(file, 'm1', { samplesPerSecond: 100 });
    const high = await generator.generateWaveform(file, 'm1', { samplesPerSecond: 200 });
    const again = await generator.generateWaveform(file, 'm1', { samplesPerSecond: 200 });
    expect(again).toBe(high);
    expect(generateWaveform).toHaveBeenCalledTimes(2);
  });

  it('evicts the entry created first when a 21st id comes, even one read a moment ago', async () => {
    const { generator, generateWaveform } = generatorWithEngine();
    const now = vi.spyOn(Date, 'now');
    for (let i = 0; i < 20; i++) {
      now.mockReturnValue(1000 + i);
      await generator.generateWaveform(new Blob(), `m${i}`);
    }
    await generator.generateWaveform(new Blob(), 'm0'); // a hit does not refresh
    now.mockReturnValue(2000);
    await generator.generateWaveform(new Blob(), 'm20');
    expect(await generator.isCached('m0')).toBe(false);
    expect(await generator.isCached('m1')).toBe(true);
    expect(generateWaveform).toHaveBeenCalledTimes(21);
    now.mockRestore();
  });

  it('keeps waveforms in storage as peaks then rms and reads them back', async () => {
    const records = new Map<string, { mediaId: string; data: number[]; sampleRate: number }>();
    const storage = {
      loadWaveform: vi.fn(async (id: string) => records.get(id) ?? null),
      saveWaveform: vi.fn(async (r: { mediaId: string; data: number[]; sampleRate: number }) => void records.set(r.mediaId, r)),
      deleteWaveform: vi.fn(async (id: string) => void records.delete(id)),
    };
    const { generator, generateWaveform } = generatorWithEngine();
    generator.setStorageEngine(storage);
    await generator.generateWaveform(new Blob(), 'a');
    expect(records.get('a')?.data).toHaveLength(400);
    generator.clearAllCache();
    const restored = await generator.generateWaveform(new Blob(), 'a');
    expect(generateWaveform).toHaveBeenCalledTimes(1);
    expect(restored.peaks).toHaveLength(200);
    const fromRecord = generator.waveformRecordToData({ mediaId: 'x', data: new Array(500).fill(0.5), sampleRate: 100 });
    expect([fromRecord.peaks.length, fromRecord.rms.length, fromRecord.duration]).toEqual([250, 250, 2.5]);
    storage.loadWaveform.mockRejectedValueOnce(new Error('db gone'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await generator.loadFromCache('a')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[WaveformGenerator] Failed to load waveform from cache:', expect.any(Error));
  });

  it('downsamples by peak maximum and rms power mean', () => {
    const { generator } = generatorWithEngine();
    const down = generator.downsampleWaveform(wave(1000, 100), 30);
    expect(down.peaks).toHaveLength(300);
    expect(down.peaks[299]).toBe(999); // entries 996 .. 999
    expect(down.rms[299]).toBeCloseTo(Math.sqrt((996 ** 2 + 997 ** 2 + 998 ** 2 + 999 ** 2) / 4), 2);
    const odd = generator.downsampleWaveform(wave(1001, 100), 30);
    expect(odd.peaks).toHaveLength(301);
    expect(odd.peaks[300]).toBe(1000);
    expect(generator.downsampleWaveform(wave(10, 100), 100)).toEqual(wave(10, 100));
  });

  it.each([
    [50, 100],
    [75, 200],
    [1, 10],
  ])('zoom %i px/s picks %i entries per second', (zoom, rate) => {
    const { generator } = generatorWithEngine();
    const multi = { mediaId: 'm', duration: 1, resolutions: new Map([10, 100, 200].map((r) => [r, wave(r, r)])) };
    expect(generator.getWaveformForZoomLevel(multi, zoom)?.sampleRate).toBe(rate);
  });

  it('slices by time', () => {
    const { generator } = generatorWithEngine();
    const slice = generator.getWaveformSlice(wave(250, 100), 0.5, 1.254);
    expect([slice.peaks[0], slice.peaks.length]).toEqual([50, 76]);
    expect(slice.duration).toBeCloseTo(0.754, 9);
    expect(generator.getWaveformSlice(wave(250, 100), -1, 9).peaks).toHaveLength(250);
  });
});

describe('GIF frame timing', () => {
  it('walks the delays and wraps around', () => {
    const cache: GifFrameCache = { frames: [{}, {}, {}] as ImageBitmap[], delays: [100, 200, 100], totalDuration: 400 };
    expect([0, 150, 300, 450].map((t) => getGifFrameAtTime(cache, t))).toEqual([0, 1, 2, 0]);
    expect(getGifFrameAtTime({ frames: [{} as ImageBitmap], delays: [100], totalDuration: 100 }, 950)).toBe(0);
  });
});
