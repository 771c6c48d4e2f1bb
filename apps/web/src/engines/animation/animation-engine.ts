/**
 * Evaluates keyframes of one property: named easings, cubic-bezier easings and value interpolation.
 * Every caller makes its own instance; the only state is the cache of bezier solvers.
 */
import type { Keyframe } from '@/project/types';
import { DEFAULT_BEZIER, clamp01, makeBezierSolver, namedEasing, type BezierControlPoints, type EasingFunction } from './easing';

export interface AnimationValue {
  value: unknown;
  keyframeA: Keyframe | null;
  keyframeB: Keyframe | null;
  progress: number;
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
export function locateSegment<K extends { time: number }>(
  sorted: readonly K[],
  time: number,
): { a: K; b: K | null; raw: number } | null {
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

export class AnimationEngine {
  private bezierCache = new Map<string, EasingFunction>();

  cubicBezier(t: number, x1: number, y1: number, x2: number, y2: number): number {
    const key = `${x1},${y1},${x2},${y2}`;
    let solver = this.bezierCache.get(key);
    if (!solver) {
      solver = makeBezierSolver({ x1, y1, x2, y2 });
      this.bezierCache.set(key, solver);
    }
    return solver(t);
  }

  applyEasing(progress: number, easing?: string, controlPoints?: BezierControlPoints): number {
    const p = clamp01(progress);
    if (easing === 'bezier') {
      const c = controlPoints ?? DEFAULT_BEZIER;
      return this.cubicBezier(p, c.x1, c.y1, c.x2, c.y2);
    }
    const fn = namedEasing(easing);
    return fn ? fn(p) : p;
  }

  interpolateValue(a: unknown, b: unknown, p: number): unknown {
    return interpolateValue(a, b, p);
  }

  getValueAtTime(keyframes: readonly Keyframe[], time: number): AnimationValue {
    const seg = locateSegment(sortByTime(keyframes), time);
    if (!seg) return { value: undefined, keyframeA: null, keyframeB: null, progress: 0 };
    if (!seg.b) return { value: seg.a.value, keyframeA: seg.a, keyframeB: null, progress: seg.raw };
    const eased = this.applyEasing(seg.raw, seg.a.easing);
    return { value: interpolateValue(seg.a.value, seg.b.value, eased), keyframeA: seg.a, keyframeB: seg.b, progress: eased };
  }

  interpolate(a: Keyframe, b: Keyframe, time: number): unknown {
    const [first, second] = b.time < a.time ? [b, a] : [a, b];
    const span = second.time - first.time;
    const t = Math.min(Math.max(time, first.time), second.time);
    const raw = span === 0 ? 0 : (t - first.time) / span;
    return interpolateValue(first.value, second.value, this.applyEasing(raw, first.easing));
  }

  addKeyframe(list: readonly Keyframe[], keyframe: Keyframe): Keyframe[] {
    const at = list.findIndex((k) => k.time === keyframe.time && k.property === keyframe.property);
    if (at >= 0) return list.map((k, i) => (i === at ? keyframe : k));
    return sortByTime([...list, keyframe]);
  }

  removeKeyframe(list: readonly Keyframe[], id: string): Keyframe[] {
    return list.filter((k) => k.id !== id);
  }

  updateKeyframe(list: readonly Keyframe[], id: string, changes: Partial<Keyframe>): Keyframe[] {
    const next = list.map((k) => (k.id === id ? { ...k, ...changes } : k));
    return 'time' in changes ? sortByTime(next) : next;
  }

  getKeyframesForProperty(list: readonly Keyframe[], property: string): Keyframe[] {
    return sortByTime(list.filter((k) => k.property === property));
  }

  findKeyframeAtTime(list: readonly Keyframe[], property: string, time: number, tolerance = 0.001): Keyframe | null {
    return list.find((k) => k.property === property && Math.abs(k.time - time) <= tolerance) ?? null;
  }

  clearCache(): void {
    this.bezierCache.clear();
  }
}
