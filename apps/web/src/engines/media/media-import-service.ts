/**
 * Turns a picked file into processed media: format check, probe, audio track count, FFmpeg transcode
 * when the editor cannot decode or play it, library stills and the waveform.
 */
import { v4 as uuidv4 } from 'uuid';
import type { FormatValidation, MediaItem, MediaMetadata, MediaType } from '@/project/types';
import { detectMediaFormat, type MediaFormat } from '@/project/media-formats';
import { getMediaEngine, unsupportedFormatMessage, type MediaBunnyEngine, type MediaThumbnail, type WaveformData } from './mediabunny-engine';
import {
  IMPORT_TRANSCODE_OPTIONS,
  PROXY_THRESHOLDS,
  getFFmpegFallback,
  type FFmpegFallback,
  type FFmpegProgressCallback,
  type ProxyPresetName,
  type ProxySettings,
  type TranscodeOptions,
} from './ffmpeg/ffmpeg-fallback';
import { EngineLifecycle } from '@/engines/engine-lifecycle';
import { hiddenVideo, releaseMediaElement } from '@/project/media-element';

const TAG = '[MediaImport]';

export interface MediaImportOptions {
  generateThumbnails: boolean;
  thumbnailCount: number;
  thumbnailWidth: number;
  generateWaveform: boolean;
  waveformSamplesPerSecond: number;
  useFallback: boolean;
  quickMode: boolean;
  /**
   * The longest one step (probe, integrity check, stills) of a small file may take before it is given
   * up; larger files get a second more for every MiB (see `stepLimitFor`).
   */
  stepTimeLimitMs: number;
  /** Told how far the waveform has come, 0 to 1. */
  onWaveformProgress?: (fraction: number) => void;
}

export const DEFAULT_IMPORT_OPTIONS: MediaImportOptions = {
  generateThumbnails: true,
  thumbnailCount: 5,
  thumbnailWidth: 320,
  generateWaveform: true,
  waveformSamplesPerSecond: 100,
  useFallback: true,
  quickMode: false,
  stepTimeLimitMs: 15_000,
};

export interface ProcessedMedia {
  id: string;
  name: string;
  type: MediaType;
  blob: File;
  metadata: MediaMetadata;
  thumbnails: MediaThumbnail[];
  waveformData: WaveformData | null;
}

export interface MediaImportResult {
  success: boolean;
  media?: ProcessedMedia;
  error?: string;
  warnings?: string[];
  /** Set when the file's media data were found cut short (the import kept the readable part). */
  damaged?: boolean;
}

export const TRANSCODE_WARNING = 'File was transcoded using FFmpeg fallback';
export const CODEC_WARNING = 'Codec may not be fully supported. Playback might be limited.';
export const NO_CONTENT_ERROR = 'This file holds no picture and no sound that the editor can read. It may be damaged or not a media file.';
export const EMPTY_FILE_ERROR = 'This file is empty.';
export const PROBE_TIMEOUT_ERROR = 'Reading this file took too long. It may be damaged.';
export const THUMBNAILS_FAILED_WARNING = 'No still of the picture could be made: this browser could not decode it.';
export const WAVEFORM_FAILED_WARNING = 'The waveform could not be drawn: the sound could not be decoded in this browser.';

/** A time in a file as users read it: m:ss (h:mm:ss from an hour on). */
export function clockTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const s = String(whole % 60).padStart(2, '0');
  const m = Math.floor(whole / 60) % 60;
  const h = Math.floor(whole / 3600);
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** The warning of a file whose picture stops decoding part-way. */
export function pictureDamagedWarning(after: number): string {
  return `The picture is damaged after ${clockTime(after)}; the rest may not play.`;
}

/** The error of a file of a format that is converted on import whose conversion failed. */
export function conversionFailedError(label: string): string {
  return `This ${label} file could not be converted for the editor. It may be damaged, or use a codec the converter lacks.`;
}

/** The file typed as its format (a new name for the same bytes, nothing copied) when the browser typed it otherwise. */
function typedAs(file: File, format: MediaFormat): File {
  if (file.type === format.mime) return file;
  return new File([file], file.name, { type: format.mime, lastModified: file.lastModified });
}

/** The warning of a file whose media data end before the duration its header gives. */
export function damagedWarning(readable: number, announced: number): string {
  return `The file is damaged: its media data end after ${readable.toFixed(1)} s of the ${announced.toFixed(1)} s its header announces. Only the readable part was imported.`;
}

export function slowStepWarning(step: string): string {
  return `${step} took too long and was skipped; the file may be damaged.`;
}

class StepTimeout extends Error {
  constructor(readonly step: string) {
    super(slowStepWarning(step));
    this.name = 'StepTimeout';
  }
}

/**
 * How long one step over `file` may take. Reading a long file takes time in proportion to its size,
 * and more on a busy machine: a fixed bound would call a healthy 30-minute recording damaged. The bound
 * is only there to end a step that hangs on a broken file.
 */
export function stepLimitFor(file: Blob, opts: Pick<MediaImportOptions, 'stepTimeLimitMs'>): number {
  return opts.stepTimeLimitMs + Math.floor(file.size / (1024 * 1024)) * 1000;
}

/** `work`, or a `StepTimeout` once `ms` have passed (the work itself runs on and is ignored). */
function withinTime<T>(work: Promise<T>, ms: number, step: string): Promise<T> {
  if (!(ms > 0) || !Number.isFinite(ms)) return work;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new StepTimeout(step)), ms);
  });
  work.catch(() => undefined);
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

const messageOf = (error: unknown): string =>
  error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : 'Unknown error';

function withWarnings(result: MediaImportResult, warnings: string[]): MediaImportResult {
  if (warnings.length > 0) result.warnings = warnings;
  return result;
}

/** The waveform up to `duration` (of a file whose media data end early). */
function cutWaveform(data: WaveformData, duration: number): WaveformData {
  const n = Math.min(data.peaks.length, Math.ceil(duration * data.samplesPerSecond));
  return { ...data, peaks: data.peaks.slice(0, n), rms: data.rms.slice(0, n), duration: Math.min(data.duration, duration) };
}

/** The picked name with its last extension replaced (a name without a dot stays as it is). */
export function transcodedName(name: string, format: string): string {
  const dot = name.lastIndexOf('.');
  if (dot === -1) return name;
  return `${name.slice(0, dot)}.${format === 'mp4' ? 'mp4' : 'webm'}`;
}

export class MediaImportService {
  private readonly lifecycle = new EngineLifecycle('MediaImportService not initialized');

  constructor(
    private readonly mediaEngine: MediaBunnyEngine = getMediaEngine(),
    private readonly ffmpeg: FFmpegFallback = getFFmpegFallback(),
  ) {}

  initialize(): Promise<void> {
    return this.lifecycle.start(async () => {
      try {
        await this.mediaEngine.initialize();
      } catch {
        console.warn(`${TAG} MediaBunny initialization failed, will use fallback only`);
      }
    });
  }

  isInitialized(): boolean {
    return this.lifecycle.ready;
  }

  async validateFormat(file: File): Promise<FormatValidation> {
    const format = await detectMediaFormat(file).catch(() => null);
    if (!format || format.converted) return { supported: false, format: null, error: unsupportedFormatMessage(format?.mime ?? file.type) };
    const typed = typedAs(file, format);
    if (this.mediaEngine.isAvailable()) return this.mediaEngine.validateFormat(typed);
    return { supported: true, format: typed.type };
  }

  async importMedia(picked: File, options: Partial<MediaImportOptions> = {}): Promise<MediaImportResult> {
    const opts: MediaImportOptions = { ...DEFAULT_IMPORT_OPTIONS, ...options };
    const warnings: string[] = [];
    if (picked.size === 0) return { success: false, error: EMPTY_FILE_ERROR };
    // The bytes say what the file is; the browser's type and the name are only hints.
    const format = await detectMediaFormat(picked).catch(() => null);
    if (!format) return this.fallbackAfter(picked, opts, unsupportedFormatMessage(picked.type), []);
    const file = typedAs(picked, format);
    if (format.converted) return this.fallbackAfter(file, opts, conversionFailedError(format.label), []);
    const check = await this.validateFormat(file);
    if (!check.supported) {
      // A format the editor knows whose bytes do not parse holds nothing readable; a converted copy may.
      return this.fallbackAfter(file, opts, NO_CONTENT_ERROR, [check.error ?? 'Unsupported format']);
    }

    let metadata: MediaMetadata;
    try {
      metadata = await withinTime(this.mediaEngine.extractMetadata(file), stepLimitFor(file, opts), 'Reading the file');
    } catch (error) {
      this.mediaEngine.forgetInput(file);
      if (error instanceof StepTimeout) return { success: false, error: PROBE_TIMEOUT_ERROR };
      return this.fallbackAfter(file, opts, `Import failed: ${messageOf(error)}`, warnings);
    }
    // A container is video when it holds a picture, audio otherwise (an M4A, a WebM of sound only).
    const type: MediaType = format.kind === 'image' ? 'image' : format.kind === 'audio' || !metadata.hasVideo ? 'audio' : 'video';
    let damaged = false;
    const hasPicture = type === 'image' ? metadata.width > 0 && metadata.height > 0 : metadata.hasVideo === true;
    if (!hasPicture && !metadata.hasAudio) {
      this.mediaEngine.forgetInput(file);
      // Nothing readable: a converted copy may still have something (files the container library misreads).
      return this.fallbackAfter(file, opts, NO_CONTENT_ERROR, warnings);
    }

    try {
      // The file's reading for its metadata serves its check; the step after it lets go of it.
      if (type !== 'image') {
        const check = await withinTime(this.mediaEngine.checkMediaData(file), stepLimitFor(file, opts), 'Checking the media data').catch(
          (error: unknown) => {
            warnings.push(error instanceof StepTimeout ? error.message : `The file may be damaged: ${messageOf(error)}`);
            return null;
          },
        );
        this.mediaEngine.forgetInput(file);
        if (check?.damaged) {
          const readable = check.readableDuration ?? 0;
          if (readable <= 0) return { success: false, error: NO_CONTENT_ERROR, warnings: [damagedWarning(0, metadata.duration)] };
          warnings.push(damagedWarning(readable, metadata.duration));
          metadata.duration = Math.min(metadata.duration, readable);
          damaged = true;
        }
      }
      await this.raiseAudioTrackCount(file, metadata);

      if (metadata.canDecode === false || metadata.canDecodeVideo === false || metadata.canDecodeAudio === false) warnings.push(CODEC_WARNING);
      // A picture or a sound this engine cannot decode (HEVC where there is no HEVC decoder) is
      // converted even when the other track decodes: the per-track flags decide, not `canDecode`.
      const needsTranscode =
        metadata.canDecode === false ||
        metadata.canDecodeVideo === false ||
        metadata.canDecodeAudio === false ||
        (file.type === 'video/quicktime' && !(await this.canBrowserPlay(file)));
      if (needsTranscode && opts.useFallback) {
        try {
          return await this.importWithFallback(file, opts, IMPORT_TRANSCODE_OPTIONS);
        } catch (error) {
          console.warn(`${TAG} Transcode failed, importing the file unchanged:`, error);
        }
      }

      const thumbnails: MediaThumbnail[] = [];
      if (opts.generateThumbnails && !opts.quickMode) {
        if (type === 'video' && metadata.hasVideo) {
          try {
            thumbnails.push(...(await withinTime(this.mediaEngine.generateThumbnails(file, opts.thumbnailCount, opts.thumbnailWidth), stepLimitFor(file, opts), 'Making the stills')));
          } catch (error) {
            if (error instanceof StepTimeout) warnings.push(error.message);
            else warnings.push(await this.pictureFailure(file, error, thumbnails, opts));
          }
        } else if (type === 'image') {
          try {
            const still = await imageStill(file, opts.thumbnailWidth || 320, metadata);
            if (still) thumbnails.push(still);
          } catch (error) {
            warnings.push(`Image thumbnail generation failed: ${messageOf(error)}`);
          }
        }
      }

      let waveformData: WaveformData | null = null;
      if (opts.generateWaveform && metadata.hasAudio && !opts.quickMode) {
        // No time limit: the waveform is read in chunks off the main thread in time proportional to
        // the length, and a decoder that stops answering is caught where it stops.
        try {
          // A sound file's length is its sound's: read once already.
          const hints = type === 'audio' && metadata.duration > 0 ? { duration: metadata.duration } : {};
          waveformData = await this.mediaEngine.generateWaveform(file, opts.waveformSamplesPerSecond, opts.onWaveformProgress, hints);
          if (damaged) waveformData = cutWaveform(waveformData, metadata.duration);
        } catch (error) {
          console.warn(`${TAG} Waveform of ${file.name} failed:`, error);
          warnings.push(WAVEFORM_FAILED_WARNING);
        }
      }

      const result: MediaImportResult = { success: true, media: { id: uuidv4(), name: file.name, type, blob: file, metadata, thumbnails, waveformData } };
      if (damaged) result.damaged = true;
      return withWarnings(result, warnings);
    } catch (error) {
      return this.fallbackAfter(file, opts, `Import failed: ${messageOf(error)}`, warnings);
    }
  }

  /**
   * The warning of stills that could not be made: where the picture stops decoding, in words, with
   * the stills of the part before it; a decoder's own message goes to the console only.
   */
  private async pictureFailure(file: File, error: unknown, thumbnails: MediaThumbnail[], opts: MediaImportOptions): Promise<string> {
    console.warn(`${TAG} Stills of ${file.name} failed:`, error);
    const search = Promise.resolve().then(() => this.mediaEngine.findPictureDamage(file));
    const damage = await withinTime(search, stepLimitFor(file, opts), 'Checking the picture').catch(() => null);
    if (damage === null) return THUMBNAILS_FAILED_WARNING;
    const before = await this.mediaEngine.generateThumbnails(file, opts.thumbnailCount, opts.thumbnailWidth, damage).catch(() => []);
    thumbnails.push(...before);
    return pictureDamagedWarning(damage);
  }

  /** The FFmpeg conversion once the file could not be read as it is; `error` stands when that fails too. */
  private async fallbackAfter(file: File, opts: MediaImportOptions, error: string, warnings: string[]): Promise<MediaImportResult> {
    if (!opts.useFallback || file.size === 0) return withWarnings({ success: false, error }, warnings);
    try {
      return await this.importWithFallback(file, opts, IMPORT_TRANSCODE_OPTIONS);
    } catch (fallbackError) {
      return { success: false, error, warnings: [...warnings, `FFmpeg fallback also failed: ${messageOf(fallbackError)}`] };
    }
  }

  /** Transcodes with FFmpeg and imports the result; fails when transcoding fails. */
  async importWithFallback(file: File, options: Partial<MediaImportOptions> = {}, settings?: Partial<TranscodeOptions>): Promise<MediaImportResult> {
    const opts: MediaImportOptions = { ...DEFAULT_IMPORT_OPTIONS, ...options };
    const bytes = await this.ffmpeg.transcodeToCompatible(file, undefined, settings);
    // The copy's own type stands (the shell's native worker makes MP4 whatever was asked).
    const format = bytes.type === 'video/mp4' || (!bytes.type && settings?.format === 'mp4') ? 'mp4' : 'webm';
    const type = format === 'mp4' ? 'video/mp4' : 'video/webm';
    // A file the shell kept in its media folder is used as it is: the storage knows it by its reference.
    const converted = bytes instanceof File && bytes.type === type ? bytes : new File([bytes], transcodedName(file.name, format), { type });
    const metadata = await this.mediaEngine.extractMetadata(converted);
    // The copy carries one audio stream; the original may have had more.
    await this.raiseAudioTrackCount(file, metadata, true);
    let thumbnails: MediaThumbnail[] = [];
    if (opts.generateThumbnails && metadata.hasVideo) {
      thumbnails = await this.mediaEngine.generateThumbnails(converted, opts.thumbnailCount, opts.thumbnailWidth).catch(() => []);
    }
    let waveformData: WaveformData | null = null;
    if (opts.generateWaveform && metadata.hasAudio) {
      // The shell's worker reads the sound from the file it converted, which it holds already.
      waveformData = await this.mediaEngine.generateWaveform(converted, opts.waveformSamplesPerSecond, undefined, { convertedFrom: file }).catch(() => null);
    }
    return {
      success: true,
      media: { id: uuidv4(), name: file.name, type: metadata.hasVideo ? 'video' : 'audio', blob: converted, metadata, thumbnails, waveformData },
      warnings: [TRANSCODE_WARNING],
    };
  }

  /**
   * The audio stream count of a file the container library read without counting its tracks comes
   * from FFmpeg's stream probe (which reads the file in place). A count the library gave stands.
   */
  private async raiseAudioTrackCount(file: Blob, metadata: MediaMetadata, probeAnyway = false): Promise<void> {
    if (!metadata.hasAudio) return;
    if (metadata.audioTrackCount !== undefined && !probeAnyway) return;
    try {
      const probe = await this.ffmpeg.probeAudioStreams(file);
      if (probe.audioStreamCount > (metadata.audioTrackCount ?? 1)) metadata.audioTrackCount = probe.audioStreamCount;
    } catch {
      // without FFmpeg the container's own count stands
    }
    metadata.audioTrackCount ??= 1;
  }

  canBrowserPlay(file: Blob): Promise<boolean> {
    return new Promise((resolve) => {
      const video = hiddenVideo();
      const url = URL.createObjectURL(file);
      const finish = (playable: boolean) => {
        clearTimeout(timer);
        video.onloadedmetadata = null;
        video.onerror = null;
        releaseMediaElement(video, url);
        resolve(playable);
      };
      video.onloadedmetadata = () => finish(true);
      video.onerror = () => finish(false);
      const timer = setTimeout(() => finish(false), 3000);
      video.src = url;
    });
  }

  async importMultiple(
    files: File[],
    options: Partial<MediaImportOptions> = {},
    onProgress?: (index: number, total: number, name: string) => void,
  ): Promise<MediaImportResult[]> {
    const results: MediaImportResult[] = [];
    for (let i = 0; i < files.length; i++) {
      const file = files[i] as File;
      onProgress?.(i, files.length, file.name);
      results.push(await this.importMedia(file, options));
    }
    onProgress?.(files.length, files.length, 'Complete');
    return results;
  }

  processedMediaToMediaItem(processed: ProcessedMedia, thumbnailUrl?: string): MediaItem {
    const m = processed.metadata;
    const metadata: MediaMetadata = {
      duration: m.duration,
      width: m.width,
      height: m.height,
      frameRate: m.frameRate,
      codec: m.codec,
      sampleRate: m.sampleRate,
      channels: m.channels,
      fileSize: m.fileSize,
    };
    if (m.audioTrackCount !== undefined) metadata.audioTrackCount = m.audioTrackCount;
    if (typeof m.hasAudio === 'boolean') metadata.hasAudio = m.hasAudio;
    return {
      id: processed.id,
      name: processed.name,
      type: processed.type,
      fileHandle: null,
      blob: processed.blob,
      metadata,
      thumbnailUrl: thumbnailUrl ?? null,
      waveformData: processed.waveformData?.peaks ?? null,
    };
  }

  async generateThumbnailsForMedia(file: Blob, type: MediaType | string, options: { count?: number; width?: number } = {}): Promise<MediaThumbnail[]> {
    await this.initialize();
    const count = options.count ?? 10;
    const width = options.width ?? 160;
    if (type === 'video') return this.mediaEngine.generateThumbnails(file, count, width);
    if (type === 'image') {
      const still = await imageStill(file, width);
      return still ? [still] : [];
    }
    return [];
  }

  async generateWaveformForMedia(file: Blob, samplesPerSecond = 100): Promise<WaveformData> {
    await this.initialize();
    return this.mediaEngine.generateWaveform(file, samplesPerSecond);
  }

  getSupportedFormats(): { video: string[]; audio: string[]; image: string[] } {
    return {
      video: ['MP4', 'WebM', 'MOV', 'MKV'],
      audio: ['MP3', 'WAV', 'AAC', 'OGG', 'FLAC'],
      image: ['JPEG', 'PNG', 'WebP', 'GIF'],
    };
  }

  shouldUseProxy(metadata: { width: number; height: number; duration: number; fileSize?: number }): boolean {
    return this.ffmpeg.shouldUseProxy(metadata);
  }

  shouldUseProxyForFile(file: Blob, metadata: { width: number; height: number; duration: number }): boolean {
    return this.ffmpeg.shouldUseProxy({ ...metadata, fileSize: file.size });
  }

  getRecommendedProxyPreset(metadata: { width: number; height: number }): ProxyPresetName {
    return this.ffmpeg.getRecommendedProxyPreset(metadata);
  }

  async generateProxy(file: Blob, settings?: Partial<ProxySettings>, onProgress?: FFmpegProgressCallback): Promise<Blob> {
    if (this.mediaEngine.isAvailable()) {
      try {
        return await this.mediaEngine.generateProxy(file);
      } catch (error) {
        console.warn(`${TAG} Proxy through the media engine failed, using FFmpeg:`, error);
      }
    }
    return this.ffmpeg.generateProxy(file, settings, onProgress);
  }

  generateProxyWithPreset(file: Blob, preset: ProxyPresetName, onProgress?: FFmpegProgressCallback): Promise<Blob> {
    return this.ffmpeg.generateProxyWithPreset(file, preset, onProgress);
  }

  async generateProxyIfNeeded(
    file: Blob,
    metadata: { width: number; height: number; duration: number },
    onProgress?: FFmpegProgressCallback,
  ): Promise<Blob | null> {
    if (!this.shouldUseProxyForFile(file, metadata)) return null;
    return this.generateProxyWithPreset(file, this.getRecommendedProxyPreset(metadata), onProgress);
  }

  getProxyThresholds(): { minPixelCount: number; minDuration: number; minFileSize: number } {
    return { ...PROXY_THRESHOLDS };
  }
}

/**
 * The image decoded straight at `width` × `height` where the platform scales while it decodes (a
 * large photo then never lives in memory at full size), else through an image element.
 */
async function decodeImageAt(file: Blob, width: number, height: number): Promise<CanvasImageSource & { close?(): void }> {
  if (typeof createImageBitmap === 'function') {
    try {
      return await createImageBitmap(file, { resizeWidth: width, resizeHeight: height, resizeQuality: 'medium' });
    } catch {
      // an engine without resize options, or one that cannot decode this image: the element decides
    }
  }
  const url = URL.createObjectURL(file);
  try {
    return await new Promise<HTMLImageElement>((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('Failed to load image'));
      img.src = url;
    });
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** One JPEG still of an image `width` wide (of natural size `natural`), as a data URL; null when no 2D context is available. */
async function imageStill(file: Blob, width: number, natural?: { width: number; height: number }): Promise<MediaThumbnail | null> {
  const size = natural && natural.width > 0 && natural.height > 0 ? natural : await naturalImageSize(file);
  const height = Math.max(1, Math.round((width * size.height) / size.width));
  const picture = await decodeImageAt(file, width, height);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.drawImage(picture, 0, 0, canvas.width, canvas.height);
    return { timestamp: 0, canvas, dataUrl: canvas.toDataURL('image/jpeg', 0.8) };
  } finally {
    picture.close?.();
  }
}

/** The natural size of an image, read by the platform's decoder from its header. */
async function naturalImageSize(file: Blob): Promise<{ width: number; height: number }> {
  const url = URL.createObjectURL(file);
  try {
    const image = await new Promise<HTMLImageElement>((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('Failed to load image'));
      img.src = url;
    });
    return { width: image.naturalWidth, height: image.naturalHeight };
  } finally {
    URL.revokeObjectURL(url);
  }
}

let instance: MediaImportService | null = null;

export function getMediaImportService(): MediaImportService {
  instance ??= new MediaImportService();
  return instance;
}

export async function initializeMediaImportService(): Promise<MediaImportService> {
  const service = getMediaImportService();
  await service.initialize();
  return service;
}
