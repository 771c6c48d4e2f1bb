/**
 * Keyframe arithmetic of the timeline's keyframe rows and the Keyframe Editor: grouping by property,
 * easing curves, the editor's ranges and its mapping between graph pixels and time and value.
 */
import type { Keyframe } from '@/project/types';

type Easing = (t: number) => number;

const bounceOut: Easing = (t) => {
  const n = 7.5625;
  const d = 2.75;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) return n * (t -= 1.5 / d) * t + 0.75;
  if (t < 2.5 / d) return n * (t -= 2.25 / d) * t + 0.9375;
  return n * (t -= 2.625 / d) * t + 0.984375;
};
const BACK = 1.70158;
const BACK_IN_OUT = BACK * 1.525;
const ELASTIC = (2 * Math.PI) / 3;
const ELASTIC_IN_OUT = (2 * Math.PI) / 4.5;

/** The easing curves by name, each mapping 0..1 to 0..1 (back and elastic overshoot). */
export const EASING_FUNCTIONS: Record<string, Easing> = {
  linear: (t) => t,
  easeInQuad: (t) => t * t,
  easeOutQuad: (t) => 1 - (1 - t) * (1 - t),
  easeInOutQuad: (t) => (t < 0.5 ? 2 * t * t : 1 - (-2 * t + 2) ** 2 / 2),
  easeInCubic: (t) => t ** 3,
  easeOutCubic: (t) => 1 - (1 - t) ** 3,
  easeInOutCubic: (t) => (t < 0.5 ? 4 * t ** 3 : 1 - (-2 * t + 2) ** 3 / 2),
  easeInQuart: (t) => t ** 4,
  easeOutQuart: (t) => 1 - (1 - t) ** 4,
  easeInOutQuart: (t) => (t < 0.5 ? 8 * t ** 4 : 1 - (-2 * t + 2) ** 4 / 2),
  easeInBack: (t) => (BACK + 1) * t ** 3 - BACK * t * t,
  easeOutBack: (t) => 1 + (BACK + 1) * (t - 1) ** 3 + BACK * (t - 1) ** 2,
  easeInOutBack: (t) =>
    t < 0.5 ? ((2 * t) ** 2 * ((BACK_IN_OUT + 1) * 2 * t - BACK_IN_OUT)) / 2 : ((2 * t - 2) ** 2 * ((BACK_IN_OUT + 1) * (t * 2 - 2) + BACK_IN_OUT) + 2) / 2,
  easeInElastic: (t) => (t === 0 || t === 1 ? t : -(2 ** (10 * t - 10)) * Math.sin((t * 10 - 10.75) * ELASTIC)),
  easeOutElastic: (t) => (t === 0 || t === 1 ? t : 2 ** (-10 * t) * Math.sin((t * 10 - 0.75) * ELASTIC) + 1),
  easeInOutElastic: (t) =>
    t === 0 || t === 1
      ? t
      : t < 0.5
        ? -(2 ** (20 * t - 10) * Math.sin((20 * t - 11.125) * ELASTIC_IN_OUT)) / 2
        : (2 ** (-20 * t + 10) * Math.sin((20 * t - 11.125) * ELASTIC_IN_OUT)) / 2 + 1,
  easeInBounce: (t) => 1 - bounceOut(1 - t),
  easeOutBounce: bounceOut,
  easeInOutBounce: (t) => (t < 0.5 ? (1 - bounceOut(1 - 2 * t)) / 2 : (1 + bounceOut(2 * t - 1)) / 2),
};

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

const LANE_EASING_NAMES: Record<string, string> = { 'ease-in': 'easeInQuad', 'ease-out': 'easeOutQuad', 'ease-in-out': 'easeInOutQuad', bezier: 'easeInOutCubic' };

/** The curve of an easing name as the lanes draw it (unknown names draw as linear). */
export function laneEasing(name: string | undefined): Easing {
  const mapped = name ? (LANE_EASING_NAMES[name] ?? name) : 'linear';
  return EASING_FUNCTIONS[mapped] ?? EASING_FUNCTIONS.linear!;
}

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

/** The SVG path of an easing segment `width` pixels wide in a row `height` pixels high, or nothing. */
export function easingSegmentPath(width: number, height: number, easing: string | undefined): string | undefined {
  if (width <= 0) return undefined;
  const f = laneEasing(easing);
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

/** The 101 points of the editor's curve through the keyframes (two or more). */
export function graphCurve(keyframes: readonly Keyframe[]): Array<{ time: number; value: number }> {
  const n = keyframes.length;
  if (n < 2) return [];
  const points: Array<{ time: number; value: number }> = [];
  for (let s = 0; s <= 100; s += 1) {
    const v = s / 100;
    const i = Math.min(Math.floor(v * (n - 1)), n - 1);
    const j = Math.min(i + 1, n - 1);
    const u = v * (n - 1) - i;
    const a = keyframes[i]!;
    const b = keyframes[j]!;
    const ease = EASING_FUNCTIONS[a.easing] ?? EASING_FUNCTIONS.linear!;
    points.push({ time: a.time + (b.time - a.time) * u, value: numericValue(a.value) + (numericValue(b.value) - numericValue(a.value)) * ease(u) });
  }
  return points;
}
