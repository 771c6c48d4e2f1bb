/**
 * Preloaded video frames: keyed by media and time on a 1/30 s grid, bounded by a frame count and a
 * byte size with least-recently-used eviction, filled around a time or from a queue of ranges.
 */
import type { MediaItem } from '@/project/types';
import { FrameCopier } from '@/engines/media/frame-copy';
import { releaseSurface } from '@/engines/graphics/surface';

export interface CacheConfig {
  maxFrames: number;
  maxSizeBytes: number;
  preloadAhead: number;
  preloadBehind: number;
}

export const DEFAULT_CACHE_CONFIG: Readonly<CacheConfig> = Object.freeze({
  maxFrames: 100,
  maxSizeBytes: 500 * 1024 * 1024,
  preloadAhead: 30,
  preloadBehind: 10,
});

export interface CacheStats {
  entries: number;
  sizeBytes: number;
  hitRate: number;
  maxSizeBytes: number;
  hits: number;
  misses: number;
}

export interface PreloadRequest {
  blob: Blob;
  mediaId: string;
  start: number;
  end: number;
  frameRate: number;
  priority: number;
}

interface CachedFrame {
  bitmap: ImageBitmap;
  timestamp: number;
  mediaId: string;
  width: number;
  height: number;
  size: number;
  lastAccess: number;
}

/** Decodes the frames of a blob at the given times; each result carries its own timestamp. */
export type RangeDecoder = (blob: Blob, times: number[]) => AsyncIterable<{ timestamp: number; bitmap: ImageBitmap }>;

/** Mediabunny's sample sink over the primary video track, one pass for all the times. */
export const mediabunnyRangeDecoder: RangeDecoder = async function* (blob, times) {
  const mb = await import('mediabunny');
  const input = new mb.Input({ source: new mb.BlobSource(blob), formats: mb.ALL_FORMATS });
  try {
    const track = await input.getPrimaryVideoTrack();
    if (!track || !(await track.canDecode())) return;
    const sink = new mb.VideoSampleSink(track);
    const copier = new FrameCopier();
    // One canvas for the run: each bitmap is its own copy.
    const canvas = new OffscreenCanvas(track.displayWidth, track.displayHeight);
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    try {
      for await (const sample of sink.samplesAtTimestamps(times)) {
        if (!sample) continue;
        try {
          await copier.draw(sample, ctx, canvas.width, canvas.height, 'fill');
          yield { timestamp: sample.timestamp, bitmap: await createImageBitmap(canvas) };
        } finally {
          sample.close();
        }
      }
    } finally {
      copier.dispose();
      releaseSurface(canvas);
    }
  } finally {
    input.dispose();
  }
};

export class FrameCache {
  private readonly entries = new Map<string, CachedFrame>();
  private sizeBytes = 0;
  private hits = 0;
  private misses = 0;
  private queue: PreloadRequest[] = [];
  private working = false;

  constructor(
    private readonly config: CacheConfig = DEFAULT_CACHE_CONFIG,
    private readonly decode: RangeDecoder = mediabunnyRangeDecoder,
  ) {}

  static key(mediaId: string, time: number): string {
    return `${mediaId}:${(Math.round(time * 30) / 30).toFixed(4)}`;
  }

  get(mediaId: string, time: number): ImageBitmap | null {
    const entry = this.entries.get(FrameCache.key(mediaId, time));
    if (!entry) {
      this.misses++;
      return null;
    }
    this.hits++;
    entry.lastAccess = performance.now();
    return entry.bitmap;
  }

  has(mediaId: string, time: number): boolean {
    return this.entries.has(FrameCache.key(mediaId, time));
  }

  store(mediaId: string, time: number, bitmap: ImageBitmap): void {
    const key = FrameCache.key(mediaId, time);
    const size = bitmap.width * bitmap.height * 4;
    const old = this.entries.get(key);
    if (old) this.drop(key, old);
    while (this.entries.size >= this.config.maxFrames && this.evictOldest());
    while (this.entries.size > 0 && this.sizeBytes + size > this.config.maxSizeBytes && this.evictOldest());
    this.entries.set(key, { bitmap, timestamp: time, mediaId, width: bitmap.width, height: bitmap.height, size, lastAccess: performance.now() });
    this.sizeBytes += size;
  }

  private drop(key: string, entry: CachedFrame): void {
    entry.bitmap.close();
    this.entries.delete(key);
    this.sizeBytes -= entry.size;
  }

  private evictOldest(): boolean {
    let oldest: [string, CachedFrame] | null = null;
    for (const item of this.entries) if (!oldest || item[1].lastAccess < oldest[1].lastAccess) oldest = item;
    if (!oldest) return false;
    this.drop(oldest[0], oldest[1]);
    return true;
  }

  /** Decodes the frames from `preloadBehind` frames before `time` to `preloadAhead` after that are not cached yet. */
  async preloadFrames(media: Pick<MediaItem, 'id' | 'blob' | 'metadata'>, time: number, rate = 30): Promise<void> {
    if (!media.blob) return;
    const from = Math.max(0, time - this.config.preloadBehind / rate);
    const to = Math.min(media.metadata?.duration ?? Infinity, time + this.config.preloadAhead / rate);
    await this.preloadRange(media.id, media.blob, from, to, rate);
  }

  private async preloadRange(mediaId: string, blob: Blob, from: number, to: number, rate: number): Promise<void> {
    const times: number[] = [];
    for (let i = 0; from + i / rate <= to + 1e-9; i++) {
      const t = from + i / rate;
      if (!this.has(mediaId, t)) times.push(t);
    }
    if (times.length === 0) return;
    for await (const { timestamp, bitmap } of this.decode(blob, times)) this.store(mediaId, timestamp, bitmap);
  }

  /** Queues a range (replacing queued ranges of the same media), highest priority first, worked one at a time. */
  queuePreload(request: PreloadRequest): void {
    this.queue = this.queue.filter((r) => r.mediaId !== request.mediaId);
    this.queue.push(request);
    this.queue.sort((a, b) => b.priority - a.priority);
    void this.work();
  }

  private async work(): Promise<void> {
    if (this.working) return;
    this.working = true;
    try {
      for (let next = this.queue.shift(); next; next = this.queue.shift()) {
        try {
          await this.preloadRange(next.mediaId, next.blob, next.start, next.end, next.frameRate || 30);
        } catch (error) {
          console.warn(`Preload failed for media ${next.mediaId}:`, error);
        }
      }
    } finally {
      this.working = false;
    }
  }

  getStats(): CacheStats {
    const total = this.hits + this.misses;
    return { entries: this.entries.size, sizeBytes: this.sizeBytes, hitRate: total > 0 ? this.hits / total : 0, maxSizeBytes: this.config.maxSizeBytes, hits: this.hits, misses: this.misses };
  }

  clear(): void {
    for (const entry of this.entries.values()) entry.bitmap.close();
    this.entries.clear();
    this.sizeBytes = 0;
    this.hits = 0;
    this.misses = 0;
  }

  dispose(): void {
    this.clear();
    this.queue = [];
  }
}
