/**
 * One decoder's samples read forwards from a start, decoded ahead in the background. A pump pulls
 * samples from the decoder's iterator as they come: those already due (at or before the time asked
 * for, or the clock's time where the caller follows it) replace the current one and are closed
 * unread, a couple more wait ahead. So a frame that takes longer than the frames it covers finds
 * its decoder already further on, instead of decoding every frame up to the clock in its own time.
 * A sample handed out is held open until `release`, even when the pump moves past it meanwhile.
 * Started again further on (a decoder far behind the clock), it can keep the last run's sample to
 * hand out while playing until its own first sample has come.
 */

export interface ForwardSample {
  readonly timestamp: number;
  close(): void;
}

/** Samples decoded ahead of the current one before the pump waits. */
export const AHEAD = 2;
/** Timestamps within this of a time count as at it (container rounding). */
const EPS = 0.0005;

export class ForwardFrames<S extends ForwardSample> {
  /** The latest sample at or before the time asked for (the clock's, when followed) that the decoder has reached. */
  current: S | null = null;
  private readonly ahead: S[] = [];
  private target = -Infinity;
  private follow: (() => number) | null = null;
  private ended = false;
  private closed = false;
  private failure: { error: unknown } | null = null;
  private wake: (() => void) | null = null;
  private waiters: Array<() => void> = [];
  private held: S | null = null;
  /** The last run's sample, handed out while playing until this run's first sample comes. */
  private carried: S | null = null;
  /** A sample the last run had handed out besides its shown one: closed on release. */
  private inherited: S | null = null;
  /** Whether the held sample was passed over while held: it is closed on release. */
  private heldRetired = false;

  constructor(
    private readonly iterator: AsyncIterator<S, void>,
    previous: ForwardFrames<S> | null = null,
  ) {
    if (previous) previous.handOver(this);
    void this.pump();
  }

  /** The sample shown: the current one, or the last run's sample carried over before it. */
  get shown(): S | null {
    return this.current ?? this.carried;
  }

  /**
   * The sample at the source time. `exact`: waits until the decoder has shown which sample that is.
   * Otherwise the latest the decoder has reached towards it, waiting only for a first sample, and
   * from then on the decoder keeps walking towards `follow()` (the source time of the clock now)
   * between calls. The sample stays open until `release`.
   */
  async take(source: number, exact: boolean, follow: (() => number) | null = null): Promise<S | null> {
    this.target = Math.max(this.target, source);
    this.follow = exact ? null : follow;
    this.promote();
    if (!exact && !this.current && this.carried) {
      this.hold(this.carried);
      return this.carried;
    }
    while (!this.ended && (!this.current || (exact && this.ahead.length === 0))) await this.progress();
    if (!this.current && this.failure) throw this.failure.error;
    this.hold(this.current);
    return this.current;
  }

  /** Ends this run, handing its shown sample, and any other it holds, to the next. */
  private handOver(next: ForwardFrames<S>): void {
    const shown = this.shown;
    if (shown === this.current) this.current = null;
    else this.carried = null;
    next.carried = shown;
    const held = this.held;
    this.held = null;
    this.heldRetired = false;
    if (held && held !== shown) next.inherited = held;
    this.close();
  }

  /** Lets the sample handed out last be closed once the decoder has passed it. */
  release(): void {
    const held = this.held;
    this.held = null;
    if (held && this.heldRetired) held.close();
    this.heldRetired = false;
    this.inherited?.close();
    this.inherited = null;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    void this.iterator.return?.(undefined);
    this.wake?.();
    for (const s of this.ahead.splice(0)) this.retire(s);
    if (this.current) this.retire(this.current);
    if (this.carried) this.retire(this.carried);
    this.current = null;
    this.carried = null;
    this.notify();
  }

  private due(): number {
    const now = this.follow?.();
    return now === undefined ? this.target : Math.max(this.target, now);
  }

  /** Moves every sample ahead that is due into `current`, closing the ones passed over. */
  private promote(): void {
    const due = this.due();
    let moved = false;
    while (this.ahead.length > 0 && this.ahead[0]!.timestamp <= due + EPS) {
      const next = this.ahead.shift()!;
      if (this.current) this.retire(this.current);
      this.current = next;
      moved = true;
    }
    if (moved) this.wake?.();
  }

  private hold(sample: S | null): void {
    if (sample === this.held) return;
    this.release();
    this.held = sample;
  }

  private retire(sample: S): void {
    if (sample === this.held) this.heldRetired = true;
    else sample.close();
  }

  private progress(): Promise<void> {
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private notify(): void {
    const waiting = this.waiters;
    if (waiting.length === 0) return;
    this.waiters = [];
    for (const resolve of waiting) resolve();
  }

  private async pump(): Promise<void> {
    try {
      while (!this.closed) {
        if (this.current && this.ahead.length >= AHEAD) {
          // Full: on once a turn (or the clock, at the next turn) takes a sample.
          await new Promise<void>((resolve) => (this.wake = resolve));
          this.wake = null;
          this.promote();
          continue;
        }
        const { value, done } = await this.iterator.next();
        if (done || !value) break;
        if (this.closed) {
          value.close();
          break;
        }
        // The first sample is the one at or before the start.
        if (!this.current) {
          this.current = value;
          if (this.carried) this.retire(this.carried);
          this.carried = null;
        } else this.ahead.push(value);
        this.promote();
        this.notify();
      }
    } catch (error) {
      if (!this.closed) this.failure = { error };
    } finally {
      this.ended = true;
      this.notify();
    }
  }
}
