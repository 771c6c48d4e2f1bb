/**
 * Sampling a motion path without GSAP: the point types, the position at a progress on bezier or
 * straight segments, the cardinal spline and the default bezier handles. Renderers use these.
 */
export interface Vec2 {
  x: number;
  y: number;
}

export interface MotionPathPoint extends Vec2 {
  time: number;
  controlPoints?: { cp1: Vec2; cp2: Vec2 };
}

export type MotionPathType = 'linear' | 'bezier' | 'catmull-rom';

export interface MotionPath {
  clipId: string;
  enabled: boolean;
  pathType: MotionPathType;
  points: MotionPathPoint[];
  showPath: boolean;
  autoOrient: boolean;
  alignOrigin: [number, number];
}

export interface MotionSample extends Vec2 {
  rotation?: number;
}

export interface FrameTransform extends MotionSample {
  time: number;
}

export const byTime = (points: readonly MotionPathPoint[]) => [...points].sort((a, b) => a.time - b.time);

function cubic(a: Vec2, c1: Vec2, c2: Vec2, b: Vec2, u: number): Vec2 {
  const v = 1 - u;
  const k0 = v * v * v;
  const k1 = 3 * v * v * u;
  const k2 = 3 * v * u * u;
  const k3 = u * u * u;
  return { x: k0 * a.x + k1 * c1.x + k2 * c2.x + k3 * b.x, y: k0 * a.y + k1 * c1.y + k2 * c2.y + k3 * b.y };
}

/** The position at a progress 0..1 by the points' times; with a heading on bezier segments. */
export function sampleMotionPath(points: readonly MotionPathPoint[], progress: number): MotionSample | null {
  if (points.length === 0) return null;
  if (points.length === 1) return { x: points[0]!.x, y: points[0]!.y };
  return sampleSorted(byTime(points), progress);
}

/** `sampleMotionPath` of points already sorted by time (two or more). */
function sampleSorted(sorted: readonly MotionPathPoint[], progress: number): MotionSample {
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  if (progress <= first.time) return { x: first.x, y: first.y };
  if (progress >= last.time) return { x: last.x, y: last.y };
  let i = 0;
  while (!(sorted[i]!.time <= progress && progress <= sorted[i + 1]!.time)) i++;
  const a = sorted[i]!;
  const b = sorted[i + 1]!;
  const span = b.time - a.time;
  const u = span === 0 ? 0 : (progress - a.time) / span;
  if (a.controlPoints && b.controlPoints) {
    const at = (t: number) => cubic(a, a.controlPoints!.cp2, b.controlPoints!.cp1, b, t);
    const p = at(u);
    const q = at(Math.min(1, u + 0.001));
    const dx = q.x - p.x;
    const dy = q.y - p.y;
    const rotation = dx === 0 && dy === 0 ? 0 : (Math.atan2(dy, dx) * 180) / Math.PI;
    return { x: p.x, y: p.y, rotation };
  }
  return { x: a.x + (b.x - a.x) * u, y: a.y + (b.y - a.y) * u };
}

/** A cardinal spline through the points in list order, each segment an equal share of progress. */
export function catmullRomInterpolate(points: readonly Vec2[], progress: number, tension = 0.5): Vec2 {
  if (points.length < 2) return points[0] ? { x: points[0].x, y: points[0].y } : { x: 0, y: 0 };
  const n = points.length;
  const scaled = progress * (n - 1);
  const i = Math.min(Math.floor(scaled), n - 2);
  const u = scaled - i;
  const p0 = points[Math.max(0, i - 1)]!;
  const p1 = points[i]!;
  const p2 = points[Math.min(n - 1, i + 1)]!;
  const p3 = points[Math.min(n - 1, i + 2)]!;
  const u2 = u * u;
  const u3 = u2 * u;
  const h00 = 2 * u3 - 3 * u2 + 1;
  const h10 = u3 - 2 * u2 + u;
  const h01 = -2 * u3 + 3 * u2;
  const h11 = u3 - u2;
  const axis = (k: 'x' | 'y') => h00 * p1[k] + h10 * tension * (p2[k] - p0[k]) + h01 * p2[k] + h11 * tension * (p3[k] - p1[k]);
  return { x: axis('x'), y: axis('y') };
}

/** The points sorted by time, each lacking handles given them along its neighbours' chord. */
export function generateDefaultControlPoints(points: readonly MotionPathPoint[]): MotionPathPoint[] {
  if (points.length < 2) return [...points];
  const sorted = byTime(points);
  return sorted.map((p, i) => {
    if (p.controlPoints) return p;
    const prev = sorted[i - 1];
    const next = sorted[i + 1];
    let d: Vec2;
    if (prev && next) d = { x: (next.x - prev.x) / 4, y: (next.y - prev.y) / 4 };
    else if (next) d = { x: (next.x - p.x) / 3, y: (next.y - p.y) / 3 };
    else d = { x: (p.x - prev!.x) / 3, y: (p.y - prev!.y) / 3 };
    return { ...p, controlPoints: { cp1: { x: p.x - d.x, y: p.y - d.y }, cp2: { x: p.x + d.x, y: p.y + d.y } } };
  });
}

/**
 * The points a renderer travels: sorted by time, and every run of points that share one time spread
 * evenly over the span that leads up to it (from the last earlier point), or, for a run at the very
 * start, over the span that follows it. Points added at the end of a path keep the end's time ("Add
 * point" caps it at 1); spread this way the clip reaches each of them in turn instead of only in the
 * path's last instant. Kept for each stored list, so a frame only looks it up.
 */
const travelled = new WeakMap<readonly MotionPathPoint[], MotionPathPoint[]>();

export function travelledPoints(points: readonly MotionPathPoint[]): readonly MotionPathPoint[] {
  const known = travelled.get(points);
  if (known) return known;
  const sorted = byTime(points);
  for (let start = 0; start < sorted.length; ) {
    let end = start + 1;
    while (end < sorted.length && sorted[end]!.time === sorted[start]!.time) end++;
    const run = end - start;
    if (run > 1) {
      const time = sorted[start]!.time;
      const before = start > 0 ? sorted[start - 1]!.time : undefined;
      const after = end < sorted.length ? sorted[end]!.time : undefined;
      for (let k = 0; k < run; k++) {
        // Up to the run's time from the point before it; else onward from it to the point after.
        const spread = before !== undefined ? before + ((time - before) * (k + 1)) / run : after !== undefined ? time + ((after - time) * k) / run : time;
        sorted[start + k] = { ...sorted[start + k]!, time: spread };
      }
    }
    start = end;
  }
  travelled.set(points, sorted);
  return sorted;
}

/**
 * Where a path puts the clip at a progress 0..1, as the renderers draw it: on the cardinal spline for
 * "catmull-rom", by time on the travelled points otherwise, and, when `heading` is asked, the path's
 * heading in degrees (the direction it runs there, for auto-orientation) whatever its type; without
 * it the rotation is 0 and no second sample is taken. Null for a path without points.
 */
export function pathPositionAt(path: { pathType?: MotionPathType; points: readonly MotionPathPoint[] }, progress: number, heading = true): Required<MotionSample> | null {
  if (path.points.length === 0) return null;
  const points = travelledPoints(path.points);
  const at = (p: number): Vec2 => (path.pathType === 'catmull-rom' ? catmullRomInterpolate(points, p) : points.length === 1 ? points[0]! : sampleSorted(points, p));
  const here = at(progress);
  if (!heading) return { x: here.x, y: here.y, rotation: 0 };
  // The heading from a step along the path (a step back at its end).
  const step = 0.001;
  const [from, to] = progress + step <= 1 ? [here, at(progress + step)] : [at(Math.max(0, progress - step)), here];
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  return { x: here.x, y: here.y, rotation: dx === 0 && dy === 0 ? 0 : (Math.atan2(dy, dx) * 180) / Math.PI };
}
