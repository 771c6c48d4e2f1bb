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
 * sought ahead of the clock by what its seeks need: the lag seen after a seek plus the lead that
 * seek had, the median over its seeks, as one seek now and then takes far longer (before the
 * first, the lag it started with). Every correction costs a short stall, so after two of them the
 * margin widens to half a frame, where most frames are off; a hard resync (beyond the seek
 * tolerance) starts the count again.
 */

export interface PaceOptions {
  /** Drawn frames measured before a decision. */
  window: number;
  /** New frames of the element ignored after a start or a seek, while the pipeline settles. */
  settle: number;
  /** The largest lead of a correcting seek, seconds (kept inside the seek tolerance). */
  maxLead: number;
  /** Frame duration assumed until the drawn frames show their own. */
  defaultFrame: number;
}

export const DEFAULT_PACE: PaceOptions = { window: 10, settle: 3, maxLead: 0.08, defaultFrame: 1 / 30 };

const mean = (values: number[]) => values.reduce((a, b) => a + b, 0) / values.length;
const lowerMedian = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)]!;

export class ElementPace {
  private lags: number[] = [];
  private steps: number[] = [];
  private lastFrame: number | null = null;
  private settling: number;
  /** The lead of the seek being measured; null while measuring a start from pause. */
  private lead: number | null = null;
  /** How far behind the sought time each measured seek landed. */
  private latencies: number[] = [];
  private corrections = 0;

  constructor(private readonly options: PaceOptions = DEFAULT_PACE) {
    this.settling = options.settle;
  }

  /** The element was sought to the clock's time: measure afresh. */
  reset(): void {
    this.restart(0);
    this.corrections = 0;
  }

  private restart(lead: number): void {
    this.lags = [];
    this.lastFrame = null;
    this.settling = this.options.settle;
    this.lead = lead;
  }

  /** The frame duration the drawn frames show (the median step between distinct frames). */
  frameDuration(): number {
    return this.steps.length === 0 ? this.options.defaultFrame : lowerMedian(this.steps);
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
    this.lags.push(target - frame);
    if (this.lags.length > this.options.window) this.lags.shift();
    if (this.lags.length < this.options.window) return null;
    const d = this.frameDuration();
    const lag = mean(this.lags);
    if (Math.abs(lag - d / 2) <= (this.corrections < 2 ? d / 4 : d / 2)) return null;
    let latency = lag;
    if (this.lead !== null) {
      this.latencies.push(lag + this.lead);
      latency = lowerMedian(this.latencies);
    }
    const { maxLead } = this.options;
    const lead = Math.max(-maxLead, Math.min(maxLead, latency - d / 2));
    this.corrections += 1;
    this.restart(lead);
    return target + lead;
  }
}

/** A longer gap between two frames of the page is the page's stall: it is not counted. */
const MAX_FRAME_GAP = 0.25;

/**
 * Whether a playing element keeps up with the clock. From its first picture on, the clock time it
 * spends unable to show the picture due (seeking, or out of step) is added up over windows of
 * `window` clock seconds; unready for more than `share` of a window, it cannot play the file at the
 * pace of playback here. A clock that jumps starts the window again.
 */
export class StallWatch {
  private last: number | null = null;
  private windowStart = 0;
  private unready = 0;

  constructor(
    private readonly window = 2,
    private readonly share = 0.5,
  ) {}

  /** One frame at clock time `t` and whether the element held the picture due; true once it has fallen behind. */
  frame(t: number, ready: boolean): boolean {
    if (this.last === null) {
      if (ready) [this.last, this.windowStart, this.unready] = [t, t, 0];
      return false;
    }
    const step = t - this.last;
    this.last = t;
    if (step < 0 || step > MAX_FRAME_GAP) {
      [this.windowStart, this.unready] = [t, 0];
      return false;
    }
    if (!ready) this.unready += step;
    const span = t - this.windowStart;
    if (span < this.window) return false;
    const behind = this.unready > this.share * span;
    [this.windowStart, this.unready] = [t, 0];
    return behind;
  }
}
