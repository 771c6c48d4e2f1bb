import { describe, expect, it, vi } from 'vitest';
import { FrameCache, type RangeDecoder } from './frame-cache';

/** A stand-in bitmap: its size and whether it was closed. */
function bitmap(width = 10, height = 10): ImageBitmap & { closed: boolean } {
  const b = { width, height, closed: false, close: () => void (b.closed = true) };
  return b as unknown as ImageBitmap & { closed: boolean };
}

/** Decodes each asked time to a bitmap stamped with that time, remembering what was asked. */
function recordingDecoder(asked: number[][]): RangeDecoder {
  return async function* (_blob, times) {
    asked.push(times);
    for (const t of times) yield { timestamp: t, bitmap: bitmap() };
  };
}

const config = { maxFrames: 3, maxSizeBytes: 10_000, preloadAhead: 3, preloadBehind: 1 };

describe('preloaded frame cache', () => {
  it('keys frames on a 1/30 s grid and counts hits and misses', () => {
    const cache = new FrameCache(config, recordingDecoder([]));
    const frame = bitmap();
    cache.store('m', 1.001, frame);
    expect(FrameCache.key('m', 1.001)).toBe('m:1.0000');
    expect(cache.get('m', 1.01)).toBe(frame);
    expect(cache.get('m', 1.05)).toBeNull();
    expect(cache.getStats()).toMatchObject({ entries: 1, sizeBytes: 400, hits: 1, misses: 1, hitRate: 0.5 });
  });

  it('evicts the least recently used frames, closing them, by count and by size', () => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => ++now);
    const cache = new FrameCache(config, recordingDecoder([]));
    const [a, b, c, d] = [bitmap(), bitmap(), bitmap(), bitmap()];
    cache.store('m', 0, a);
    cache.store('m', 1, b);
    cache.store('m', 2, c);
    cache.get('m', 0);
    cache.store('m', 3, d);
    expect([a.closed, b.closed, c.closed, d.closed]).toEqual([false, true, false, false]);
    const big = bitmap(40, 40);
    cache.store('m', 4, big);
    // 6400 bytes more would pass 10 000: the oldest go until it fits.
    expect(cache.getStats().sizeBytes).toBeLessThanOrEqual(10_000);
    expect(cache.get('m', 4)).toBe(big);
    cache.clear();
    expect(cache.getStats()).toMatchObject({ entries: 0, sizeBytes: 0, hits: 0, misses: 0 });
    expect(big.closed).toBe(true);
    vi.restoreAllMocks();
  });

  it('preloads the window around a time within the media, decoding only the frames not held', async () => {
    const asked: number[][] = [];
    const cache = new FrameCache({ ...config, maxFrames: 100, maxSizeBytes: 1e9 }, recordingDecoder(asked));
    const media = { id: 'm', blob: new Blob(), metadata: { duration: 2 } as never };
    await cache.preloadFrames(media, 1, 10);
    expect(asked[0]!.map((t) => +t.toFixed(3))).toEqual([0.9, 1, 1.1, 1.2, 1.3]);
    await cache.preloadFrames(media, 1.95, 10);
    expect(asked[1]!.map((t) => +t.toFixed(3))).toEqual([1.85, 1.95]);
  });

  it('works queued ranges one at a time, highest priority first, replacing a media’s queued range', async () => {
    const asked: number[][] = [];
    const cache = new FrameCache({ ...config, maxFrames: 100, maxSizeBytes: 1e9 }, recordingDecoder(asked));
    const blob = new Blob();
    cache.queuePreload({ blob, mediaId: 'a', start: 0, end: 0, frameRate: 30, priority: 1 });
    cache.queuePreload({ blob, mediaId: 'b', start: 5, end: 5, frameRate: 30, priority: 1 });
    cache.queuePreload({ blob, mediaId: 'c', start: 7, end: 7, frameRate: 30, priority: 9 });
    cache.queuePreload({ blob, mediaId: 'b', start: 6, end: 6, frameRate: 30, priority: 1 });
    await vi.waitFor(() => expect(asked.length).toBe(3));
    expect(asked.map((t) => t[0])).toEqual([0, 7, 6]);
  });
});
