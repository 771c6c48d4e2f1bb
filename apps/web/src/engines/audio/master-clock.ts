/**
 * The master timeline clock: timeline time derived from an audio context's running time, so that
 * pictures and the sound scheduled on the same context follow one clock. A context that is not
 * running yet (a web view that waits for a gesture, or for its audio device) does not hold the
 * clock back: it runs on the page's monotonic time until the context runs, then continues from
 * where it stands on the context's time, and whoever schedules sound is told to schedule again.
 */

import { IdleSuspender } from './quiet-context';

export type ClockState = 'stopped' | 'playing' | 'paused';

export interface ClockSubscriber {
  onTimeUpdate(time: number): void;
  onStateChange?(state: ClockState): void;
}

export interface MasterClockOptions {
  audioContext?: AudioContext;
  frameRate?: number;
  /**
   * Seconds of context time between play and the clock's first moving instant (`START_LEAD` by
   * default): sound scheduled as the clock starts lands in the context's future, whole and on time.
   */
  startLead?: number;
  /** How long the context may run with playback stopped before it is suspended (`PLAYER_IDLE_SUSPEND_MS`). */
  idleSuspendMs?: number;
}

/**
 * The player's context is suspended after this long stopped: long enough that a play soon after a
 * pause finds it running (and starts with the sound at once), short enough that an editor left
 * paused does not keep the audio thread busy.
 */
export const PLAYER_IDLE_SUSPEND_MS = 10_000;

/** How far ahead of the context's time a play starts the clock: sound at the playhead is scheduled in time. */
export const START_LEAD = 0.05;

const MIN_RATE = 0.1;
const MAX_RATE = 16;

export class MasterTimelineClock {
  private readonly audioContext: AudioContext;
  private state: ClockState = 'stopped';
  private playbackRate = 1;
  private startAudioContextTime = 0;
  /** What the running clock counts: the context's time, or the page's while the context is not running. */
  private base: 'audio' | 'page' = 'audio';
  private startPageTime = 0;
  private readonly rebaseListeners = new Set<() => void>();
  private readonly startListeners = new Set<() => void>();
  private readonly startLead: number;
  private startTimelineTime = 0;
  private pausedAt = 0;
  private duration = 0;
  private loopEnabled = false;
  private loopStart = 0;
  private loopEnd = 0;
  private readonly subscribers = new Set<ClockSubscriber>();
  private animationFrameId: number | null = null;
  private readonly frameRate: number;
  private readonly frameDuration: number;
  private _lastVideoTime = 0;
  private driftMs = 0;
  /** Suspends the context once playback has been stopped a while (a running context renders silence). */
  private readonly idle: IdleSuspender;

  constructor(options: MasterClockOptions = {}) {
    this.audioContext = options.audioContext ?? new AudioContext();
    this.frameRate = options.frameRate || 30;
    this.frameDuration = 1000 / this.frameRate;
    this.startLead = Math.max(0, options.startLead ?? START_LEAD);
    this.audioContext.addEventListener?.('statechange', this.onContextState);
    this.idle = new IdleSuspender(this.audioContext, () => this.state === 'playing', options.idleSuspendMs ?? PLAYER_IDLE_SUSPEND_MS);
  }

  private readonly onContextState = (): void => {
    if (this.state !== 'playing' || this.base === 'audio' || this.audioContext.state !== 'running') return;
    this.anchor(this.currentTime);
    for (const listener of [...this.rebaseListeners]) listener();
  };

  /** Calls `listener` when the running clock moves onto the audio context's time (sound scheduled before is off). */
  onRebase(listener: () => void): () => void {
    this.rebaseListeners.add(listener);
    return () => this.rebaseListeners.delete(listener);
  }

  /**
   * Calls `listener` each time play starts the clock, at once after it is anchored and before anyone
   * is told it plays: the sound at the playhead scheduled there is in time however long they take.
   */
  onStart(listener: () => void): () => void {
    this.startListeners.add(listener);
    return () => this.startListeners.delete(listener);
  }

  /**
   * The context time from which the playing clock counts on the context (a play starts it a little
   * ahead, and the clock holds its time until then); null while it does not run on the context.
   */
  get contextStartTime(): number | null {
    return this.state === 'playing' && this.base === 'audio' ? this.startAudioContextTime : null;
  }

  get currentTime(): number {
    let t = this.pausedAt;
    if (this.state === 'playing') {
      const elapsed = this.base === 'audio' ? Math.max(0, this.audioContext.currentTime - this.startAudioContextTime) : (performance.now() - this.startPageTime) / 1000;
      t = this.startTimelineTime + elapsed * this.playbackRate;
      if (this.loopEnabled && this.loopEnd > this.loopStart && t >= this.loopEnd) {
        t = this.loopStart + ((t - this.loopStart) % (this.loopEnd - this.loopStart));
      }
    }
    return this.clamp(t);
  }

  get isPlaying(): boolean {
    return this.state === 'playing';
  }

  get isPaused(): boolean {
    return this.state === 'paused';
  }

  get isStopped(): boolean {
    return this.state === 'stopped';
  }

  get rate(): number {
    return this.playbackRate;
  }

  get drift(): number {
    return this.driftMs;
  }

  get lastReportedVideoTime(): number {
    return this._lastVideoTime;
  }

  getAudioContext(): AudioContext {
    return this.audioContext;
  }

  setDuration(seconds: number): void {
    this.duration = seconds;
  }

  setLoop(enabled: boolean, start = 0, end = 0): void {
    this.loopEnabled = enabled;
    this.loopStart = start;
    this.loopEnd = end;
  }

  setPlaybackRate(rate: number): void {
    if (this.state === 'playing') this.anchor(this.currentTime);
    this.playbackRate = Math.min(MAX_RATE, Math.max(MIN_RATE, rate));
  }

  /**
   * Starts `startLead` ahead on a running context (at once on the page's time otherwise); a
   * suspended context is asked to resume and takes over when it runs.
   */
  async play(): Promise<void> {
    if (this.state === 'playing') return;
    if (this.audioContext.state === 'suspended') void this.audioContext.resume().catch(() => undefined);
    this.anchor(this.pausedAt);
    if (this.base === 'audio') this.startAudioContextTime += this.startLead;
    this.state = 'playing';
    this.idle.check();
    for (const listener of [...this.startListeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[MasterClock] Start listener error:', error);
      }
    }
    if (this.state !== 'playing') return;
    this.notifyState();
    this.startUpdates();
  }

  pause(): void {
    if (this.state !== 'playing') return;
    this.pausedAt = this.currentTime;
    this.state = 'paused';
    this.stopUpdates();
    this.notifyState();
    this.idle.check();
  }

  stop(): void {
    this.pausedAt = 0;
    this.state = 'stopped';
    this.stopUpdates();
    this.notifyState();
    this.notifyTime(0);
    this.idle.check();
  }

  seek(time: number): void {
    const t = this.clamp(time);
    if (this.state === 'playing') this.anchor(t);
    else this.pausedAt = t;
    this.notifyTime(t);
  }

  seekRelative(delta: number): void {
    this.seek(this.currentTime + delta);
  }

  subscribe(subscriber: ClockSubscriber): () => void {
    this.subscribers.add(subscriber);
    return () => {
      this.subscribers.delete(subscriber);
    };
  }

  reportVideoTime(time: number): void {
    this._lastVideoTime = time;
    this.driftMs = (this.currentTime - time) * 1000;
  }

  shouldSkipFrame(): boolean {
    return this.driftMs > this.frameDuration;
  }

  shouldRepeatFrame(): boolean {
    return this.driftMs < -this.frameDuration;
  }

  dispose(): void {
    this.stopUpdates();
    this.subscribers.clear();
    this.rebaseListeners.clear();
    this.startListeners.clear();
    this.audioContext.removeEventListener?.('statechange', this.onContextState);
    this.state = 'stopped';
    this.idle.dispose();
  }

  private anchor(timelineTime: number): void {
    this.startTimelineTime = timelineTime;
    this.startAudioContextTime = this.audioContext.currentTime;
    this.startPageTime = performance.now();
    this.base = this.audioContext.state === 'running' ? 'audio' : 'page';
  }

  private clamp(t: number): number {
    return this.duration !== 0 ? Math.max(0, Math.min(this.duration, t)) : Math.max(0, t);
  }

  private startUpdates(): void {
    if (this.animationFrameId !== null) return;
    const tick = () => {
      this.animationFrameId = null;
      if (this.state !== 'playing') return;
      const t = this.currentTime;
      if (t >= this.duration && !this.loopEnabled) {
        this.stop();
        return;
      }
      this.notifyTime(t);
      if (this.state === 'playing' && this.animationFrameId === null) this.animationFrameId = requestAnimationFrame(tick);
    };
    this.animationFrameId = requestAnimationFrame(tick);
  }

  private stopUpdates(): void {
    if (this.animationFrameId !== null) cancelAnimationFrame(this.animationFrameId);
    this.animationFrameId = null;
  }

  private each(call: (subscriber: ClockSubscriber) => void): void {
    for (const subscriber of [...this.subscribers]) {
      try {
        call(subscriber);
      } catch (error) {
        console.error('[MasterClock] Subscriber error:', error);
      }
    }
  }

  private notifyTime(time: number): void {
    this.each((s) => s.onTimeUpdate(time));
  }

  private notifyState(): void {
    const state = this.state;
    this.each((s) => s.onStateChange?.(state));
  }
}

let masterClock: MasterTimelineClock | null = null;

/** The page's clock, created with default options on first use. */
export function getMasterClock(): MasterTimelineClock {
  masterClock ??= new MasterTimelineClock();
  return masterClock;
}

/** Disposes the page's clock (its audio context stays open) and puts a new one in its place. */
export function initializeMasterClock(options: MasterClockOptions = {}): MasterTimelineClock {
  masterClock?.dispose();
  masterClock = new MasterTimelineClock(options);
  return masterClock;
}
