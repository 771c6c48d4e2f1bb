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
 * sought ahead of the clock by what its seeks need: how far behind the sought time its recent
 * seeks landed (the lag seen in the first window after a seek plus the lead that seek had), the
 * median of the last few, as one seek now and then takes far longer, and the last few only, as a
 * busy machine makes every seek land later than a quiet one did a while ago (before the first
 * seek, the lag it started with). The lead is bounded; while a seek's landing is being measured
 * the element may stand ahead of the clock by that seek's lead. Every correction costs a short
 * stall, so after two of them the margin widens to half a frame, where most frames are off, or to
 * half the spread of the latest landings where they scatter wider (up to three quarters of a
 * frame); a hard resync (beyond the seek tolerance) starts the count again.
 *
 * A few new frames in a row further off the clock than the seek tolerance are out of step at once,
 * settled or not: they are not waited on for a window. On a busy machine a seek's duration scatters
 * (40 to 180 ms apart), so one aimed ahead by what a slow seek took can land quickly and show the
 * picture over 0.1 s ahead of the sound; where that seek landed is taken from those frames, and the
 * element is sought again by it.
 *
 * The frame duration is the file's where its probe gave it, else the shortest step between distinct
 * frames drawn lately: a page that draws less often than the file's frame rate (a busy machine)
 * skips frames, and a longer step is not the frame's.
 */

export interface PaceOptions {
  /** Drawn frames measured before a decision. */
  window: number;
  /** New frames of the element ignored after a start or a seek, while the pipeline settles. */
  settle: number;
  /** The largest lead of a correcting seek, seconds. */
  maxLead: number;
  /** The furthest a correcting seek aims behind the clock, seconds (kept inside the seek tolerance). */
  maxTrail: number;
  /** How many of the latest seeks the lead is learned from. */
  history: number;
  /** Frame duration assumed until the drawn frames show their own. */
  defaultFrame: number;
  /** How far off the middle of its frames an element is out of step, seconds. */
  tolerance: number;
  /** New frames in a row out of step before the element is sought at once. */
  strays: number;
}

export const DEFAULT_PACE: PaceOptions = { window: 10, settle: 3, maxLead: 0.3, maxTrail: 0.08, history: 5, defaultFrame: 1 / 30, tolerance: 0.1, strays: 3 };

/** Steps between distinct frames the frame duration is taken from. */
const STEPS_KEPT = 60;

const mean = (values: number[]) => values.reduce((a, b) => a + b, 0) / values.length;
const lowerMedian = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)]!;

export class ElementPace {
  private lags: number[] = [];
  private steps: number[] = [];
  private lastFrame: number | null = null;
  private settling: number;
  /**
   * The lead of the seek whose landing the next full window measures; null while measuring a
   * start from pause, and once that window has been measured.
   */
  private lead: number | null = null;
  /** Whether the next full window is the first after a start or a seek. */
  private measuring = true;
  /** How far behind the sought time each of the latest measured seeks landed. */
  private latencies: number[] = [];
  private corrections = 0;
  /** How many new frames in a row are out of step, and the sum and count of the offsets drawn since the first of them. */
  private strayFrames = 0;
  private straySum = 0;
  private strayDraws = 0;

  constructor(
    private readonly options: PaceOptions = DEFAULT_PACE,
    /** The file's frame duration, seconds, where it is known. */
    private readonly knownFrame?: number,
  ) {
    this.settling = options.settle;
  }

  /** The element was sought to the clock's time plus `lead` (seconds): measure afresh. */
  reset(lead = 0): void {
    this.restart(lead);
    this.corrections = 0;
  }

  private restart(lead: number): void {
    this.lags = [];
    this.lastFrame = null;
    this.settling = this.options.settle;
    this.lead = lead;
    this.measuring = true;
    this.clearStrays();
  }

  private clearStrays(): void {
    this.strayFrames = 0;
    this.straySum = 0;
    this.strayDraws = 0;
  }

  /** The file's frame duration, or else the one the drawn frames show (the shortest step between distinct frames lately). */
  frameDuration(): number {
    if (this.knownFrame !== undefined) return this.knownFrame;
    return this.steps.length === 0 ? this.options.defaultFrame : Math.min(...this.steps);
  }

  /**
   * The lead a seek needs to land where the clock will be, as the latest seeks of this element
   * landed (seconds); null before any has been measured.
   */
  seekLead(): number | null {
    if (this.latencies.length === 0) return null;
    return Math.max(-this.options.maxTrail, Math.min(this.options.maxLead, lowerMedian(this.latencies) - this.frameDuration() / 2));
  }

  /**
   * How far ahead of the clock the element may stand now without being out of step, seconds: the
   * lead of a seek whose landing is still being measured (it lands where the clock will be).
   */
  allowance(): number {
    return this.measuring && this.lead !== null ? Math.max(0, this.lead) : 0;
  }

  /**
   * How far off the middle of its frames the element is left to play: a quarter frame for the
   * first two corrections, then half a frame or, where the latest seeks landed further apart than
   * a frame (a busy machine), half that spread, up to three quarters of a frame: a seek cannot aim
   * closer than its landings scatter, and each one costs a stall.
   */
  private margin(d: number): number {
    if (this.corrections < 2) return d / 4;
    const spread = this.latencies.length < 2 ? 0 : Math.max(...this.latencies) - Math.min(...this.latencies);
    return Math.min(0.75 * d, Math.max(d / 2, spread / 2));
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
      if (this.steps.length > STEPS_KEPT) this.steps.shift();
    }
    // The first frame after a start or a seek is new too; every draw of the frames out of step
    // counts in their offset (a page drawing faster than the file sees each new frame early in it).
    if (fresh || last === null) {
      if (Math.abs(target - frame - this.frameDuration() / 2) <= this.options.tolerance) this.clearStrays();
      else this.strayFrames += 1;
    }
    if (this.strayFrames > 0) {
      this.straySum += target - frame;
      this.strayDraws += 1;
      if (this.strayFrames >= this.options.strays) return this.correct(target, this.straySum / this.strayDraws, true);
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
    this.measure(lag);
    if (Math.abs(lag - d / 2) <= this.margin(d)) return null;
    return this.correct(target, lag, false);
  }

  /** The first offset measured after a seek tells where that seek landed. */
  private measure(lag: number): void {
    const landed = this.measuring && this.lead !== null ? lag + this.lead : null;
    if (landed !== null) {
      this.latencies.push(landed);
      if (this.latencies.length > this.options.history) this.latencies.shift();
    }
    this.measuring = false;
  }

  /** Seeks the element ahead of `target` for the mean offset `lag`; out of step, the count of corrections starts again. */
  private correct(target: number, lag: number, outOfStep: boolean): number {
    if (outOfStep) this.measure(lag);
    const { maxLead, maxTrail } = this.options;
    const lead = this.seekLead() ?? Math.max(-maxTrail, Math.min(maxLead, lag - this.frameDuration() / 2));
    this.corrections = outOfStep ? 0 : this.corrections + 1;
    this.restart(lead);
    return target + lead;
  }
}

/** A longer gap between two frames of the page is the page's stall: it is not counted. */
const MAX_FRAME_GAP = 0.25;
/** A longer step of the clock between two frames is a jump (a seek): the window starts again. */
const MAX_CLOCK_STEP = 1;

/**
 * Whether a playing element keeps up with the clock. From its first picture on, the clock time it
 * spends unable to show the picture due (seeking, out of step, or drawing a picture off the sound)
 * is added up over windows of `window` clock seconds; without a picture for more than `share` of a
 * window, or without the picture due for more than that in two windows in a row, it cannot play the
 * file at the pace of playback here. The first `catchUp` seconds after the first picture, while the
 * pipeline takes out its start-up lag, only a missing picture counts. One that has shown no picture
 * after `firstPicture` seconds of clock cannot either: the stage would stand still while the sound
 * plays. The page's own stalls are not counted; a clock that jumps starts the window again.
 */
export class StallWatch {
  private last: number | null = null;
  private shown = false;
  private counted = 0;
  private unready = 0;
  private off = 0;
  private sinceFirst = 0;
  /** Windows in a row in which the pictures drawn were mostly off the sound. */
  private offWindows = 0;

  constructor(
    private readonly window = 2,
    private readonly share = 0.5,
    private readonly firstPicture = 2,
    private readonly catchUp = 1,
  ) {}

  /**
   * One frame at clock time `t`: whether the element held a picture to draw, and whether that was
   * the picture due (the drawn frame on the sound); true once it has fallen behind.
   */
  frame(t: number, ready: boolean, due = ready): boolean {
    const step = this.last === null ? 0 : t - this.last;
    this.last = t;
    if (step < 0 || step > MAX_CLOCK_STEP) {
      [this.counted, this.unready, this.off, this.offWindows] = [0, 0, 0, 0];
      return false;
    }
    if (step > MAX_FRAME_GAP) return false;
    if (!this.shown) {
      if (ready) [this.shown, this.counted, this.unready] = [true, 0, 0];
      else this.counted += step;
      if (this.counted < this.firstPicture) return false;
      this.counted = 0;
      return true;
    }
    this.counted += step;
    this.sinceFirst += step;
    if (!ready) this.unready += step;
    else if (!due && this.sinceFirst > this.catchUp) this.off += step;
    if (this.counted < this.window) return false;
    const limit = this.share * this.counted;
    this.offWindows = this.unready + this.off > limit ? this.offWindows + 1 : 0;
    const behind = this.unready > limit || this.offWindows >= 2;
    [this.counted, this.unready, this.off] = [0, 0, 0];
    return behind;
  }
}
