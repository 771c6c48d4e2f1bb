import { describe, expect, it } from 'vitest';
import type { Keyframe } from '@/project/types';
import { namedEasing } from '@/engines/animation/easing';
import { EASING_OPTIONS, easingSegmentPath, fromGraph, graphCurve, graphRanges, groupKeyframes, movedKeyframeTime, toGraph } from './keyframe-logic';

const kf = (id: string, property: string, time: number, value: number, easing = 'linear'): Keyframe => ({ id, property, time, value, easing });

describe('keyframe rows and editor', () => {
  it('groups by property, sorted by time; lanes by label, the editor by property id', () => {
    const keyframes = [kf('1', 'scale.x', 2, 1), kf('2', 'opacity', 1, 0), kf('3', 'scale.x', 0.5, 2), kf('4', 'custom', 0, 0)];
    expect(groupKeyframes(keyframes, 'label').map((g) => [g.label, g.keyframes.map((k) => k.id)])).toEqual([
      ['custom', ['4']],
      ['Opacity', ['2']],
      ['Scale X', ['3', '1']],
    ]);
    expect(groupKeyframes(keyframes, 'property').map((g) => g.property)).toEqual(['custom', 'opacity', 'scale.x']);
    expect(groupKeyframes(keyframes, 'label')[0]!.color).toBe('#64748b');
  });

  it('a dragged diamond stays within the clip', () => {
    expect(movedKeyframeTime(1, -200, 50, 5)).toBe(0);
    expect(movedKeyframeTime(1, 400, 50, 5)).toBe(5);
    expect(movedKeyframeTime(1, 25, 50, 5)).toBe(1.5);
  });

  it('every menu easing is a named curve; segment paths have 8 to 32 samples', () => {
    for (const { value } of EASING_OPTIONS) expect(namedEasing(value), value).toBeDefined();
    const linear = { easing: 'linear' };
    expect(easingSegmentPath(0, 24, linear)).toBeUndefined();
    // 8 samples at least, 32 at most: 9 or 33 points.
    expect(easingSegmentPath(10, 24, linear)!.split(' ')).toHaveLength(9);
    expect(easingSegmentPath(1000, 24, linear)!.split(' ')).toHaveLength(33);
  });

  it('ranges pad flat values by 0.1 and the mapping round-trips', () => {
    const flat = [kf('a', 'opacity', 0.5, 5), kf('b', 'opacity', 2, 5)];
    const ranges = graphRanges(flat, 4);
    expect(ranges).toEqual({ timeMin: 0, timeMax: 4, valueMin: 4.9, valueMax: 5.1 });
    expect(graphRanges([], undefined)).toEqual({ timeMin: 0, timeMax: 1, valueMin: 0, valueMax: 1 });
    const point = toGraph(ranges, 2, 5);
    expect(point).toEqual({ x: 40 + 0.5 * 520, y: 100 });
    const back = fromGraph(ranges, point.x, point.y);
    expect(back.time).toBeCloseTo(2);
    expect(back.value).toBeCloseTo(5);
    expect(graphCurve([flat[0]!])).toEqual([]);
    expect(graphCurve(flat)).toHaveLength(101);
  });

  it('the curve follows the keyframes in time, not by their count', () => {
    // Two short segments and a long one: a quarter of the way in time is inside the long one.
    const keys = [kf('a', 'opacity', 0, 0), kf('b', 'opacity', 0.1, 1), kf('c', 'opacity', 0.2, 0), kf('d', 'opacity', 4, 1)];
    const point = graphCurve(keys)[25]!;
    expect(point.time).toBeCloseTo(1);
    expect(point.value).toBeCloseTo(0.8 / 3.8);
  });
});
