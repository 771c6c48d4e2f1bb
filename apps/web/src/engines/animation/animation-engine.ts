/**
 * Keyframe list edits and easing by name, over the one keyframe evaluator (`keyframe-value.ts`):
 * the values of keyframes are read there, never here.
 */
import type { Keyframe } from '@/project/types';
import type { BezierControlPoints } from './easing';
import { bezierCurve, easeByName, interpolateValue, sortByTime } from './keyframe-value';

export { interpolateValue, locateSegment, sortByTime } from './keyframe-value';

export class AnimationEngine {
  cubicBezier(t: number, x1: number, y1: number, x2: number, y2: number): number {
    return bezierCurve({ x1, y1, x2, y2 })(t);
  }

  applyEasing(progress: number, easing?: string, controlPoints?: BezierControlPoints): number {
    return easeByName(progress, easing, controlPoints);
  }

  interpolateValue(a: unknown, b: unknown, p: number): unknown {
    return interpolateValue(a, b, p);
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

  /** Kept for the callers that clear it; the solvers are shared and small. */
  clearCache(): void {}
}
