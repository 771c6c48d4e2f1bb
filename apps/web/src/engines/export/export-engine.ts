/**
 * The export engine turns the project into a finished file. Video export mixes the timeline's sound
 * first (15 s at a time), then renders every frame at the export's rate through the video engine's
 * frame renderer, encodes both with the platform's WebCodecs encoders through the media container
 * library and streams the container in chunks to a destination the caller opened. Audio-only export
 * writes WAV itself or MP3 through the library; still images are drawn frames encoded by a canvas.
 *
 * One running export at a time: the engine keeps one abort controller and one running-export record,
 * and after every outcome it is idle again. The engines it works with are reached through `deps`, so
 * tests hand in fakes.
 */
import type { Project } from '@/project/types';
import { getAudioEngine } from '@/engines/audio/audio-engine';
import { getVideoEngine } from '@/engines/video/video-engine';
import { getMediaEngine } from '@/engines/media/mediabunny-engine';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import { calculateExportDuration, planVideoExport, totalFrameCount, upscaleSourceSize, type EngineHeldItems } from './export-plan';
import {
  CANCELLED_MESSAGE,
  DEFAULT_AUDIO_SETTINGS,
  DEFAULT_IMAGE_SETTINGS,
  EMPTY_TIMELINE_MESSAGE,
  NOT_INITIALIZED_MESSAGE,
  errorMessage,
  exportError,
  failure,
  isExportError,
  silentClipMessage,
  type AudioExportSettings,
  type ExportDestination,
  type ExportError,
  type ExportPhase,
  type ExportProgress,
  type ExportResult,
  type ExportSettings,
  type ExportSettingsInput,
  type ImageExportSettings,
  type ImageSequenceSettings,
  type UpscalingSettings,
} from './export-types';
import { openVideoOutput, type MediaLibrary, type VideoOutputSession } from './output-session';
import { encodeWav, getAudioMimeType } from './wav-encoder';
import { recordExportSpeed, type ExportRun } from './device-profile';
import { createEnginePreset, estimateEngineExportTime, estimateFileSize, getEnginePresets, type EnginePreset } from './engine-presets';
import { getVidstabEngine } from '@/engines/stabilization/vidstab-engine';
import { getUpscalingEngine } from '@/engines/upscaling/upscaling-engine';
import { describeFrameFailures, onFrameDecodeFailure, type FrameDecodeError } from '@/engines/video/frame-sources';

/** A rendered picture; whoever receives it closes it. */
export interface ExportFrame {
  image: CanvasImageSource & { close?: () => void };
  width: number;
  height: number;
}

/** What the export needs of the video engine. */
export interface ExportVideoEngine {
  isInitialized(): boolean;
  initialize(): Promise<void>;
  /** Sets up the compositor at the export size; the compositor's device serves the upscaler. */
  prepareGPUCompositor(width: number, height: number): { getDevice?: () => unknown } | null | undefined;
  resetExportState(): void;
  setExportMode(on: boolean): void;
  renderFrame(project: Project, time: number, width: number, height: number): Promise<ExportFrame>;
  clearVideoElementCache(): void;
  clearCache(): void;
  /** Gives back the surfaces the export's frames were drawn on, once none is out. */
  releaseOutputSurfaces(): void;
}

/** What the export needs of the audio engine: the offline mixdown. */
export interface ExportAudioEngine {
  isInitialized(): boolean;
  initialize(): Promise<void>;
  renderAudio(project: Project, start: number, duration: number): Promise<{ buffer: AudioBuffer | null } | AudioBuffer | null>;
  clearCache(): void;
  /** The names of the media whose sound the mixes since the last call could not decode (silent in them). */
  takeDecodeFailures?(): string[];
}

/** The media engine's export decoders (opened once per media item at the output width). */
export interface ExportDecoders {
  createExportDecoder(mediaId: string, blob: Blob, width: number): Promise<unknown>;
  disposeAllExportDecoders(): void;
  clearFrameCache(): void;
}

/** Enlarges frames drawn smaller than the output; the picture it answers stays valid until its next call. */
export interface ExportUpscaler {
  isInitialized(): boolean;
  initialize(options?: { device?: unknown }): Promise<boolean>;
  upscaleFrame(image: ExportFrame['image'], width: number, height: number, settings: UpscalingSettings): Promise<ExportFrame['image']>;
  clearTexturePool?(): void;
}

export interface ExportEngineDeps {
  loadMediaLibrary(): Promise<MediaLibrary>;
  /** Makes the library's MP3 encoder available where the platform has none. */
  registerMp3Encoder(lib: MediaLibrary): Promise<void>;
  getVideoEngine(): ExportVideoEngine;
  getAudioEngine(): ExportAudioEngine;
  getDecoders(): ExportDecoders;
  getUpscalingEngine(): ExportUpscaler | null;
  getEngineItems(): EngineHeldItems;
  openVideoOutput: typeof openVideoOutput;
  /** Lets the page's event loop run (a zero-delay timer). */
  pause(ms: number): Promise<void>;
  now(): number;
  /** Keeps a finished video export's speed for the next estimates. */
  recordExportSpeed(run: ExportRun): void;
  /** Tells `listener` of each clip picture the frame renderer could not decode and left out; returns the call that stops it. */
  watchFrameFailures?(listener: (failure: FrameDecodeError) => void): () => void;
}

interface RunningExport {
  startTime: number;
  framesRendered: number;
}

/** The video engine as the export drives it; parts it lacks are skipped. */
function videoEngineForExport(): ExportVideoEngine {
  const engine = getVideoEngine() as unknown as Partial<ExportVideoEngine> & Pick<ExportVideoEngine, 'isInitialized' | 'initialize'> & { exportMode?: boolean; renderExportFrame?: ExportVideoEngine['renderFrame'] };
  return {
    isInitialized: () => engine.isInitialized(),
    initialize: () => engine.initialize(),
    prepareGPUCompositor: (width, height) => engine.prepareGPUCompositor?.(width, height),
    resetExportState: () => engine.resetExportState?.(),
    setExportMode: (on) => {
      if (engine.setExportMode) engine.setExportMode(on);
      else engine.exportMode = on;
    },
    renderFrame: (project, time, width, height) => {
      // The encoder takes the frame made from the compositor's surface, without a copy.
      if (engine.renderExportFrame) return engine.renderExportFrame(project, time, width, height);
      if (!engine.renderFrame) throw new Error('The video engine cannot render frames');
      return engine.renderFrame(project, time, width, height);
    },
    clearVideoElementCache: () => engine.clearVideoElementCache?.(),
    clearCache: () => engine.clearCache?.(),
    releaseOutputSurfaces: () => engine.releaseOutputSurfaces?.(),
  };
}

function audioEngineForExport(): ExportAudioEngine {
  const engine = getAudioEngine() as unknown as Partial<ExportAudioEngine> & Pick<ExportAudioEngine, 'isInitialized' | 'initialize'>;
  return {
    isInitialized: () => engine.isInitialized(),
    initialize: () => engine.initialize(),
    renderAudio: (project, start, duration) => {
      if (!engine.renderAudio) throw new Error('The audio engine cannot mix the timeline');
      return engine.renderAudio(project, start, duration);
    },
    clearCache: () => engine.clearCache?.(),
    takeDecodeFailures: () => (engine as { takeDecodeFailures?: () => string[] }).takeDecodeFailures?.() ?? [],
  };
}

let mp3EncoderRegistration: Promise<void> | null = null;

export const DEFAULT_EXPORT_DEPS: ExportEngineDeps = {
  loadMediaLibrary: () => import('mediabunny'),
  async registerMp3Encoder() {
    // Also where the platform has an MP3 encoder of its own: WebKitGTK 2.50.6's (GStreamer) drops
    // the last tenths of a second of the sound.
    mp3EncoderRegistration ??= import('@mediabunny/mp3-encoder').then(({ registerMp3Encoder }) => registerMp3Encoder());
    await mp3EncoderRegistration;
  },
  getVideoEngine: videoEngineForExport,
  getAudioEngine: audioEngineForExport,
  getDecoders: () => getMediaEngine(),
  getUpscalingEngine: () => getUpscalingEngine(),
  getEngineItems: () => ({
    textClips: titleEngine.getAllTextClips(),
    shapeClips: graphicsEngine.getAllShapeClips(),
    svgClips: graphicsEngine.getAllSVGClips(),
    stickerClips: graphicsEngine.getAllStickerClips(),
  }),
  openVideoOutput,
  pause: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
  recordExportSpeed: (run) => recordExportSpeed(run),
  watchFrameFailures: (listener) => onFrameDecodeFailure(listener),
};

function hasWebCodecsEncoders(): boolean {
  const scope = globalThis as { VideoEncoder?: unknown; AudioEncoder?: unknown };
  return typeof scope.VideoEncoder !== 'undefined' && typeof scope.AudioEncoder !== 'undefined';
}

function bufferOf(result: { buffer: AudioBuffer | null } | AudioBuffer | null | undefined): AudioBuffer | null {
  if (!result) return null;
  if ('getChannelData' in result) return result;
  return result.buffer ?? null;
}

function closeImage(image: { close?: () => void } | null | undefined): void {
  try {
    image?.close?.();
  } catch {
    // already closed
  }
}

function ignoreFailure(step: () => void): void {
  try {
    step();
  } catch {
    // a cache that cannot be emptied changes nothing for the result
  }
}

/** Encodes a canvas as an image file. */
async function canvasToBlob(canvas: OffscreenCanvas | HTMLCanvasElement, type: string, quality: number): Promise<Blob> {
  if ('convertToBlob' in canvas) return canvas.convertToBlob({ type, quality });
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('Image encoding failed'))), type, quality),
  );
}

function makeCanvas(width: number, height: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function getImageMimeType(format: string): string {
  if (format === 'png') return 'image/png';
  if (format === 'webp') return 'image/webp';
  return 'image/jpeg';
}

export class ExportEngine {
  static readonly AUDIO_EXPORT_CHUNK_DURATION_SECONDS = 15;

  private initialized = false;
  private mediaLibrary: MediaLibrary | null = null;
  private videoEngine: ExportVideoEngine | null = null;
  private audioEngine: ExportAudioEngine | null = null;
  private upscaler: ExportUpscaler | null = null;
  private abortController: AbortController | null = null;
  private currentExport: RunningExport | null = null;

  constructor(private readonly deps: ExportEngineDeps = DEFAULT_EXPORT_DEPS) {}

  /** A second call does nothing. */
  async initialize(): Promise<void> {
    if (this.initialized) return;
    try {
      this.mediaLibrary = await this.deps.loadMediaLibrary();
    } catch (error) {
      console.warn('[ExportEngine] MediaBunny not available:', error);
      this.mediaLibrary = null;
    }
    try {
      const videoEngine = this.deps.getVideoEngine();
      const audioEngine = this.deps.getAudioEngine();
      if (!videoEngine.isInitialized()) await videoEngine.initialize();
      if (!audioEngine.isInitialized()) await audioEngine.initialize();
      this.videoEngine = videoEngine;
      this.audioEngine = audioEngine;
      this.initialized = true;
    } catch (error) {
      throw new Error('ExportEngine initialization failed: ' + errorMessage(error));
    }
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  isMediaBunnyAvailable(): boolean {
    return this.mediaLibrary !== null;
  }

  isWebCodecsSupported(): boolean {
    return hasWebCodecsEncoders();
  }

  /** Prepares the video engine's compositor at the export size; true when there is one. */
  async initializeGPUForExport(width: number, height: number): Promise<boolean> {
    try {
      await this.initialize();
      const compositor = this.requireVideoEngine().prepareGPUCompositor(width, height);
      return Boolean(compositor);
    } catch (error) {
      if (error instanceof Error && error.message.startsWith('ExportEngine initialization failed: ')) throw error;
      throw new Error('ExportEngine initialization failed: ' + errorMessage(error));
    }
  }

  /** Sets up the upscaler (on a GPU device of its own where WebGPU grants one, else its kernel); false when there is none or it cannot start. */
  private async prepareUpscaler(): Promise<boolean> {
    const upscaler = this.deps.getUpscalingEngine();
    if (!upscaler) return false;
    this.upscaler = upscaler;
    if (!upscaler.isInitialized()) await upscaler.initialize();
    return upscaler.isInitialized();
  }

  shouldApplyUpscaling(project: Project, settings: Partial<ExportSettings>): boolean {
    if (!settings.upscaling?.enabled) return false;
    const width = settings.width ?? 0;
    const height = settings.height ?? 0;
    return width > project.settings.width || height > project.settings.height;
  }

  /** Stops the running export at its next check. */
  cancel(): void {
    this.abortController?.abort();
  }

  dispose(): void {
    this.cancel();
    this.mediaLibrary = null;
    this.videoEngine = null;
    this.audioEngine = null;
    this.upscaler?.clearTexturePool?.();
    this.upscaler = null;
    this.initialized = false;
  }

  /** The export's length: the latest end of anything on the timeline or held by the title and graphics engines. */
  calculateTimelineDuration(project: Pick<Project, 'timeline' | 'compoundInstances'>): number {
    return calculateExportDuration(project, this.deps.getEngineItems());
  }

  // ---------------------------------------------------------------------------------------------
  // Video
  // ---------------------------------------------------------------------------------------------

  async *exportVideo(project: Project, input: ExportSettingsInput = {}, destination?: ExportDestination | null): AsyncGenerator<ExportProgress, ExportResult> {
    this.requireInitialized();
    const lib = this.mediaLibrary;
    if (!lib) {
      const message = hasWebCodecsEncoders()
        ? 'MediaBunny library failed to load. Please refresh the page and try again.'
        : 'Video export requires WebCodecs API which is not supported in your browser. Please use Chrome, Edge, or another WebCodecs-compatible browser.';
      return failure(exportError('UNSUPPORTED_CODEC', message, 'preparing'));
    }
    const duration = this.calculateTimelineDuration(project);
    const settings = planVideoExport(input, duration);
    const { width, height, frameRate } = settings;

    this.abortController = new AbortController();
    const signal = this.abortController.signal;
    const running: RunningExport = { startTime: this.deps.now(), framesRendered: 0 };
    this.currentExport = running;

    const video = this.requireVideoEngine();
    try {
      await this.initializeGPUForExport(width, height);
      video.resetExportState();
      video.setExportMode(true);
    } catch (error) {
      this.becomeIdle();
      throw error;
    }

    if (duration <= 0 || !destination) {
      this.becomeIdle();
      const message = duration <= 0 ? EMPTY_TIMELINE_MESSAGE : 'No writable stream provided. Export requires a file destination.';
      return failure(exportError('MUXER_ERROR', message, 'preparing'));
    }

    const total = totalFrameCount(duration, frameRate);
    let bytes = 0;
    let session: VideoOutputSession | null = null;
    // Pictures left out of their frames and sounds left silent are told with the finished file.
    const frameFailures: FrameDecodeError[] = [];
    const unwatch = this.deps.watchFrameFailures?.((failure) => frameFailures.push(failure)) ?? (() => undefined);
    this.takeSoundFailures();
    try {
      yield this.progress('preparing', 0, total, 0, bytes);
      session = await this.deps.openVideoOutput(lib, {
        settings,
        destination,
        title: project.name,
        onBytesWritten: (count) => {
          bytes += count;
        },
      });

      // The sound is mixed at the rate the chosen settings ask for (a 44.1 kHz preset encodes at 44.1 kHz).
      const audioRate = settings.audioSettings.sampleRate;
      const mixed = audioRate > 0 && audioRate !== project.settings.sampleRate ? { ...project, settings: { ...project.settings, sampleRate: audioRate } } : project;
      // An export larger than the project, with upscaling on, draws its frames at the project's size
      // (in the output's shape) and enlarges them; without a working upscaler it draws them at the output size.
      const upscaling = this.shouldApplyUpscaling(project, settings) && (await this.prepareUpscaler()) ? settings.upscaling : undefined;
      const drawn = upscaling ? upscaleSourceSize(project.settings, width, height) : { width, height };
      await this.openExportDecoders(project, drawn.width);
      const frameDuration = 1 / frameRate;
      // The sound is mixed and encoded while the frames render (its mix and encoder work off the
      // page's thread too); it is waited for before the video track closes. A failed frame stops it.
      // Started only here, so that every failure from now on goes through the waits below.
      if (signal.aborted) throw exportError('CANCELLED', CANCELLED_MESSAGE, 'encoding');
      let stopSound = false;
      let soundFailure: { error: unknown } | null = null;
      const sound = this.encodeTimelineAudio(mixed, session, duration, signal, () => stopSound).catch((error: unknown) => {
        soundFailure = { error };
      });
      const soundFailed = () => {
        if (soundFailure) throw soundFailure.error;
      };

      // One frame is encoding while the next one renders: the encoder works off the main thread, so
      // waiting for it before rendering would leave one of the two idle.
      let encoding: Promise<void> | null = null;
      try {
        for (let i = 0; i < total; i++) {
          soundFailed();
          if (signal.aborted) throw exportError('CANCELLED', CANCELLED_MESSAGE, 'rendering');
          const t = i / frameRate;
          const image = await this.renderExportFrame(video, project, t, drawn, { width, height }, upscaling);
          if (encoding) {
            try {
              await encoding;
            } catch (error) {
              closeImage(image);
              throw error;
            }
          }
          const added = session.addFrame(image, t, frameDuration).finally(() => closeImage(image));
          // Awaited before the next frame is added, or below; a failure must not count as unhandled meanwhile.
          added.catch(() => undefined);
          encoding = added;
          running.framesRendered = i + 1;
          if ((i + 1) % 5 === 0) {
            this.clearVideoCaches();
            ignoreFailure(() => this.deps.getDecoders().clearFrameCache());
            await this.deps.pause(2);
          }
          yield this.progress('rendering', (i + 1) / total, total, i + 1, bytes);
        }
        if (encoding) await encoding;
        await sound;
        soundFailed();
      } finally {
        // On a failure the frame still being encoded and the sound are waited for, so that nothing
        // writes after the abort.
        stopSound = true;
        await encoding?.catch(() => undefined);
        await sound;
      }

      session.closeVideo();
      this.releaseDecoders();
      this.clearVideoCaches();
      video.setExportMode(false);
      yield this.progress('muxing', 0.98, total, total, bytes);
      await session.finalize();
      await destination.close();
      yield this.progress('complete', 1, total, total, bytes);
      const stats = this.videoStats(running, total, bytes);
      ignoreFailure(() =>
        this.deps.recordExportSpeed({ codec: settings.codec, width, height, frames: total, seconds: stats.duration / 1000, duration, fileBytes: bytes, bitrateKbps: settings.bitrate }),
      );
      const warnings = [...this.takeSoundFailures(), ...describeFrameFailures(frameFailures)];
      return warnings.length > 0 ? { success: true, stats, warnings } : { success: true, stats };
    } catch (error) {
      await session?.cancel();
      await destination.abort().catch(() => undefined);
      const reported: ExportError = isExportError(error) ? error : exportError('FRAME_ENCODE_FAILED', errorMessage(error), 'rendering');
      return failure(reported, this.videoStats(running, total, bytes));
    } finally {
      unwatch();
      this.becomeIdle();
      ignoreFailure(() => this.audioEngine?.clearCache());
      this.clearVideoCaches();
      ignoreFailure(() => video.releaseOutputSurfaces());
      this.releaseDecoders();
    }
  }

  /**
   * Mixes the timeline's audio in windows of 15 s and adds each to the audio source; the audio
   * engine's caches are cleared afterwards, whatever the outcome, and the source is closed.
   */
  private async encodeTimelineAudio(project: Project, session: VideoOutputSession, duration: number, signal: AbortSignal, stopped: () => boolean): Promise<void> {
    const step = ExportEngine.AUDIO_EXPORT_CHUNK_DURATION_SECONDS;
    try {
      for (let start = 0; start < duration; start += step) {
        if (signal.aborted) throw exportError('CANCELLED', CANCELLED_MESSAGE, 'encoding');
        if (stopped()) return;
        const buffer = await this.renderTimelineAudio(project, start, Math.min(step, duration - start));
        if (buffer) {
          await session.addAudio(buffer);
          await this.deps.pause(0);
        }
      }
    } finally {
      ignoreFailure(() => this.audioEngine?.clearCache());
    }
    await session.closeAudio();
  }

  /** The mix of [start, start + length) at the project's rate and channels, or null when there is nothing to hear. */
  async renderTimelineAudio(project: Project, start = 0, length?: number): Promise<AudioBuffer | null> {
    // Hidden tracks are heard: hiding a track takes out its picture only.
    const audible = project.timeline.tracks.some((track) => (track.type === 'audio' || track.type === 'video') && !track.muted && track.clips.length > 0);
    if (!audible) return null;
    const duration = this.calculateTimelineDuration(project);
    if (duration <= 0) return null;
    const window = Math.max(0, Math.min(length ?? duration, duration - start));
    if (window === 0) return null;
    return bufferOf(await this.requireAudioEngine().renderAudio(project, start, window));
  }

  /** One frame drawn at `drawn`, enlarged to the output size when upscaling applies. */
  private async renderExportFrame(
    video: ExportVideoEngine,
    project: Project,
    time: number,
    drawn: { width: number; height: number },
    output: { width: number; height: number },
    upscaling: UpscalingSettings | undefined,
  ): Promise<ExportFrame['image']> {
    const frame = await video.renderFrame(project, time, drawn.width, drawn.height);
    // Once drawn small, a frame is always enlarged: the upscaler falls back to the 2D canvas itself.
    if (!upscaling || !this.upscaler) return frame.image;
    try {
      const upscaled = await this.upscaler.upscaleFrame(frame.image, output.width, output.height, upscaling);
      if (upscaled !== frame.image) closeImage(frame.image);
      return upscaled;
    } catch (error) {
      closeImage(frame.image);
      throw error;
    }
  }

  private async openExportDecoders(project: Project, width: number): Promise<void> {
    const decoders = this.deps.getDecoders();
    const opened = new Set<string>();
    for (const track of project.timeline.tracks) {
      if (track.type !== 'video') continue;
      for (const clip of track.clips) {
        const media = project.mediaLibrary.items.find((m) => m.id === clip.mediaId);
        if (!media?.blob) continue;
        // A stabilised clip is read from its stabilised file.
        const item = getVidstabEngine().pictureSource(clip, media, 0).media;
        if (opened.has(item.id) || !item.blob) continue;
        opened.add(item.id);
        try {
          await decoders.createExportDecoder(item.id, item.blob, width);
        } catch {
          // the video engine falls back to its other frame sources
        }
      }
    }
  }

  private releaseDecoders(): void {
    const decoders = this.deps.getDecoders();
    ignoreFailure(() => decoders.disposeAllExportDecoders());
    ignoreFailure(() => decoders.clearFrameCache());
  }

  private clearVideoCaches(): void {
    const video = this.videoEngine;
    if (!video) return;
    ignoreFailure(() => video.clearVideoElementCache());
    ignoreFailure(() => video.clearCache());
  }

  private videoStats(running: RunningExport, total: number, bytes: number) {
    const duration = this.deps.now() - running.startTime;
    const framesRendered = running.framesRendered || total;
    return {
      duration,
      framesRendered,
      averageSpeed: duration > 0 ? (framesRendered / duration) * 1000 : 0,
      fileSize: bytes,
      averageBitrate: duration > 0 ? (bytes * 8000) / duration : 0,
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Audio only
  // ---------------------------------------------------------------------------------------------

  /**
   * The whole timeline's mix as a WAV or MP3 blob. A cancel takes effect once the mix is done and
   * again before the blob is handed back: a cancelled export returns the cancellation, never a file.
   */
  async *exportAudio(project: Project, input: Partial<AudioExportSettings> = {}): AsyncGenerator<ExportProgress, ExportResult> {
    this.requireInitialized();
    const defined = Object.fromEntries(Object.entries(input).filter(([, value]) => value !== undefined));
    const settings: AudioExportSettings = { ...DEFAULT_AUDIO_SETTINGS, ...defined };
    if (!this.mediaLibrary && settings.format !== 'wav') {
      return failure(
        exportError('UNSUPPORTED_CODEC', `Audio export to ${settings.format} format requires MediaBunny. WAV format is available as a fallback.`, 'preparing'),
      );
    }
    this.abortController = new AbortController();
    const signal = this.abortController.signal;
    const startTime = this.deps.now();
    this.currentExport = { startTime, framesRendered: 0 };
    try {
      const duration = this.calculateTimelineDuration(project);
      if (duration <= 0) return failure(exportError('AUDIO_ENCODE_FAILED', EMPTY_TIMELINE_MESSAGE, 'preparing'));
      try {
        yield this.progress('preparing', 0, 1, 0, 0);
        this.takeSoundFailures();
        // Mixed at the file's rate: a WAV header states the asked-for rate over the mix's samples.
        const buffer = await this.renderTimelineAudio({ ...project, settings: { ...project.settings, sampleRate: settings.sampleRate } });
        if (!buffer) throw exportError('AUDIO_ENCODE_FAILED', 'No audio to export', 'rendering');
        if (signal.aborted) throw exportError('CANCELLED', CANCELLED_MESSAGE, 'encoding');
        yield this.progress('encoding', 0.5, 1, 0, 0);
        const blob = settings.format === 'wav' ? encodeWav(buffer, settings) : await this.encodeAudioWithMediaBunny(buffer, settings);
        if (signal.aborted) throw exportError('CANCELLED', CANCELLED_MESSAGE, 'encoding');
        yield this.progress('complete', 1, 1, 1, blob.size);
        const warnings = this.takeSoundFailures();
        return {
          success: true,
          blob,
          stats: { duration: this.deps.now() - startTime, framesRendered: 1, averageSpeed: 1, fileSize: blob.size, averageBitrate: (blob.size * 8) / duration },
          ...(warnings.length > 0 ? { warnings } : {}),
        };
      } catch (error) {
        return failure(isExportError(error) ? error : exportError('AUDIO_ENCODE_FAILED', errorMessage(error), 'encoding'));
      }
    } finally {
      this.becomeIdle();
    }
  }

  /** MP3 through the library (keeping the mix's own sample rate); every other format is written as WAV. */
  async encodeAudioWithMediaBunny(buffer: AudioBuffer, settings: AudioExportSettings): Promise<Blob> {
    const lib = this.mediaLibrary;
    if (settings.format !== 'mp3' || !lib) return encodeWav(buffer, settings);
    await this.deps.registerMp3Encoder(lib);
    const format = new lib.Mp3OutputFormat();
    const target = new lib.BufferTarget();
    const output = new lib.Output({ format, target });
    const codec = (await lib.getFirstEncodableAudioCodec(format.getSupportedAudioCodecs())) ?? 'mp3';
    const source = new lib.AudioSampleSource({ codec, bitrate: settings.bitrate * 1000 });
    output.addAudioTrack(source);
    await output.start();
    for (const sample of lib.AudioSample.fromAudioBuffer(buffer, 0)) {
      try {
        await source.add(sample);
      } finally {
        sample.close();
      }
    }
    source.close();
    await output.finalize();
    if (!target.buffer || target.buffer.byteLength === 0) throw exportError('AUDIO_ENCODE_FAILED', 'Audio encoding failed', 'encoding');
    return new Blob([target.buffer], { type: getAudioMimeType('mp3') });
  }

  // ---------------------------------------------------------------------------------------------
  // Still images
  // ---------------------------------------------------------------------------------------------

  async exportFrame(project: Project, time: number, input: Partial<ImageExportSettings> = {}): Promise<ExportResult> {
    this.requireInitialized();
    const settings: ImageExportSettings = { ...DEFAULT_IMAGE_SETTINGS, width: project.settings.width, height: project.settings.height, ...input };
    try {
      const frame = await this.requireVideoEngine().renderFrame(project, time, settings.width, settings.height);
      const scaled = frame.width !== settings.width || frame.height !== settings.height;
      const canvas = scaled ? makeCanvas(settings.width, settings.height) : makeCanvas(frame.width, frame.height);
      const context = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
      if (!context) throw new Error('Failed to create canvas context');
      if (scaled) context.drawImage(frame.image, 0, 0, settings.width, settings.height);
      else context.drawImage(frame.image, 0, 0);
      closeImage(frame.image);
      const blob = await canvasToBlob(canvas, getImageMimeType(settings.format), settings.quality / 100);
      return { success: true, blob, stats: { duration: 0, framesRendered: 1, averageSpeed: 0, fileSize: blob.size, averageBitrate: 0 } };
    } catch (error) {
      return failure(exportError('FRAME_ENCODE_FAILED', errorMessage(error), 'rendering'));
    }
  }

  exportImage(project: Project, settings: Partial<ImageExportSettings> = {}): Promise<ExportResult> {
    return this.exportFrame(project, 0, settings);
  }

  /** Frames startFrame to endFrame as images; the result carries all of them in order (`blobs`), the first as `blob`. */
  async *exportImageSequence(project: Project, input: Partial<ImageSequenceSettings> = {}): AsyncGenerator<ExportProgress, ExportResult> {
    this.requireInitialized();
    const rate = project.settings.frameRate;
    const frames = totalFrameCount(project.timeline.duration, rate);
    const settings: ImageSequenceSettings = {
      ...DEFAULT_IMAGE_SETTINGS,
      width: project.settings.width,
      height: project.settings.height,
      startFrame: 0,
      endFrame: frames - 1,
      namingPattern: 'frame_{0000}',
      ...input,
    };
    const count = Math.max(0, settings.endFrame - settings.startFrame + 1);
    this.abortController = new AbortController();
    const signal = this.abortController.signal;
    const running: RunningExport = { startTime: this.deps.now(), framesRendered: 0 };
    this.currentExport = running;
    const blobs: Blob[] = [];
    let size = 0;
    try {
      yield this.progress('preparing', 0, count, 0, 0);
      for (let u = 0; u < count; u++) {
        if (signal.aborted) throw exportError('CANCELLED', CANCELLED_MESSAGE, 'rendering');
        const still = await this.exportFrame(project, (settings.startFrame + u) / rate, settings);
        if (still.success && still.blob) {
          blobs.push(still.blob);
          size += still.blob.size;
        }
        running.framesRendered = u + 1;
        yield this.progress('rendering', (u + 1) / count, count, u + 1, size);
      }
      yield this.progress('complete', 1, count, count, 0);
      return { success: true, blob: blobs[0], blobs, stats: this.videoStats(running, count, size) };
    } catch (error) {
      return failure(isExportError(error) ? error : exportError('FRAME_ENCODE_FAILED', errorMessage(error), 'rendering'));
    } finally {
      this.becomeIdle();
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The engine's own presets and rough estimates
  // ---------------------------------------------------------------------------------------------

  getPresets(): EnginePreset[] {
    return getEnginePresets();
  }

  createPreset(name: string, settings: ExportSettings | AudioExportSettings): EnginePreset {
    return createEnginePreset(name, settings, this.deps.now());
  }

  estimateFileSize(project: Project, settings: ExportSettings | AudioExportSettings): number {
    return estimateFileSize(project, settings);
  }

  estimateExportTime(project: Project, settings: ExportSettings | AudioExportSettings): number {
    return estimateEngineExportTime(project, settings);
  }

  // ---------------------------------------------------------------------------------------------

  private progress(phase: ExportPhase, progress: number, totalFrames: number, currentFrame: number, bytesWritten: number): ExportProgress {
    const elapsed = this.currentExport ? (this.deps.now() - this.currentExport.startTime) / 1000 : 0;
    const speed = elapsed > 0 ? currentFrame / elapsed : 0;
    return {
      phase,
      progress,
      totalFrames,
      currentFrame,
      bytesWritten,
      estimatedTimeRemaining: speed > 0 ? (totalFrames - currentFrame) / speed : 0,
      currentBitrate: elapsed > 0 ? (bytesWritten * 8) / elapsed : 0,
    };
  }

  /** The user's words for each clip whose sound the mixes since the last call could not decode. */
  private takeSoundFailures(): string[] {
    try {
      return (this.audioEngine?.takeDecodeFailures?.() ?? []).map(silentClipMessage);
    } catch {
      return [];
    }
  }

  private becomeIdle(): void {
    this.abortController = null;
    this.currentExport = null;
    if (this.videoEngine) ignoreFailure(() => this.videoEngine?.setExportMode(false));
  }

  private requireInitialized(): void {
    if (!this.initialized) throw new Error(NOT_INITIALIZED_MESSAGE);
  }

  private requireVideoEngine(): ExportVideoEngine {
    this.videoEngine ??= this.deps.getVideoEngine();
    return this.videoEngine;
  }

  private requireAudioEngine(): ExportAudioEngine {
    this.audioEngine ??= this.deps.getAudioEngine();
    return this.audioEngine;
  }
}

let exportEngine: ExportEngine | null = null;

/** The process-wide export engine, created on first call. */
export function getExportEngine(): ExportEngine {
  exportEngine ??= new ExportEngine();
  return exportEngine;
}

export type { MediaLibrary };
