/**
 * Where the frame renderer's pictures come from: decoded images (kept), GIF frames (kept until
 * `clearCache`), the two source frames of smooth slow motion, the media engine's decoders and, as
 * the last resort, one hidden video element per source. Cached bitmaps belong to the cache: a
 * caller releases a decoded frame with `releaseFrame`, which leaves cached ones alone.
 */
import type { Clip, MediaItem } from '@/project/types';
import { createGifFrameCache, getGifFrameAtTime, type GifFrameCache } from '@/engines/media/gif-frames';
import { ExportFrameDecoder, getMediaEngine } from '@/engines/media/mediabunny-engine';
import { clipSourceTime } from '@/engines/speed/speed-engine';
import { framesAround } from '@/project/speed';
import { getFrameInterpolationEngine } from '@/engines/motion/frame-interpolation';
import { createSurface, context2D, releaseSurface, type Surface } from '@/engines/graphics/surface';
import { drawLetterboxed } from '@/engines/compositing/media-frame';
import { hiddenVideo, releaseMediaElement } from '@/project/media-element';

export const INTERP_FRAME_CACHE_MAX = 2;
/** The largest still (in pixels, a 4K frame) the export copies; a larger one is drawn as it was decoded. */
export const EXPORT_STILL_COPY_PIXELS = 3840 * 2160;
/** How many files keep a decoder of the sources' own open (frames drawn outside an export). */
export const OWN_DECODERS_MAX = 4;

/** `seconds` as m:ss.cc, the way the timeline shows times. */
function clock(seconds: number): string {
  const total = Math.max(0, seconds);
  const minutes = Math.floor(total / 60);
  return `${minutes}:${(total - minutes * 60).toFixed(2).padStart(5, '0')}`;
}

/** How long a video element is given to read a file's metadata before the load fails with "Video load timeout". */
export const VIDEO_LOAD_TIMEOUT_MS = 10_000;
/**
 * How long a seek of a video element is waited for at most; the frame then goes on: in the preview
 * with what the element shows, in an export without the clip (and the export is told), so that a
 * file never holds another moment's picture unsaid.
 */
export const VIDEO_SEEK_LIMIT_MS = 3_000;
/** Why an export's frame left out a clip whose element was still seeking at the limit. */
export const VIDEO_SEEK_TIMEOUT = 'the video element was still seeking after 3 s';

/** A clip's picture that could not be decoded: in an export the clip is left out of that frame and the export is told. */
/** The two source frames smooth slow motion blends, as source times, and the fraction between them. */
export interface SmoothFrames {
  timeA: number;
  timeB: number;
  t: number;
}

/**
 * Where a clip shows `sourceTime`: the two frames of its media smooth slow motion blends there (a
 * slowed clip with it on, between two frames), or null where the clip shows a frame as it is.
 */
export function smoothFramesAt(clip: Pick<Clip, 'smoothSlowMo' | 'speed' | 'inPoint'>, media: Pick<MediaItem, 'metadata'>, sourceTime: number): SmoothFrames | null {
  const rate = media.metadata?.frameRate;
  if (!clip.smoothSlowMo || !((clip.speed ?? 1) < 1) || !rate) return null;
  const info = framesAround(sourceTime - clip.inPoint, rate);
  return info.needsInterpolation ? { timeA: clip.inPoint + info.frameBefore, timeB: clip.inPoint + info.frameAfter, t: info.t } : null;
}

/** The in-between frame of two source frames, drawn into `into` by the interpolation at the clip's quality (the export's). */
export async function inBetweenFrame(clip: Pick<Clip, 'interpolationQuality'>, mediaId: string, frames: SmoothFrames, a: Surface, b: Surface, into: Surface): Promise<Surface> {
  const interpolation = getFrameInterpolationEngine();
  interpolation.setQuality(clip.interpolationQuality ?? 'medium');
  return (await interpolation.interpolate(a, b, frames.t, mediaId, frames.timeA, frames.timeB, into)).frame;
}

export class FrameDecodeError extends Error {
  /** Why, where the decoder said ("" otherwise). */
  readonly reason: string;

  constructor(
    readonly clipName: string,
    readonly timelineTime: number,
    readonly sourceTime: number,
    cause?: unknown,
  ) {
    const reason = cause instanceof Error && cause.message ? cause.message : '';
    super(`The picture of "${clipName}" at ${clock(timelineTime)} (${clock(sourceTime)} into the file) could not be decoded${reason ? `: ${reason}` : ''}`);
    this.name = 'FrameDecodeError';
    this.reason = reason;
  }
}

/**
 * What an export tells of the pictures it left out: one line per clip, with its first and last
 * time (on the timeline and in the file), how many frames and why, where the decoder said.
 */
export function describeFrameFailures(failures: readonly FrameDecodeError[]): string[] {
  const byClip = new Map<string, FrameDecodeError[]>();
  for (const failure of failures) {
    const list = byClip.get(failure.clipName) ?? [];
    list.push(failure);
    byClip.set(failure.clipName, list);
  }
  return [...byClip.values()].map((list) => {
    if (list.length === 1) return `${list[0]!.message}; it is left out of that frame`;
    const first = list.reduce((a, b) => (b.timelineTime < a.timelineTime ? b : a));
    const last = list.reduce((a, b) => (b.timelineTime > a.timelineTime ? b : a));
    const reason = list.find((failure) => failure.reason)?.reason;
    return (
      `The picture of "${first.clipName}" from ${clock(first.timelineTime)} to ${clock(last.timelineTime)} ` +
      `(${clock(first.sourceTime)} to ${clock(last.sourceTime)} into the file) could not be decoded${reason ? `: ${reason}` : ''}; ` +
      `it is left out of those ${list.length} frames`
    );
  });
}

interface VideoEntry {
  video: HTMLVideoElement;
  url: string;
}

const frameFailureListeners = new Set<(failure: FrameDecodeError) => void>();

/**
 * Tells `listener` of every clip picture an export could not decode (the clip is left out of that
 * frame); returns the call that stops it.
 */
export function onFrameDecodeFailure(listener: (failure: FrameDecodeError) => void): () => void {
  frameFailureListeners.add(listener);
  return () => frameFailureListeners.delete(listener);
}

export interface FrameSourcesOptions {
  /** Makes the hidden element a source is read through (tests hand in elements that never answer). */
  makeVideo?: () => HTMLVideoElement;
}

/** A source frame of smooth slow motion, copied onto a surface the cache keeps and draws over. */
interface InterpEntry {
  surface: Surface;
  lastUse: number;
}


export class FrameSources {
  private readonly images = new Map<string, ImageBitmap>();
  private readonly gifs = new Map<string, GifFrameCache>();
  private readonly interp = new Map<string, InterpEntry>();
  /** The in-between frame of smooth slow motion, drawn over for each frame. */
  private interpolated: Surface | null = null;
  private readonly videos = new Map<string, VideoEntry>();
  /** Element loads under way, by key: a second request for the same source waits for the first. */
  private readonly loading = new Map<string, Promise<VideoEntry>>();
  /**
   * Sources whose element failed to load, by key and blob: not asked again until the export starts
   * or ends (each frame would wait out the load limit anew), whatever the caches drop in between.
   */
  private readonly failedLoads = new Map<string, { blob: Blob; error: Error }>();
  private readonly makeVideo: () => HTMLVideoElement;
  /** Pictures owned by a cache; never closed by a caller. */
  private readonly owned = new WeakSet<object>();
  /**
   * The export's copies of the decoded stills, on surfaces that keep their pixels in memory as the
   * encoder's surfaces do: a bitmap drawn onto those costs a read back every frame (in the shell
   * about three times the copy's draw). Made on first use while exporting, dropped when it ends.
   */
  private readonly exportStills = new Map<string, Surface>();
  private decodeCanvas: Surface | null = null;
  /** Forward decoders of the sources' own, by media, for frames drawn outside an export, most recently used last. */
  private readonly decoders = new Map<string, { blob: Blob; opening: Promise<ExportFrameDecoder | null> }>();
  private exporting = false;

  constructor(options: FrameSourcesOptions = {}) {
    this.makeVideo = options.makeVideo ?? hiddenVideo;
  }

  /** True while an export runs; its end gives back the export's copies of the stills. */
  get exportMode(): boolean {
    return this.exporting;
  }

  set exportMode(on: boolean) {
    if (on !== this.exporting) this.failedLoads.clear();
    this.exporting = on;
    if (!on) this.dropExportStills();
  }

  isCached(frame: unknown): boolean {
    return frame instanceof Object && this.owned.has(frame);
  }

  /** Closes a decoded frame unless a cache holds it. */
  releaseFrame(frame: unknown): void {
    if (!frame || this.isCached(frame)) return;
    if (typeof (frame as ImageBitmap).close === 'function') (frame as ImageBitmap).close();
  }

  // ---- images ----------------------------------------------------------------------------------

  /**
   * As `decodeImage`; while exporting, a still comes as the export's copy of it (GIF frames as
   * they are). The copy holds the same pixels.
   */
  async imagePicture(media: MediaItem, localTime: number): Promise<ImageBitmap | Surface | null> {
    const image = await this.decodeImage(media, localTime);
    if (!image || !this.exporting || this.images.get(media.id) !== image || image.width * image.height > EXPORT_STILL_COPY_PIXELS) return image;
    let still = this.exportStills.get(media.id);
    if (!still) {
      still = createSurface(image.width, image.height);
      const ctx = still.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
      if (!ctx) return image;
      ctx.drawImage(image, 0, 0);
      this.owned.add(still);
      this.exportStills.set(media.id, still);
    }
    return still;
  }

  private dropExportStills(): void {
    for (const still of this.exportStills.values()) releaseSurface(still);
    this.exportStills.clear();
  }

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

  /**
   * A video clip's frame at source time `sourceTime` (an in-between frame where smooth slow motion
   * blends two), decoded at the given size: a bitmap, or the export decoder's own surface, which holds the frame only until that
   * decoder's next frame (draw it at once; releasing it is a no-op).
   */
  async decodeVideo(clip: Clip, media: MediaItem, sourceTime: number, width: number, height: number): Promise<ImageBitmap | Surface | null> {
    const blob = media.blob;
    if (!blob) return null;
    const frame = smoothFramesAt(clip, media, sourceTime) ? await this.decodeInterpolatedFrame(clip, media, sourceTime, width, height) : null;
    return frame ?? (await this.sourceFrame(clip, media, blob, sourceTime, width, height));
  }

  /**
   * The decoded frame of the media at `sourceTime`: through the container library and WebCodecs, or
   * the video element where those cannot read the file. A frame that cannot be had is null: the clip
   * is left out of the frame. In an export the `FrameDecodeError` naming the clip and the time goes to
   * the failure listeners (the export tells the user); in the preview it is logged.
   */
  private async sourceFrame(clip: Clip, media: MediaItem, blob: Blob, sourceTime: number, width: number, height: number): Promise<ImageBitmap | Surface | null> {
    let failure: unknown;
    try {
      // An export decoder that read the file but cannot decode this frame is the answer: the element
      // would only show another picture. Without one the element is tried.
      const decoderOpen = getMediaEngine().getExportDecoder(media.id) !== null;
      const frame =
        (await this.mediaBunnyPicture(blob, sourceTime, width, media.id, this.exportMode && decoderOpen)) ??
        (decoderOpen ? null : await this.elementPicture(media.id, blob, sourceTime, width, height));
      if (frame) return frame;
    } catch (error) {
      failure = error;
    }
    const timelineTime = clip.startTime + Math.max(0, (sourceTime - clip.inPoint) / (clip.speed || 1));
    const error = new FrameDecodeError(media.name, timelineTime, sourceTime, failure);
    if (this.exportMode) {
      for (const listener of frameFailureListeners) listener(error);
    } else {
      console.warn(`[VideoEngine] ${error.message}`);
    }
    return null;
  }

  /**
   * The frame through the container library: the media's export decoder when one is open, a one-off
   * read otherwise. Null when the library cannot read the file; a decode failure is thrown when
   * `strict`, and null otherwise.
   */
  async decodeFrameWithMediaBunny(blob: Blob, time: number, width: number, _height: number, key?: string, strict = false): Promise<ImageBitmap | null> {
    const picture = await this.mediaBunnyPicture(blob, time, width, key, strict);
    return picture && !(picture instanceof ImageBitmap) ? createImageBitmap(picture) : picture;
  }

  /** As `decodeFrameWithMediaBunny`, giving an open export decoder's surface as it is. */
  private async mediaBunnyPicture(blob: Blob, time: number, width: number, key?: string, strict = false): Promise<ImageBitmap | Surface | null> {
    try {
      const engine = getMediaEngine();
      if (!engine.isAvailable()) await engine.initialize();
      const decoder = key ? (engine.getExportDecoder(key) ?? (await this.ownDecoder(key, blob, width))) : null;
      if (decoder) return await decoder.getFrame(time);
      const frame = await engine.getFrameAtTime(blob, time, width);
      return frame ? await createImageBitmap(frame.canvas) : null;
    } catch (error) {
      if (strict) throw error;
      console.warn('[VideoEngine] MediaBunny frame decode failed:', error);
      return null;
    }
  }

  /**
   * The sources' own forward decoder of the media (its frames on one kept surface, read on from the
   * last one), opened on first use: a run of frames outside an export (scrubbing, the playback
   * controller) decodes each packet once and draws every frame on the same surface. Null where the
   * file's video cannot be decoded that way.
   */
  private ownDecoder(key: string, blob: Blob, width: number): Promise<ExportFrameDecoder | null> {
    const kept = this.decoders.get(key);
    if (kept) this.decoders.delete(key);
    if (kept?.blob === blob) {
      this.decoders.set(key, kept);
      return kept.opening;
    }
    void kept?.opening.then((d) => d?.dispose());
    const decoder = new ExportFrameDecoder(getMediaEngine().ensureInitialized(), blob, width);
    const opening = decoder.initialize().then(
      (ready) => (ready ? decoder : (decoder.dispose(), null)),
      () => (decoder.dispose(), null),
    );
    this.decoders.set(key, { blob, opening });
    while (this.decoders.size > OWN_DECODERS_MAX) {
      const [oldest, dropped] = this.decoders.entries().next().value!;
      this.decoders.delete(oldest);
      void dropped.opening.then((d) => d?.dispose());
    }
    return opening;
  }

  private closeDecoders(): void {
    for (const { opening } of this.decoders.values()) void opening.then((d) => d?.dispose());
    this.decoders.clear();
  }

  /**
   * The source's element once it has read the file's metadata: made once per key (a second request
   * while the first loads waits for it). No metadata within `VIDEO_LOAD_TIMEOUT_MS` fails with
   * "Video load timeout"; an element error with "Video load failed".
   */
  private loadVideo(key: string, blob: Blob): Promise<VideoEntry> {
    const cached = this.videos.get(key);
    if (cached) return Promise.resolve(cached);
    const failed = this.failedLoads.get(key);
    if (failed?.blob === blob) return Promise.reject(failed.error);
    const pending = this.loading.get(key);
    if (pending) return pending;
    const url = URL.createObjectURL(blob);
    const video = this.makeVideo();
    const load = new Promise<VideoEntry>((resolve, reject) => {
      const detach = () => {
        clearTimeout(timer);
        video.removeEventListener('loadedmetadata', loaded);
        video.removeEventListener('error', errored);
      };
      const fail = (error: Error) => {
        detach();
        releaseMediaElement(video, url);
        this.failedLoads.set(key, { blob, error });
        reject(error);
      };
      const loaded = () => {
        detach();
        const entry = { video, url };
        this.videos.set(key, entry);
        resolve(entry);
      };
      const errored = () => fail(new Error('Video load failed'));
      const timer = setTimeout(() => fail(new Error('Video load timeout')), VIDEO_LOAD_TIMEOUT_MS);
      video.addEventListener('loadedmetadata', loaded);
      video.addEventListener('error', errored);
      video.src = url;
    });
    this.loading.set(key, load);
    const done = () => {
      if (this.loading.get(key) === load) this.loading.delete(key);
    };
    load.then(done, done);
    return load;
  }

  /**
   * The frame through the source's hidden video element, letterboxed on black at the requested size,
   * once the element has finished seeking and holds the picture at `time`, or at the latest after
   * `VIDEO_SEEK_LIMIT_MS`: with what it shows then, or in an export, where that would be another
   * moment's picture, rejecting with `VIDEO_SEEK_TIMEOUT`; an element error rejects.
   */
  async decodeFrameWithVideoElement(key: string, blob: Blob, time: number, width: number, height: number): Promise<ImageBitmap | null> {
    const picture = await this.elementPicture(key, blob, time, width, height);
    return picture ? createImageBitmap(picture) : null;
  }

  /**
   * As `decodeFrameWithVideoElement`, on the sources' one kept canvas for element frames, which
   * holds the picture only until the next element frame is drawn (draw it at once).
   */
  private async elementPicture(key: string, blob: Blob, time: number, width: number, height: number): Promise<Surface | null> {
    const { video } = await this.loadVideo(key, blob);
    await new Promise<void>((resolve, reject) => {
      const settle = (error?: Error) => {
        clearTimeout(limit);
        video.removeEventListener('seeked', check);
        video.removeEventListener('loadeddata', check);
        video.removeEventListener('error', failed);
        if (error) reject(error);
        else resolve();
      };
      const arrived = () => !video.seeking && video.readyState >= 2;
      const check = () => {
        if (arrived()) settle();
      };
      const failed = () => settle(new Error(video.error?.message || 'The video element could not decode the file'));
      const limit = setTimeout(() => settle(arrived() || !this.exportMode ? undefined : new Error(VIDEO_SEEK_TIMEOUT)), VIDEO_SEEK_LIMIT_MS);
      video.addEventListener('seeked', check);
      video.addEventListener('loadeddata', check);
      video.addEventListener('error', failed);
      const target = Math.max(0, time);
      if (Math.abs(video.currentTime - target) > 1e-6) video.currentTime = target;
      check();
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
    return this.decodeCanvas;
  }

  /**
   * Smooth slow motion: the two source frames around `sourceTime` (`smoothFramesAt`), and the frame
   * between them: in an export moved along their motion (optical flow), in the preview
   * cross-faded by the fraction between them; null when the time falls on a source frame.
   */
  async decodeInterpolatedFrame(clip: Clip, media: MediaItem, sourceTime: number, width: number, _height: number): Promise<Surface | null> {
    const blob = media.blob;
    if (!blob) return null;
    try {
      const frames = smoothFramesAt(clip, media, sourceTime);
      if (!frames) return null;
      const a = await this.interpFrame(media, blob, frames.timeA, width);
      const b = await this.interpFrame(media, blob, frames.timeB, width);
      if (!a || !b) return null;
      const into = (this.interpolated ??= createSurface(a.width, a.height));
      if (!this.exportMode) return await getFrameInterpolationEngine().crossFade(a, b, frames.t, into);
      return await inBetweenFrame(clip, media.id, frames, a, b, into);
    } catch {
      return null;
    }
  }

  private async interpFrame(media: MediaItem, blob: Blob, time: number, width: number): Promise<Surface | null> {
    const key = `${media.id}:${time.toFixed(4)}`;
    const hit = this.interp.get(key);
    if (hit) {
      hit.lastUse = performance.now();
      return hit.surface;
    }
    const picture = await this.mediaBunnyPicture(blob, time, width, media.id);
    if (!picture) return null;
    try {
      // The least recently used frame's surface is drawn over.
      let surface: Surface | null = null;
      if (this.interp.size >= INTERP_FRAME_CACHE_MAX) {
        let oldest: [string, InterpEntry] | null = null;
        for (const entry of this.interp) if (!oldest || entry[1].lastUse < oldest[1].lastUse) oldest = entry;
        this.interp.delete(oldest![0]);
        surface = oldest![1].surface;
      }
      const { width: w, height: h } = picture;
      surface ??= createSurface(w, h);
      if (surface.width !== w || surface.height !== h) {
        surface.width = w;
        surface.height = h;
      }
      const ctx = context2D(surface);
      if (!ctx) return null;
      ctx.clearRect(0, 0, w, h);
      ctx.drawImage(picture, 0, 0);
      this.interp.set(key, { surface, lastUse: performance.now() });
      return surface;
    } finally {
      if (typeof ImageBitmap !== 'undefined' && picture instanceof ImageBitmap) this.releaseFrame(picture);
    }
  }

  /** A transition's frame of one clip at timeline time t, at the output size (no stabilised source, no interpolation). */
  async decodeClipBitmap(clip: Clip, media: MediaItem, t: number, width: number, height: number): Promise<ImageBitmap | null> {
    const picture = await this.decodeClipPicture(clip, media, t, width, height);
    return picture && !(picture instanceof ImageBitmap) ? createImageBitmap(picture) : picture;
  }

  private async decodeClipPicture(clip: Clip, media: MediaItem, t: number, width: number, height: number): Promise<ImageBitmap | Surface | null> {
    if (!media.blob) return null;
    if (media.type === 'image') {
      try {
        return await this.decodeImage(media, t - clip.startTime);
      } catch (error) {
        console.warn(`[VideoEngine] decodeClipBitmap (image) failed for ${media.id}:`, error);
        return null;
      }
    }
    return this.sourceFrame(clip, media, media.blob, clipSourceTime(clip, t), width, height);
  }

  // ---- caches ----------------------------------------------------------------------------------

  clearVideoElementCache(): void {
    this.closeDecoders();
    for (const { video, url } of this.videos.values()) releaseMediaElement(video, url);
    this.videos.clear();
  }

  /** Closes every GIF frame and the slow-motion pair; the decoded stills stay. */
  clearGifCache(): void {
    for (const cache of this.gifs.values()) for (const frame of cache.frames) frame.close();
    this.gifs.clear();
    for (const entry of this.interp.values()) releaseSurface(entry.surface);
    this.interp.clear();
    releaseSurface(this.interpolated);
    this.interpolated = null;
  }

  dispose(): void {
    this.failedLoads.clear();
    this.dropExportStills();
    this.clearGifCache();
    this.clearVideoElementCache();
    for (const bitmap of this.images.values()) bitmap.close();
    this.images.clear();
    this.decodeCanvas = null;
  }
}
