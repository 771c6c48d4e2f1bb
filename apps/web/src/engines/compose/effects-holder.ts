/**
 * The effects engine a caller's composed frames process clip pictures with, made on first use. A
 * frame waits for its kernels to load; where they cannot, it runs on the script passes.
 */
import { VideoEffectsEngine } from '@/engines/effects/video-effects-engine';

export class EffectsHolder {
  private starting: Promise<VideoEffectsEngine> | null = null;
  private engine: VideoEffectsEngine | null = null;

  get(width: number, height: number): Promise<VideoEffectsEngine> {
    this.starting ??= (async () => {
      const engine = new VideoEffectsEngine({ width, height, useGPU: true, preferWebGPU: false });
      try {
        await engine.initialize();
      } catch (error) {
        console.warn('[Compose] The effects kernels could not be loaded, using script passes:', error);
      }
      this.engine = engine;
      return engine;
    })();
    return this.starting;
  }

  /** The engine failed: the next frame makes a new one. */
  drop(): void {
    this.engine?.dispose();
    this.engine = null;
    this.starting = null;
  }
}
