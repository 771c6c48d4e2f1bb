/**
 * Speed engine: edits a clip's speed data (base speed, direction, speed curve, freeze frames, pitch
 * correction) and answers which source time belongs to a moment of the clip's playback. The clip
 * stores the data itself (`project/speed`): `loadClip` seeds a record from the clip and `clipFields`
 * gives the fields to write back, so a saved, reloaded, split or duplicated clip plays the same.
 */
import type { Clip, FreezeFrame, SpeedKeyframe } from '@/project/types';
import { timedRandomId } from '@/project/random-id';
import {
  SPEED_MAX,
  SPEED_MIN,
  clampSpeed,
  clipMediaTime,
  effectiveDuration,
  interpolationInfoAt,
  setSpeedCurveEasing,
  sourceAtPlayback,
  speedRecordOf,
  type SpeedFields,
  type SpeedRecord,
} from '@/project/speed';
import { AnimationEngine } from '@/engines/animation/animation-engine';

export { SPEED_MAX, SPEED_MIN };
export type { FreezeFrame, SpeedKeyframe };

const easing = new AnimationEngine();
setSpeedCurveEasing((p, name) => easing.applyEasing(p, name));

export interface ClipSpeedData {
  clipId: string;
  baseSpeed: number;
  reverse: boolean;
  keyframes: SpeedKeyframe[];
  pitchCorrection: boolean;
  freezeFrames: Array<FreezeFrame & { clipId: string }>;
  originalDuration: number;
}

export interface InterpolationInfo {
  needsInterpolation: boolean;
  frameBefore: number;
  frameAfter: number;
  t: number;
}

/** The clip fields a record writes. */
export type ClipSpeedFields = Required<Pick<Clip, 'speed' | 'reversed' | 'speedKeyframes' | 'freezeFrames' | 'pitchCorrection'>>;

const timedId = (prefix: string) => timedRandomId(`${prefix}-`);

function recordOf(data: ClipSpeedData): SpeedRecord {
  return { baseSpeed: data.baseSpeed, reverse: data.reverse, keyframes: data.keyframes, freezeFrames: data.freezeFrames, originalDuration: data.originalDuration };
}

export class SpeedEngine {
  private data = new Map<string, ClipSpeedData>();

  /** Seeds (or re-seeds) the clip's record from the clip's own fields; its span is the source span. */
  loadClip(clip: Clip): ClipSpeedData {
    const record = speedRecordOf(clip);
    const data: ClipSpeedData = {
      clipId: clip.id,
      baseSpeed: record.baseSpeed,
      reverse: record.reverse,
      keyframes: record.keyframes.map((k) => ({ ...k })),
      pitchCorrection: clip.pitchCorrection !== false,
      freezeFrames: record.freezeFrames.map((f) => ({ ...f, clipId: clip.id })),
      originalDuration: record.originalDuration,
    };
    this.data.set(clip.id, data);
    return data;
  }

  /** The fields to write into the clip for its record (defaults without one). */
  clipFields(clipId: string): ClipSpeedFields {
    const d = this.data.get(clipId);
    return {
      speed: d?.baseSpeed ?? 1,
      reversed: d?.reverse ?? false,
      speedKeyframes: (d?.keyframes ?? []).map((k) => ({ ...k })),
      freezeFrames: (d?.freezeFrames ?? []).map(({ clipId: _clip, ...f }) => f),
      pitchCorrection: d?.pitchCorrection ?? true,
    };
  }

  initializeClip(clipId: string, originalDuration: number): void {
    if (!this.data.has(clipId)) {
      this.data.set(clipId, { clipId, baseSpeed: 1, reverse: false, keyframes: [], pitchCorrection: true, freezeFrames: [], originalDuration });
    }
  }

  getClipSpeedData(clipId: string): ClipSpeedData | undefined {
    return this.data.get(clipId);
  }

  setClipSpeed(clipId: string, speed: number, originalDuration: number): void {
    this.initializeClip(clipId, originalDuration);
    this.data.get(clipId)!.baseSpeed = clampSpeed(speed);
  }

  getClipSpeed(clipId: string): number {
    return this.data.get(clipId)?.baseSpeed ?? 1;
  }

  getEffectiveDuration(clipId: string): number {
    const d = this.data.get(clipId);
    return d ? effectiveDuration(recordOf(d)) : 0;
  }

  setReverse(clipId: string, reverse: boolean, originalDuration?: number): void {
    if (!this.data.has(clipId)) {
      if (originalDuration === undefined) return;
      this.initializeClip(clipId, originalDuration);
    }
    this.data.get(clipId)!.reverse = reverse;
  }

  isReverse(clipId: string): boolean {
    return this.data.get(clipId)?.reverse ?? false;
  }

  private required(clipId: string): ClipSpeedData {
    const d = this.data.get(clipId);
    if (!d) throw new Error(`No speed data for clip ${clipId}`);
    return d;
  }

  addSpeedKeyframe(clipId: string, time: number, speed: number, easingName = 'linear'): string {
    const d = this.required(clipId);
    const keyframe: SpeedKeyframe = { id: timedId('speed-kf'), time, speed: clampSpeed(speed), easing: easingName };
    const near = d.keyframes.findIndex((k) => Math.abs(k.time - time) < 0.001);
    if (near >= 0) d.keyframes[near] = keyframe;
    else {
      d.keyframes.push(keyframe);
      d.keyframes.sort((a, b) => a.time - b.time);
    }
    return keyframe.id;
  }

  removeSpeedKeyframe(clipId: string, keyframeId: string): void {
    const d = this.data.get(clipId);
    if (d) d.keyframes = d.keyframes.filter((k) => k.id !== keyframeId);
  }

  updateSpeedKeyframe(clipId: string, keyframeId: string, changes: { time?: number; speed?: number; easing?: string }): void {
    const d = this.data.get(clipId);
    const k = d?.keyframes.find((x) => x.id === keyframeId);
    if (!d || !k) return;
    if (changes.time !== undefined) k.time = Math.min(d.originalDuration, Math.max(0, changes.time));
    if (changes.speed !== undefined) k.speed = clampSpeed(changes.speed);
    if (changes.easing !== undefined) k.easing = changes.easing;
    d.keyframes.sort((a, b) => a.time - b.time);
  }

  createFreezeFrame(clipId: string, sourceTime: number, startTime: number, duration: number): FreezeFrame & { clipId: string } {
    const d = this.required(clipId);
    const freeze = { id: timedId('freeze'), clipId, sourceTime, startTime, duration };
    d.freezeFrames.push(freeze);
    d.freezeFrames.sort((a, b) => a.startTime - b.startTime);
    return freeze;
  }

  removeFreezeFrame(clipId: string, freezeId: string): void {
    const d = this.data.get(clipId);
    if (d) d.freezeFrames = d.freezeFrames.filter((f) => f.id !== freezeId);
  }

  setPitchCorrection(clipId: string, enabled: boolean): void {
    const d = this.data.get(clipId);
    if (d) d.pitchCorrection = enabled;
  }

  getSourceTimeAtPlaybackTime(clipId: string, localTime: number): number {
    const d = this.data.get(clipId);
    return d ? sourceAtPlayback(recordOf(d), localTime) : localTime;
  }

  getInterpolationInfo(clipId: string, localTime: number, frameRate: number): InterpolationInfo {
    const d = this.data.get(clipId);
    const record: SpeedRecord = d ? recordOf(d) : { baseSpeed: 1, reverse: false, keyframes: [], freezeFrames: [], originalDuration: Infinity };
    return interpolationInfoAt(record, localTime, frameRate);
  }
}

let engine: SpeedEngine | null = null;

/**
 * The source time of a clip at timeline time t, kept within its in and out points, read from the
 * clip's own speed fields. The preview, the export's frames and the mixdown all read it this way.
 */
export function clipSourceTime(clip: SpeedFields & Pick<Clip, 'startTime' | 'duration'>, t: number): number {
  return clipMediaTime(clip, t);
}

/** Where the clip's moment at clip-local time τ falls between two source frames (offsets from the in point). */
export function clipInterpolationInfo(clip: SpeedFields, localTime: number, frameRate: number): InterpolationInfo {
  return interpolationInfoAt(speedRecordOf(clip), localTime, frameRate);
}

export function getSpeedEngine(): SpeedEngine {
  if (!engine) engine = new SpeedEngine();
  return engine;
}
