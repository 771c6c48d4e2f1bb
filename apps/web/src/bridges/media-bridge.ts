/**
 * The media bridge: what the project store uses to import files and make their stills, over the
 * media import service and the waveform generator. It checks what comes back (usable metadata,
 * plausible waveforms) and never touches the project itself.
 */
import type { FilmstripThumbnail, MediaMetadata } from '@/project/types';
import type { MediaImportService } from '@/engines/media/media-import-service';
import { grabVideoStills } from '@/project/video-stills';
import { MEDIA_STALL_MS } from '@/project/media-element';
import type { MediaThumbnail, WaveformData } from '@/engines/media/mediabunny-engine';
import type { WaveformGenerator } from '@/engines/media/waveform-generator';
import { EngineLifecycle } from '@/engines/engine-lifecycle';

const THUMBNAIL_COUNT = 10;
const THUMBNAIL_WIDTH = 160;
const WAVEFORM_SAMPLES_PER_SECOND = 100;

export interface BridgeImportedMedia {
  id: string;
  name: string;
  type: 'video' | 'audio' | 'image';
  metadata: MediaMetadata;
  thumbnails: MediaThumbnail[];
  waveformData: WaveformData | null;
  /** The transcoded copy, when FFmpeg had to convert the file. */
  blob?: Blob;
}

export interface BridgeImportResult {
  success: boolean;
  media?: BridgeImportedMedia;
  error?: string;
  warnings?: string[];
  /** The file's media data were cut short; only the readable part was imported. */
  damaged?: boolean;
  hasWaveform: boolean;
}

export interface BridgeThumbnail {
  timestamp: number;
  dataUrl: string;
}

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

type CheckedMetadata = Pick<MediaMetadata, 'width' | 'height' | 'hasVideo' | 'hasAudio'> & { duration?: number | null };

/**
 * Whether the metadata can stand for a media item: a duration is present (above 0 unless the file is a
 * still image: no video, no audio, a size above 0) and a file with video has a size above 0.
 */
export function isUsableMetadata(metadata: CheckedMetadata | null | undefined): boolean {
  if (!metadata) return false;
  const { duration, width, height, hasVideo, hasAudio } = metadata;
  const sized = width > 0 && height > 0;
  const still = !hasVideo && !hasAudio && sized;
  if (typeof duration !== 'number' || !Number.isFinite(duration)) return false;
  if (still ? duration < 0 : duration <= 0) return false;
  if (hasVideo && !sized) return false;
  return true;
}

/** Whether the peak count is plausible: within max(10 %, 10) of ⌈duration × samples per second⌉. */
export function isPlausibleWaveform(data: Pick<WaveformData, 'peaks' | 'duration' | 'samplesPerSecond'> | null | undefined): boolean {
  if (!data || data.peaks.length === 0 || !(data.duration > 0)) return false;
  const expected = Math.ceil(data.duration * data.samplesPerSecond);
  return Math.abs(data.peaks.length - expected) <= Math.max(0.1 * expected, 10);
}

/** The times a video-element run grabs: the middle of each of `count` equal slices, kept inside the video. */
export function thumbnailTimes(duration: number, count: number): number[] {
  if (!(duration > 0)) return [0];
  const last = Math.max(0, duration - 0.05);
  return Array.from({ length: count }, (_, i) => {
    const fraction = count <= 1 ? 0.1 : (i + 0.5) / count;
    return Math.min(Math.max(duration * fraction, 0), last);
  });
}

const loadMediaModules = () => Promise.all([import('@/engines/media/media-import-service'), import('@/engines/media/waveform-generator')]);

/** Starts fetching the import service's and the waveforms' code before the bridge is started (a failure shows at its start). */
export function preloadMediaBridgeModules(): void {
  loadMediaModules().catch(() => undefined);
}

export class MediaBridge {
  private service: MediaImportService | null = null;
  private waveforms: WaveformGenerator | null = null;
  private readonly lifecycle = new EngineLifecycle('MediaBridge not initialized');

  private get initialized(): boolean {
    return this.lifecycle.ready;
  }

  /** Loads the media and FFmpeg wrappers: the page fetches them when media is first imported. */
  initialize(): Promise<void> {
    return this.lifecycle.start(async () => {
      try {
        const [{ initializeMediaImportService }, { getWaveformGenerator }] = await loadMediaModules();
        this.service = await initializeMediaImportService();
        this.waveforms = getWaveformGenerator();
      } catch (error) {
        this.service = null;
        this.waveforms = null;
        throw new Error(`MediaBridge initialization failed: ${messageOf(error, 'Unknown initialization error')}`);
      }
    });
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getWaveformGenerator(): WaveformGenerator | null {
    return this.waveforms;
  }

  async importFile(file: File, generateWaveform = true, quickMode = false): Promise<BridgeImportResult> {
    const service = this.service;
    if (!this.initialized || !service) return { success: false, error: 'MediaBridge not initialized', hasWaveform: false };
    try {
      const result = await service.importMedia(file, {
        generateThumbnails: !quickMode,
        thumbnailCount: THUMBNAIL_COUNT,
        thumbnailWidth: THUMBNAIL_WIDTH,
        generateWaveform: quickMode ? false : generateWaveform,
        waveformSamplesPerSecond: WAVEFORM_SAMPLES_PER_SECOND,
        useFallback: true,
        quickMode,
      });
      const warnings = result.warnings ? { warnings: result.warnings } : {};
      if (!result.success || !result.media) {
        return { success: false, error: result.error ?? 'Import failed', hasWaveform: false, ...warnings };
      }
      const { media } = result;
      if (!isUsableMetadata(media.metadata)) {
        return { success: false, error: 'Failed to extract valid metadata from media file', hasWaveform: false, ...warnings };
      }
      const imported: BridgeImportedMedia = {
        id: media.id,
        name: media.name,
        type: media.type,
        metadata: media.metadata,
        thumbnails: media.thumbnails,
        waveformData: media.waveformData,
      };
      if (media.blob !== file) imported.blob = media.blob;
      return { success: true, media: imported, hasWaveform: Boolean(media.waveformData), ...warnings, ...(result.damaged ? { damaged: true } : {}) };
    } catch (error) {
      return { success: false, error: messageOf(error, 'Unknown import error'), hasWaveform: false };
    }
  }

  /** One file at a time, in order; `onProgress(index, count, name)` before each and `(count, count, "Complete")` at the end. */
  async importFiles(files: File[], onProgress?: (index: number, count: number, name: string) => void): Promise<BridgeImportResult[]> {
    const results: BridgeImportResult[] = [];
    for (const [index, file] of files.entries()) {
      onProgress?.(index, files.length, file.name);
      results.push(await this.importFile(file));
    }
    onProgress?.(files.length, files.length, 'Complete');
    return results;
  }

  /** Ten stills 160 px wide; for video, a video element grabs them when the decoder gives none. Never throws. */
  async generateThumbnailsForMedia(blob: Blob, type: string): Promise<BridgeThumbnail[]> {
    if (!this.initialized || !this.service) return [];
    let stills: BridgeThumbnail[] = [];
    try {
      const made = await this.service.generateThumbnailsForMedia(blob, type, { count: THUMBNAIL_COUNT, width: THUMBNAIL_WIDTH });
      stills = made
        .filter((t): t is MediaThumbnail & { dataUrl: string } => typeof t.dataUrl === 'string' && t.dataUrl.length > 0)
        .map((t) => ({ timestamp: t.timestamp, dataUrl: t.dataUrl }));
    } catch {
      stills = [];
    }
    if (stills.length > 0 || type !== 'video') return stills;
    return grabWithVideoElement(blob, THUMBNAIL_COUNT, THUMBNAIL_WIDTH);
  }

  /** The generator's waveform (cached by it) when it passes the plausibility check; otherwise nothing. */
  async generateWaveform(blob: Blob, mediaId: string, samplesPerSecond = WAVEFORM_SAMPLES_PER_SECOND): Promise<WaveformData | null> {
    if (!this.initialized || !this.waveforms) return null;
    try {
      const data = await this.waveforms.generateWaveform(blob, mediaId, { samplesPerSecond });
      return isPlausibleWaveform(data) ? data : null;
    } catch (error) {
      console.error('MediaBridge: Waveform generation error:', error);
      return null;
    }
  }

  /** The metadata of an import without thumbnails and waveform, or nothing. */
  async extractMetadata(file: File): Promise<MediaMetadata | null> {
    if (!this.initialized || !this.service) return null;
    try {
      const result = await this.service.importMedia(file, { generateThumbnails: false, generateWaveform: false, useFallback: true });
      return result.success && result.media ? result.media.metadata : null;
    } catch (error) {
      console.error('MediaBridge: Metadata extraction error:', error);
      return null;
    }
  }

  getSupportedFormats(): { video: string[]; audio: string[]; image: string[] } {
    return this.service?.getSupportedFormats() ?? { video: [], audio: [], image: [] };
  }

  async isFormatSupported(file: File): Promise<boolean> {
    if (!this.initialized || !this.service) return false;
    try {
      return (await this.service.validateFormat(file)).supported;
    } catch {
      return false;
    }
  }

  dispose(): void {
    this.service = null;
    this.waveforms = null;
    this.lifecycle.reset();
  }
}

/**
 * Stills through a plain video element, at the thumbnail times, each after its seek has finished;
 * an empty list on any failure, and the stills made so far when the element stops working.
 */
export async function grabWithVideoElement(blob: Blob, count: number, width: number): Promise<BridgeThumbnail[]> {
  if (typeof document === 'undefined') return [];
  const grabbed = await grabVideoStills(blob, {
    at: (duration) => thumbnailTimes(duration, count),
    width,
    encoding: 'data-url',
    quality: 0.72,
    stallMs: MEDIA_STALL_MS,
  });
  return grabbed.map((g) => ({ timestamp: g.timestamp, dataUrl: g.url }));
}

let instance: MediaBridge | null = null;

export function getMediaBridge(): MediaBridge {
  instance ??= new MediaBridge();
  return instance;
}

export async function initializeMediaBridge(): Promise<MediaBridge> {
  const bridge = getMediaBridge();
  await bridge.initialize();
  return bridge;
}

/** The page's bridge, started when it is not yet. */
export async function readyMediaBridge(): Promise<MediaBridge> {
  const bridge = getMediaBridge();
  return bridge.isInitialized() ? bridge : initializeMediaBridge();
}

/**
 * The filmstrip of a video file, made as an import makes it (the bridge is started when it is not
 * yet); an empty list when no still could be made.
 */
export async function videoFilmstrip(blob: Blob): Promise<FilmstripThumbnail[]> {
  try {
    const bridge = await readyMediaBridge();
    const stills = await bridge.generateThumbnailsForMedia(blob, 'video');
    return stills.map((s) => ({ timestamp: s.timestamp, url: s.dataUrl }));
  } catch {
    return [];
  }
}

export function disposeMediaBridge(): void {
  instance?.dispose();
  instance = null;
}
