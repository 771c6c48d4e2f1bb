/**
 * Speed engine: maps a clip's playback time to its source time through the clip's speed, reverse
 * flag, speed keyframes and freeze frames. A clip without speed data plays its source as is.
 */
import type { Clip } from '@/project/types';

export interface FreezeFrame {
  /** Clip-local playback second the freeze starts at. */
  time: number;
  duration: number;
}

export interface SpeedKeyframe {
  /** Source seconds from the in point. */
  time: number;
  speed: number;
}

export interface ClipSpeedData {
  speed: number;
  reversed?: boolean;
  /** Source seconds the clip covers at speed 1. */
  originalDuration: number;
  keyframes?: SpeedKeyframe[];
  freezeFrames?: FreezeFrame[];
}

export interface InterpolationInfo {
  needsInterpolation: boolean;
  frameBefore: number;
  frameAfter: number;
  t: number;
}

/** Speed at a source time: linear between speed keyframes, held outside them. */
function speedAt(keys: readonly SpeedKeyframe[], source: number): number {
  if (source <= keys[0]!.time) return keys[0]!.speed;
  for (let i = 0; i + 1 < keys.length; i++) {
    const a = keys[i]!;
    const b = keys[i + 1]!;
    if (source <= b.time) return a.speed + ((b.speed - a.speed) * (source - a.time)) / (b.time - a.time || 1);
  }
  return keys[keys.length - 1]!.speed;
}

/** Playback seconds needed to reach a source time (integrating 1 / speed). */
function playbackFor(keys: readonly SpeedKeyframe[], source: number): number {
  const steps = 200;
  let total = 0;
  for (let i = 0; i < steps; i++) total += source / steps / Math.max(0.01, speedAt(keys, ((i + 0.5) * source) / steps));
  return total;
}

export class SpeedEngine {
  private data = new Map<string, ClipSpeedData>();

  setSpeedData(clipId: string, data: ClipSpeedData | null): void {
    if (data) this.data.set(clipId, { ...data });
    else this.data.delete(clipId);
  }

  getClipSpeed(clipId: string): number {
    return this.data.get(clipId)?.speed ?? 1;
  }

  isReverse(clipId: string): boolean {
    return this.data.get(clipId)?.reversed ?? false;
  }

  getSourceTimeAtPlaybackTime(clipId: string, localTime: number): number {
    const data = this.data.get(clipId);
    if (!data) return localTime;
    let t = localTime;
    for (const freeze of [...(data.freezeFrames ?? [])].sort((a, b) => a.time - b.time)) {
      if (t < freeze.time) break;
      if (t < freeze.time + freeze.duration) return this.map(data, freeze.time);
      t -= freeze.duration;
    }
    return this.map(data, t);
  }

  private map(data: ClipSpeedData, t: number): number {
    const keys = data.keyframes && data.keyframes.length > 0 ? [...data.keyframes].sort((a, b) => a.time - b.time) : null;
    let source: number;
    if (keys) {
      // Bisection to 0.0001 s on the source time whose playback time is t.
      let lo = 0;
      let hi = data.originalDuration;
      while (hi - lo > 0.0001) {
        const mid = (lo + hi) / 2;
        if (playbackFor(keys, mid) < t) lo = mid;
        else hi = mid;
      }
      source = (lo + hi) / 2;
    } else source = t * data.speed;
    if (data.reversed) source = data.originalDuration - source;
    return Math.min(data.originalDuration, Math.max(0, source));
  }

  getInterpolationInfo(clipId: string, localTime: number, frameRate: number): InterpolationInfo {
    const f = this.getSourceTimeAtPlaybackTime(clipId, localTime) * frameRate;
    const whole = Math.floor(f);
    const t = f - whole;
    return { needsInterpolation: t > 0.01 && t < 0.99, frameBefore: whole / frameRate, frameAfter: (whole + 1) / frameRate, t };
  }
}

let engine: SpeedEngine | null = null;

/**
 * The source time of a clip at timeline time t, kept within its in and out points: the speed
 * engine's mapping when it holds the clip, else the clip's own speed and direction (a reversed clip
 * counts back from its out point). The preview, the export's frames and the mixdown all read a
 * clip's `speed` this way, so picture and sound keep step.
 */
export function clipSourceTime(clip: Pick<Clip, 'id' | 'startTime' | 'duration' | 'inPoint' | 'outPoint' | 'speed' | 'reversed'>, t: number): number {
  const local = Math.max(0, Math.min(clip.duration, t - clip.startTime));
  const speeds = getSpeedEngine();
  const speed = clip.speed && clip.speed > 0 ? clip.speed : 1;
  let source: number;
  if (speeds.getClipSpeed(clip.id) !== 1 || speeds.isReverse(clip.id) || speeds.getSourceTimeAtPlaybackTime(clip.id, local) !== local) {
    source = clip.inPoint + speeds.getSourceTimeAtPlaybackTime(clip.id, local);
  } else if (clip.reversed) {
    source = clip.outPoint - local * speed;
  } else {
    source = clip.inPoint + local * speed;
  }
  return Math.min(Math.max(clip.inPoint, clip.outPoint), Math.max(clip.inPoint, source));
}

export function getSpeedEngine(): SpeedEngine {
  if (!engine) engine = new SpeedEngine();
  return engine;
}
