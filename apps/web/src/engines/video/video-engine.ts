/**
 * The video engine: frame rendering for export and the playback controller, with its frame
 * sources and caches. Start-up loads the media container library; parts that the browser lacks
 * only warn, and work goes on.
 */
import type { Clip, MediaItem, Project } from '@/project/types';
import { getParallelFrameDecoder, type ParallelFrameDecoder } from '@/engines/media/decode/parallel-frame-decoder';
import { getCompositeFrameBuffer, type CompositeFrameBuffer } from '@/engines/media/frame-buffer';
import { initializeGPUCompositor, type GPUCompositor } from '@/engines/media/gpu-compositor';
import { Canvas2DFallbackRenderer } from '@/engines/render/canvas2d-renderer';
import { EffectsHolder } from '@/engines/compose/effects-holder';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import { getParticleEngine } from '@/engines/particles/particle-engine';
import { FrameSources } from './frame-sources';
import { FrameCache, DEFAULT_CACHE_CONFIG, type CacheConfig, type CacheStats, type PreloadRequest } from './frame-cache';
import { ComposeState } from '@/engines/compose/compose-frame';
import { TimelineFrameRenderer, type EncoderFrameResult, type FrameRenderContext, type FrameRenderResult, type ParticleSource } from './timeline-frame';

export type { EncoderFrameResult, FrameRenderResult, ParticleSource } from './timeline-frame';
export { findActiveTransition, getClipsAtTime } from './timeline-frame';
export type { CacheConfig, CacheStats, PreloadRequest } from './frame-cache';

const NOT_INITIALIZED = 'VideoEngine not initialized. Call initialize() first.';

const particleEngineSource = (): ParticleSource => getParticleEngine();
let particleSourceFactory: () => ParticleSource | null = particleEngineSource;

/** Where the renderer takes its particles from: the particle engine, unless another source is set (null restores it). */
export function setParticleSourceFactory(factory: (() => ParticleSource | null) | null): void {
  particleSourceFactory = factory ?? particleEngineSource;
}

export class VideoEngine {
  private initialized = false;
  private initializing: Promise<void> | null = null;
  private mediaLibrary: unknown = null;
  private parallelDecoder: ParallelFrameDecoder | null = null;
  private frameBuffer: CompositeFrameBuffer | null = null;
  private compositor: GPUCompositor | null = null;
  private parallelDecoding = true;
  private readonly sources = new FrameSources();
  private readonly frameCache: FrameCache;
  private readonly effects = new EffectsHolder();
  private readonly renderContext: FrameRenderContext;
  private readonly renderer: TimelineFrameRenderer;

  constructor(cacheConfig: Partial<CacheConfig> = {}) {
    this.frameCache = new FrameCache({ ...DEFAULT_CACHE_CONFIG, ...cacheConfig });
    this.renderContext = {
      sources: this.sources,
      items: () => ({
        texts: titleEngine.getAllTextClips(),
        shapes: graphicsEngine.getAllShapeClips(),
        svgs: graphicsEngine.getAllSVGClips(),
        stickers: graphicsEngine.getAllStickerClips(),
      }),
      effectsEngine: (w, h) => this.effects.get(w, h),
      dropEffectsEngine: () => this.effects.drop(),
      particles: () => particleSourceFactory(),
      state: new ComposeState(),
    };
    this.renderer = new TimelineFrameRenderer(this.renderContext);
  }

  /** True while an export runs: slow-motion frames then go through frame interpolation. */
  get exportMode(): boolean {
    return this.sources.exportMode;
  }

  set exportMode(on: boolean) {
    this.sources.exportMode = on;
  }

  /** The picture of the timeline at `time`, at the output size (the project's by default). */
  async renderFrame(project: Project, time: number, width?: number, height?: number): Promise<FrameRenderResult> {
    if (!this.initialized || !this.mediaLibrary) throw new Error(NOT_INITIALIZED);
    return this.renderer.render(project, time, width, height);
  }

  /** As `renderFrame`, as a frame for the encoder (a video frame of a pooled surface; whoever receives it closes it). */
  async renderExportFrame(project: Project, time: number, width?: number, height?: number): Promise<EncoderFrameResult> {
    if (!this.initialized || !this.mediaLibrary) throw new Error(NOT_INITIALIZED);
    return this.renderer.renderForEncoder(project, time, width, height);
  }

  /** Before an export's first frame: the particles start afresh. */
  resetExportState(): void {
    this.renderContext.state.resetParticles();
    particleSourceFactory()?.reset();
  }

  // ---- frame sources ---------------------------------------------------------------------------

  isWebCodecsSupported(): boolean {
    const g = globalThis as { VideoDecoder?: unknown; VideoEncoder?: unknown };
    return typeof g.VideoDecoder !== 'undefined' && typeof g.VideoEncoder !== 'undefined';
  }

  isMediaBunnyAvailable(): boolean {
    return this.mediaLibrary !== null;
  }

  /** Read at the next initialisation. */
  setParallelDecoding(on: boolean): void {
    this.parallelDecoding = on;
  }

  decodeFrameWithMediaBunny(blob: Blob, time: number, width: number, height: number, key?: string): Promise<ImageBitmap | null> {
    return this.sources.decodeFrameWithMediaBunny(blob, time, width, height, key);
  }

  decodeFrameWithVideoElement(key: string, blob: Blob, time: number, width: number, height: number): Promise<ImageBitmap | null> {
    return this.sources.decodeFrameWithVideoElement(key, blob, time, width, height);
  }

  decodeClipBitmap(clip: Clip, media: MediaItem, time: number, width: number, height: number): Promise<ImageBitmap | null> {
    return this.sources.decodeClipBitmap(clip, media, time, width, height);
  }

  preloadFrames(media: MediaItem, time: number, rate = 30): Promise<void> {
    return this.frameCache.preloadFrames(media, time, rate);
  }

  queuePreload(request: PreloadRequest): void {
    this.frameCache.queuePreload(request);
  }

  /** A frame of the preload cache, or null. */
  getCachedFrame(mediaId: string, time: number): ImageBitmap | null {
    return this.frameCache.get(mediaId, time);
  }

  getCacheStats(): CacheStats {
    return this.frameCache.getStats();
  }

  /** Drops the preloaded frames (counters zeroed) and the GIF frames; decoded stills stay. */
  clearCache(): void {
    this.frameCache.clear();
    this.sources.clearGifCache();
  }

  clearVideoElementCache(): void {
    this.sources.clearVideoElementCache();
  }

  /** After an export: the pool of output surfaces the encoder was fed from is given back. */
  releaseOutputSurfaces(): void {
    this.renderer.releaseSurfaces();
  }

  // ---- life cycle ------------------------------------------------------------------------------

  /** The GPU compositor export asks for; the first call's size stays. */
  initializeGPUCompositor(width: number, height: number): GPUCompositor | null {
    try {
      return this.prepareGPUCompositor(width, height);
    } catch (error) {
      console.warn('[VideoEngine] GPU compositor initialization failed, using CPU fallback:', error);
      return null;
    }
  }

  async initialize(): Promise<void> {
    if (this.initialized) return;
    this.initializing ??= this.start();
    await this.initializing;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  /** The media container library, once `initialize` has loaded it; null when it is unavailable. */
  getMediaLibrary(): unknown {
    return this.mediaLibrary;
  }

  /**
   * The worker decode pool where parallel decoding is on and the platform has workers: the
   * process-wide one, whose workers the engine starts with itself (`start`).
   */
  getParallelDecoder(): ParallelFrameDecoder | null {
    if (!this.initialized || !this.parallelDecoding || typeof Worker === 'undefined') return null;
    this.parallelDecoder ??= getParallelFrameDecoder();
    return this.parallelDecoder;
  }

  getFrameBuffer(): CompositeFrameBuffer | null {
    return this.frameBuffer;
  }

  getCompositeBuffer(): CompositeFrameBuffer | null {
    return this.frameBuffer;
  }

  /**
   * Prepares the compositing path before a video export: the first call creates a renderer on an
   * offscreen surface of the export size and a compositor on it; later exports reuse that compositor.
   */
  prepareGPUCompositor(width: number, height: number): GPUCompositor {
    if (this.compositor) return this.compositor;
    const compositor = initializeGPUCompositor({ width, height, backgroundColor: [0, 0, 0, 1], antialias: true });
    const renderer = new Canvas2DFallbackRenderer({ canvas: null, width, height, preferredRenderer: 'canvas2d' });
    // Takes its 2D context synchronously; the promise only reports it.
    void renderer.initialize();
    compositor.setRenderer(renderer);
    this.compositor = compositor;
    return compositor;
  }

  getGPUCompositor(): GPUCompositor | null {
    return this.compositor;
  }

  dispose(): void {
    this.clearCache();
    this.frameCache.dispose();
    this.sources.dispose();
    this.renderer.dispose();
    this.effects.drop();
    this.parallelDecoder?.dispose();
    this.parallelDecoder = null;
    this.frameBuffer = null;
    this.compositor?.dispose();
    this.compositor = null;
    this.mediaLibrary = null;
    this.initialized = false;
    this.initializing = null;
  }

  private async start(): Promise<void> {
    try {
      if (!this.isWebCodecsSupported()) {
        console.warn('[VideoEngine] WebCodecs not supported in this browser');
      }
      try {
        this.mediaLibrary = await import('mediabunny');
      } catch (error) {
        console.warn('[VideoEngine] MediaBunny not available, some features will be limited:', error);
      }
      this.frameBuffer = getCompositeFrameBuffer();
      this.initialized = true;
      // The decode workers start with the engine, so the first frames asked for find them ready; a
      // pool that cannot start leaves decoding on the page's own path.
      void this.getParallelDecoder()
        ?.initialize()
        .catch((error: unknown) => console.warn('[VideoEngine] Parallel decoder initialization failed:', error));
    } finally {
      this.initializing = null;
    }
  }
}

let videoEngine: VideoEngine | null = null;

/** The process-wide video engine, created on first call. */
export function getVideoEngine(): VideoEngine {
  videoEngine ??= new VideoEngine();
  return videoEngine;
}
