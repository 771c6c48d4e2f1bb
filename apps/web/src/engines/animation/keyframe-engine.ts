/**
 * Keyframe engine: keyframes from easing presets, list edits, a keyframe clipboard and motion paths
 * sampled from position keyframes. Values are read through the one evaluator, `keyframe-value.ts`.
 */
import { timedRandomId } from '@/project/random-id';
import type { BezierHandles, Keyframe } from '@/project/types';
import { AnimationEngine } from './animation-engine';
import type { BezierControlPoints } from './easing';
import { easeSegment, keyframeValueAt, numberAt, type KeyframeValue } from './keyframe-value';

export type { KeyframeValue } from './keyframe-value';

export const EASING_PRESETS = ['linear', 'ease-in', 'ease-out', 'ease-in-out', 'bounce', 'elastic', 'spring'] as const;
export type EasingPreset = (typeof EASING_PRESETS)[number];

const PRESET_TABLE: Record<string, { easing: string; handles?: BezierHandles }> = {
  linear: { easing: 'linear' },
  'ease-in': { easing: 'ease-in', handles: { in: { x: 0.42, y: 0 }, out: { x: 1, y: 1 } } },
  'ease-out': { easing: 'ease-out', handles: { in: { x: 0, y: 0 }, out: { x: 0.58, y: 1 } } },
  'ease-in-out': { easing: 'ease-in-out', handles: { in: { x: 0.42, y: 0 }, out: { x: 0.58, y: 1 } } },
  bounce: { easing: 'bezier', handles: { in: { x: 0.34, y: 1.56 }, out: { x: 0.64, y: 1 } } },
  elastic: { easing: 'bezier', handles: { in: { x: 0.68, y: -0.55 }, out: { x: 0.27, y: 1.55 } } },
  spring: { easing: 'bezier', handles: { in: { x: 0.5, y: 1.5 }, out: { x: 0.5, y: 1 } } },
};

export interface KeyframeClipboard {
  keyframes: Keyframe[];
  sourceClipId: string;
  sourceProperty: string;
  copiedAt: number;
}

export interface KeyframeMotionPath {
  clipId: string;
  points: Array<{ time: number; x: number; y: number }>;
  visible: boolean;
}

export function keyframeId(): string {
  return timedRandomId('kf-');
}

function copyHandles(h: BezierHandles): BezierHandles {
  return { in: { ...h.in }, out: { ...h.out } };
}

/** The easing fields a preset gives a keyframe (no handles for "linear" and unknown names). */
function presetFields(preset: string): Pick<Keyframe, 'easing' | 'bezierHandles'> {
  const row = PRESET_TABLE[preset];
  if (!row) return { easing: preset };
  return row.handles ? { easing: row.easing, bezierHandles: copyHandles(row.handles) } : { easing: row.easing };
}

function withoutHandles(k: Keyframe): Keyframe {
  const next = { ...k };
  delete next.bezierHandles;
  return next;
}

export class KeyframeEngine {
  private readonly animation: AnimationEngine;
  private clipboard: KeyframeClipboard | null = null;
  private motionPaths = new Map<string, KeyframeMotionPath>();

  constructor(animation: AnimationEngine = new AnimationEngine()) {
    this.animation = animation;
  }

  addKeyframe(_clipId: string, property: string, time: number, value: unknown, easingPreset: string = 'linear'): Keyframe {
    return { id: keyframeId(), time, property, value, ...presetFields(easingPreset) };
  }

  removeKeyframe(keyframes: readonly Keyframe[], id: string): Keyframe[] {
    return keyframes.filter((k) => k.id !== id);
  }

  updateKeyframe(keyframes: readonly Keyframe[], id: string, changes: Partial<Keyframe>): Keyframe[] {
    return this.animation.updateKeyframe(keyframes, id, changes);
  }

  getKeyframe(keyframes: readonly Keyframe[], id: string): Keyframe | null {
    return keyframes.find((k) => k.id === id) ?? null;
  }

  getKeyframesForProperty(keyframes: readonly Keyframe[], property: string): Keyframe[] {
    return this.animation.getKeyframesForProperty(keyframes, property);
  }

  getEasingPresets(): EasingPreset[] {
    return [...EASING_PRESETS];
  }

  setEasing(keyframes: readonly Keyframe[], id: string, easing: string | { controlPoints: [number, number, number, number] }): Keyframe[] {
    return keyframes.map((k) => {
      if (k.id !== id) return k;
      if (typeof easing === 'string') return { ...withoutHandles(k), ...presetFields(easing) };
      const [x1, y1, x2, y2] = easing.controlPoints;
      return { ...k, easing: 'bezier', bezierHandles: { in: { x: x1, y: y1 }, out: { x: x2, y: y2 } } };
    });
  }

  updateBezierHandles(keyframes: readonly Keyframe[], id: string, handles: BezierHandles): Keyframe[] {
    return keyframes.map((k) => (k.id === id ? { ...k, easing: 'bezier', bezierHandles: copyHandles(handles) } : k));
  }

  getBezierControlPoints(keyframe: Keyframe): BezierControlPoints | null {
    const h = keyframe.bezierHandles;
    return h ? { x1: h.in.x, y1: h.in.y, x2: h.out.x, y2: h.out.y } : null;
  }

  /** The eased progress of the segment that starts at `keyframe`. */
  easeSegment(progress: number, keyframe: Keyframe): number {
    return easeSegment(progress, keyframe);
  }

  getValueAtTime(keyframes: readonly Keyframe[], time: number): KeyframeValue {
    return keyframeValueAt(keyframes, time);
  }

  /**
   * The numeric value of each property at a clip-local time, grouping the list by property; a
   * property whose value is not a number is left out.
   */
  evaluateProperties(keyframes: readonly Keyframe[], time: number): Map<string, number> {
    const groups = new Map<string, Keyframe[]>();
    for (const k of keyframes) {
      const group = groups.get(k.property);
      if (group) group.push(k);
      else groups.set(k.property, [k]);
    }
    const values = new Map<string, number>();
    for (const [property, group] of groups) {
      const value = numberAt(group, time);
      if (value !== undefined) values.set(property, value);
    }
    return values;
  }

  copyKeyframes(keyframes: readonly Keyframe[], sourceClipId: string, sourceProperty: string): KeyframeClipboard {
    this.clipboard = { keyframes: keyframes.map((k) => ({ ...k })), sourceClipId, sourceProperty, copiedAt: Date.now() };
    return this.clipboard;
  }

  pasteKeyframes(clipboard: KeyframeClipboard, _targetClipId: string, property: string, timeOffset = 0): Keyframe[] {
    if (clipboard.keyframes.length === 0) return [];
    const earliest = Math.min(...clipboard.keyframes.map((k) => k.time));
    return clipboard.keyframes.map((k) => ({ ...k, id: keyframeId(), property, time: k.time - earliest + timeOffset }));
  }

  getClipboard(): KeyframeClipboard | null {
    return this.clipboard;
  }

  clearClipboard(): void {
    this.clipboard = null;
  }

  getMotionPath(clipId: string, keyframes: readonly Keyframe[], samples = 100): KeyframeMotionPath {
    const xs = this.getKeyframesForProperty(keyframes, 'position.x');
    const ys = this.getKeyframesForProperty(keyframes, 'position.y');
    if (xs.length === 0 && ys.length === 0) return { clipId, points: [], visible: false };
    const times = [...xs, ...ys].map((k) => k.time);
    const start = Math.min(...times);
    const span = Math.max(...times) - start;
    const valueOf = (list: Keyframe[], time: number) => {
      if (list.length === 0) return 0;
      const { value } = this.getValueAtTime(list, time);
      return typeof value === 'number' ? value : 0;
    };
    const points = Array.from({ length: samples + 1 }, (_, i) => {
      const time = start + (span * i) / samples;
      return { time, x: valueOf(xs, time), y: valueOf(ys, time) };
    });
    const path = { clipId, points, visible: true };
    this.motionPaths.set(clipId, path);
    return path;
  }

  setMotionPathVisible(clipId: string, visible: boolean): void {
    const path = this.motionPaths.get(clipId);
    if (path) path.visible = visible;
  }
}

/** The page's keyframe engine: the preview and export evaluate media-clip keyframes with it. */
export const keyframeEngine = new KeyframeEngine();
