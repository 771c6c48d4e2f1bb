/**
 * Keyframe arithmetic of the timeline's keyframe rows and the Keyframe Editor: grouping by property,
 * the curves they draw (through the one keyframe evaluator, so a curve is what the frame shows), the
 * editor's ranges and its mapping between graph pixels and time and value.
 */
import type { Keyframe } from '@/project/types';
import { keyframeValueAt, segmentCurve } from '@/engines/animation/keyframe-value';

export const EASING_OPTIONS: ReadonlyArray<{ label: string; value: string }> = [
  ['Linear', 'linear'],
  ['Ease In', 'easeInQuad'],
  ['Ease Out', 'easeOutQuad'],
  ['Ease In Out', 'easeInOutQuad'],
  ['Ease In Cubic', 'easeInCubic'],
  ['Ease Out Cubic', 'easeOutCubic'],
  ['Ease In Out Cubic', 'easeInOutCubic'],
  ['Ease In Quart', 'easeInQuart'],
  ['Ease Out Quart', 'easeOutQuart'],
  ['Ease In Out Quart', 'easeInOutQuart'],
  ['Ease In Back', 'easeInBack'],
  ['Ease Out Back', 'easeOutBack'],
  ['Ease In Out Back', 'easeInOutBack'],
  ['Ease In Elastic', 'easeInElastic'],
  ['Ease Out Elastic', 'easeOutElastic'],
  ['Ease In Out Elastic', 'easeInOutElastic'],
  ['Ease In Bounce', 'easeInBounce'],
  ['Ease Out Bounce', 'easeOutBounce'],
  ['Ease In Out Bounce', 'easeInOutBounce'],
].map(([label, value]) => ({ label: label!, value: value! }));

export const KEYFRAME_PROPERTY_COLORS: Record<string, string> = {
  'position.x': '#22d3ee',
  'position.y': '#a78bfa',
  'scale.x': '#4ade80',
  'scale.y': '#86efac',
  rotation: '#f472b6',
  opacity: '#fbbf24',
  borderRadius: '#94a3b8',
};
export const KEYFRAME_PROPERTY_LABELS: Record<string, string> = {
  'position.x': 'Position X',
  'position.y': 'Position Y',
  'scale.x': 'Scale X',
  'scale.y': 'Scale Y',
  rotation: 'Rotation',
  opacity: 'Opacity',
  borderRadius: 'Border Radius',
};
export const colourOf = (property: string) => KEYFRAME_PROPERTY_COLORS[property] ?? '#64748b';

export interface KeyframeGroup {
  property: string;
  label: string;
  color: string;
  keyframes: Keyframe[];
}

/** The keyframes by property, each sorted by time; ordered by label for the lanes, by property id for the editor. */
export function groupKeyframes(keyframes: readonly Keyframe[], order: 'label' | 'property'): KeyframeGroup[] {
  const byProperty = new Map<string, Keyframe[]>();
  for (const keyframe of keyframes) {
    const list = byProperty.get(keyframe.property) ?? [];
    list.push(keyframe);
    byProperty.set(keyframe.property, list);
  }
  const groups = [...byProperty].map(([property, list]) => ({
    property,
    label: KEYFRAME_PROPERTY_LABELS[property] ?? property,
    color: colourOf(property),
    keyframes: [...list].sort((a, b) => a.time - b.time),
  }));
  return groups.sort((a, b) => (order === 'label' ? a.label.localeCompare(b.label) : a.property < b.property ? -1 : a.property > b.property ? 1 : 0));
}

/** A diamond moved by a pixel delta stays within the clip. */
export const movedKeyframeTime = (time: number, deltaPixels: number, pixelsPerSecond: number, clipDuration: number) =>
  Math.min(Math.max(time + deltaPixels / pixelsPerSecond, 0), clipDuration);

/**
 * The SVG path of the easing segment that starts at the keyframe, `width` pixels wide in a row
 * `height` pixels high, or nothing: the segment's own curve (its bezier handles included).
 */
export function easingSegmentPath(width: number, height: number, keyframe: Pick<Keyframe, 'easing' | 'bezierHandles'>): string | undefined {
  if (width <= 0) return undefined;
  const f = segmentCurve(keyframe);
  const n = Math.min(32, Math.max(8, Math.floor(width / 4)));
  const points: string[] = [];
  for (let k = 0; k <= n; k += 1) {
    const u = k / n;
    points.push(`${k === 0 ? 'M' : 'L'}${(u * width).toFixed(2)},${(4 + (height - 8) * (1 - f(u))).toFixed(2)}`);
  }
  return points.join(' ');
}

export const numericValue = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : Number(value) || 0);

export interface GraphRanges {
  timeMin: number;
  timeMax: number;
  valueMin: number;
  valueMax: number;
}

/** The Keyframe Editor's ranges for one property's keyframes (sorted by time). */
export function graphRanges(keyframes: readonly Keyframe[], clipDuration: number | undefined): GraphRanges {
  const duration = clipDuration || 1;
  if (keyframes.length === 0) return { timeMin: 0, timeMax: duration, valueMin: 0, valueMax: 1 };
  const times = keyframes.map((k) => k.time);
  const values = keyframes.map((k) => numericValue(k.value));
  const low = Math.min(...values);
  const high = Math.max(...values);
  const pad = high - low === 0 ? 0.1 : (high - low) * 0.1;
  return { timeMin: Math.min(0, ...times), timeMax: Math.max(duration, ...times), valueMin: low - pad, valueMax: high + pad };
}

export const GRAPH = { width: 600, height: 200, margin: 40 } as const;
const PLOT_W = GRAPH.width - 2 * GRAPH.margin;
const PLOT_H = GRAPH.height - 2 * GRAPH.margin;

export function toGraph(r: GraphRanges, time: number, value: number) {
  return {
    x: GRAPH.margin + ((time - r.timeMin) / (r.timeMax - r.timeMin || 1)) * PLOT_W,
    y: GRAPH.margin + (1 - (value - r.valueMin) / (r.valueMax - r.valueMin || 1)) * PLOT_H,
  };
}

export function fromGraph(r: GraphRanges, x: number, y: number) {
  return {
    time: r.timeMin + ((x - GRAPH.margin) / PLOT_W) * (r.timeMax - r.timeMin),
    value: r.valueMin + (1 - (y - GRAPH.margin) / PLOT_H) * (r.valueMax - r.valueMin),
  };
}

/** The 101 points of the editor's curve through the keyframes (two or more), evenly spaced in time from the first to the last. */
export function graphCurve(keyframes: readonly Keyframe[]): Array<{ time: number; value: number }> {
  if (keyframes.length < 2) return [];
  let start = Infinity;
  let end = -Infinity;
  for (const k of keyframes) {
    start = Math.min(start, k.time);
    end = Math.max(end, k.time);
  }
  const points: Array<{ time: number; value: number }> = [];
  for (let s = 0; s <= 100; s += 1) {
    const time = start + ((end - start) * s) / 100;
    points.push({ time, value: numericValue(keyframeValueAt(keyframes, time).value) });
  }
  return points;
}
