/**
 * The effects engine a caller's composed frames process clip pictures with, made on first use. A
 * frame waits for its kernels to load, at most `EFFECTS_INIT_TIMEOUT_MS`; where they cannot load, it
 * runs on the script passes. A start that outlasts the limit fails with "Effects init timeout": that
 * frame, and every frame until the start has settled, is drawn without effects at once (no frame
 * waits out the limit again).
 */
import { VideoEffectsEngine } from '@/engines/effects/video-effects-engine';

export const EFFECTS_INIT_TIMEOUT_MS = 5_000;
export const EFFECTS_INIT_TIMEOUT = 'Effects init timeout';

/** What the holder needs of an effects engine. */
type HeldEngine = Pick<VideoEffectsEngine, 'initialize' | 'dispose'>;

const makeEngine = (width: number, height: number) => new VideoEffectsEngine({ width, height, useGPU: true, preferWebGPU: false });

export class EffectsHolder<E extends HeldEngine = VideoEffectsEngine> {
  private starting: Promise<E> | null = null;
  private engine: E | null = null;
  /** A start that outlasted the limit and has not settled yet. */
  private stalled: Promise<unknown> | null = null;

  constructor(
    private readonly make: (width: number, height: number) => E = makeEngine as unknown as (width: number, height: number) => E,
    private readonly limitMs = EFFECTS_INIT_TIMEOUT_MS,
  ) {}

  get(width: number, height: number): Promise<E> {
    if (this.stalled) return Promise.reject(new Error(EFFECTS_INIT_TIMEOUT));
    this.starting ??= this.start(width, height);
    return this.starting;
  }

  private async start(width: number, height: number): Promise<E> {
    const engine = this.make(width, height);
    const init = Promise.resolve().then(() => engine.initialize());
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<'timeout'>((resolve) => {
      timer = setTimeout(() => resolve('timeout'), this.limitMs);
    });
    try {
      const outcome = await Promise.race([init.then(() => 'ready' as const), limit]);
      if (outcome === 'timeout') {
        console.warn(`[Compose] ${EFFECTS_INIT_TIMEOUT}: frames are drawn without effects until the kernels have loaded`);
        const stalled: Promise<unknown> = init
          .catch(() => undefined)
          .finally(() => {
            if (this.stalled === stalled) this.stalled = null;
          });
        this.stalled = stalled;
        this.starting = null;
        engine.dispose();
        throw new Error(EFFECTS_INIT_TIMEOUT);
      }
    } catch (error) {
      if (error instanceof Error && error.message === EFFECTS_INIT_TIMEOUT) throw error;
      console.warn('[Compose] The effects kernels could not be loaded, using script passes:', error);
    } finally {
      clearTimeout(timer);
    }
    this.engine = engine;
    return engine;
  }

  /** The engine failed: the next frame makes a new one (once a start that outlasted the limit has settled). */
  drop(): void {
    this.engine?.dispose();
    this.engine = null;
    this.starting = null;
  }
}
