import { describe, expect, it } from 'vitest';
import { SpeedEngine } from './speed-engine';

describe('speed engine', () => {
  it('maps playback to source time through speed, freezes and reverse', () => {
    const engine = new SpeedEngine();
    expect(engine.getSourceTimeAtPlaybackTime('none', 1.25)).toBe(1.25);
    expect([engine.getClipSpeed('none'), engine.isReverse('none')]).toEqual([1, false]);
    engine.setSpeedData('c', { speed: 2, originalDuration: 10, freezeFrames: [{ time: 1, duration: 0.5 }] });
    expect([0.5, 1.2, 2, 9].map((t) => engine.getSourceTimeAtPlaybackTime('c', t))).toEqual([1, 2, 3, 10]);
    engine.setSpeedData('r', { speed: 1, reversed: true, originalDuration: 4 });
    expect(engine.getSourceTimeAtPlaybackTime('r', 1)).toBe(3);
    engine.setSpeedData('k', { speed: 1, originalDuration: 10, keyframes: [{ time: 0, speed: 2 }, { time: 10, speed: 2 }] });
    expect(engine.getSourceTimeAtPlaybackTime('k', 1)).toBeCloseTo(2, 3);
    expect(engine.getInterpolationInfo('none', 0.05, 30)).toMatchObject({ needsInterpolation: true, frameBefore: 1 / 30, frameAfter: 2 / 30, t: expect.closeTo(0.5) });
  });
});
