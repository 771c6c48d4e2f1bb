/**
 * Realtime audio contexts that do not run while they have nothing to play. A running context keeps
 * the platform's audio thread rendering silence for as long as it is open (WebKit's GStreamer back
 * end spends about a tenth of a core on each), so a context made only to decode and to make buffers
 * is suspended as it is made, and a context that plays (the preview's, a sound's preview) is
 * suspended once it has had nothing to play for a few seconds. Decoding and making buffers work the
 * same on a suspended context; whoever plays resumes it first.
 */

/** How long a playing context may stay idle before it is suspended. */
export const IDLE_SUSPEND_MS = 3_000;

/** A realtime context for decoding and for making buffers only: it never runs. */
export function decodingContext(options?: AudioContextOptions): AudioContext {
  const context = new AudioContext(options);
  suspendQuietly(context);
  return context;
}

/** Asks `context` to suspend; a context that cannot (or a stand-in without `suspend`) is left as it is. */
export function suspendQuietly(context: Partial<Pick<AudioContext, 'suspend'>>): void {
  try {
    void Promise.resolve(context.suspend?.()).catch(() => undefined);
  } catch {
    // It stays as it is.
  }
}

type Timers = Pick<typeof globalThis, 'setTimeout' | 'clearTimeout'>;

/**
 * Suspends `context` when it runs and `playing()` has said no for `idleMs`. `check()` is called when
 * what `playing()` answers may have changed (playback stopped, a preview ended); a context that
 * starts running (woken by a gesture, resumed by a player) is watched on its own.
 */
export class IdleSuspender {
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** A suspend this asked for and that has not been undone: one that lands once playing has begun is. */
  private suspended = false;

  constructor(
    private readonly context: BaseAudioContext & Pick<AudioContext, 'suspend' | 'resume'>,
    private readonly playing: () => boolean,
    private readonly idleMs = IDLE_SUSPEND_MS,
    private readonly timers: Timers = globalThis,
  ) {
    context.addEventListener?.('statechange', this.check);
    this.check();
  }

  readonly check = (): void => {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    // A suspend asked for just before playing began takes effect after it: the context is woken again.
    if (this.suspended && this.context.state === 'suspended' && this.playing()) {
      this.suspended = false;
      void this.context.resume().catch(() => undefined);
      return;
    }
    if (this.context.state !== 'running' || this.playing()) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (this.context.state !== 'running' || this.playing()) return;
      this.suspended = true;
      suspendQuietly(this.context);
    }, this.idleMs);
  };

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.context.removeEventListener?.('statechange', this.check);
  }
}
