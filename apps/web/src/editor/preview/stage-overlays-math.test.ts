import { describe, expect, it } from 'vitest';
import { containSize, cropToAspect, dragCrop, FULL_CROP, type CropHandle } from './crop-math';
import { timeAtPathPosition } from './MotionPathOverlay';
import { createPointBuffers, parseParticleColor, writeParticles } from './particle-points';
import type { Particle } from '@/engines/particles/particle-engine';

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

describe('particle points', () => {
  const particle = (x: number, y: number, color: string, opacity = 1): Particle => ({
    id: 'p', position: { x, y, z: 3 }, velocity: { x: 0, y: 0, z: 0 }, acceleration: { x: 0, y: 0, z: 0 },
    color, size: 7, opacity, rotation: 0, rotationSpeed: 0, lifetime: 1, age: 0, active: true,
  });

  it('parses six hex digits and rgb(), anything else as white', () => {
    expect(parseParticleColor('#ff8000')).toEqual([1, 128 / 255, 0]);
    expect(parseParticleColor('00FF00')).toEqual([0, 1, 0]);
    expect(parseParticleColor('rgb(255, 0, 51)')).toEqual([1, 0, 0.2]);
    for (const other of ['red', '#fff', 'rgba(1,2,3,0.5)', 'hsl(0, 100%, 50%)']) expect(parseParticleColor(other), other).toEqual([1, 1, 1]);
  });

  it('draws at most the capacity, flips y, scales colours by opacity and hides the rest', () => {
    const buffers = createPointBuffers(10_000);
    const many = Array.from({ length: 12_000 }, (_, i) => particle(i, 0, i === 1 ? 'red' : '#ff0000', i === 1 ? 0.5 : 1));
    expect(writeParticles(buffers, many, 1080)).toBe(10_000);
    expect([...buffers.positions.slice(0, 3)]).toEqual([0, 1080, 3]);
    expect([...buffers.colors.slice(0, 6)]).toEqual([1, 0, 0, 0.5, 0.5, 0.5]);
    expect(writeParticles(buffers, many.slice(0, 2), 1080)).toBe(2);
    expect(buffers.positions[2 * 3 + 2]).toBe(-1000);
    expect(buffers.sizes[2]).toBe(0);
    expect(buffers.sizes[1]).toBe(7);
  });
});
