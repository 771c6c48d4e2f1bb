/**
 * The records every export shares: the settings of video, audio and still-image exports with their
 * defaults, the destination a caller opens, and the progress, error and result records the export
 * generators hand back.
 */

export type VideoContainerFormat = 'mp4' | 'webm' | 'mov';
export type VideoCodecChoice = 'h264' | 'h265' | 'vp9' | 'av1' | 'prores';
export type AudioFileFormat = 'mp3' | 'wav' | 'aac' | 'flac' | 'ogg';

export interface AudioExportSettings {
  format: AudioFileFormat;
  /** Hz; written into a WAV header. */
  sampleRate: number;
  /** 16, 24 or 32 (32 is float); WAV only. */
  bitDepth: 16 | 24 | 32;
  /** kbit/s. */
  bitrate: number;
  channels: number;
}

export interface UpscalingSettings {
  enabled: boolean;
  quality: 'fast' | 'balanced' | 'quality';
  /** 0 to 1. */
  sharpening: number;
}

export interface ExportSettings {
  format: VideoContainerFormat;
  codec: VideoCodecChoice;
  width: number;
  height: number;
  frameRate: number;
  /** kbit/s; 0 means the container library's medium quality. */
  bitrate: number;
  bitrateMode: 'cbr' | 'vbr';
  /** 0 to 100. */
  quality: number;
  /** Frames between key frames. */
  keyframeInterval: number;
  audioSettings: AudioExportSettings;
  proresProfile?: 'hq' | '4444';
  upscaling?: UpscalingSettings;
}

/** What callers pass: any field may be missing, the audio settings too, field by field. */
export type ExportSettingsInput = Partial<Omit<ExportSettings, 'audioSettings'>> & { audioSettings?: Partial<AudioExportSettings> };

export const DEFAULT_AUDIO_SETTINGS: Readonly<AudioExportSettings> = Object.freeze({
  format: 'mp3',
  sampleRate: 48000,
  bitDepth: 16,
  bitrate: 320,
  channels: 2,
});

export const DEFAULT_VIDEO_SETTINGS: Readonly<ExportSettings> = Object.freeze({
  format: 'mp4',
  codec: 'h264',
  width: 1920,
  height: 1080,
  frameRate: 30,
  bitrate: 5000,
  bitrateMode: 'cbr',
  quality: 80,
  keyframeInterval: 60,
  audioSettings: Object.freeze({ format: 'aac', sampleRate: 48000, bitDepth: 16, bitrate: 192, channels: 2 }) as AudioExportSettings,
});

export type ImageFormat = 'jpg' | 'png' | 'webp';

export interface ImageExportSettings {
  format: ImageFormat;
  /** 0 to 100. */
  quality: number;
  width: number;
  height: number;
}

export interface ImageSequenceSettings extends ImageExportSettings {
  startFrame: number;
  endFrame: number;
  /** Carried with the settings; the images are handed back in order. */
  namingPattern: string;
}

export const DEFAULT_IMAGE_SETTINGS: Readonly<ImageExportSettings> = Object.freeze({ format: 'jpg', quality: 90, width: 1920, height: 1080 });

/**
 * Where a video export writes: a file chosen in the save picker has exactly this shape, and the
 * runner's in-memory writer imitates it.
 */
export interface ExportDestination {
  seek(position: number): Promise<void>;
  write(data: ArrayBuffer | ArrayBufferView): Promise<void>;
  close(): Promise<void>;
  abort(): Promise<void>;
}

export type ExportPhase = 'preparing' | 'rendering' | 'encoding' | 'muxing' | 'complete';

export interface ExportProgress {
  phase: ExportPhase;
  /** 0 to 1. */
  progress: number;
  /** Seconds. */
  estimatedTimeRemaining: number;
  currentFrame: number;
  totalFrames: number;
  bytesWritten: number;
  /** Bits per second of wall time. */
  currentBitrate: number;
}

export type ExportErrorCode = 'UNSUPPORTED_CODEC' | 'MUXER_ERROR' | 'FRAME_ENCODE_FAILED' | 'AUDIO_ENCODE_FAILED' | 'CANCELLED';

export interface ExportError {
  code: ExportErrorCode;
  message: string;
  phase: ExportPhase;
  /** True exactly for a cancellation. */
  recoverable: boolean;
}

export interface ExportStats {
  /** Milliseconds of wall time. */
  duration: number;
  framesRendered: number;
  /** Frames per second of wall time. */
  averageSpeed: number;
  /** Bytes. */
  fileSize: number;
  /** Bits per second. */
  averageBitrate: number;
}

export interface ExportResult {
  success: boolean;
  blob?: Blob;
  /** An image sequence's images in frame order (the first is also `blob`). */
  blobs?: Blob[];
  stats: ExportStats;
  error?: ExportError;
  /**
   * What a finished export left out and the user should know: a clip whose sound could not be
   * decoded (silent in the file), a clip's pictures that could not be decoded (left out of those frames).
   */
  warnings?: string[];
}

export const CANCELLED_MESSAGE = 'Export cancelled by user';
export const EMPTY_TIMELINE_MESSAGE = 'Timeline is empty. Add clips before exporting.';
export const NOT_INITIALIZED_MESSAGE = 'ExportEngine not initialized. Call initialize() first.';

/** An export error record (thrown inside the generators, returned as the result's error). */
export function exportError(code: ExportErrorCode, message: string, phase: ExportPhase): ExportError {
  return { code, message, phase, recoverable: code === 'CANCELLED' };
}

export function isExportError(value: unknown): value is ExportError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string' && 'message' in value;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string' && (error as { message: string }).message)
    return (error as { message: string }).message;
  return 'Unknown error';
}

export const EMPTY_STATS: Readonly<ExportStats> = Object.freeze({ duration: 0, framesRendered: 0, averageSpeed: 0, fileSize: 0, averageBitrate: 0 });

export function failure(error: ExportError, stats: ExportStats = { ...EMPTY_STATS }): ExportResult {
  return { success: false, stats, error };
}

/** A settings record with a `codec` is a video one, otherwise an audio one. */
export function isVideoSettings(settings: object | null | undefined): settings is Partial<ExportSettings> {
  return typeof settings === 'object' && settings !== null && 'codec' in settings;
}

/** The user's words for a clip whose sound an export could not decode. */
export function silentClipMessage(name: string): string {
  return `The sound of "${name}" could not be decoded; it is silent in the file`;
}
