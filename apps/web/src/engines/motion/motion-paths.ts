/**
 * Motion paths: a curve per clip along which its position moves over the clip's duration. Points
 * carry a time (a fraction of the duration) and bezier handles placed automatically; sampling is
 * by time on the bezier segments, or by segment on a cardinal spline ("catmull-rom"). Paths live
 * in memory only. GSAP's motion-path plug-in is registered when the module loads, and the engine
 * keeps a paused GSAP timeline per clip.
 */
import { gsap } from 'gsap';
import { MotionPathPlugin } from 'gsap/MotionPathPlugin';

gsap.registerPlugin(MotionPathPlugin);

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

const byTime = (points: readonly MotionPathPoint[]) => [...points].sort((a, b) => a.time - b.time);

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
  const sorted = byTime(points);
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

const pair = (p: Vec2) => `${p.x} ${p.y}`;

/** SVG path data: a move to the first point, then one cubic per segment. */
export function generateBezierPath(points: readonly MotionPathPoint[]): string {
  if (points.length === 0) return '';
  const sorted = points.length > 1 ? byTime(points) : [...points];
  let d = `M ${pair(sorted[0]!)}`;
  for (let i = 1; i < sorted.length; i++) {
    const a = sorted[i - 1]!;
    const b = sorted[i]!;
    const [c1, c2] =
      a.controlPoints && b.controlPoints
        ? [a.controlPoints.cp2, b.controlPoints.cp1]
        : [
            { x: a.x + (b.x - a.x) / 3, y: a.y + (b.y - a.y) / 3 },
            { x: a.x + ((b.x - a.x) * 2) / 3, y: a.y + ((b.y - a.y) * 2) / 3 },
          ];
    d += ` C ${pair(c1)}, ${pair(c2)}, ${pair(b)}`;
  }
  return d;
}

export class GSAPAnimationEngine {
  private readonly timelines = new Map<string, gsap.core.Timeline>();
  private readonly motionPaths = new Map<string, MotionPath>();

  setMotionPath(clipId: string, path: MotionPath): void {
    this.motionPaths.set(clipId, { ...path, clipId, points: path.points.map((p) => ({ ...p })) });
  }

  getMotionPath(clipId: string): MotionPath | undefined {
    return this.motionPaths.get(clipId);
  }

  removeMotionPath(clipId: string): void {
    this.motionPaths.delete(clipId);
  }

  addGSAPMotionPathPoint(clipId: string, point: MotionPathPoint): void {
    const path = this.motionPaths.get(clipId);
    if (path) path.points = generateDefaultControlPoints([...path.points, point]);
  }

  updateGSAPMotionPathPoint(clipId: string, index: number, changes: Partial<MotionPathPoint>): void {
    const path = this.motionPaths.get(clipId);
    if (!path || index < 0 || index >= path.points.length) return;
    path.points = path.points.map((p, i) => (i === index ? { ...p, ...changes } : p));
  }

  removeGSAPMotionPathPoint(clipId: string, index: number): void {
    const path = this.motionPaths.get(clipId);
    if (!path || index < 0 || index >= path.points.length || path.points.length <= 2) return;
    path.points = generateDefaultControlPoints(path.points.filter((_, i) => i !== index));
  }

  samplePositionAtTime(clipId: string, time: number, duration: number): MotionSample | null {
    const path = this.motionPaths.get(clipId);
    if (!path || !path.enabled || path.points.length === 0) return null;
    const progress = Math.min(1, Math.max(0, duration > 0 ? time / duration : 0));
    return path.pathType === 'catmull-rom' ? catmullRomInterpolate(path.points, progress) : sampleMotionPath(path.points, progress);
  }

  sampleFrameTransforms(clipId: string, startTime: number, endTime: number, fps: number): FrameTransform[] {
    const path = this.motionPaths.get(clipId);
    if (!path || !path.enabled) return [];
    const span = endTime - startTime;
    const frames: FrameTransform[] = [];
    const count = Math.ceil(span * fps);
    for (let k = 0; k <= count; k++) {
      const time = startTime + k / fps;
      const sample = sampleMotionPath(path.points, span === 0 ? 0 : (time - startTime) / span);
      if (sample) frames.push({ time, ...sample });
    }
    return frames;
  }

  getSVGPath(clipId: string): string {
    const path = this.motionPaths.get(clipId);
    return path ? generateBezierPath(path.points) : '';
  }

  createTimeline(clipId: string, options: { duration?: number; ease?: string } = {}): gsap.core.Timeline {
    this.removeTimeline(clipId);
    const timeline = gsap.timeline({ paused: true, defaults: { duration: options.duration || 1, ease: options.ease ?? 'none' } });
    this.timelines.set(clipId, timeline);
    return timeline;
  }

  getTimeline(clipId: string): gsap.core.Timeline | undefined {
    return this.timelines.get(clipId);
  }

  removeTimeline(clipId: string): void {
    this.timelines.get(clipId)?.kill();
    this.timelines.delete(clipId);
  }

  dispose(): void {
    for (const t of this.timelines.values()) t.kill();
    this.timelines.clear();
    this.motionPaths.clear();
  }
}

let instance: GSAPAnimationEngine | null = null;

export function getGSAPEngine(): GSAPAnimationEngine {
  instance ??= new GSAPAnimationEngine();
  return instance;
}
