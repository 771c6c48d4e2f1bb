/**
 * The video engine: frame rendering for export and the playback controller. Start-up loads the
 * media container library; parts that the browser lacks only warn, and work goes on.
 */
import { getParallelFrameDecoder, type ParallelFrameDecoder } from '@/engines/media/decode/parallel-frame-decoder';
import { getCompositeFrameBuffer, type CompositeFrameBuffer } from '@/engines/media/frame-buffer';
import { initializeGPUCompositor, type GPUCompositor } from '@/engines/media/gpu-compositor';
import { Canvas2DFallbackRenderer } from '@/engines/render/canvas2d-renderer';

/** One rendered frame of the timeline. */
export interface FrameRenderResult {
  image: ImageBitmap;
  timestamp: number;
  width: number;
  height: number;
}

export class VideoEngine {
  private initialized = false;
  private initializing: Promise<void> | null = null;
  private mediaLibrary: unknown = null;
  private parallelDecoder: ParallelFrameDecoder | null = null;
  private frameBuffer: CompositeFrameBuffer | null = null;
  private compositor: GPUCompositor | null = null;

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

  /** The worker decode pool, when its start-up succeeded. */
  getParallelDecoder(): ParallelFrameDecoder | null {
    return this.parallelDecoder;
  }

  getFrameBuffer(): CompositeFrameBuffer | null {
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
      if (typeof (globalThis as { VideoDecoder?: unknown }).VideoDecoder === 'undefined') {
        console.warn('[VideoEngine] WebCodecs not supported in this browser');
      }
      try {
        this.mediaLibrary = await import('mediabunny');
      } catch (error) {
        console.warn('[VideoEngine] MediaBunny not available, some features will be limited:', error);
      }
      await this.startParallelDecoder();
      this.frameBuffer = getCompositeFrameBuffer();
      this.initialized = true;
    } finally {
      this.initializing = null;
    }
  }

  /** Decoding in workers is optional: without workers, or when they fail to start, work goes on without it. */
  private async startParallelDecoder(): Promise<void> {
    try {
      if (typeof Worker === 'undefined') throw new Error('Web Workers not supported in this browser');
      const decoder = getParallelFrameDecoder();
      await decoder.initialize();
      this.parallelDecoder = decoder;
    } catch (error) {
      console.warn('[VideoEngine] Parallel decoder initialization failed:', error);
    }
  }
}

let videoEngine: VideoEngine | null = null;

/** The process-wide video engine, created on first call. */
export function getVideoEngine(): VideoEngine {
  videoEngine ??= new VideoEngine();
  return videoEngine;
}
