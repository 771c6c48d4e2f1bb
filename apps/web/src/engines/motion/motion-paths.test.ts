// @vitest-environment happy-dom
import { gsap } from 'gsap';
import { describe, expect, it } from 'vitest';
import { applyMotionPath } from '@/engines/animation/frame-animation';
import type { Transform } from '@/project/types';
import {
  catmullRomInterpolate,
  generateBezierPath,
  generateDefaultControlPoints,
  getGSAPEngine,
  GSAPAnimationEngine,
  pathPositionAt,
  sampleMotionPath,
  travelledPoints,
  type MotionPath,
  type MotionPathPoint,
} from './motion-paths';

const pt = (x: number, y: number, time: number): MotionPathPoint => ({ x, y, time });

function path(points: MotionPathPoint[], changes: Partial<MotionPath> = {}): MotionPath {
  return { clipId: '', enabled: true, pathType: 'bezier', points, showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5], ...changes };
}

describe('motion path sampling', () => {
  it('gives a two-point path handles at a third and samples (50, 0) heading 0 halfway', () => {
    const points = generateDefaultControlPoints([pt(100, 0, 1), pt(0, 0, 0)]);
    expect(points[0]!.controlPoints!.cp2.x).toBeCloseTo(33.33, 2);
    expect(points[1]!.controlPoints!.cp1.x).toBeCloseTo(66.67, 2);
    expect(points[0]!.controlPoints!.cp2.y).toBe(0);
    const half = sampleMotionPath(points, 0.5)!;
    expect(half.x).toBeCloseTo(50, 9);
    expect(half.y).toBe(0);
    expect(half.rotation).toBe(0);
    expect(sampleMotionPath(points, 2)).toEqual({ x: 100, y: 0 });
  });

  it('gives a middle point handles along a quarter of its neighbours’ chord', () => {
    const [, mid] = generateDefaultControlPoints([pt(0, 0, 0), pt(50, 50, 0.5), pt(100, 0, 1)]);
    expect(mid!.controlPoints).toEqual({ cp1: { x: 25, y: 50 }, cp2: { x: 75, y: 50 } });
  });

  it('runs straight between points without handles, without a heading', () => {
    const mid = sampleMotionPath([pt(0, 0, 0.2), pt(10, 20, 0.8)], 0.5)!;
    expect(mid.x).toBeCloseTo(5, 9);
    expect(mid.y).toBeCloseTo(10, 9);
    expect(mid.rotation).toBeUndefined();
    expect(sampleMotionPath([], 0.5)).toBeNull();
  });

  it('passes a cardinal spline through its points by segment', () => {
    const points = [pt(0, 0, 0), pt(10, 5, 0.9), pt(20, 0, 1)];
    expect(catmullRomInterpolate(points, 1)).toEqual({ x: 20, y: 0 });
    expect(catmullRomInterpolate(points, 0.5)).toEqual({ x: 10, y: 5 });
    expect(catmullRomInterpolate([], 0.5)).toEqual({ x: 0, y: 0 });
  });

  it('writes SVG path data in shortest numbers', () => {
    expect(generateBezierPath([pt(10, 20, 0)])).toBe('M 10 20');
    expect(generateBezierPath([pt(0, 0, 0), pt(30, 0, 1)])).toBe('M 0 0 C 10 0, 20 0, 30 0');
    expect(generateBezierPath([])).toBe('');
  });
});

describe('the path a renderer travels', () => {
  const still: Transform = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, opacity: 1, anchor: { x: 0.5, y: 0.5 } };

  it('reaches points added at the end in turn, each run of one time spread over the span before it', () => {
    // The section's default path with two points added: both keep the end's time.
    const engine = new GSAPAnimationEngine();
    engine.setMotionPath('c', path(generateDefaultControlPoints([pt(0, 0, 0), pt(100, 0, 1)])));
    engine.addGSAPMotionPathPoint('c', pt(150, 0, 1));
    engine.addGSAPMotionPathPoint('c', pt(200, 0, 1));
    const stored = engine.getMotionPath('c')!.points;
    expect(stored.map((p) => p.time)).toEqual([0, 1, 1, 1]);
    expect(travelledPoints(stored).map((p) => [p.x, p.time])).toEqual([
      [0, 0],
      [100, 1 / 3],
      [150, 2 / 3],
      [200, 1],
    ]);
    expect(travelledPoints(stored)).toBe(travelledPoints(stored));
    expect(pathPositionAt(path(stored), 1 / 3)!.x).toBeCloseTo(100, 9);
    expect(pathPositionAt(path(stored), 2 / 3)!.x).toBeCloseTo(150, 9);
    // A run at the very start spreads over the span after it; one time for all stays as it is.
    expect(travelledPoints([pt(0, 0, 0), pt(5, 0, 0), pt(10, 0, 0.5)]).map((p) => p.time)).toEqual([0, 0.25, 0.5]);
    expect(travelledPoints([pt(0, 0, 1), pt(5, 0, 1)]).map((p) => p.time)).toEqual([1, 1]);
    // Moved by the renderer: two thirds in, the clip stands on the first added point.
    expect(applyMotionPath(still, path(stored), 3, 2).position.x).toBeCloseTo(150, 9);
  });

  it.each([
    ['linear', [pt(0, 0, 0), pt(100, 100, 1)]],
    ['bezier', generateDefaultControlPoints([pt(0, 0, 0), pt(100, 100, 1)])],
    ['catmull-rom', [pt(0, 0, 0), pt(100, 100, 1)]],
  ] as const)('turns a clip along a %s path that runs at 45°, and only when it orients itself', (pathType, points) => {
    const diagonal = path([...points], { pathType });
    for (const progress of [0.1, 0.5, 1]) expect(pathPositionAt(diagonal, progress)!.rotation).toBeCloseTo(45, 3);
    expect(applyMotionPath(still, { ...diagonal, autoOrient: true }, 2, 1).rotation).toBeCloseTo(45, 3);
    expect(applyMotionPath(still, diagonal, 2, 1).rotation).toBe(0);
  });
});

describe('GSAPAnimationEngine', () => {
  it('keeps at least two points and re-derives handles after a removal', () => {
    const e = new GSAPAnimationEngine();
    e.setMotionPath('c', path(generateDefaultControlPoints([pt(0, 0, 0), pt(100, 0, 1)])));
    e.removeGSAPMotionPathPoint('c', 0);
    expect(e.getMotionPath('c')!.points).toHaveLength(2);
    e.addGSAPMotionPathPoint('c', pt(150, 0, 0.5));
    expect(e.getMotionPath('c')!.points.map((p) => p.time)).toEqual([0, 0.5, 1]);
    e.removeGSAPMotionPathPoint('c', 1);
    const left = e.getMotionPath('c')!.points;
    expect(left).toHaveLength(2);
    expect(left.every((p) => p.controlPoints)).toBe(true);
    expect(e.getMotionPath('c')!.clipId).toBe('c');
  });

  it('samples by the clip time, progress 0 for no duration, nothing when disabled', () => {
    const e = new GSAPAnimationEngine();
    e.setMotionPath('c', path(generateDefaultControlPoints([pt(0, 0, 0), pt(100, 0, 1)])));
    expect(e.samplePositionAtTime('c', 3, 0)).toMatchObject({ x: 0, y: 0 });
    expect(e.samplePositionAtTime('c', 1, 2)!.x).toBeCloseTo(50, 9);
    const frames = e.sampleFrameTransforms('c', 0, 1, 4);
    expect(frames.map((f) => f.time)).toEqual([0, 0.25, 0.5, 0.75, 1]);
    expect(e.getSVGPath('c')).toMatch(/^M 0 0 C 33\.3+\d* 0, 66\.6+\d* 0, 100 0$/);
    e.updateGSAPMotionPathPoint('c', 9, { x: 5 });
    e.setMotionPath('c', { ...e.getMotionPath('c')!, enabled: false });
    expect(e.samplePositionAtTime('c', 1, 2)).toBeNull();
    expect(e.sampleFrameTransforms('c', 0, 1, 4)).toEqual([]);
    expect(e.getSVGPath('none')).toBe('');
  });

  it('keeps one paused timeline per clip and kills the replaced one', () => {
    const e = getGSAPEngine();
    const first = e.createTimeline('c');
    expect(first.paused()).toBe(true);
    const second = e.createTimeline('c', { duration: 2, ease: 'power2.out' });
    expect(e.getTimeline('c')).toBe(second);
    expect(second.vars.defaults).toMatchObject({ duration: 2, ease: 'power2.out' });
    // The motion-path plug-in is registered: a tween along a path reaches its end.
    const target = { x: 0, y: 0 };
    gsap.to(target, { motionPath: { path: [{ x: 0, y: 0 }, { x: 40, y: 30 }] }, duration: 1, paused: true }).progress(1);
    expect(target.x).toBeCloseTo(40, 3);
    e.dispose();
    expect(e.getTimeline('c')).toBeUndefined();
  });
});
