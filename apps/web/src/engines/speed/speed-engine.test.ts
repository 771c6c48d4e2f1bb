import { describe, expect, it } from 'vitest';
import type { Clip } from '@/project/types';
import { clipMediaTime, playbackDuration, splitSpeed, trimSpeed } from '@/project/speed';
import { SpeedEngine } from './speed-engine';

const clip = (fields: Partial<Clip>): Clip =>
  ({ id: 'c', mediaId: 'm', trackId: 't', startTime: 0, duration: 10, inPoint: 0, outPoint: 10, effects: [], audioEffects: [], keyframes: [], volume: 1, transform: {} as Clip['transform'], ...fields });

describe('speed engine', () => {
  it('maps clip-local playback time to source time through speed, reverse and freezes', () => {
    const engine = new SpeedEngine();
    expect([engine.getSourceTimeAtPlaybackTime('none', 1.25), engine.getClipSpeed('none'), engine.isReverse('none'), engine.getEffectiveDuration('none')]).toEqual([1.25, 1, false, 0]);
    engine.setClipSpeed('fast', 2, 10);
    expect([engine.getEffectiveDuration('fast'), engine.getSourceTimeAtPlaybackTime('fast', 3), engine.getSourceTimeAtPlaybackTime('fast', 6)]).toEqual([5, 6, 10]);
    engine.setReverse('back', true, 10);
    expect([0, 4].map((t) => engine.getSourceTimeAtPlaybackTime('back', t))).toEqual([10, 6]);
    engine.addSpeedKeyframe('back', 5, 1);
    expect(engine.getSourceTimeAtPlaybackTime('back', 0)).toBe(10);
    engine.initializeClip('hold', 10);
    engine.createFreezeFrame('hold', 2, 2, 2);
    expect([1, 2.5, 3.99, 4, 5].map((t) => engine.getSourceTimeAtPlaybackTime('hold', t))).toEqual([1, 2, 2, 2, 3]);
    engine.setClipSpeed('clamped', 0.05, 10);
    expect(engine.getClipSpeed('clamped')).toBe(0.1);
    engine.setClipSpeed('clamped', 100, 10);
    expect(engine.getClipSpeed('clamped')).toBe(20);
    expect(() => engine.addSpeedKeyframe('c1', 1, 2)).toThrow('No speed data for clip c1');
    expect(() => engine.createFreezeFrame('c1', 1, 1, 1)).toThrow('No speed data for clip c1');
  });

  it('follows a speed curve and replaces a point within a millisecond', () => {
    const engine = new SpeedEngine();
    engine.initializeClip('k', 10);
    engine.addSpeedKeyframe('k', 0, 1);
    const at4 = engine.addSpeedKeyframe('k', 4, 1);
    engine.addSpeedKeyframe('k', 10, 1);
    for (const t of [0.5, 3, 7.25]) expect(engine.getSourceTimeAtPlaybackTime('k', t)).toBeCloseTo(t, 3);
    const replaced = engine.addSpeedKeyframe('k', 4.0005, 2);
    expect(engine.getClipSpeedData('k')!.keyframes.map((k) => k.id)).not.toContain(at4);
    expect(engine.getClipSpeedData('k')!.keyframes.find((k) => k.id === replaced)!.speed).toBe(2);
    engine.updateSpeedKeyframe('k', replaced, { time: 50, speed: 99 });
    expect(engine.getClipSpeedData('k')!.keyframes.find((k) => k.id === replaced)).toMatchObject({ time: 10, speed: 20 });
  });

  it('tells where a moment falls between two source frames', () => {
    const engine = new SpeedEngine();
    expect(engine.getInterpolationInfo('none', 1.0, 30).needsInterpolation).toBe(false);
    const info = engine.getInterpolationInfo('none', 1.0167, 30);
    expect(info.needsInterpolation).toBe(true);
    expect(info.frameBefore).toBeCloseTo(1.0, 4);
    expect(info.frameAfter).toBeCloseTo(1.0333, 4);
  });

  it('round-trips a record through the clip that stores it', () => {
    const engine = new SpeedEngine();
    engine.loadClip(clip({ id: 'x', speed: 2, reversed: true }));
    engine.initializeClip('x', 99);
    engine.createFreezeFrame('x', 1, 1, 2);
    const fields = engine.clipFields('x');
    expect(fields).toMatchObject({ speed: 2, reversed: true, pitchCorrection: true, freezeFrames: [{ sourceTime: 1, startTime: 1, duration: 2 }] });
    expect(Object.keys(fields.freezeFrames[0]!)).not.toContain('clipId');
    expect(engine.loadClip(clip({ id: 'x', ...fields })).originalDuration).toBe(10);
  });
});

describe('clip speed fields', () => {
  it('keeps each piece of a split clip on its own part of the source', () => {
    // 2× reversed over source 0..10: 5 s long, τ 1 shows source 8.
    const c = clip({ duration: 5, speed: 2, reversed: true });
    const [left, right] = splitSpeed(c, 1);
    expect(left).toEqual({ inPoint: 8, outPoint: 10, duration: 1 });
    expect(right).toEqual({ inPoint: 0, outPoint: 8, duration: 4 });
    for (const t of [0.5, 3]) {
      const piece = t < 1 ? { ...c, ...left } : { ...c, ...right, startTime: 1 };
      expect(clipMediaTime(piece, t)).toBeCloseTo(clipMediaTime(c, t), 6);
    }
    // A freeze across the cut is shared by both pieces; the right one starts inside it.
    const held = clip({ duration: 12, freezeFrames: [{ id: 'f', sourceTime: 3, startTime: 3, duration: 2 }] });
    const [a, b] = splitSpeed(held, 4);
    expect(a.freezeFrames).toEqual([{ id: 'f', sourceTime: 3, startTime: 3, duration: 1 }]);
    expect(b).toMatchObject({ inPoint: 3, outPoint: 10, duration: 8, freezeFrames: [{ sourceTime: 0, startTime: 0, duration: 1 }] });
    expect(clipMediaTime({ ...held, ...b, startTime: 4 }, 6)).toBeCloseTo(clipMediaTime(held, 6), 6);
  });

  it('keeps a trimmed clip at (out − in) / speed, freezes added', () => {
    expect(trimSpeed(clip({ speed: 2, duration: 5 }), 2, 8).duration).toBe(3);
    expect(trimSpeed(clip({ speed: 0.5, duration: 20 }), 0, 4).duration).toBe(8);
    expect(playbackDuration(clip({ freezeFrames: [{ id: 'f', sourceTime: 1, startTime: 1, duration: 2 }] }))).toBe(12);
    const curved = trimSpeed(clip({ speedKeyframes: [{ id: 'k', time: 6, speed: 2, easing: 'linear' }] }), 2, 10);
    expect(curved.speedKeyframes![0]!.time).toBe(4);
  });
});
