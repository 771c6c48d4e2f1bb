/**
 * The effects engine a caller's composed frames process clip pictures with, made on first use. A
 * frame waits for its kernels to load, at most `EFFECTS_INIT_TIMEOUT_MS`. A start that outlasts the
 * limit is warned as "Effects init timeout" and the frames go on at once through the engine's script
 * passes, which give the kernels' pixels: a slow start never takes the effects out of a frame (an
 * export on a busy machine writes the same picture), and the kernels take over once they have
 * loaded. Until that start has settled, an engine made anew (after a failure) is handed out without
 * waiting again. A start that fails runs on the script passes as well.
 */
import { VideoEffectsEngine } from '@/engines/effects/video-effects-engine';

export const EFFECTS_INIT_TIMEOUT_MS = 5_000;
export const EFFECTS_INIT_TIMEOUT = 'Effects init timeout';

/** What the holder needs of an effects engine. */
type HeldEngine = Pick<VideoEffectsEngine, 'initialize' | 'dispose'>;

const makeEngine = (width: number, height: number) => new VideoEffectsEngine({ width, height, useGPU: true, preferWebGPU: false });

const warnScriptPasses = (error: unknown) => console.warn('[Compose] The effects kernels could not be loaded, using script passes:', error);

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
    this.starting ??= this.start(width, height);
    return this.starting;
  }

  private async start(width: number, height: number): Promise<E> {
    const engine = this.make(width, height);
    const init = Promise.resolve().then(() => engine.initialize());
    if (this.stalled) {
      init.catch(warnScriptPasses);
      this.engine = engine;
      return engine;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<'timeout'>((resolve) => {
      timer = setTimeout(() => resolve('timeout'), this.limitMs);
    });
    try {
      const outcome = await Promise.race([init.then(() => 'ready' as const), limit]);
      if (outcome === 'timeout') {
        console.warn(`[Compose] ${EFFECTS_INIT_TIMEOUT}: frames go on through the script passes until the kernels have loaded`);
        const stalled: Promise<unknown> = init.catch(warnScriptPasses).finally(() => {
          if (this.stalled === stalled) this.stalled = null;
        });
        this.stalled = stalled;
      }
    } catch (error) {
      warnScriptPasses(error);
    } finally {
      clearTimeout(timer);
    }
    this.engine = engine;
    return engine;
  }

  /** The engine failed: the next frame makes a new one. */
  drop(): void {
    this.engine?.dispose();
    this.engine = null;
    this.starting = null;
  }
}
