import { describe, expect, it } from 'vitest';
import {
  catmullRomInterpolate,
  generateBezierPath,
  generateDefaultControlPoints,
  sampleMotionPath,
  type MotionPathPoint,
} from './motion-paths';

const pt = (x: number, y: number, time: number): MotionPathPoint => ({ x, y, time });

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
