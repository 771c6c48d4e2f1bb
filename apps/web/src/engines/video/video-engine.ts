/**
 * The video engine: frame rendering for export and the playback controller. Start-up loads the
 * media container library; parts that the browser lacks only warn, and work goes on.
 */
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

  dispose(): void {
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
      this.initialized = true;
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
