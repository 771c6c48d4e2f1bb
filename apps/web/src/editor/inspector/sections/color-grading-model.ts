/**
 * The colour grading panel's arithmetic: white-balance presets, the colour ranges of HSL, the tone
 * curve through its points, where a curve point may be dragged, and the colour a wheel gives.
 */
import type { CurvePoint, HSLSettings } from '@/project/types';

export const HSL_COLOR_RANGES = [
  { key: 'reds', label: 'R', fullLabel: 'Reds', color: '#ef4444' },
  { key: 'oranges', label: 'O', fullLabel: 'Oranges', color: '#f97316' },
  { key: 'yellows', label: 'Y', fullLabel: 'Yellows', color: '#eab308' },
  { key: 'greens', label: 'G', fullLabel: 'Greens', color: '#22c55e' },
  { key: 'cyans', label: 'C', fullLabel: 'Cyans', color: '#06b6d4' },
  { key: 'blues', label: 'B', fullLabel: 'Blues', color: '#3b82f6' },
  { key: 'purples', label: 'P', fullLabel: 'Purples', color: '#a855f7' },
  { key: 'magentas', label: 'M', fullLabel: 'Magentas', color: '#ec4899' },
] as const;

export const WHITE_BALANCE_PRESETS = [
  { label: 'Tungsten', temperature: -40, tint: 8 },
  { label: 'Fluorescent', temperature: -15, tint: -10 },
  { label: 'Daylight', temperature: 0, tint: 0 },
  { label: 'Cloudy', temperature: 15, tint: 0 },
  { label: 'Shade', temperature: 30, tint: 5 },
] as const;

export function isWhiteBalancePresetActive(preset: { temperature: number; tint: number }, temperature: number, tint: number): boolean {
  return Math.abs(temperature - preset.temperature) < 0.5 && Math.abs(tint - preset.tint) < 0.5;
}

export type CurveChannel = 'rgb' | 'red' | 'green' | 'blue';
export const CURVE_CHANNELS: readonly { id: CurveChannel; label: string; color: string }[] = [
  { id: 'rgb', label: 'RGB', color: '#ffffff' },
  { id: 'red', label: 'R', color: '#ef4444' },
  { id: 'green', label: 'G', color: '#22c55e' },
  { id: 'blue', label: 'B', color: '#3b82f6' },
];

export const identityCurve = (): CurvePoint[] => [
  { x: 0, y: 0 },
  { x: 1, y: 1 },
];

/** The curve's y at x: a Catmull-Rom spline through the points' y values, clamped to 0..1. */
export function evaluateCurve(points: readonly CurvePoint[], x: number): number {
  if (points.length < 2) return x;
  const sorted = [...points].sort((a, b) => a.x - b.x);
  let i = sorted.findIndex((p, k) => k < sorted.length - 1 && p.x <= x && x <= sorted[k + 1]!.x);
  if (i === -1) i = 0;
  const last = sorted.length - 1;
  const p0 = sorted[Math.max(0, i - 1)]!;
  const p1 = sorted[i]!;
  const p2 = sorted[Math.min(last, i + 1)]!;
  const p3 = sorted[Math.min(last, i + 2)]!;
  const t = p2.x === p1.x ? 0 : (x - p1.x) / (p2.x - p1.x);
  const y = 0.5 * (2 * p1.y + (-p0.y + p2.y) * t + (2 * p0.y - 5 * p1.y + 4 * p2.y - p3.y) * t * t + (-p0.y + 3 * p1.y - 3 * p2.y + p3.y) * t * t * t);
  return Math.min(1, Math.max(0, y));
}

/** The curve area: 200 px with an 8 px inset, so the curve lives in a 184 px square. */
export const CURVE_AREA = 200;
export const CURVE_INSET = 8;
export const CURVE_SPAN = CURVE_AREA - 2 * CURVE_INSET;

/** A pointer position in the area's box as curve coordinates (y upwards), unclamped. */
export function curveCoordinates(box: { left: number; top: number }, clientX: number, clientY: number): CurvePoint {
  return { x: (clientX - box.left - CURVE_INSET) / CURVE_SPAN, y: 1 - (clientY - box.top - CURVE_INSET) / CURVE_SPAN };
}

/** The points with a click's point added (sorted), or unchanged when it falls at the ends or outside. */
export function addCurvePoint(points: readonly CurvePoint[], at: CurvePoint): CurvePoint[] {
  if (at.x < 0.01 || at.x > 0.99 || at.y < 0 || at.y > 1) return [...points];
  return [...points, at].sort((a, b) => a.x - b.x);
}

/** The points with point `index` dragged to `to`: the ends keep their x, inner points stay 0.01 from their neighbours. */
export function dragCurvePoint(points: readonly CurvePoint[], index: number, to: CurvePoint): CurvePoint[] {
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  const y = clamp(to.y, 0, 1);
  const last = points.length - 1;
  let x: number;
  if (index === 0) x = 0;
  else if (index === last) x = 1;
  else x = clamp(clamp(to.x, 0, 1), points[index - 1]!.x + 0.01, points[index + 1]!.x - 0.01);
  return points.map((p, k) => (k === index ? { x, y } : p));
}

/** The points without inner point `index`; the ends stay. */
export function removeCurvePoint(points: readonly CurvePoint[], index: number): CurvePoint[] {
  if (index <= 0 || index >= points.length - 1) return [...points];
  return points.filter((_, k) => k !== index);
}

export interface RGBOffset {
  r: number;
  g: number;
  b: number;
}

/**
 * The colour a wheel gives for a pointer over its box: right pushes towards red, up towards blue,
 * green balances the two; points outside the disc are pulled back onto its rim.
 */
export function wheelColorAt(box: { left: number; top: number; width: number; height: number }, clientX: number, clientY: number): RGBOffset {
  const hw = box.width / 2;
  const hh = box.height / 2;
  const nx = (clientX - box.left - hw) / hw;
  const ny = (clientY - box.top - hh) / hh;
  const d = Math.hypot(nx, ny);
  const px = d === 0 ? 0 : (nx / d) * Math.min(d, 1);
  const py = d === 0 ? 0 : (ny / d) * Math.min(d, 1);
  const r = px + 0;
  const b = -py + 0;
  return { r, g: -(r + b) / 2 + 0, b };
}

/** The marker's offset from the wheel's centre in pixels, and its fill. */
export function wheelMarker(color: RGBOffset): { x: number; y: number; fill: string } {
  const strength = Math.min(Math.hypot(color.r, color.b), 1);
  const channel = (v: number) => Math.round(128 + 127 * v);
  return { x: 44 * color.r, y: -44 * color.b, fill: strength > 0.1 ? `rgb(${channel(color.r)}, ${channel(color.g)}, ${channel(color.b)})` : '#ffffff' };
}

export function isRangeAdjusted(hsl: HSLSettings, index: number): boolean {
  return (hsl.hue[index] ?? 0) !== 0 || (hsl.saturation[index] ?? 0) !== 0 || (hsl.luminance[index] ?? 0) !== 0;
}
