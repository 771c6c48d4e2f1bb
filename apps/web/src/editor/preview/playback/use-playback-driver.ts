/**
 * The stage's hook for playback: one driver per mounted stage, run when the playing flag changes
 * and, while playing, whenever the scene that playback depends on changes.
 */
import { useEffect, useRef } from 'react';
import type { Renderer } from '@/engines/render/renderer';
import { getMasterClock } from '@/engines/audio/master-clock';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { PlaybackDriver, setMountedPlaybackDriver } from './playback-driver';
import type { PlaybackScene } from './playback-scene';

export interface PlaybackDriverInputs {
  canvas: React.RefObject<HTMLCanvasElement>;
  offscreen(): OffscreenCanvas | null;
  renderer(): Renderer | null;
  /** The latest scene (read by every frame). */
  scene(): PlaybackScene;
  playing: boolean;
  playhead: number;
  muted: boolean;
  /** Each played frame's time and interval, milliseconds, and the size it was composed at. */
  frameTime?(ms: number, intervalMs: number, composed: { width: number; height: number }): void;
  /** Values whose change while playing restarts playback. */
  restartOn: readonly unknown[];
}

export function usePlaybackDriver(inputs: PlaybackDriverInputs): void {
  const latest = useRef(inputs);
  latest.current = inputs;
  const driverRef = useRef<PlaybackDriver | null>(null);
  if (!driverRef.current) {
    const view = useTimelineViewStore.getState;
    driverRef.current = new PlaybackDriver({
      scene: () => latest.current.scene(),
      canvas: () => latest.current.canvas.current,
      offscreen: () => {
        const canvas = latest.current.canvas.current;
        const offscreen = latest.current.offscreen();
        if (canvas && offscreen && (offscreen.width !== canvas.width || offscreen.height !== canvas.height)) {
          offscreen.width = canvas.width;
          offscreen.height = canvas.height;
        }
        return offscreen;
      },
      renderer: () => latest.current.renderer(),
      clock: getMasterClock,
      pause: () => view().pause(),
      setPlayhead: (t) => view().setPlayheadPosition(t),
      isScrubbing: () => view().isScrubbing,
      playbackRate: () => view().playbackRate,
      frameTime: (ms, intervalMs, composed) => latest.current.frameTime?.(ms, intervalMs, composed),
    });
  }
  const driver = driverRef.current;

  useEffect(() => {
    setMountedPlaybackDriver(driver);
    const invalidate = () => {
      if (latest.current.playing) driver.audio.invalidate(getMasterClock().currentTime);
    };
    // Web views that let sound start only from a user's gesture (WebKit) refuse a resume made after
    // playback's asynchronous warm-up: the audio context is woken inside the gesture itself.
    const wake = () => {
      if (typeof AudioContext === 'undefined') return;
      const context = getMasterClock().getAudioContext();
      if (context.state === 'suspended') void context.resume().catch(() => undefined);
    };
    window.addEventListener('vexmoor:preview-invalidate', invalidate);
    window.addEventListener('pointerdown', wake, true);
    window.addEventListener('keydown', wake, true);
    return () => {
      window.removeEventListener('vexmoor:preview-invalidate', invalidate);
      window.removeEventListener('pointerdown', wake, true);
      window.removeEventListener('keydown', wake, true);
      driver.dispose();
      setMountedPlaybackDriver(null);
    };
  }, [driver]);

  // A playhead moved in the same update that starts playing (a seek and a play in one go) is where
  // the run starts; otherwise a start resumes where the clock stood.
  const followed = useRef<{ playing: boolean; playhead: number | null }>({ playing: false, playhead: null });
  useEffect(() => {
    const before = followed.current;
    if (!inputs.playing || (!before.playing && inputs.playhead !== before.playhead)) {
      driver.followPlayhead(inputs.playhead);
      before.playhead = inputs.playhead;
    }
    before.playing = inputs.playing;
  }, [driver, inputs.playing, inputs.playhead]);

  useEffect(() => {
    driver.audio.setMuted(inputs.muted);
  }, [driver, inputs.muted]);

  const wasPlaying = useRef(false);
  useEffect(() => {
    // While paused the clips' sound is decoded ahead, so that a start finds it ready.
    if (!inputs.playing && driver.audio.needsWarmUp()) void driver.audio.warmUp().catch((error) => console.warn('[Preview] Audio warmup failed:', error));
    // Edits while paused belong to the still frame; only a change of the playing flag, or a change
    // while playing, runs the driver.
    if (!inputs.playing && !wasPlaying.current) return;
    wasPlaying.current = inputs.playing;
    driver.update(inputs.playing);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [driver, inputs.playing, inputs.muted, ...inputs.restartOn]);
}
