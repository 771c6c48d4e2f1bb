/**
 * The one keyframe evaluator: the value of one property's keyframes at a time, each segment eased by
 * the curve of the keyframe that starts it (a named curve, or a cubic bezier from its handles). The
 * frame resolver, the inspector, the timeline's curves and the titles all read values through it.
 */
import type { BezierHandles, Keyframe } from '@/project/types';
import { DEFAULT_BEZIER, clamp01, makeBezierSolver, namedEasing, type BezierControlPoints, type EasingFunction } from './easing';

export interface KeyframeValue {
  value: unknown;
  keyframeA: Keyframe | null;
  keyframeB: Keyframe | null;
  /** How far through the segment the time is, 0..1. */
  progress: number;
  /** The progress through the segment's easing curve. */
  easedProgress: number;
}

/** Sorted copy (stable: equal times keep their order). */
export function sortByTime<T extends { time: number }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => a.time - b.time);
}

/**
 * Numbers blend; objects blend key by key (keys of `a` only, recursively); anything else steps
 * from a to b at the middle.
 */
export function interpolateValue(a: unknown, b: unknown, p: number): unknown {
  if (typeof a === 'number' && typeof b === 'number') return a + (b - a) * p;
  if (a !== null && b !== null && typeof a === 'object' && typeof b === 'object') {
    const out: Record<string, unknown> = {};
    const bb = b as Record<string, unknown>;
    for (const [key, av] of Object.entries(a as Record<string, unknown>)) {
      out[key] = key in bb ? interpolateValue(av, bb[key], p) : av;
    }
    return out;
  }
  return p < 0.5 ? a : b;
}

/** The segment of a sorted list that holds `time`, or a hold before the first / after the last. */
export function locateSegment<K extends { time: number }>(sorted: readonly K[], time: number): { a: K; b: K | null; raw: number } | null {
  if (sorted.length === 0) return null;
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  if (time <= first.time) return { a: first, b: null, raw: 0 };
  if (time >= last.time) return { a: last, b: null, raw: 1 };
  for (let i = 0; i < sorted.length - 1; i++) {
    const a = sorted[i]!;
    const b = sorted[i + 1]!;
    if (a.time <= time && time <= b.time) {
      const span = b.time - a.time;
      return { a, b, raw: span === 0 ? 0 : (time - a.time) / span };
    }
  }
  return { a: last, b: null, raw: 1 };
}

const solversByPoints = new Map<string, EasingFunction>();
const solversByHandles = new WeakMap<BezierHandles, EasingFunction>();

/** The cubic-bezier curve through the control points (solvers are kept, one per set of points). */
export function bezierCurve(points: BezierControlPoints): EasingFunction {
  const key = `${points.x1},${points.y1},${points.x2},${points.y2}`;
  let solver = solversByPoints.get(key);
  if (!solver) {
    solver = makeBezierSolver(points);
    solversByPoints.set(key, solver);
  }
  return solver;
}

function handlesCurve(handles: BezierHandles): EasingFunction {
  let solver = solversByHandles.get(handles);
  if (!solver) {
    solver = bezierCurve({ x1: handles.in.x, y1: handles.in.y, x2: handles.out.x, y2: handles.out.y });
    solversByHandles.set(handles, solver);
  }
  return solver;
}

/**
 * The curve of a segment starting at a keyframe: its handles when it eases by "bezier" (the default
 * bezier without handles), its named curve otherwise, linear for an unknown name.
 */
export function segmentCurve(keyframe: Pick<Keyframe, 'easing' | 'bezierHandles'>): EasingFunction {
  if (keyframe.easing === 'bezier') return keyframe.bezierHandles ? handlesCurve(keyframe.bezierHandles) : bezierCurve(DEFAULT_BEZIER);
  return namedEasing(keyframe.easing) ?? linear;
}

const linear: EasingFunction = (p) => p;

/** The eased progress (clamped to 0..1 first) of the segment that starts at `keyframe`. */
export function easeSegment(progress: number, keyframe: Pick<Keyframe, 'easing' | 'bezierHandles'>): number {
  return segmentCurve(keyframe)(clamp01(progress));
}

/** The eased progress by an easing name alone ("bezier" is the default bezier). */
export function easeByName(progress: number, easing: string | undefined, controlPoints?: BezierControlPoints): number {
  const p = clamp01(progress);
  if (easing === 'bezier') return bezierCurve(controlPoints ?? DEFAULT_BEZIER)(p);
  const fn = namedEasing(easing);
  return fn ? fn(p) : p;
}

/** The value of one property's keyframes (in any order) at `time`; before the first and after the last it holds. */
export function keyframeValueAt(keyframes: readonly Keyframe[], time: number): KeyframeValue {
  const seg = locateSegment(sortedOnce(keyframes), time);
  if (!seg) return { value: undefined, keyframeA: null, keyframeB: null, progress: 0, easedProgress: 0 };
  if (!seg.b) return { value: seg.a.value, keyframeA: seg.a, keyframeB: null, progress: seg.raw, easedProgress: seg.raw };
  const eased = easeSegment(seg.raw, seg.a);
  return { value: interpolateValue(seg.a.value, seg.b.value, eased), keyframeA: seg.a, keyframeB: seg.b, progress: seg.raw, easedProgress: eased };
}

/** The list itself when it is sorted already (the usual case), else a sorted copy. */
function sortedOnce(keyframes: readonly Keyframe[]): readonly Keyframe[] {
  for (let i = 1; i < keyframes.length; i++) if (keyframes[i]!.time < keyframes[i - 1]!.time) return sortByTime(keyframes);
  return keyframes;
}

/** The number of a property's keyframes at `time`, or undefined when the value there is not a finite number. */
export function numberAt(keyframes: readonly Keyframe[], time: number): number | undefined {
  const { value } = keyframeValueAt(keyframes, time);
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}
