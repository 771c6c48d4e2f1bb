import { describe, expect, it } from 'vitest';
import type { Clip } from '@/project/types';
import { TransitionEngine, applyTransitionEasing } from './transition-engine';

const clip = (id: string, startTime: number, duration: number, trackId = 't'): Clip =>
  ({ id, trackId, startTime, duration }) as Clip;

describe('transition validation and timing', () => {
  const engine = new TransitionEngine(4, 4);

  it('clamps a duration beyond the handles and reports the maximum with two decimals', () => {
    const a = clip('a', 0, 1);
    const b = clip('b', 1, 5);
    expect(engine.validateTransition(a, b, 3)).toEqual({
      valid: true,
      warning: 'Insufficient handle frames. Maximum transition duration is 2.00s',
      maxDuration: 2,
    });
    const t = engine.createTransition(a, b, 'crossfade', 3)!;
    expect(t.duration).toBe(2);
    expect(t.params).toEqual({ curve: 'ease' });
    expect(t.id).toMatch(/^transition-\d+-[a-z0-9]{9}$/);
    expect([0, 0.5, 1, 2, 3].map((time) => engine.calculateTransitionProgress(t, a, time))).toEqual([0, 0.25, 0.5, 1, 1]);
    expect(engine.isTimeInTransition(t, a, 2)).toBe(true);
    expect(engine.isTimeInTransition(t, a, 2.01)).toBe(false);
  });

  it.each([
    [clip('a', 0, 1), clip('b', 1.002, 1), 1, 'Clips must be adjacent to add a transition'],
    [clip('a', 0, 1), clip('b', 1, 1, 'u'), 1, 'Clips must be on the same track'],
    [clip('a', 0, 1), clip('b', 1, 1), 0, 'Transition duration must be positive'],
    [clip('a', 0, 1), clip('b', 1, 1), -1, 'Transition duration must be positive'],
  ])('fails %#: %s', (a, b, duration, error) => {
    expect(engine.validateTransition(a, b, duration)).toEqual({ valid: false, error });
    expect(engine.createTransition(a, b, 'wipe', duration)).toBeNull();
  });

  it('treats clips 0.0005 s apart as adjacent and eases by curve name', () => {
    expect(engine.validateTransition(clip('a', 0, 1), clip('b', 1.0005, 1), 1).valid).toBe(true);
    expect(engine.findAdjacentClipPairs({ clips: [clip('c', 2, 1), clip('a', 0, 1), clip('b', 1, 1), clip('d', 5, 1)] }).map((p) => p.clipA.id)).toEqual(['a', 'b']);
    expect([0.5, 0.25].map((p) => applyTransitionEasing(p, 'ease'))).toEqual([0.5, 0.15625]);
    expect(applyTransitionEasing(0.75, 'ease-in-out')).toBeCloseTo(0.875);
    expect(applyTransitionEasing(0.3, 'bogus')).toBe(0.3);
    expect(engine.getDefaultParams('zoom')).toEqual({ scale: 2, center: { x: 0.5, y: 0.5 } });
    expect(engine.getDefaultParams('sparkle')).toEqual({});
  });

  it('fails to render without a canvas', () => {
    const disposed = new TransitionEngine(4, 4);
    disposed.dispose();
    expect(() => disposed.renderTransitionToCanvas({} as ImageBitmap, {} as ImageBitmap, engine.createTransition(clip('a', 0, 1), clip('b', 1, 1), 'crossfade', 1)!, 0.5)).toThrow(
      'Canvas not available. Rendering requires a browser environment.',
    );
  });
});
