/**
 * Mask outlines: closed Bézier paths in fractions of the frame (origin top-left), the shapes they
 * are made from, blending between keyframed outlines and drawing them on a canvas.
 */
import { namedEasing } from '@/engines/animation/easing';

export interface Point2 {
  x: number;
  y: number;
}

export interface MaskPoint extends Point2 {
  handleIn?: Point2;
  handleOut?: Point2;
}

export interface MaskPath {
  points: MaskPoint[];
  closed: boolean;
}

export type MaskEasing = 'linear' | 'ease-in' | 'ease-out' | 'ease-in-out';

export type MaskShape =
  | { type: 'rectangle'; x: number; y: number; width: number; height: number }
  | { type: 'ellipse'; cx: number; cy: number; rx: number; ry: number }
  | { type: 'polygon'; points: Point2[] };

const KAPPA = 0.5522847498;

function rectanglePath(x: number, y: number, width: number, height: number): MaskPath {
  return {
    points: [
      { x, y },
      { x: x + width, y },
      { x: x + width, y: y + height },
      { x, y: y + height },
    ],
    closed: true,
  };
}

export function shapeToPath(shape: MaskShape): MaskPath {
  switch (shape.type) {
    case 'rectangle':
      return rectanglePath(shape.x, shape.y, shape.width, shape.height);
    case 'ellipse': {
      const { cx, cy, rx, ry } = shape;
      const kx = KAPPA * rx;
      const ky = KAPPA * ry;
      return {
        points: [
          { x: cx, y: cy - ry, handleIn: { x: cx - kx, y: cy - ry }, handleOut: { x: cx + kx, y: cy - ry } },
          { x: cx + rx, y: cy, handleIn: { x: cx + rx, y: cy - ky }, handleOut: { x: cx + rx, y: cy + ky } },
          { x: cx, y: cy + ry, handleIn: { x: cx + kx, y: cy + ry }, handleOut: { x: cx - kx, y: cy + ry } },
          { x: cx - rx, y: cy, handleIn: { x: cx - rx, y: cy + ky }, handleOut: { x: cx - rx, y: cy - ky } },
        ],
        closed: true,
      };
    }
    case 'polygon':
      return { points: shape.points.map((p) => ({ x: p.x, y: p.y })), closed: true };
  }
}

export function createDefaultPath(): MaskPath {
  return rectanglePath(0.25, 0.25, 0.5, 0.5);
}

export interface BoundsTransform {
  position: Point2;
  scale: Point2;
}

/** The rectangle a clip of this position and scale covers (at least 0.01 on each side). */
export function boundsPathFromTransform(transform: BoundsTransform): MaskPath {
  const hw = 0.5 * Math.max(0.01, Math.abs(transform.scale.x));
  const hh = 0.5 * Math.max(0.01, Math.abs(transform.scale.y));
  return rectanglePath(transform.position.x - hw, transform.position.y - hh, 2 * hw, 2 * hh);
}

const lerp = (a: number, b: number, t: number) => a + (b - a) * t;
const lerpPoint = (a: Point2, b: Point2, t: number): Point2 => ({ x: lerp(a.x, b.x, t), y: lerp(a.y, b.y, t) });

/** The outline of a mask at a clip time, from its keyframes (sorted by time) when it has any. */
export function outlineAtTime(mask: { path: MaskPath; keyframes: ReadonlyArray<{ time: number; path: MaskPath; easing: string }> }, time: number): MaskPath {
  const frames = mask.keyframes;
  if (frames.length === 0) return mask.path;
  if (frames.length === 1) return frames[0]!.path;
  let previous: (typeof frames)[number] | undefined;
  let next: (typeof frames)[number] | undefined;
  for (const k of frames) {
    if (k.time <= time) previous = k;
    else {
      next = k;
      break;
    }
  }
  if (!previous) return frames[0]!.path;
  if (!next) return previous.path;
  const span = next.time - previous.time;
  const f = span === 0 ? 0 : (time - previous.time) / span;
  return interpolatePaths(previous.path, next.path, applyEasing(f, previous.easing));
}

/** Point by point, the shorter path's points serving again from its start. */
export function interpolatePaths(a: MaskPath, b: MaskPath, t: number): MaskPath {
  const f = Math.min(1, Math.max(0, t));
  const count = Math.max(a.points.length, b.points.length);
  const points: MaskPoint[] = [];
  for (let i = 0; i < count; i++) {
    const p = a.points[i % a.points.length]!;
    const q = b.points[i % b.points.length]!;
    const point: MaskPoint = lerpPoint(p, q, f);
    if (p.handleIn || q.handleIn) point.handleIn = lerpPoint(p.handleIn ?? p, q.handleIn ?? q, f);
    if (p.handleOut || q.handleOut) point.handleOut = lerpPoint(p.handleOut ?? p, q.handleOut ?? q, f);
    points.push(point);
  }
  return { points, closed: a.closed || b.closed };
}

/** Progress through a keyframe's easing, by the animation's one easing table (straight for a name it lacks). */
export function applyEasing(t: number, easing: string): number {
  const ease = namedEasing(easing);
  return ease ? ease(t) : t;
}

export interface PathSink {
  moveTo(x: number, y: number): void;
  bezierCurveTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): void;
  closePath(): void;
}

/** Traces the outline scaled to a width × height frame; nothing for fewer than two points. */
export function traceOutline(sink: PathSink, path: MaskPath, width: number, height: number): boolean {
  const pts = path.points;
  if (pts.length < 2) return false;
  sink.moveTo(pts[0]!.x * width, pts[0]!.y * height);
  const segments = path.closed ? pts.length : pts.length - 1;
  for (let i = 0; i < segments; i++) {
    const p = pts[i]!;
    const q = pts[(i + 1) % pts.length]!;
    const c1 = p.handleOut ?? lerpPoint(p, q, 0.3);
    const c2 = q.handleIn ?? lerpPoint(q, p, 0.3);
    sink.bezierCurveTo(c1.x * width, c1.y * height, c2.x * width, c2.y * height, q.x * width, q.y * height);
  }
  sink.closePath();
  return true;
}
