/**
 * Where the frame renderer's pictures come from: decoded images (kept), GIF frames (kept until
 * `clearCache`), the two source frames of smooth slow motion, the media engine's decoders and, as
 * the last resort, one hidden video element per source. Cached bitmaps belong to the cache: a
 * caller releases a decoded frame with `releaseFrame`, which leaves cached ones alone.
 */
import type { Clip, MediaItem } from '@/project/types';
import { createGifFrameCache, getGifFrameAtTime, type GifFrameCache } from '@/engines/media/gif-frames';
import { getMediaEngine } from '@/engines/media/mediabunny-engine';
import { clipSourceTime, getSpeedEngine } from '@/engines/speed/speed-engine';
import { createSurface, context2D, type Surface } from '@/engines/graphics/surface';
import { drawLetterboxed } from '@/engines/compositing/media-frame';

export const INTERP_FRAME_CACHE_MAX = 2;
const VIDEO_LOAD_TIMEOUT_MS = 10_000;
const VIDEO_SEEK_TIMEOUT_MS = 3_000;

interface VideoEntry {
  video: HTMLVideoElement;
  url: string;
}

interface InterpEntry {
  bitmap: ImageBitmap;
  lastUse: number;
}


export class FrameSources {
  private readonly images = new Map<string, ImageBitmap>();
  private readonly gifs = new Map<string, GifFrameCache>();
  private readonly interp = new Map<string, InterpEntry>();
  private readonly videos = new Map<string, VideoEntry>();
  /** Bitmaps owned by a cache; never closed by a caller. */
  private readonly owned = new WeakSet<ImageBitmap>();
  private decodeCanvas: Surface | null = null;
  exportMode = false;

  isCached(frame: unknown): boolean {
    return frame instanceof Object && this.owned.has(frame as ImageBitmap);
  }

  /** Closes a decoded frame unless a cache holds it. */
  releaseFrame(frame: unknown): void {
    if (!frame || this.isCached(frame)) return;
    if (typeof (frame as ImageBitmap).close === 'function') (frame as ImageBitmap).close();
  }

  // ---- images ----------------------------------------------------------------------------------

  /** An image clip's picture: the GIF frame at τ, or the decoded still (decoded once per media). */
  async decodeImage(media: MediaItem, localTime: number): Promise<ImageBitmap | null> {
    const blob = media.blob;
    if (!blob) return null;
    try {
      if (blob.type === 'image/gif') {
        let cache = this.gifs.get(media.id);
        if (!cache) {
          const made = await createGifFrameCache(blob);
          if (made) {
            for (const frame of made.frames) this.owned.add(frame);
            this.gifs.set(media.id, made);
            cache = made;
          }
        }
        if (cache && cache.frames.length > 0) return cache.frames[getGifFrameAtTime(cache, localTime * 1000)] ?? null;
        return await createImageBitmap(blob);
      }
      let bitmap = this.images.get(media.id);
      if (!bitmap) {
        bitmap = await createImageBitmap(blob);
        this.owned.add(bitmap);
        this.images.set(media.id, bitmap);
      }
      return bitmap;
    } catch (error) {
      console.warn(`Failed to create ImageBitmap for image ${media.id}:`, error);
      return null;
    }
  }

  // ---- video -----------------------------------------------------------------------------------

  /** A video clip's frame at source time `sourceTime` (clip-local time `localTime`), decoded at the project size. */
  async decodeVideo(clip: Clip, media: MediaItem, sourceTime: number, localTime: number, width: number, height: number): Promise<ImageBitmap | null> {
    const blob = media.blob;
    if (!blob) return null;
    let frame: ImageBitmap | null = null;
    const rate = media.metadata?.frameRate;
    if (clip.smoothSlowMo && (clip.speed ?? 1) < 1 && rate) {
      frame = await this.decodeInterpolatedFrame(clip, media, localTime, width, height);
    }
    if (!frame) frame = await this.decodeFrameWithMediaBunny(blob, sourceTime, width, height, media.id);
    if (!frame) frame = await this.decodeFrameWithVideoElement(media.id, blob, sourceTime, width, height);
    return frame;
  }

  async decodeFrameWithMediaBunny(blob: Blob, time: number, width: number, _height: number, key?: string): Promise<ImageBitmap | null> {
    try {
      const engine = getMediaEngine();
      if (!engine.isAvailable()) await engine.initialize();
      if (key) {
        const decoder = engine.getExportDecoder(key);
        if (decoder) {
          const surface = await decoder.getFrame(time);
          if (surface) return await createImageBitmap(surface);
        }
      }
      const frame = await engine.getFrameAtTime(blob, time, width);
      return frame ? await createImageBitmap(frame.canvas) : null;
    } catch (error) {
      console.warn('[VideoEngine] MediaBunny frame decode failed:', error);
      return null;
    }
  }

  private loadVideo(key: string, blob: Blob): Promise<VideoEntry> {
    const cached = this.videos.get(key);
    if (cached) return Promise.resolve(cached);
    const url = URL.createObjectURL(blob);
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.preload = 'auto';
    return new Promise<VideoEntry>((resolve, reject) => {
      const timer = setTimeout(() => fail(new Error('Video load timeout')), VIDEO_LOAD_TIMEOUT_MS);
      const fail = (error: Error) => {
        clearTimeout(timer);
        video.onloadedmetadata = null;
        video.onerror = null;
        video.removeAttribute('src');
        URL.revokeObjectURL(url);
        reject(error);
      };
      video.onloadedmetadata = () => {
        clearTimeout(timer);
        video.onerror = null;
        const entry = { video, url };
        this.videos.set(key, entry);
        resolve(entry);
      };
      video.onerror = () => fail(new Error('Video load failed'));
      video.src = url;
    });
  }

  /** The frame through the source's hidden video element, letterboxed on black at the requested size. */
  async decodeFrameWithVideoElement(key: string, blob: Blob, time: number, width: number, height: number): Promise<ImageBitmap | null> {
    const { video } = await this.loadVideo(key, blob);
    await new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(timer);
        video.removeEventListener('seeked', done);
        resolve();
      };
      const timer = setTimeout(done, VIDEO_SEEK_TIMEOUT_MS);
      video.addEventListener('seeked', done);
      video.currentTime = Math.max(0, time);
      if (video.readyState >= 2 && !video.seeking) done();
    });
    if (!this.decodeCanvas || this.decodeCanvas.width !== width || this.decodeCanvas.height !== height) {
      this.decodeCanvas = createSurface(width, height);
    }
    const ctx = context2D(this.decodeCanvas);
    if (!ctx) return null;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.fillStyle = '#000000';
    ctx.fillRect(0, 0, width, height);
    drawLetterboxed(ctx, video, video.videoWidth || width, video.videoHeight || height, width, height);
    return createImageBitmap(this.decodeCanvas);
  }

  /**
   * Smooth slow motion: the two source frames around the clip's source time at `localTime`,
   * cross-faded by the fraction between them; null when the time falls on a source frame.
   */
  async decodeInterpolatedFrame(clip: Clip, media: MediaItem, localTime: number, width: number, height: number): Promise<ImageBitmap | null> {
    const blob = media.blob;
    if (!blob) return null;
    try {
      const rate = media.metadata?.frameRate || 30;
      const info = getSpeedEngine().getInterpolationInfo(clip.id, localTime, rate);
      if (!info.needsInterpolation) return null;
      const a = await this.interpFrame(media, blob, clip.inPoint + info.frameBefore, width, height);
      const b = await this.interpFrame(media, blob, clip.inPoint + info.frameAfter, width, height);
      if (!a || !b) return null;
      const canvas = createSurface(a.width, a.height);
      const ctx = context2D(canvas);
      if (!ctx) return null;
      ctx.globalAlpha = 1 - info.t;
      ctx.drawImage(a, 0, 0);
      ctx.globalAlpha = info.t;
      ctx.drawImage(b, 0, 0, a.width, a.height);
      return await createImageBitmap(canvas);
    } catch {
      return null;
    }
  }

  private async interpFrame(media: MediaItem, blob: Blob, time: number, width: number, height: number): Promise<ImageBitmap | null> {
    const key = `${media.id}:${time.toFixed(4)}`;
    const hit = this.interp.get(key);
    if (hit) {
      hit.lastUse = performance.now();
      return hit.bitmap;
    }
    const bitmap = await this.decodeFrameWithMediaBunny(blob, time, width, height, media.id);
    if (!bitmap) return null;
    while (this.interp.size >= INTERP_FRAME_CACHE_MAX) {
      const [oldestKey, oldest] = [...this.interp.entries()].sort((x, y) => x[1].lastUse - y[1].lastUse)[0]!;
      oldest.bitmap.close();
      this.interp.delete(oldestKey);
    }
    this.owned.add(bitmap);
    this.interp.set(key, { bitmap, lastUse: performance.now() });
    return bitmap;
  }

  /** A transition's frame of one clip at timeline time t, at the output size (no stabilised source, no interpolation). */
  async decodeClipBitmap(clip: Clip, media: MediaItem, t: number, width: number, height: number): Promise<ImageBitmap | null> {
    if (!media.blob) return null;
    if (media.type === 'image') {
      try {
        return await this.decodeImage(media, t - clip.startTime);
      } catch (error) {
        console.warn(`[VideoEngine] decodeClipBitmap (image) failed for ${media.id}:`, error);
        return null;
      }
    }
    const source = clipSourceTime(clip, t);
    return (
      (await this.decodeFrameWithMediaBunny(media.blob, source, width, height, media.id)) ??
      (await this.decodeFrameWithVideoElement(media.id, media.blob, source, width, height))
    );
  }

  // ---- caches ----------------------------------------------------------------------------------

  clearVideoElementCache(): void {
    for (const { video, url } of this.videos.values()) {
      video.pause();
      video.removeAttribute('src');
      video.load();
      URL.revokeObjectURL(url);
    }
    this.videos.clear();
  }

  /** Closes every GIF frame and the slow-motion pair; the decoded stills stay. */
  clearGifCache(): void {
    for (const cache of this.gifs.values()) for (const frame of cache.frames) frame.close();
    this.gifs.clear();
    for (const entry of this.interp.values()) entry.bitmap.close();
    this.interp.clear();
  }

  dispose(): void {
    this.clearGifCache();
    this.clearVideoElementCache();
    for (const bitmap of this.images.values()) bitmap.close();
    this.images.clear();
    this.decodeCanvas = null;
  }
}
