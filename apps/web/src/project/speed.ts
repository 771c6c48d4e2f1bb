/**
 * A clip's speed, as the clip itself stores it: a base speed, a direction, an optional speed curve
 * and freeze frames. Every path that asks which source frame belongs to a moment of the clip (the
 * preview, the export, the mixdown, splitting and trimming) reads it from here, so they agree.
 *
 * Two time axes: the clip-local playback time τ (timeline time minus the clip's start) and the
 * source offset s, 0 … the span (out point − in point), always counted forwards from the in point.
 */
import type { Clip, FreezeFrame, SpeedKeyframe } from './types';

export const SPEED_MIN = 0.1;
export const SPEED_MAX = 20;

export function clampSpeed(speed: number): number {
  if (!Number.isFinite(speed)) return 1;
  return Math.min(SPEED_MAX, Math.max(SPEED_MIN, speed));
}

/** An easing of a curve segment: progress 0 … 1 to eased progress. */
export type SpeedEasing = (progress: number, easing: string) => number;

const linear: SpeedEasing = (p) => Math.min(1, Math.max(0, p));
let curveEasing: SpeedEasing = linear;

/** The easings the curve uses; the animation engine installs its own when it loads. */
export function setSpeedCurveEasing(easing: SpeedEasing): void {
  curveEasing = easing;
}

/** The speed data of one clip in the shape the mapping works on. */
export interface SpeedRecord {
  baseSpeed: number;
  reverse: boolean;
  /** Sorted by time. */
  keyframes: readonly SpeedKeyframe[];
  /** Sorted by start time. */
  freezeFrames: readonly FreezeFrame[];
  /** Source seconds the record covers. */
  originalDuration: number;
}

export type SpeedFields = Pick<Clip, 'inPoint' | 'outPoint' | 'speed' | 'reversed' | 'speedKeyframes' | 'freezeFrames'>;

export function speedRecordOf(clip: SpeedFields): SpeedRecord {
  return {
    baseSpeed: clip.speed && clip.speed > 0 ? clampSpeed(clip.speed) : 1,
    reverse: clip.reversed === true,
    keyframes: clip.speedKeyframes ?? [],
    freezeFrames: clip.freezeFrames ?? [],
    originalDuration: Math.max(0, clip.outPoint - clip.inPoint),
  };
}

/** Whether the clip plays its source other than forwards at speed 1. */
export function hasSpeedChange(clip: SpeedFields): boolean {
  const record = speedRecordOf(clip);
  return record.baseSpeed !== 1 || record.reverse || record.keyframes.length > 0 || record.freezeFrames.length > 0;
}

/** Speed at source offset s: the curve's (eased by the earlier point's easing), else the base speed. */
export function speedAtSource(record: SpeedRecord, s: number): number {
  const keys = record.keyframes;
  if (keys.length === 0) return record.baseSpeed;
  if (s <= keys[0]!.time) return keys[0]!.speed;
  const last = keys[keys.length - 1]!;
  if (s >= last.time) return last.speed;
  for (let i = 0; i + 1 < keys.length; i++) {
    const a = keys[i]!;
    const b = keys[i + 1]!;
    if (a.time <= s && s <= b.time) {
      const p = b.time === a.time ? 0 : (s - a.time) / (b.time - a.time);
      return a.speed + (b.speed - a.speed) * curveEasing(p, a.easing);
    }
  }
  return last.speed;
}

/** Playback seconds to reach source offset x: a left sum over max(100, ⌈100 x⌉) steps. */
function playbackToReach(record: SpeedRecord, x: number): number {
  const n = Math.max(100, Math.ceil(x * 100));
  const h = x / n;
  let total = 0;
  for (let i = 0; i < n; i++) total += h / speedAtSource(record, i * h);
  return total;
}

/** Playback length of the source span, freeze frames left out. */
export function effectiveDuration(record: SpeedRecord): number {
  if (record.keyframes.length === 0) return record.originalDuration / record.baseSpeed;
  const h = record.originalDuration / 1000;
  let total = 0;
  for (let i = 0; i < 1000; i++) total += h / speedAtSource(record, i * h);
  return total;
}

/** The clip's length on the timeline: the span at its speed plus every freeze frame. */
export function playbackDuration(clip: SpeedFields): number {
  const record = speedRecordOf(clip);
  return effectiveDuration(record) + record.freezeFrames.reduce((sum, f) => sum + Math.max(0, f.duration), 0);
}

/** Source offset (0 … span) shown at clip-local playback time τ. */
export function sourceAtPlayback(record: SpeedRecord, tau: number): number {
  let r = tau;
  for (const freeze of record.freezeFrames) {
    if (freeze.startTime <= tau && tau < freeze.startTime + freeze.duration) return freeze.sourceTime;
  }
  for (const freeze of record.freezeFrames) {
    if (freeze.startTime + freeze.duration <= tau) r -= freeze.duration;
    else break;
  }
  const span = record.originalDuration;
  let s: number;
  if (record.keyframes.length > 0) {
    const total = effectiveDuration(record);
    if (r <= 0) s = 0;
    else if (r >= total) s = span;
    else {
      let low = 0;
      let high = span;
      while (high - low > 0.0001) {
        const mid = (low + high) / 2;
        if (playbackToReach(record, mid) < r) low = mid;
        else high = mid;
      }
      s = (low + high) / 2;
    }
  } else s = r * record.baseSpeed;
  if (record.reverse) s = span - s;
  return Math.min(span, Math.max(0, s));
}

/** The media time of a clip at timeline time t, within its in and out points. */
export function clipMediaTime(clip: SpeedFields & Pick<Clip, 'startTime' | 'duration'>, t: number): number {
  const local = Math.max(0, Math.min(clip.duration, t - clip.startTime));
  const low = Math.min(clip.inPoint, clip.outPoint);
  const high = Math.max(clip.inPoint, clip.outPoint);
  return Math.min(high, Math.max(low, clip.inPoint + sourceAtPlayback(speedRecordOf(clip), local)));
}

/** Where a clip-local moment falls between two source frames (offsets from the in point). */
export function interpolationInfoAt(record: SpeedRecord, tau: number, frameRate: number) {
  return framesAround(sourceAtPlayback(record, tau), frameRate);
}

/**
 * The two frames of a media at `frameRate` around the source offset (seconds from the in point), as
 * offsets, with the fraction of the way from the first to the second; a point on a frame needs no
 * in-between.
 */
export function framesAround(offset: number, frameRate: number) {
  const d = 1 / frameRate;
  const a = offset / d;
  const i = Math.floor(a);
  const t = a - i;
  return { needsInterpolation: t > 0.01 && t < 0.99, frameBefore: i * d, frameAfter: (i + 1) * d, t };
}

/** A piece's share of a speed curve over the source offsets [a, b]: its points re-based, with points at both ends. */
function curvePiece(record: SpeedRecord, a: number, b: number): SpeedKeyframe[] | undefined {
  if (record.keyframes.length === 0) return undefined;
  const inside = record.keyframes.filter((k) => k.time > a + 0.001 && k.time < b - 0.001).map((k) => ({ ...k, time: k.time - a }));
  const edge = (s: number, id: string): SpeedKeyframe => {
    const before = [...record.keyframes].reverse().find((k) => k.time <= s);
    return { id, time: s - a, speed: speedAtSource(record, s), easing: before?.easing ?? 'linear' };
  };
  return [edge(a, `${record.keyframes[0]!.id}-a${a.toFixed(3)}`), ...inside, edge(b, `${record.keyframes[0]!.id}-b${b.toFixed(3)}`)];
}

/** Freeze frames of the playback span [from, to), shifted to start at 0, with source times re-based by `shift`. */
function freezePiece(record: SpeedRecord, from: number, to: number, shift: number, span: number): FreezeFrame[] | undefined {
  if (record.freezeFrames.length === 0) return undefined;
  const out: FreezeFrame[] = [];
  for (const f of record.freezeFrames) {
    const start = Math.max(from, f.startTime);
    const end = Math.min(to, f.startTime + f.duration);
    if (end - start <= 1e-9) continue;
    out.push({ ...f, id: start === f.startTime ? f.id : `${f.id}-r`, startTime: start - from, duration: end - start, sourceTime: Math.min(span, Math.max(0, f.sourceTime - shift)) });
  }
  return out;
}

export type SpeedPiece = Pick<Clip, 'inPoint' | 'outPoint' | 'duration'> & Pick<Clip, 'speedKeyframes' | 'freezeFrames'>;

/**
 * The two pieces of a clip cut at clip-local time τ: each keeps the speed, direction, curve and
 * freezes of its part (a reversed clip's first piece plays the end of the source span).
 */
export function splitSpeed(clip: SpeedFields & Pick<Clip, 'duration'>, tau: number): [SpeedPiece, SpeedPiece] {
  const record = speedRecordOf(clip);
  const span = record.originalDuration;
  const cut = sourceAtPlayback(record, tau);
  const [leftA, leftB, rightA, rightB] = record.reverse ? [cut, span, 0, cut] : [0, cut, cut, span];
  const piece = (a: number, b: number, from: number, to: number): SpeedPiece => {
    const result: SpeedPiece = { inPoint: clip.inPoint + a, outPoint: clip.inPoint + b, duration: to - from };
    const keys = curvePiece(record, a, b);
    if (keys) result.speedKeyframes = keys;
    const freezes = freezePiece(record, from, to, a, b - a);
    if (freezes) result.freezeFrames = freezes;
    return result;
  };
  return [piece(leftA, leftB, 0, tau), piece(rightA, rightB, tau, clip.duration)];
}

/**
 * A trimmed clip's speed fields: the curve keeps its place in the source (its points move by the
 * in point's change) and the length follows the speed.
 */
export function trimSpeed(clip: SpeedFields, inPoint: number, outPoint: number): Pick<Clip, 'inPoint' | 'outPoint' | 'duration' | 'speedKeyframes'> {
  const shift = inPoint - clip.inPoint;
  const next: SpeedFields = { ...clip, inPoint, outPoint };
  if (clip.speedKeyframes && clip.speedKeyframes.length > 0) next.speedKeyframes = clip.speedKeyframes.map((k) => ({ ...k, time: k.time - shift }));
  const out: Pick<Clip, 'inPoint' | 'outPoint' | 'duration' | 'speedKeyframes'> = { inPoint, outPoint, duration: playbackDuration(next) };
  if (next.speedKeyframes) out.speedKeyframes = next.speedKeyframes;
  return out;
}

/** Source seconds per step of the table a curved clip's map is read from (the left sum's own step). */
const MAP_STEP = 0.01;

/**
 * `sourceAtPlayback` for many rising τ at once, as the sound reads it sample by sample: the same
 * freezes, curve, base speed and direction. A curve's playback time to reach each source step is
 * summed once (the left sum `playbackToReach` takes) and read back by a cursor, so a call costs
 * a few operations, not a search.
 */
export class SourceMap {
  private readonly record: SpeedRecord;
  private readonly reach: Float64Array | null;
  private readonly total: number;
  private cursor = 0;

  constructor(record: SpeedRecord) {
    this.record = record;
    if (record.keyframes.length === 0) {
      this.reach = null;
      this.total = effectiveDuration(record);
      return;
    }
    const steps = Math.max(1, Math.ceil(record.originalDuration / MAP_STEP));
    const reach = new Float64Array(steps + 1);
    const h = record.originalDuration / steps;
    for (let i = 0; i < steps; i++) reach[i + 1] = reach[i]! + h / speedAtSource(record, i * h);
    this.reach = reach;
    this.total = effectiveDuration(record);
  }

  /** The freeze frame holding the picture at τ, if any. */
  frozenAt(tau: number): FreezeFrame | undefined {
    for (const freeze of this.record.freezeFrames) if (freeze.startTime <= tau && tau < freeze.startTime + freeze.duration) return freeze;
    return undefined;
  }

  /** Playback time of the moving picture at τ: τ less the freeze frames passed (within a freeze, its start). */
  movingTime(tau: number): number {
    let r = tau;
    for (const freeze of this.record.freezeFrames) {
      if (freeze.startTime + freeze.duration <= tau) r -= freeze.duration;
      else if (freeze.startTime <= tau) return r - (tau - freeze.startTime);
      else break;
    }
    return r;
  }

  /** Source offset (0 … span) at moving time r, forwards from the in point (before the direction). */
  forwardAt(r: number): number {
    const span = this.record.originalDuration;
    const reach = this.reach;
    if (!reach) return Math.min(span, Math.max(0, r * this.record.baseSpeed));
    if (r <= 0) return 0;
    if (r >= this.total) return span;
    const last = reach.length - 1;
    if (this.cursor > last - 1 || reach[this.cursor]! > r) this.cursor = 0;
    while (this.cursor < last - 1 && reach[this.cursor + 1]! <= r) this.cursor++;
    const a = reach[this.cursor]!;
    const b = reach[this.cursor + 1]!;
    const h = span / last;
    const s = (this.cursor + (b > a ? (r - a) / (b - a) : 0)) * h;
    return Math.min(span, Math.max(0, s));
  }

  /** Source offset (0 … span) shown at τ: what `sourceAtPlayback` gives. */
  at(tau: number): number {
    const freeze = this.frozenAt(tau);
    if (freeze) return freeze.sourceTime;
    const s = this.forwardAt(this.movingTime(tau));
    return this.record.reverse ? this.record.originalDuration - s : s;
  }

  /** Source seconds per playback second at moving time r (the curve's speed there, else the base speed). */
  speedAtMoving(r: number): number {
    return this.record.keyframes.length === 0 ? this.record.baseSpeed : speedAtSource(this.record, this.forwardAt(r));
  }
}
