import { describe, expect, it } from 'vitest';
import { containSize, cropToAspect, dragCrop, FULL_CROP, type CropHandle } from './crop-math';
import { timeAtPathPosition } from './MotionPathOverlay';

const close = (r: { x: number; y: number; width: number; height: number }) => [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 1e6) / 1e6);

describe('crop drags', () => {
  const mid = { x: 0.2, y: 0.2, width: 0.5, height: 0.5 };
  it.each<[string, { x: number; y: number; width: number; height: number }, CropHandle, number, number, number | null, number[]]>([
    ['"nw" far right and down leaves 0.05 × 0.05', FULL_CROP, 'nw', 5, 5, null, [0.95, 0.95, 0.05, 0.05]],
    ['"nw" locked far right and down likewise', FULL_CROP, 'nw', 5, 5, 1, [0.95, 0.95, 0.05, 0.05]],
    ['"se" beyond the frame stops at its edge', mid, 'se', 2, 2, null, [0.2, 0.2, 0.8, 0.8]],
    ['"se" shrunk stops at 0.1', mid, 'se', -2, -2, null, [0.2, 0.2, 0.1, 0.1]],
    ['"center" stays inside the frame', mid, 'center', 0.6, -0.6, null, [0.5, 0, 0.5, 0.5]],
    ['"w" out of the frame stops at 0', mid, 'w', -0.5, 0, null, [0, 0.2, 0.7, 0.5]],
    ['"n" moves the top side only', mid, 'n', 0, 0.1, null, [0.2, 0.3, 0.5, 0.4]],
    ['"e" and "s" are held at 0.1 from inside', mid, 'e', -1, 0, null, [0.2, 0.2, 0.1, 0.5]],
    ['"ne" lets its right side in down to the 0.05 floor', mid, 'ne', -0.48, 0, null, [0.2, 0.2, 0.05, 0.5]],
    ['"sw" lets its bottom in down to the 0.05 floor', mid, 'sw', 0, -0.48, null, [0.2, 0.2, 0.5, 0.05]],
    ['locked "se" grows both sides by the mean', mid, 'se', 0.1, 0.3, 1, [0.2, 0.2, 0.7, 0.7]],
    ['locked "ne" moves the top by (dy − dx) / 2', mid, 'ne', 0.1, -0.1, 1, [0.2, 0.1, 0.6, 0.6]],
    ['locked "sw" moves the left by (dx − dy) / 2', mid, 'sw', -0.1, 0.1, 1, [0.1, 0.2, 0.6, 0.6]],
    ['locked edges ignore the lock', mid, 'e', 0.1, 0, 1, [0.2, 0.2, 0.6, 0.5]],
  ])('%s', (_, start, handle, dx, dy, lock, expected) => {
    expect(close(dragCrop(start, handle, dx, dy, lock))).toEqual(expected);
  });

  it('reshapes to a ratio of the fractions about the centre', () => {
    expect(close(cropToAspect(FULL_CROP, 9 / 16))).toEqual([0.21875, 0, 0.5625, 1]);
    expect(close(cropToAspect(FULL_CROP, 1))).toEqual([0, 0, 1, 1]);
    expect(close(cropToAspect(FULL_CROP, 16 / 9))).toEqual([0, 0.21875, 1, 0.5625]);
    expect(containSize({ width: 1920, height: 1080 }, { width: 800, height: 800 })).toEqual({ width: 800, height: 450 });
  });
});

describe('motion path clicks', () => {
  const three = [
    { x: 0, y: 0, time: 0 },
    { x: 100, y: 0, time: 0.25 },
    { x: 100, y: 100, time: 1 },
  ];
  it('takes the time of the nearest point on the polyline', () => {
    expect(timeAtPathPosition(three, { x: 100, y: 0 })).toBe(0.25);
    expect(timeAtPathPosition(three, { x: 50, y: -10 })).toBeCloseTo(0.125);
    expect(timeAtPathPosition(three, { x: 120, y: 50 })).toBeCloseTo(0.625);
    expect(timeAtPathPosition(three, { x: -30, y: 0 })).toBe(0);
    expect(timeAtPathPosition([three[0]!], { x: 5, y: 5 })).toBe(0.5);
    // a segment of no length is skipped
    expect(timeAtPathPosition([three[0]!, { x: 0, y: 0, time: 0.5 }, { x: 0, y: 100, time: 1 }], { x: 0, y: 50 })).toBeCloseTo(0.75);
  });
});
