/**
 * What both picture paths of preview playback share: the live scene they read on every frame, the
 * host that owns the canvases and the transport, a clip's source time at its speed, the choice of
 * path at a start time, and the rules every frame applies (the end of the content, a clock stopped
 * elsewhere, the playhead push).
 */
import type { Clip, MediaItem, TimelineModel, Track } from '@/project/types';
import type { Renderer } from '@/engines/render/renderer';
import type { MasterTimelineClock } from '@/engines/audio/master-clock';
import { clipSourceTime } from '@/engines/speed/speed-engine';
import { hasSpeedChange } from '@/project/speed';
import { getPreviewAudioEffects, resolveClipAudioEffects } from '@/engines/audio/clip-audio';
import { removesBackground } from '@/engines/segmentation/background-removal-engine';
import { getVidstabEngine } from '@/engines/stabilization/vidstab-engine';
import { getEffectsBridge } from '@/bridges/effects-bridge';
import { hasGrading } from '@/engines/effects/color-grading';
import { clipHasMatting } from '@/engines/compose/clip-matting';
import { stabilizedInApp } from '@/engines/compose/compose-frame';
import { compoundAhead } from '@/engines/compose/timeline-layers';
import type { StillScene } from '../still-frame';
import type { CompoundClipInstance } from '@/project/compound-clips';

/** The scene as it stands now; the paths read it again on every frame. */
export interface PlaybackScene extends StillScene {
  timeline: TimelineModel;
  /** The end of everything to show or hear, compound clips placed on the tracks included. */
  contentEnd: number;
  muted: boolean;
  /** Where compound clips are placed: each holds its stretch of its track like a clip. */
  compoundInstances?: readonly Pick<CompoundClipInstance, 'trackId' | 'startTime' | 'duration'>[];
  /** The sounding clips of the compound clips placed on a track, where they are heard. */
  compoundSound?: (trackId: string) => readonly Clip[];
}

/** The stage's side of playback: canvases, renderer, clock and the transport of the view store. */
export interface PlaybackHost {
  scene(): PlaybackScene;
  canvas(): HTMLCanvasElement | null;
  /** The offscreen canvas playback composes in (the paused frame has its own), at the visible canvas's pixel size. */
  offscreen(): OffscreenCanvas | null;
  renderer(): Renderer | null;
  clock(): MasterTimelineClock;
  pause(): void;
  setPlayhead(time: number): void;
  isScrubbing(): boolean;
  /** The view's playback rate (it paces the frame loop). */
  playbackRate(): number;
  /**
   * A played frame: the time it took to make and the interval it had, milliseconds (Auto's playback
   * resolution follows them), and the size it was composed at.
   */
  frameTime?(ms: number, intervalMs: number, composed: { width: number; height: number }): void;
}

/** One run of playback: cleared by teardown, read by every asynchronous step. */
export interface PlaybackRun {
  active: boolean;
  lastPush: number;
  /** Where the next start begins (the end rule sets it to 0). */
  startPosition: number;
  /** The last picture drawn: the clock's time then, and the timeline time of the video frame shown. */
  drawn?: { clock: number; frame: number };
}

export const PLAYHEAD_PUSH_MS = 16;
export const FRAME_INTERVAL_MS = 1000 / 30;

export const isMediaTrack = (t: Track) => t.type === 'video' || t.type === 'image';
export const clipEnd = (c: Pick<Clip, 'startTime' | 'duration'>) => c.startTime + c.duration;
export const isActiveAt = (c: Pick<Clip, 'startTime' | 'duration'>, t: number) => c.startTime <= t && t < clipEnd(c);

export { clipSourceTime };

/** Whether the preview changes the clip's frames other than by colour grading (background removal, stabilisation, effects, key, masks, blend mode). */
function processedBeyondGrading(clip: Clip): boolean {
  if (removesBackground(clip.id) || stabilizedInApp(clip)) return true;
  if (clipHasMatting(clip) || (clip.blendMode ?? 'normal') !== 'normal' || (clip.blendOpacity ?? 100) < 100) return true;
  if ((clip.effects ?? []).some((e) => e.enabled)) return true;
  const bridge = getEffectsBridge();
  return bridge.isInitialized() && bridge.getEffects(clip.id).some((e) => e.enabled);
}

/** Whether the preview processes the clip's frames (the above, or colour grading). */
export function hasPreviewProcessing(clip: Clip): boolean {
  if (processedBeyondGrading(clip) || hasGrading(clip.colorGrading ?? null)) return true;
  const bridge = getEffectsBridge();
  return bridge.isInitialized() && hasGrading(bridge.getColorGrading(clip.id));
}

/** Whether the clip's only processing is its colour grading, a change pixel by pixel that no picture size alters. */
export function onlyGraded(clip: Clip): boolean {
  return hasGrading(clip.colorGrading ?? null) && !processedBeyondGrading(clip);
}

/** The clip's enabled audio effects that play in the preview (its own, or its linked twin's). */
export function previewAudioEffects(clip: Clip, timeline: TimelineModel) {
  return getPreviewAudioEffects(resolveClipAudioEffects(clip, timeline).filter((e) => e.enabled));
}

export interface NativeClip {
  clip: Clip;
  media: MediaItem;
}

export interface NativePlan {
  clips: NativeClip[];
  images: Array<{ clip: Clip; trackIndex: number }>;
}

/**
 * The native path's clips for a start at t0, or null when the frame loop must play: every video
 * clip still ahead plays forwards at speed 1 without processing, no clip ahead has a preview audio
 * effect, the video clips ahead do not overlap and no transition lies ahead.
 */
export function chooseNativePlan(
  scene: Pick<PlaybackScene, 'tracks' | 'timeline' | 'getMediaItem'>,
  t0: number,
  refused: (media: MediaItem) => boolean = () => false,
): NativePlan | null {
  const visible = scene.tracks.map((track, index) => ({ track, index })).filter(({ track }) => !track.hidden);
  const native: NativeClip[] = [];
  for (const { track } of visible) {
    // A compound clip's own timeline is drawn from decoded frames: the frame loop plays it.
    if (compoundAhead(track.id, t0)) return null;
    if (track.type !== 'video' && track.type !== 'audio') continue;
    for (const clip of track.clips) {
      if (clipEnd(clip) <= t0) continue;
      if (previewAudioEffects(clip, scene.timeline).length > 0) return null;
      // Keyframed volume or pan and a motion path are played by the frame loop and the audio graph.
      if (clip.motionPath?.enabled || clip.keyframes?.some((k) => k.property === 'volume' || k.property === 'pan')) return null;
      if (track.type !== 'video') continue;
      const media = scene.getMediaItem(clip.mediaId);
      if (!media?.blob || media.type !== 'video') continue;
      if (hasSpeedChange(clip) || hasPreviewProcessing(clip)) return null;
      // A file the video element failed to play is played by the frame loop's own decoder.
      if (refused(media)) return null;
      // A stabilised clip plays from its stabilised file, in the frame loop.
      if (getVidstabEngine().pictureSource(clip, media, 0).media !== media) return null;
      native.push({ clip, media });
    }
    // Drawing a transition needs both clips' pictures at once: the frame loop plays it.
    if (track.type === 'video' && (track.transitions ?? []).some((tr) => clipEnd(track.clips.find((c) => c.id === tr.clipAId) ?? { startTime: 0, duration: 0 }) + tr.duration / 2 > t0)) return null;
  }
  if (native.length === 0) return null;
  native.sort((a, b) => a.clip.startTime - b.clip.startTime);
  for (let i = 1; i < native.length; i++) if (native[i]!.clip.startTime < clipEnd(native[i - 1]!.clip)) return null;
  const images = visible.filter(({ track }) => track.type === 'image').flatMap(({ track, index }) => track.clips.map((clip) => ({ clip, trackIndex: index })));
  // This path draws images as they are and under the video: an image still ahead that lies on a
  // track above a video track (track 0 is the top) or has effects or grading needs the frame loop.
  const lowestVideo = Math.max(...visible.filter(({ track }) => track.type === 'video').map(({ index }) => index));
  if (images.some(({ clip, trackIndex }) => clipEnd(clip) > t0 && (trackIndex < lowestVideo || hasPreviewProcessing(clip)))) return null;
  return { clips: native, images };
}

export type FrameRule = 'go' | 'ended' | 'stopped';

/**
 * The rules every frame applies first. At the content end the path stops itself, the playhead goes
 * to 0 and the view pauses. A clock paused elsewhere pauses the view (unless a ruler scrub holds
 * it) and leaves the playhead at the last push; a clock that stopped itself (it does so on reaching
 * its duration, the content end) counts as the end.
 */
export function applyFrameRules(host: PlaybackHost, run: PlaybackRun, stopSelf: () => void): FrameRule {
  const clock = host.clock();
  const ended = clock.currentTime >= host.scene().contentEnd || clock.isStopped;
  if (ended) {
    stopSelf();
    run.startPosition = 0;
    host.setPlayhead(0);
    host.pause();
    return 'ended';
  }
  if (!clock.isPlaying) {
    stopSelf();
    if (!host.isScrubbing()) host.pause();
    return 'stopped';
  }
  return 'go';
}

/** Writes the clock's time into the playhead, at most every 16 ms. */
export function pushPlayhead(host: PlaybackHost, run: PlaybackRun): void {
  const now = performance.now();
  if (now - run.lastPush < PLAYHEAD_PUSH_MS) return;
  run.lastPush = now;
  host.setPlayhead(host.clock().currentTime);
}
