/**
 * The preview's playback driver. Play only sets the view's state; the stage calls `update` when
 * that state changes and, while playing, whenever something playback depends on changes. Each
 * update tears the running path down (the next start begins at the clock's time) and, when
 * playing, starts the native video path if every clip ahead allows it, else the frame loop.
 */
import { FrameLoop } from './frame-loop';
import { NativePath } from './native-path';
import { chooseNativePlan, type PlaybackHost, type PlaybackRun } from './playback-scene';
import { PreviewAudio } from './preview-audio';

export type PlaybackPathName = 'native' | 'frame-loop' | null;

export class PlaybackDriver {
  readonly audio: PreviewAudio;
  readonly frameLoop: FrameLoop;
  private native: NativePath | null = null;
  private stopNative: (() => void) | null = null;
  private run: PlaybackRun = { active: false, lastPush: 0, startPosition: 0 };
  private startPosition = 0;
  private everStarted = false;
  /** Files a video element failed on: the frame loop plays them from then on. */
  private readonly refused = new WeakSet<Blob>();
  /** The path of the current run, for the stage's tests and the benchmark. */
  path: PlaybackPathName = null;

  constructor(private readonly host: PlaybackHost) {
    this.audio = new PreviewAudio(() => host.scene());
    this.frameLoop = new FrameLoop(host, this.audio);
  }

  /** While not playing the start position follows the playhead. */
  followPlayhead(time: number): void {
    this.startPosition = time;
  }

  /** Runs the driver for the current state: tears down, then starts a path when playing. */
  update(playing: boolean): void {
    this.teardown();
    if (!playing) {
      this.frameLoop.dispose();
      this.audio.stop();
      return;
    }
    if (this.host.scene().contentEnd <= 0) {
      this.host.pause();
      return;
    }
    this.everStarted = true;
    const run: PlaybackRun = { active: true, lastPush: 0, startPosition: this.startPosition };
    this.run = run;
    void this.start(run).catch((error) => console.error('[Preview] startPlayback error:', error));
  }

  private async start(run: PlaybackRun): Promise<void> {
    const t0 = run.startPosition;
    const plan = chooseNativePlan(this.host.scene(), t0, (media) => media.blob !== null && this.refused.has(media.blob));
    if (plan) {
      const native = new NativePath(this.host, this.audio, (media, reason) => {
        if (!run.active || this.native !== native) return;
        console.warn(`[Preview] The video element cannot play "${media.name}" here (${reason}); the frame loop plays it.`);
        if (media.blob) this.refused.add(media.blob);
        // The run starts again where the clock stands, on the frame loop.
        this.update(true);
      });
      this.native = native;
      try {
        this.path = 'native';
        const stop = await native.start(run, plan, t0, () => this.host.pause());
        if (run.active) this.stopNative = stop;
        else stop();
        return;
      } catch (error) {
        native.stop();
        this.native = null;
        console.warn('[Preview] Native video playback failed, falling back to MediaBunny:', error);
      }
    }
    if (!run.active) return;
    this.path = 'frame-loop';
    await this.frameLoop.start(run, t0);
  }

  /** The last picture the running path drew (clock time and frame time), for measuring A/V sync. */
  lastDrawn(): { clock: number; frame: number } | null {
    return this.run.drawn ?? null;
  }

  /** Ends the current run; the next start begins where the clock stood. */
  teardown(): void {
    const run = this.run;
    const wasRunning = run.active;
    run.active = false;
    this.frameLoop.cancel();
    // Nothing has played yet: leave the clock (and its audio context) uncreated.
    if (!this.everStarted) return;
    const clock = this.host.clock();
    // A clock that stopped (the end rule) leaves the run's own start position, 0.
    if (wasRunning) this.startPosition = clock.isPlaying || clock.isPaused ? clock.currentTime : run.startPosition;
    if (this.stopNative) this.stopNative();
    else this.native?.stop();
    this.stopNative = null;
    this.native = null;
    clock.pause();
    this.audio.stop();
  }

  dispose(): void {
    this.teardown();
    this.frameLoop.dispose();
  }
}

let mounted: PlaybackDriver | null = null;

/** The driver of the mounted stage (one stage plays at a time), or null. */
export function getMountedPlaybackDriver(): PlaybackDriver | null {
  return mounted;
}

export function setMountedPlaybackDriver(driver: PlaybackDriver | null): void {
  mounted = driver;
}
