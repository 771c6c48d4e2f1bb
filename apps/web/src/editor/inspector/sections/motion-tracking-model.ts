/**
 * A track applied to its clip: the track's motion written as the clip's transform keyframes (one per
 * tracked frame), so the preview and the export move the clip along it. The keyframes carry an id of
 * their own, so removing the tracking takes exactly them away.
 */
import type { Keyframe, Transform } from '@/project/types';
import type { Point, TrackKeyframe, TrackingData } from '@/engines/motion-tracking/motion-tracking-engine';

export const TRACKED_KEYFRAME_PREFIX = 'tracked-';

export interface TrackingApplication {
  offset: Point;
  applyScale: boolean;
  applyRotation: boolean;
  /** Frames on either side averaged into each tracked frame (0: none). */
  smoothing: number;
}

export const isTrackedKeyframe = (k: Keyframe) => k.id.startsWith(TRACKED_KEYFRAME_PREFIX);

/** Each frame's position, scale and rotation as the mean over `radius` frames on either side (fewer at the ends). */
export function smoothTrack(keyframes: readonly TrackKeyframe[], radius: number): TrackKeyframe[] {
  const r = Math.max(0, Math.round(radius));
  if (r === 0) return keyframes.map((k) => ({ ...k, position: { ...k.position } }));
  return keyframes.map((k, i) => {
    const window = keyframes.slice(Math.max(0, i - r), Math.min(keyframes.length, i + r + 1));
    const mean = (pick: (v: TrackKeyframe) => number) => window.reduce((sum, v) => sum + pick(v), 0) / window.length;
    return { frame: k.frame, position: { x: mean((v) => v.position.x), y: mean((v) => v.position.y) }, scale: mean((v) => v.scale), rotation: mean((v) => v.rotation) };
  });
}

/**
 * The clip's keyframes for the track: its place moves by the track's motion from the first tracked
 * frame, plus the offset; its scale follows the track's scale and its rotation (degrees) the track's
 * rotation (radians), each when asked. Frames past the clip's end are left out.
 */
export function trackedKeyframes(track: Pick<TrackingData, 'keyframes' | 'frameRate'>, clip: { duration: number; transform: Transform }, options: TrackingApplication): Keyframe[] {
  const frames = smoothTrack(track.keyframes, options.smoothing);
  const first = frames[0];
  if (!first || !(track.frameRate > 0)) return [];
  const base = clip.transform;
  const out: Keyframe[] = [];
  const key = (property: string, k: TrackKeyframe, value: number) => out.push({ id: `${TRACKED_KEYFRAME_PREFIX}${property}-${k.frame}`, property, time: (k.frame - first.frame) / track.frameRate, value, easing: 'linear' });
  for (const k of frames) {
    if ((k.frame - first.frame) / track.frameRate > clip.duration + 1e-9) break;
    key('position.x', k, base.position.x + (k.position.x - first.position.x) + options.offset.x);
    key('position.y', k, base.position.y + (k.position.y - first.position.y) + options.offset.y);
    if (options.applyScale && first.scale > 0) {
      key('scale.x', k, base.scale.x * (k.scale / first.scale));
      key('scale.y', k, base.scale.y * (k.scale / first.scale));
    }
    if (options.applyRotation) key('rotation', k, base.rotation + ((k.rotation - first.rotation) * 180) / Math.PI);
  }
  return out;
}

/** The clip's keyframes with the track applied: earlier tracked keyframes and other keyframes of the tracked properties give way. */
export function withTracking(keyframes: readonly Keyframe[], tracked: readonly Keyframe[]): Keyframe[] {
  const properties = new Set(tracked.map((k) => k.property));
  return [...keyframes.filter((k) => !isTrackedKeyframe(k) && !properties.has(k.property)), ...tracked];
}

export function withoutTracking(keyframes: readonly Keyframe[]): Keyframe[] {
  return keyframes.filter((k) => !isTrackedKeyframe(k));
}
