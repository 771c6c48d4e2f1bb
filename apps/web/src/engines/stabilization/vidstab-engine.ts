/**
 * Stabilisation with vid.stab: the shell's media worker runs FFmpeg's two passes natively (motion
 * detection into a transforms file, then the transform over the clip's range), each run in a folder of
 * its own. The result, an MP4 of the clip's in-to-out range, is held per clip for this session; the
 * renderers read a clip from it while the clip's stabilisation is enabled. A plain browser has no
 * worker: the in-app stabiliser (stabilization-engine.ts) serves there.
 */
import type { Clip, MediaItem } from '@/project/types';
import { getNativeMediaConverter, NativeMediaError, type NativeStabilizeOptions } from '@/engines/media/ffmpeg/native-converter';
import { DEFAULT_STABILIZATION_CONFIG, type StabilizationConfig } from './stabilization-engine';

export type VidstabStage = 'downloading' | 'detecting' | 'stabilizing';

export interface VidstabProgress {
  stage: VidstabStage;
  /** 0..1 within the stage. */
  progress: number;
}

export interface VidstabRange {
  inPoint: number;
  outPoint: number;
}

/** What the engine needs of the shell's worker. */
export interface NativeStabilizer {
  stabilize(file: Blob, options: NativeStabilizeOptions): Promise<Blob>;
}

export const DESKTOP_ONLY_MESSAGE = 'Stabilization needs the desktop app';
export const NOT_LOADED_MESSAGE = 'VidstabEngine not loaded. Call load() first.';

export class VidstabEngine {
  private loaded = false;
  private readonly results = new Map<string, Blob>();
  private readonly running = new Map<string, AbortController>();
  /** The stabilised file of a clip as a media item of its own (one per file, so decoders keep it). */
  private readonly items = new WeakMap<Blob, MediaItem>();

  constructor(private readonly native: () => NativeStabilizer | null = getNativeMediaConverter) {}

  /** Whether this page can stabilise at all (the shell's worker is there). */
  isAvailable(): boolean {
    return this.native() !== null;
  }

  /** Nothing to download: the shell's FFmpeg is there or stabilisation is unavailable. */
  async load(onProgress?: (progress: VidstabProgress) => void): Promise<void> {
    if (this.loaded) return;
    if (!this.isAvailable()) throw new Error(DESKTOP_ONLY_MESSAGE);
    this.loaded = true;
    onProgress?.({ stage: 'downloading', progress: 1 });
  }

  isLoaded(): boolean {
    return this.loaded;
  }

  /**
   * Stabilises the clip's media over the range (the whole file without one, or when out ≤ in) and keeps
   * the result for the clip; a failed or cancelled run keeps the clip's earlier result. A second run for
   * the same clip cancels the first.
   */
  async stabilize(
    clipId: string,
    file: Blob,
    config: Partial<StabilizationConfig> = DEFAULT_STABILIZATION_CONFIG,
    onProgress?: (progress: VidstabProgress) => void,
    range?: VidstabRange,
  ): Promise<Blob> {
    const native = this.native();
    if (!this.loaded || !native) throw new Error(NOT_LOADED_MESSAGE);
    this.running.get(clipId)?.abort();
    const controller = new AbortController();
    this.running.set(clipId, controller);
    const ranged = range && range.outPoint > range.inPoint;
    try {
      const blob = await native.stabilize(file, {
        strength: config.strength ?? DEFAULT_STABILIZATION_CONFIG.strength,
        cropMode: config.cropMode ?? DEFAULT_STABILIZATION_CONFIG.cropMode,
        ...(ranged ? { inPoint: range.inPoint, outPoint: range.outPoint } : {}),
        signal: controller.signal,
        // The worker's figure covers both passes: the first half is detection.
        onProgress: (stage, fraction) =>
          onProgress?.({ stage, progress: Math.max(0, Math.min(1, stage === 'detecting' ? fraction * 2 : (fraction - 0.5) * 2)) }),
      });
      if (controller.signal.aborted) throw new NativeMediaError('cancelled', true);
      this.results.set(clipId, blob);
      return blob;
    } finally {
      if (this.running.get(clipId) === controller) this.running.delete(clipId);
    }
  }

  /** Stops the clip's running stabilisation; it fails with "cancelled". */
  cancel(clipId: string): void {
    this.running.get(clipId)?.abort();
  }

  isRunning(clipId: string): boolean {
    return this.running.has(clipId);
  }

  hasStabilized(clipId: string): boolean {
    return this.results.has(clipId);
  }

  getStabilizedBlob(clipId: string): Blob | null {
    return this.results.get(clipId) ?? null;
  }

  removeStabilized(clipId: string): void {
    this.results.delete(clipId);
  }

  dispose(): void {
    for (const controller of this.running.values()) controller.abort();
    this.running.clear();
    this.results.clear();
    this.loaded = false;
  }

  /** Whether the renderers read the clip from its stabilised file: its stabilisation is enabled and a result is held. */
  readsStabilizedFile(clip: Pick<Clip, 'id' | 'stabilization'>): boolean {
    return clip.stabilization?.enabled === true && this.results.has(clip.id);
  }

  /**
   * Where the renderers read the clip's picture: the stabilised file at (source time − in point) while
   * the clip's stabilisation is enabled and a result is held, else the clip's media as it is.
   */
  pictureSource(clip: Clip, media: MediaItem, sourceTime: number): { media: MediaItem; sourceTime: number } {
    const blob = this.readsStabilizedFile(clip) ? this.results.get(clip.id) : undefined;
    if (!blob) return { media, sourceTime };
    let item = this.items.get(blob);
    if (!item) {
      item = { ...media, id: `stabilized:${clip.id}`, blob, fileHandle: null, sourceFile: undefined };
      this.items.set(blob, item);
    }
    return { media: item, sourceTime: Math.max(0, sourceTime - clip.inPoint) };
  }
}

let engine: VidstabEngine | null = null;

export function getVidstabEngine(): VidstabEngine {
  if (!engine) engine = new VidstabEngine();
  return engine;
}
