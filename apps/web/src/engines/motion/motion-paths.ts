/**
 * Motion paths: a curve per clip along which its position moves over the clip's duration. Points
 * carry a time (a fraction of the duration) and bezier handles placed automatically; sampling is
 * by time on the bezier segments, or by segment on a cardinal spline ("catmull-rom"). A clip's one
 * path is its own `motionPath`: the engine edits a path it is given (the Motion Path section feeds it
 * the clip's path and writes the result back to the clip), and keeps nothing of its own beyond that.
 * GSAP's motion-path plug-in is registered when the module loads, and the engine keeps a paused GSAP
 * timeline per clip.
 */
import { gsap } from 'gsap';
import { MotionPathPlugin } from 'gsap/MotionPathPlugin';

gsap.registerPlugin(MotionPathPlugin);

import { byTime, generateDefaultControlPoints, pathPositionAt, type FrameTransform, type MotionPath, type MotionPathPoint, type MotionSample, type Vec2 } from './path-sampling';

export { catmullRomInterpolate, generateDefaultControlPoints, pathPositionAt, sampleMotionPath, travelledPoints } from './path-sampling';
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
    return pathPositionAt(path, progress, path.autoOrient);
  }

  sampleFrameTransforms(clipId: string, startTime: number, endTime: number, fps: number): FrameTransform[] {
    const path = this.motionPaths.get(clipId);
    if (!path || !path.enabled) return [];
    const span = endTime - startTime;
    const frames: FrameTransform[] = [];
    const count = Math.ceil(span * fps);
    for (let k = 0; k <= count; k++) {
      const time = startTime + k / fps;
      const sample = pathPositionAt(path, span === 0 ? 0 : (time - startTime) / span, path.autoOrient);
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
