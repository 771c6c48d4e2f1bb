/**
 * The export engine: renders and encodes the timeline into a file. Start-up loads the media
 * container library and makes sure the video and audio engines are ready.
 */
import { getAudioEngine } from '@/engines/audio/audio-engine';
import { getVideoEngine } from '@/engines/video/video-engine';

export class ExportEngine {
  private initialized = false;
  private mediaLibrary: unknown = null;

  /** A second call does nothing. */
  async initialize(): Promise<void> {
    if (this.initialized) return;
    try {
      try {
        this.mediaLibrary = await import('mediabunny');
      } catch (error) {
        console.warn('[ExportEngine] MediaBunny not available:', error);
      }
      const videoEngine = getVideoEngine();
      const audioEngine = getAudioEngine();
      if (!videoEngine.isInitialized()) await videoEngine.initialize();
      if (!audioEngine.isInitialized()) await audioEngine.initialize();
      this.initialized = true;
    } catch (error) {
      const cause = error instanceof Error ? error.message : String(error);
      throw new Error('ExportEngine initialization failed: ' + cause);
    }
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getMediaLibrary(): unknown {
    return this.mediaLibrary;
  }

  dispose(): void {
    this.initialized = false;
    this.mediaLibrary = null;
  }
}

let exportEngine: ExportEngine | null = null;

/** The process-wide export engine, created on first call. */
export function getExportEngine(): ExportEngine {
  exportEngine ??= new ExportEngine();
  return exportEngine;
}
