/**
 * Motion paths: a curve per clip along which its position moves over the clip's duration. Points
 * carry a time (a fraction of the duration) and bezier handles placed automatically; sampling is
 * by time on the bezier segments, or by segment on a cardinal spline ("catmull-rom"). A clip's one
 * path is its own `motionPath`, edited by the Motion Path section and the stage's path editor.
 */
import { byTime, type MotionPathPoint, type Vec2 } from './path-sampling';

export { catmullRomInterpolate, generateDefaultControlPoints, sampleMotionPath } from './path-sampling';
export type { FrameTransform, MotionPath, MotionPathPoint, MotionPathType, MotionSample, Vec2 } from './path-sampling';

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
