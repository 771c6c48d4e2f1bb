/**
 * Keeps a playing video element in step with the master clock inside the seek tolerance, from the
 * frames actually drawn. A frame of duration d is on time while the clock is between its timestamp
 * and its timestamp + d, so over a stretch of drawn frames the clock should lead them by d / 2 on
 * average.
 *
 * Media pipelines start, and restart after a seek, some tens of milliseconds late (the web view's
 * own audio output latency, the decoder's pre-roll) and then hold that offset at rate 1: the
 * element does not drift, it lags by a constant. A rate change does not take it out everywhere
 * (Chromium shows the frames of a muted element with a sound track where its own audio output
 * stands, whatever the rate), but a seek ahead does, by the lead given. So the offset is measured
 * over a window of drawn frames and, when it is more than a quarter frame off, the element is
 * sought ahead of the clock by what the pipeline showed it needs: the lag seen after the last seek
 * plus the lead that seek had. Every correction costs a short stall, so each one widens the margin
 * for the next until the element has played a while on time; a hard resync (beyond the seek
 * tolerance) starts the count again.
 */

export interface PaceOptions {
  /** Drawn frames measured before a decision. */
  window: number;
  /** New frames of the element ignored after a start or a seek, while the pipeline settles. */
  settle: number;
  /** The largest lead of a correcting seek, seconds (kept inside the seek tolerance). */
  maxLead: number;
  /** Drawn frames without a correction after which the margin is back to a quarter frame. */
  forget: number;
  /** Frame duration assumed until the drawn frames show their own. */
  defaultFrame: number;
}

export const DEFAULT_PACE: PaceOptions = { window: 10, settle: 3, maxLead: 0.08, forget: 600, defaultFrame: 1 / 30 };

export class ElementPace {
  private lags: number[] = [];
  private steps: number[] = [];
  private lastFrame: number | null = null;
  private settling: number;
  /** The lead of the last seek (0 for a start or a seek to the clock's time). */
  private lead = 0;
  private corrections = 0;
  private quiet = 0;

  constructor(private readonly options: PaceOptions = DEFAULT_PACE) {
    this.settling = options.settle;
  }

  /** The element was sought to the clock's time (or started there): measure afresh. */
  reset(): void {
    this.restart(0);
    this.corrections = 0;
    this.quiet = 0;
  }

  private restart(lead: number): void {
    this.lags = [];
    this.lastFrame = null;
    this.settling = this.options.settle;
    this.lead = lead;
  }

  /** The frame duration the drawn frames show (the median step between distinct frames). */
  frameDuration(): number {
    if (this.steps.length === 0) return this.options.defaultFrame;
    const sorted = [...this.steps].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)]!;
  }

  /**
   * One drawn frame: `target` is where the element should stand at the clock's time and `frame`
   * the timestamp of the frame drawn (source seconds). Gives the source time to seek the element
   * to, or null to let it play on.
   */
  drawn(target: number, frame: number): number | null {
    const last = this.lastFrame;
    this.lastFrame = frame;
    const fresh = last !== null && frame > last + 0.001;
    if (fresh) {
      this.steps.push(frame - last);
      if (this.steps.length > this.options.window) this.steps.shift();
    }
    if (this.settling > 0) {
      if (fresh) this.settling -= 1;
      return null;
    }
    if (++this.quiet >= this.options.forget) this.corrections = this.quiet = 0;
    this.lags.push(target - frame);
    if (this.lags.length > this.options.window) this.lags.shift();
    if (this.lags.length < this.options.window) return null;
    const d = this.frameDuration();
    const lag = this.lags.reduce((a, b) => a + b, 0) / this.lags.length;
    if (Math.abs(lag - d / 2) <= (d / 4) * 2 ** this.corrections) return null;
    // The pipeline lands `lag + lead` behind where it is sought; lead it by that, less half a frame.
    const { maxLead } = this.options;
    const lead = Math.max(-maxLead, Math.min(maxLead, lag + this.lead - d / 2));
    this.corrections += 1;
    this.quiet = 0;
    this.restart(lead);
    return target + lead;
  }
}
