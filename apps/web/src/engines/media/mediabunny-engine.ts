/**
 * The media engine: format checks, probing, library stills, frames at any source time (with a small
 * frame cache), decoders kept open for export, waveforms and conversions, all on the Mediabunny
 * container library, which is bundled with the front end and loaded on first `initialize()`.
 */
import type * as Mediabunny from 'mediabunny';
import type { FormatValidation, MediaMetadata } from '@/project/types';
import { SUPPORTED_FORMAT_LABELS, isSupportedFormat } from '@/project/media-formats';
import { LevelBins, readTrackLevels, type LevelsRoute } from './audio-levels';
import { FrameCopier, context2d, createSurface, sampleToNewCanvas } from './frame-copy';
import { releaseSurface } from '@/engines/graphics/surface';
import { needsSdTag, SdRetagger } from './frame-colour';
import { primaryTracksWithData } from './media-tracks';
import { levelsOffThread } from './waveform-levels';
import { getNativeMediaConverter, type NativeMediaConverter } from './ffmpeg/native-converter';
import { EngineLifecycle } from '@/engines/engine-lifecycle';

type MB = typeof Mediabunny;
type Surface = HTMLCanvasElement | OffscreenCanvas;

const TAG = '[MediaBunny]';

export const MAX_CACHE_SIZE = 5;

/** Files up to this size (192 MiB) are read into memory in one piece for their waveform. */
export const WAVEFORM_IN_MEMORY_LIMIT = 192 * 1024 * 1024;

/**
 * Sound whose length and last packet are found only by reading every frame's header (MP3, ADTS AAC):
 * such a file up to WAVEFORM_IN_MEMORY_LIMIT is read in one piece for its metadata and its check. A Blob
 * read in tens of thousands of small pieces costs over ten times as much in WebKitGTK (a 30-minute MP3:
 * 16 s against 1.1 s).
 */
const READ_FRAME_BY_FRAME = new Set(['audio/mpeg', 'audio/aac']);

export const UNSUPPORTED_FORMAT_HINT = `Supported formats: ${SUPPORTED_FORMAT_LABELS.join(', ')}`;

export function unsupportedFormatMessage(type: string): string {
  return `Unsupported format: ${type || 'unknown'}. ${UNSUPPORTED_FORMAT_HINT}`;
}

export interface MediaThumbnail {
  timestamp: number;
  canvas: Surface;
  dataUrl?: string;
}

export interface MediaFrame {
  timestamp: number;
  duration: number;
  canvas: Surface;
  width: number;
  height: number;
}

export interface WaveformData {
  peaks: Float32Array;
  rms: Float32Array;
  sampleRate: number;
  duration: number;
  samplesPerSecond: number;
}

/** What a waveform's caller may know already (see `generateWaveform`). */
export interface WaveformHints {
  convertedFrom?: Blob;
  duration?: number;
}

export interface ConversionOptions {
  format: 'mp4' | 'webm' | 'mov' | 'mp3' | string;
  width?: number;
  height?: number;
  frameRate?: number;
  videoBitrate?: number;
  audioBitrate?: number;
  sampleRate?: number;
  channels?: number;
}

export interface ConversionProgress {
  phase: 'encoding' | 'complete';
  progress: number;
  currentFrame: number;
  totalFrames: number;
  estimatedTimeRemaining: number;
}

export type ConversionProgressCallback = (progress: ConversionProgress) => void;

interface CachedFrame {
  timestamp: number;
  image: Surface;
  width: number;
  height: number;
}

const MIME_BY_FORMAT: Record<string, string> = {
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  aac: 'audio/aac',
};

export function getMimeTypeForFormat(format: string): string {
  return MIME_BY_FORMAT[format] ?? 'video/mp4';
}

export async function surfaceToBlob(surface: Surface | ImageBitmap, type: string, quality: number): Promise<Blob | null> {
  if (typeof ImageBitmap !== 'undefined' && surface instanceof ImageBitmap) {
    const canvas = createSurface(surface.width, surface.height);
    context2d(canvas).drawImage(surface, 0, 0);
    return surfaceToBlob(canvas, type, quality);
  }
  if (typeof OffscreenCanvas !== 'undefined' && surface instanceof OffscreenCanvas) {
    return surface.convertToBlob({ type, quality }).catch(() => null);
  }
  const canvas = surface as HTMLCanvasElement;
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b), type, quality));
}

const abortError = () => new DOMException('Aborted', 'AbortError');

/**
 * Identity of a blob for the frame cache: two different files never share an entry, even with the same
 * name and size, and a blob that is gone takes its number with it.
 */
const blobIds = new WeakMap<Blob, number>();
let nextBlobId = 1;
function blobIdentity(blob: Blob): number {
  let id = blobIds.get(blob);
  if (id === undefined) {
    id = nextBlobId++;
    blobIds.set(blob, id);
  }
  return id;
}

/** Times closer than this are the same instant (float noise of frame-rate arithmetic). */
const SAME_TIME = 1e-6;
/** A jump further ahead than this seeks to the key frame before it instead of decoding up to it. */
const SEEK_AHEAD_SECONDS = 2;
/** A frame is never taken to last longer than this when choosing the nearest one (a still's long sample). */
const MAX_FRAME_SECONDS = 0.1;

/**
 * An export's frames of one source: the frame nearest each asked-for time (the first one before the
 * first), read forward through one decoder so that every
 * packet of a run of increasing times is decoded once. A decode failure is thrown, never skipped.
 */
/**
 * The decode flags of a probed file from its primary tracks' (null: no such track): the file can be
 * decoded when its picture or its sound can, and each track's own flag tells the import which one
 * calls for a converted copy (a ProRes or HEVC picture beside AAC sound).
 */
export function decodeFlags(video: boolean | null, audio: boolean | null): { canDecode: boolean; canDecodeVideo?: boolean; canDecodeAudio?: boolean } {
  return { canDecode: video === true || audio === true, ...(video !== null ? { canDecodeVideo: video } : {}), ...(audio !== null ? { canDecodeAudio: audio } : {}) };
}

export class ExportFrameDecoder {
  private input: Mediabunny.Input | null = null;
  private sink: Mediabunny.VideoSampleSink | null = null;
  private samples: AsyncIterator<Mediabunny.VideoSample> | null = null;
  private current: Mediabunny.VideoSample | null = null;
  private upcoming: Mediabunny.VideoSample | null = null;
  private ended = false;
  private firstTimestamp = 0;
  private readonly copier = new FrameCopier();
  /** Set where the stream's frames are converted as BT.601, as the preview converts them. */
  private retagger: SdRetagger | null = null;
  private surface: Surface | null = null;
  private ready = false;

  constructor(
    private readonly mb: MB,
    private readonly file: Blob,
    private readonly width?: number,
  ) {}

  async initialize(): Promise<boolean> {
    const input = new this.mb.Input({ source: new this.mb.BlobSource(this.file), formats: this.mb.ALL_FORMATS });
    try {
      const track = await input.getPrimaryVideoTrack();
      if (!track || !(await track.canDecode())) {
        input.dispose();
        return false;
      }
      const width = this.width ?? track.displayWidth;
      const height = this.width ? Math.round((this.width * track.displayHeight) / track.displayWidth) : track.displayHeight;
      this.surface = createSurface(Math.max(1, width), Math.max(1, height));
      this.firstTimestamp = await track.getFirstTimestamp();
      this.retagger = needsSdTag(await track.getColorSpace(), track.displayHeight) ? new SdRetagger() : null;
      this.sink = new this.mb.VideoSampleSink(track);
      this.input = input;
      this.ready = true;
      return true;
    } catch (error) {
      input.dispose();
      throw error;
    }
  }

  /** The decoder's one surface, holding the frame shown at `time`; copy it before the next call. */
  async getFrame(time: number): Promise<Surface | null> {
    if (!this.ready || !this.surface) return null;
    const sample = await this.sampleAt(Math.max(time, this.firstTimestamp));
    if (!sample) return null;
    await this.copier.draw(sample, context2d(this.surface), this.surface.width, this.surface.height, 'contain', this.retagger);
    return this.surface;
  }

  private async sampleAt(time: number): Promise<Mediabunny.VideoSample | null> {
    const current = this.current;
    const behind = current !== null && time < current.timestamp - SAME_TIME;
    const farAhead = current !== null && this.upcoming !== null && time > this.upcoming.timestamp + SEEK_AHEAD_SECONDS;
    if (!this.samples || behind || farAhead) await this.restart(time);
    while (!this.ended) {
      if (!this.upcoming) {
        const next = await this.samples!.next();
        if (next.done) {
          this.ended = true;
          break;
        }
        this.upcoming = next.value;
      }
      // The nearest frame wins: a container whose timeline is shifted by a few milliseconds (a
      // Matroska file moved by its Opus delay) must not show every frame one late.
      const halfFrame = Math.max(SAME_TIME, Math.min(this.upcoming.duration, MAX_FRAME_SECONDS) / 2);
      if (this.current && this.upcoming.timestamp > time + halfFrame) break;
      this.current?.close();
      this.current = this.upcoming;
      this.upcoming = null;
    }
    // Past the end of the last frame there is no picture (media data that end early).
    const last = this.current;
    if (this.ended && last && time > last.timestamp + 2 * Math.max(last.duration, 1 / 120)) return null;
    return last;
  }

  private async restart(time: number): Promise<void> {
    this.closeSamples();
    this.samples = this.sink!.samples(time)[Symbol.asyncIterator]();
    this.ended = false;
  }

  private closeSamples(): void {
    this.current?.close();
    this.upcoming?.close();
    this.current = null;
    this.upcoming = null;
    void this.samples?.return?.()?.catch(() => undefined);
    this.samples = null;
  }

  dispose(): void {
    this.closeSamples();
    this.input?.dispose();
    this.input = null;
    this.sink = null;
    // Its pixels go now, not when the collector finds the canvas.
    releaseSurface(this.surface);
    this.surface = null;
    this.copier.dispose();
    this.ready = false;
  }
}

export class MediaBunnyEngine {
  private mb: MB | null = null;
  private readonly lifecycle = new EngineLifecycle('MediaBunny not initialized. Call initialize() first.');
  private readonly frameCache = new Map<string, CachedFrame>();
  private readonly exportDecoders = new Map<string, ExportFrameDecoder>();

  constructor(
    private readonly loadLibrary: () => Promise<MB> = () => import('mediabunny'),
    /** The shell's media worker (none in a plain browser). */
    private readonly native: () => NativeMediaConverter | null = getNativeMediaConverter,
  ) {}

  // ----------------------------------------------------------------------------------------------
  // Life cycle and probing
  // ----------------------------------------------------------------------------------------------

  initialize(): Promise<void> {
    return this.lifecycle.start(async () => {
      try {
        this.mb = await this.loadLibrary();
      } catch (error) {
        console.warn(`${TAG} MediaBunny not available, will use fallback`, error);
        throw new Error('MediaBunny initialization failed');
      }
    });
  }

  isAvailable(): boolean {
    return this.lifecycle.ready && this.mb !== null;
  }

  ensureInitialized(): MB {
    this.lifecycle.require();
    return this.mb!;
  }

  createInput(file: Blob): Mediabunny.Input {
    const mb = this.ensureInitialized();
    return new mb.Input({ source: new mb.BlobSource(file), formats: mb.ALL_FORMATS });
  }

  /**
   * Opens an input, runs `fn` on it and closes it again whatever happens. `everyPacket`: `fn` reads every
   * packet's header (a duration, the last packet); a file read whole for that is kept open for the next
   * such step on the same file, until `forgetInput` or another file's.
   */
  private async withInput<T>(file: Blob, fn: (input: Mediabunny.Input, mb: MB) => Promise<T>, everyPacket = false): Promise<T> {
    const mb = this.ensureInitialized();
    if (everyPacket && READ_FRAME_BY_FRAME.has(file.type) && file.size <= WAVEFORM_IN_MEMORY_LIMIT) {
      if (this.whole?.file !== file) {
        this.forgetInput();
        const input = file.arrayBuffer().then((bytes) => new mb.Input({ source: new mb.BufferSource(bytes), formats: mb.ALL_FORMATS }));
        this.whole = { file, input, users: 0 };
      }
      const entry = this.whole!;
      entry.users++;
      try {
        return await fn(await entry.input, mb);
      } finally {
        entry.users--;
        if (entry !== this.whole && entry.users === 0) void entry.input.then((i) => i.dispose(), () => undefined);
      }
    }
    const input = this.createInput(file);
    try {
      return await fn(input, mb);
    } finally {
      input.dispose();
    }
  }

  /** The file read whole for its packets and the steps using it. */
  private whole: { file: Blob; input: Promise<Mediabunny.Input>; users: number } | null = null;

  /** Lets go of the file kept read whole (once the steps using it end), when it is `file` or any with none given. */
  forgetInput(file?: Blob): void {
    const entry = this.whole;
    if (!entry || (file !== undefined && entry.file !== file)) return;
    this.whole = null;
    if (entry.users === 0) void entry.input.then((i) => i.dispose(), () => undefined);
  }

  async validateFormat(file: File | Blob): Promise<FormatValidation> {
    const type = file.type ?? '';
    if (!isSupportedFormat(type)) {
      return { supported: false, format: null, error: unsupportedFormatMessage(type) };
    }
    if (type.startsWith('image/')) return { supported: true, format: type };
    try {
      const format = await this.withInput(file, (input) => input.getFormat());
      if (format) return { supported: true, format: type };
      return { supported: false, format: null, error: 'Could not determine file format. The file may be corrupted.' };
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : 'Unknown error';
      return { supported: false, format: null, error: `Failed to parse file: ${message}` };
    }
  }

  async extractMetadata(file: File | Blob): Promise<MediaMetadata> {
    const type = file instanceof File ? file.type : '';
    if (type.startsWith('image/')) return this.extractImageMetadata(file, type);
    return this.withInput(file, async (input, mb) => {
      const [duration, mimeType, { video, audio }] = await Promise.all([input.computeDuration(), input.getMimeType(), primaryTracksWithData(mb, input)]);
      let width = 0;
      let height = 0;
      let frameRate = 0;
      let videoBitrate = 0;
      let rotation: 0 | 90 | 180 | 270 = 0;
      let videoCodec = '';
      let videoDecodable = false;
      if (video) {
        rotation = video.rotation ?? 0;
        const turned = rotation === 90 || rotation === 270;
        width = turned ? video.codedHeight : video.codedWidth;
        height = turned ? video.codedWidth : video.codedHeight;
        videoCodec = video.codec ?? '';
        videoDecodable = await video.canDecode().catch(() => false);
        try {
          const stats = await video.computePacketStats(100);
          frameRate = stats.averagePacketRate || 30;
          videoBitrate = Number.isFinite(stats.averageBitrate) ? stats.averageBitrate : 0;
        } catch {
          frameRate = 30;
          videoBitrate = 0;
        }
      }
      let sampleRate = 0;
      let channels = 0;
      let audioCodec = '';
      let audioDecodable = false;
      if (audio) {
        sampleRate = audio.sampleRate;
        channels = audio.numberOfChannels;
        audioCodec = audio.codec ?? '';
        audioDecodable = await audio.canDecode();
      }
      // Left out when the container cannot list its tracks: the import then asks FFmpeg.
      const audioTrackCount =
        audio === null
          ? 0
          : await input.getAudioTracks().then(
              (tracks) => tracks.length,
              () => undefined,
            );
      const counted = audioTrackCount === undefined ? {} : { audioTrackCount };
      return {
        duration,
        width,
        height,
        frameRate,
        codec: videoCodec || audioCodec,
        sampleRate,
        channels,
        fileSize: file.size,
        mimeType,
        hasVideo: video !== null,
        hasAudio: audio !== null,
        rotation,
        ...decodeFlags(video === null ? null : videoDecodable, audio === null ? null : audioDecodable),
        videoBitrate,
        ...counted,
      };
    }, true);
  }

  /**
   * Whether the media data of the primary tracks are all there: reads the last packet of each, and
   * when one cannot be read, finds the last readable one. `readableDuration` is where the readable
   * data end (the shortest track), or null when nothing is missing.
   */
  async checkMediaData(file: Blob): Promise<{ damaged: boolean; readableDuration: number | null }> {
    return this.withInput(file, async (input, mb) => {
      const { video, audio } = await primaryTracksWithData(mb, input);
      const tracks = [video, audio].filter((t) => t !== null);
      let readable: number | null = null;
      for (const track of tracks) {
        const sink = new mb.EncodedPacketSink(track);
        const readsAt = async (time: number) => {
          try {
            const packet = await sink.getPacket(time);
            return packet !== null && packet.data.byteLength > 0;
          } catch {
            return false;
          }
        };
        if (await readsAt(Infinity)) continue;
        const times: number[] = [];
        try {
          for await (const p of sink.packets(undefined, undefined, { metadataOnly: true })) times.push(p.timestamp);
        } catch {
          // the packet list itself is cut short: search what was listed
        }
        times.sort((a, b) => a - b);
        // Binary search for the last packet whose data can be read (data are written in time order).
        let lo = 0;
        let hi = times.length - 1;
        let end = 0;
        while (lo <= hi) {
          const mid = (lo + hi) >> 1;
          if (await readsAt(times[mid] as number)) {
            end = times[mid] as number;
            lo = mid + 1;
          } else {
            hi = mid - 1;
          }
        }
        readable = readable === null ? end : Math.min(readable, end);
      }
      return { damaged: readable !== null, readableDuration: readable };
    }, true);
  }

  async extractImageMetadata(file: Blob, type: string): Promise<MediaMetadata> {
    const url = URL.createObjectURL(file);
    try {
      const image = await new Promise<HTMLImageElement>((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = () => reject(new Error('Failed to load image'));
        img.src = url;
      });
      return {
        duration: 0,
        width: image.naturalWidth,
        height: image.naturalHeight,
        frameRate: 0,
        codec: '',
        sampleRate: 0,
        channels: 0,
        fileSize: file.size,
        mimeType: type,
        hasVideo: false,
        hasAudio: false,
        rotation: 0,
        canDecode: true,
        videoBitrate: 0,
      };
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  // ----------------------------------------------------------------------------------------------
  // Stills and frames
  // ----------------------------------------------------------------------------------------------

  /** `count` stills spread over the picture, or over its part up to `until` seconds. */
  async generateThumbnails(file: Blob, count = 5, width = 320, until?: number): Promise<MediaThumbnail[]> {
    return this.withInput(file, async (input, mb) => {
      const { video: track } = await primaryTracksWithData(mb, input);
      if (!track) return [];
      if (!(await track.canDecode())) throw new Error('Cannot decode video track');
      const height = Math.round((width * track.displayHeight) / track.displayWidth);
      const first = await track.getFirstTimestamp();
      const end = until === undefined ? await track.computeDuration() : Math.max(first, until);
      const span = end - first;
      const times = count === 1 ? [first] : Array.from({ length: Math.max(0, count) }, (_, i) => first + (i / (count - 1)) * span);
      return this.collectStills(new mb.VideoSampleSink(track), times, width, height, 'contain', 0.7);
    });
  }

  /**
   * Where the picture stops decoding: the time of the last frame that decodes before the first one
   * that does not, or null when the frames tried all decode. Tries `probes` times spread over the
   * track, each decoded from its key frame, then goes frame by frame from the last good one to the
   * first bad one: the cost is a few short stretches, whatever the file's length.
   */
  async findPictureDamage(file: Blob, probes = 12): Promise<number | null> {
    return this.withInput(file, async (input, mb) => {
      const { video: track } = await primaryTracksWithData(mb, input);
      if (!track || !(await track.canDecode())) return null;
      const first = await track.getFirstTimestamp();
      const span = (await track.computeDuration()) - first;
      let good = first;
      let bad: number | null = null;
      for (let i = 0; i < probes && bad === null; i++) {
        const time = first + (i / (probes - 1)) * span;
        try {
          const sample = await new mb.VideoSampleSink(track).getSample(time);
          if (sample) {
            good = sample.timestamp;
            sample.close();
          }
        } catch {
          bad = time;
        }
      }
      if (bad === null) return null;
      let last = good;
      try {
        for await (const sample of new mb.VideoSampleSink(track).samples(good, bad + 1e-3)) {
          last = Math.max(last, sample.timestamp);
          sample.close();
        }
      } catch {
        // the first frame that does not decode
      }
      return last;
    });
  }

  async generateFilmstripThumbnails(file: Blob, duration: number, width = 80, interval = 1): Promise<MediaThumbnail[]> {
    return this.withInput(file, async (input, mb) => {
      const track = await input.getPrimaryVideoTrack();
      if (!track) return [];
      if (!(await track.canDecode())) throw new Error('Cannot decode video track');
      const count = Math.max(1, Math.ceil(duration / interval));
      const height = Math.round((width * track.displayHeight) / track.displayWidth);
      const first = await track.getFirstTimestamp();
      const times = Array.from({ length: count }, (_, i) => first + i * interval);
      return this.collectStills(new mb.VideoSampleSink(track), times, width, height, 'cover', 0.6);
    });
  }

  /** One still per time, from the decoded frame's pixels (a drawn frame can come out black). */
  private async collectStills(
    sink: Mediabunny.VideoSampleSink,
    times: number[],
    width: number,
    height: number,
    fit: 'contain' | 'cover',
    quality: number,
  ): Promise<MediaThumbnail[]> {
    const stills: MediaThumbnail[] = [];
    if (times.length === 0) return stills;
    const copier = new FrameCopier();
    try {
      for await (const sample of sink.samplesAtTimestamps(times)) {
        if (!sample) continue;
        let canvas: Surface;
        try {
          canvas = await sampleToNewCanvas(copier, sample, width, height, fit);
        } finally {
          sample.close();
        }
        const blob = await surfaceToBlob(canvas, 'image/jpeg', quality).catch(() => null);
        const still: MediaThumbnail = { timestamp: sample.timestamp, canvas };
        if (blob) still.dataUrl = URL.createObjectURL(blob);
        stills.push(still);
      }
    } finally {
      copier.dispose();
    }
    return stills;
  }

  private frameCacheKey(file: Blob, time: number, width?: number): string {
    return `${blobIdentity(file)}-${time}-${width ?? 'auto'}`;
  }

  async getFrameAtTime(file: Blob, time: number, width?: number): Promise<MediaFrame | null> {
    const key = this.frameCacheKey(file, time, width);
    const hit = this.frameCache.get(key);
    if (hit) {
      // The map keeps insertion order: moving a hit to the end keeps the least recently used first.
      this.frameCache.delete(key);
      this.frameCache.set(key, hit);
      return { timestamp: hit.timestamp, duration: 0, canvas: hit.image, width: hit.width, height: hit.height };
    }
    return this.withInput(file, async (input, mb) => {
      const track = await input.getPrimaryVideoTrack();
      if (!track) return null;
      if (!(await track.canDecode())) throw new Error('Cannot decode video track');
      const sample = await new mb.VideoSampleSink(track).getSample(Math.max(time, await track.getFirstTimestamp()));
      if (!sample) return null;
      let copy: Surface;
      const copier = new FrameCopier();
      try {
        const w = width ?? sample.displayWidth;
        const h = width ? Math.round((width * sample.displayHeight) / sample.displayWidth) : sample.displayHeight;
        copy = await sampleToNewCanvas(copier, sample, w, h, 'contain');
      } finally {
        sample.close();
        copier.dispose();
      }
      if (this.frameCache.size >= MAX_CACHE_SIZE) this.evictLeastRecentlyUsed();
      this.frameCache.set(key, { timestamp: sample.timestamp, image: copy, width: copy.width, height: copy.height });
      return { timestamp: sample.timestamp, duration: sample.duration, canvas: copy, width: copy.width, height: copy.height };
    });
  }

  private evictLeastRecentlyUsed(): void {
    const oldest = this.frameCache.keys().next();
    if (oldest.done) return;
    const entry = this.frameCache.get(oldest.value);
    if (entry) {
      entry.image.width = 0;
      entry.image.height = 0;
    }
    this.frameCache.delete(oldest.value);
  }

  clearFrameCache(): void {
    for (const entry of this.frameCache.values()) {
      entry.image.width = 0;
      entry.image.height = 0;
    }
    this.frameCache.clear();
  }

  getFrameCacheSize(): number {
    return this.frameCache.size;
  }

  // ----------------------------------------------------------------------------------------------
  // Export decoders
  // ----------------------------------------------------------------------------------------------

  async createExportDecoder(id: string, file: Blob, width?: number): Promise<ExportFrameDecoder | null> {
    const existing = this.exportDecoders.get(id);
    if (existing) return existing;
    const decoder = new ExportFrameDecoder(this.ensureInitialized(), file, width);
    if (!(await decoder.initialize())) return null;
    this.exportDecoders.set(id, decoder);
    return decoder;
  }

  getExportDecoder(id: string): ExportFrameDecoder | null {
    return this.exportDecoders.get(id) ?? null;
  }

  disposeExportDecoder(id: string): void {
    this.exportDecoders.get(id)?.dispose();
    this.exportDecoders.delete(id);
  }

  disposeAllExportDecoders(): void {
    for (const decoder of this.exportDecoders.values()) decoder.dispose();
    this.exportDecoders.clear();
  }

  // ----------------------------------------------------------------------------------------------
  // Waveforms
  // ----------------------------------------------------------------------------------------------

  /**
   * Peak and RMS levels of the file's sound, `samplesPerSecond` bins a second. In the shell its media
   * worker decodes the sound natively; elsewhere (or where that fails) it is made in a worker, off the
   * main thread and read in chunks, and sound the worker cannot decode is read here on the page.
   * `onProgress` hears how far it has come (0 to 1). Hints for the shell's worker: `convertedFrom`, the
   * file `file` was converted from, which it may read in its place (the same sound, and the worker already
   * has it); `duration`, the sound's length when the caller has read it already (reading a long MP3's
   * length in the page takes as long as a pass over its frames).
   */
  async generateWaveform(file: Blob, samplesPerSecond = 100, onProgress?: (fraction: number) => void, hints: WaveformHints = {}): Promise<WaveformData> {
    const mb = this.ensureInitialized();
    const native = this.native();
    if (native?.makesWaveforms) {
      try {
        return await this.nativeWaveform(mb, native, file, samplesPerSecond, onProgress, hints);
      } catch (error) {
        if (error instanceof Error && error.message === 'No audio track found') throw error;
        console.info(`${TAG} The shell's worker made no waveform, reading it in the page:`, error);
      }
    }
    try {
      const levels = await levelsOffThread(file, samplesPerSecond, onProgress);
      this.lastWaveformRoute = levels.route;
      onProgress?.(1);
      return { peaks: levels.peaks, rms: levels.rms, sampleRate: samplesPerSecond, duration: levels.duration, samplesPerSecond };
    } catch (error) {
      if (error instanceof Error && error.message === 'No audio track found') throw error;
      console.info(`${TAG} Reading the waveform on the page:`, error);
    }
    // Every audio packet is read: one read of the whole file beats thousands of small blob reads
    // (several times over in WebKitGTK). Larger files are read piecewise through a larger cache.
    const source =
      file.size <= WAVEFORM_IN_MEMORY_LIMIT
        ? new mb.BufferSource(await file.arrayBuffer())
        : new mb.BlobSource(file, { maxCacheSize: 64 * 1024 * 1024 });
    const input = new mb.Input({ source, formats: mb.ALL_FORMATS });
    try {
      const { audio: track } = await primaryTracksWithData(mb, input);
      if (!track) throw new Error('No audio track found');
      const duration = await track.computeDuration();
      const bins = new LevelBins(Math.ceil(duration * samplesPerSecond), samplesPerSecond);
      this.lastWaveformRoute = await readTrackLevels(mb, file, track, bins);
      onProgress?.(1);
      return { peaks: bins.peaks, rms: bins.rms(), sampleRate: samplesPerSecond, duration, samplesPerSecond };
    } finally {
      input.dispose();
    }
  }

  /**
   * The levels decoded by the shell's worker, with as many bins as the page's own reading gives: the
   * track and its duration are read here (packet headers only), the sound there.
   */
  private async nativeWaveform(mb: MB, native: NativeMediaConverter, file: Blob, samplesPerSecond: number, onProgress: ((fraction: number) => void) | undefined, hints: WaveformHints): Promise<WaveformData> {
    let duration = hints.duration ?? 0;
    let audioTrack = 0;
    if (!(duration > 0)) {
      try {
        ({ duration, audioTrack } = await this.withInput(
          file,
          async (input) => {
            const { audio: track } = await primaryTracksWithData(mb, input);
            if (!track) throw new Error('No audio track found');
            return { duration: await track.computeDuration(), audioTrack: (await input.getAudioTracks()).indexOf(track) };
          },
          true,
        ));
      } finally {
        this.forgetInput(file);
      }
    }
    const { convertedFrom } = hints;
    // A converted copy holds one audio track: its source's first.
    const levels = await native.waveform(convertedFrom ?? file, samplesPerSecond, {
      ...(duration > 0 ? { duration } : {}),
      ...(convertedFrom === undefined && audioTrack > 0 ? { audioTrack } : {}),
      ...(onProgress ? { onProgress } : {}),
    });
    this.lastWaveformRoute = 'native';
    onProgress?.(1);
    return { peaks: levels.peaks, rms: levels.rms, sampleRate: samplesPerSecond, duration: duration > 0 ? duration : levels.peaks.length / samplesPerSecond, samplesPerSecond };
  }

  /** How the last waveform was decoded (for diagnostics and tests). */
  lastWaveformRoute: LevelsRoute | null = null;

  // ----------------------------------------------------------------------------------------------
  // Conversions
  // ----------------------------------------------------------------------------------------------

  async convertMedia(file: Blob, options: ConversionOptions, onProgress?: ConversionProgressCallback, signal?: AbortSignal): Promise<Blob> {
    if (signal?.aborted) throw abortError();
    const mb = this.ensureInitialized();
    const format =
      options.format === 'webm'
        ? new mb.WebMOutputFormat()
        : options.format === 'mov'
          ? new mb.MovOutputFormat()
          : options.format === 'mp3'
            ? new mb.Mp3OutputFormat()
            : new mb.Mp4OutputFormat({ fastStart: 'in-memory' });
    let video: Mediabunny.ConversionVideoOptions | undefined;
    if (options.width || options.height || options.videoBitrate) {
      video = { bitrate: options.videoBitrate ?? mb.QUALITY_HIGH };
      if (options.width) video.width = options.width;
      if (options.height) video.height = options.height;
      if (options.width && options.height) video.fit = 'contain';
      if (options.frameRate) video.frameRate = options.frameRate;
    }
    let audio: Mediabunny.ConversionAudioOptions | undefined;
    if (options.audioBitrate || options.sampleRate || options.channels) {
      audio = {};
      if (options.audioBitrate) audio.bitrate = options.audioBitrate;
      if (options.sampleRate) audio.sampleRate = options.sampleRate;
      if (options.channels) audio.numberOfChannels = options.channels;
    } else if (options.format === 'mp4' || options.format === 'webm' || options.format === 'mov') {
      audio = { bitrate: mb.QUALITY_MEDIUM };
    }
    return this.runConversion(file, format, { video, audio }, getMimeTypeForFormat(options.format), 'Conversion invalid: ', onProgress, true, signal);
  }

  extractAudio(file: Blob, format = 'mp3', onProgress?: ConversionProgressCallback, signal?: AbortSignal): Promise<Blob> {
    return this.convertMedia(file, { format, audioBitrate: 128000, sampleRate: 48000, channels: 2 }, onProgress, signal);
  }

  async trimMedia(
    file: Blob,
    start: number,
    end: number,
    options: { videoBitrate?: number; audioBitrate?: number } = {},
    onProgress?: ConversionProgressCallback,
    signal?: AbortSignal,
  ): Promise<Blob> {
    if (signal?.aborted) throw abortError();
    const mb = this.ensureInitialized();
    const video = options.videoBitrate ? { bitrate: options.videoBitrate } : undefined;
    const audio = options.audioBitrate ? { bitrate: options.audioBitrate } : undefined;
    return this.runConversion(
      file,
      new mb.Mp4OutputFormat({ fastStart: 'in-memory' }),
      { video, audio, trim: { start, end } },
      'video/mp4',
      'Trim conversion invalid: ',
      onProgress,
      false,
      signal,
    );
  }

  generateProxy(file: Blob, onProgress?: ConversionProgressCallback, signal?: AbortSignal): Promise<Blob> {
    return this.convertMedia(file, { format: 'mp4', height: 540, videoBitrate: 1000000, audioBitrate: 96000 }, onProgress, signal);
  }

  private async runConversion(
    file: Blob,
    format: Mediabunny.OutputFormat,
    settings: Pick<Mediabunny.ConversionOptions, 'video' | 'audio' | 'trim'>,
    mimeType: string,
    invalidPrefix: string,
    onProgress: ConversionProgressCallback | undefined,
    risingOnly: boolean,
    signal?: AbortSignal,
  ): Promise<Blob> {
    const mb = this.ensureInitialized();
    const input = this.createInput(file);
    const target = new mb.BufferTarget();
    const output = new mb.Output({ format, target });
    try {
      const conversion = await mb.Conversion.init({ input, output, ...settings, showWarnings: false });
      if (!conversion.isValid) {
        throw new Error(invalidPrefix + conversion.discardedTracks.map((d) => d.reason).join(', '));
      }
      if (conversion.discardedTracks.length > 0) {
        console.warn(`${TAG} Some tracks were discarded during conversion:`, conversion.discardedTracks);
      }
      if (onProgress) {
        let last = -1;
        conversion.onProgress = (p: number) => {
          if (risingOnly && p <= last) return;
          last = p;
          onProgress({ phase: p < 1 ? 'encoding' : 'complete', progress: p, currentFrame: 0, totalFrames: 0, estimatedTimeRemaining: 0 });
        };
      }
      // A cancelled conversion never settles its execute(): the abort itself ends the wait.
      let onAbort: (() => void) | null = null;
      const abortion = new Promise<never>((_, reject) => {
        onAbort = () => {
          void conversion.cancel().catch(() => undefined);
          reject(abortError());
        };
        signal?.addEventListener('abort', onAbort, { once: true });
      });
      const execution = conversion.execute();
      execution.catch(() => undefined);
      abortion.catch(() => undefined);
      try {
        await Promise.race([execution, abortion]);
      } catch (error) {
        if (signal?.aborted) throw abortError();
        throw error;
      } finally {
        if (onAbort) signal?.removeEventListener('abort', onAbort);
      }
      if (signal?.aborted) throw abortError();
      if (!target.buffer || target.buffer.byteLength === 0) throw new Error('Output buffer is empty');
      return new Blob([target.buffer], { type: mimeType });
    } finally {
      input.dispose();
    }
  }

  async exportFrame(file: Blob, time: number, type = 'image/jpeg', quality = 0.8): Promise<Blob> {
    const frame = await this.getFrameAtTime(file, time);
    if (!frame) throw new Error('Could not extract frame');
    const blob = await surfaceToBlob(frame.canvas, type, quality);
    if (!blob) throw new Error('Failed to create image blob');
    return blob;
  }

  async exportImageSequence(
    file: Blob,
    start: number,
    end: number,
    frameRate: number,
    type = 'image/jpeg',
    quality = 0.8,
    onProgress?: (fraction: number) => void,
    signal?: AbortSignal,
  ): Promise<Blob[]> {
    return this.withInput(file, async (input, mb) => {
      const track = await input.getPrimaryVideoTrack();
      if (!track) throw new Error('No video track found');
      if (!(await track.canDecode())) throw new Error('Cannot decode video track');
      const n = Math.ceil((end - start) * frameRate);
      const sink = new mb.CanvasSink(track, { fit: 'contain', poolSize: 5 });
      const images: Blob[] = [];
      for (let k = 0; k < n; k++) {
        if (signal?.aborted) throw abortError();
        const wrapped = await sink.getCanvas(start + k / frameRate);
        if (wrapped) {
          const blob = await surfaceToBlob(wrapped.canvas, type, quality);
          if (blob) images.push(blob);
        }
        onProgress?.((k + 1) / n);
      }
      return images;
    });
  }

  async checkCodecSupport(): Promise<{ video: string[]; audio: string[] }> {
    const mb = this.ensureInitialized();
    const [video, audio] = await Promise.all([mb.getEncodableVideoCodecs(), mb.getEncodableAudioCodecs()]);
    return { video, audio };
  }

  async getBestVideoCodec(width: number, height: number): Promise<string | null> {
    try {
      const mb = this.ensureInitialized();
      const codecs = new mb.Mp4OutputFormat().getSupportedVideoCodecs();
      return await mb.getFirstEncodableVideoCodec(codecs, { width, height });
    } catch {
      return null;
    }
  }

  async getBestAudioCodec(): Promise<string | null> {
    try {
      const mb = this.ensureInitialized();
      return await mb.getFirstEncodableAudioCodec(new mb.Mp4OutputFormat().getSupportedAudioCodecs());
    } catch {
      return null;
    }
  }

  getMimeTypeForFormat(format: string): string {
    return getMimeTypeForFormat(format);
  }
}

let instance: MediaBunnyEngine | null = null;

export function getMediaEngine(): MediaBunnyEngine {
  instance ??= new MediaBunnyEngine();
  return instance;
}
