/**
 * The media bridge: what the project store uses to import files and make their stills, over the
 * media import service and the waveform generator.
 */
import type { MediaMetadata } from '@/project/types';
import { grabVideoStills } from '@/project/video-stills';
import { initializeMediaImportService, type MediaImportService } from '@/engines/media/media-import-service';
import type { MediaThumbnail, WaveformData } from '@/engines/media/mediabunny-engine';
import { getWaveformGenerator, type WaveformGenerator } from '@/engines/media/waveform-generator';

const TAG = '[MediaBridge]';
const THUMBNAIL_COUNT = 10;
const THUMBNAIL_WIDTH = 160;
/** The longest the video-element stills may take altogether. */
const VIDEO_ELEMENT_STILLS_LIMIT_MS = 10_000;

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

export class MediaBridge {
  private service: MediaImportService | null = null;
  private waveforms: WaveformGenerator | null = null;

  async initialize(): Promise<void> {
    this.service = await initializeMediaImportService();
    this.waveforms = getWaveformGenerator();
  }

  isInitialized(): boolean {
    return this.service !== null;
  }

  getWaveformGenerator(): WaveformGenerator | null {
    return this.waveforms;
  }

  async importFile(file: File, generateWaveform = true, quickMode = false): Promise<BridgeImportResult> {
    if (!this.service) return { success: false, error: 'MediaBridge not initialized', hasWaveform: false };
    try {
      const result = await this.service.importMedia(file, {
        generateThumbnails: !quickMode,
        thumbnailCount: THUMBNAIL_COUNT,
        thumbnailWidth: THUMBNAIL_WIDTH,
        generateWaveform: generateWaveform && !quickMode,
        waveformSamplesPerSecond: 100,
        useFallback: true,
        quickMode,
      });
      const warnings = result.warnings ? { warnings: result.warnings } : {};
      if (!result.success || !result.media) {
        return { success: false, error: result.error ?? 'Import failed', hasWaveform: false, ...warnings };
      }
      const { media } = result;
      if (!media.metadata || !Number.isFinite(media.metadata.duration)) {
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
      return { success: true, media: imported, hasWaveform: media.waveformData !== null, ...warnings, ...(result.damaged ? { damaged: true } : {}) };
    } catch (error) {
      return { success: false, error: messageOf(error, 'Unknown import error'), hasWaveform: false };
    }
  }

  /** Ten stills 160 px wide; for video, a video element grabs them when the decoder gives none. Never throws. */
  async generateThumbnailsForMedia(blob: Blob, type: string): Promise<BridgeThumbnail[]> {
    if (!this.service) return [];
    let stills: BridgeThumbnail[] = [];
    try {
      const made = await this.service.generateThumbnailsForMedia(blob, type, { count: THUMBNAIL_COUNT, width: THUMBNAIL_WIDTH });
      stills = made.filter((t): t is MediaThumbnail & { dataUrl: string } => typeof t.dataUrl === 'string').map((t) => ({ timestamp: t.timestamp, dataUrl: t.dataUrl }));
    } catch (error) {
      console.warn(`${TAG} Thumbnail generation failed:`, error);
    }
    if (stills.length === 0 && type === 'video') {
      const grabbed = await grabVideoStills(blob, {
        at: { count: THUMBNAIL_COUNT },
        width: THUMBNAIL_WIDTH,
        encoding: 'data-url',
        quality: 0.72,
        stepTimeoutMs: 2500,
        totalTimeoutMs: VIDEO_ELEMENT_STILLS_LIMIT_MS,
      });
      stills = grabbed.map((g) => ({ timestamp: g.timestamp, dataUrl: g.url }));
    }
    return stills;
  }
}

let instance: MediaBridge | null = null;

export function getMediaBridge(): MediaBridge {
  instance ??= new MediaBridge();
  return instance;
}

export async function initializeMediaBridge(): Promise<MediaBridge> {
  const bridge = getMediaBridge();
  try {
    await bridge.initialize();
  } catch (error) {
    throw new Error(`MediaBridge initialization failed: ${messageOf(error, String(error))}`);
  }
  return bridge;
}
