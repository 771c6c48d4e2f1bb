import { describe, expect, it } from 'vitest';
import type { Clip, EmphasisAnimation, Keyframe, SVGClip } from '@/project/types';
import { createDefaultTransform } from '@/project/factory';
import { makeClip } from '@/project/actions/test-fixtures';
import { getAnimatedEffects, getAnimatedTransform, getEmphasisedTransform } from './frame-animation';
import { animateLayer } from './layer-animation';

const key = (property: string, time: number, value: unknown): Keyframe => ({ id: `${property}@${time}`, property, time, value, easing: 'linear' });

const clip = (extra: Partial<Clip> = {}): Clip =>
  makeClip('t', {
    id: 'c1',
    start: 0,
    duration: 10,
    extra: { transform: { ...createDefaultTransform(), position: { x: 10, y: 20 }, scale: { x: 2, y: 3 }, rotation: 5, opacity: 0.8 }, ...extra },
  });

describe('clip animation for frame rendering', () => {
  it('replaces only the keyframed transform properties and keeps the rest as stored', () => {
    const c = clip({ keyframes: [key('position.x', 0, 0), key('position.x', 2, 100), key('rotation', 0, 'spin')] });
    const t = getAnimatedTransform(c, 1);
    expect(t.position).toEqual({ x: 50, y: 20 });
    expect([t.scale, t.rotation, t.opacity, t.anchor]).toEqual([{ x: 2, y: 3 }, 5, 0.8, { x: 0.5, y: 0.5 }]);
    expect(c.transform.position.x).toBe(10);
    const still = clip();
    expect(getAnimatedTransform(still, 1)).toBe(still.transform);
  });

  it('merges keyframed effect values into copies and appends effects of keyframed types the list lacks', () => {
    const contrast = { id: 'fx', type: 'contrast', enabled: true, params: { value: 1 } };
    const c = clip({ effects: [contrast], keyframes: [key('effect.contrast', 0, 1.5), key('effect.blur', 0, 4), key('effect.unknown', 0, 3)] });
    const effects = getAnimatedEffects(c, 1);
    expect(effects).toEqual([
      { ...contrast, params: { value: 1.5 } },
      { id: 'kf-synth-c1-blur', type: 'blur', enabled: true, params: { radius: 4 } },
    ]);
    expect(contrast.params.value).toBe(1);
    expect(getAnimatedEffects(clip({ effects: [contrast] }), 1)).toEqual([contrast]);
  });

  it.each([
    ['shake', (dx: number, dy: number) => Math.abs(dx) <= 38.4 + 1e-9 && Math.abs(dy) <= 21.6 + 1e-9],
    ['spin', (dx: number, dy: number) => dx === 0 && dy === 0],
  ])('lays the %s emphasis over the transform in project pixels', (type, withinBounds) => {
    const emphasis: EmphasisAnimation = { type, intensity: 1, speed: 1, loop: true } as EmphasisAnimation;
    const c = clip({ emphasisAnimation: emphasis });
    for (const time of [0.1, 0.37, 0.5, 0.81]) {
      const t = getEmphasisedTransform(c, time, 1920, 1080);
      expect(withinBounds(t.position.x - 10, t.position.y - 20)).toBe(true);
      if (type === 'spin') expect(t.rotation).toBeGreaterThan(5);
    }
    expect(getEmphasisedTransform(clip({ emphasisAnimation: { ...emphasis, type: 'none' } }), 0.3, 1920, 1080)).toEqual(c.transform);
  });
});

describe("an SVG's emphasis and its entry and exit windows", () => {
  const none = (easing: string) => ({ type: 'none', duration: 0.5, easing });
  const svg = (emphasis: boolean) =>
    ({
      id: 's1',
      type: 'svg',
      trackId: 'g',
      svgContent: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"/>',
      startTime: 2,
      duration: 4,
      transform: createDefaultTransform(),
      entryAnimation: none('ease-out'),
      exitAnimation: none('ease-in'),
      ...(emphasis ? { emphasisAnimation: { type: 'pulse', speed: 1, intensity: 1, loop: true, startTime: 0, animationDuration: 0 } } : {}),
    }) as unknown as SVGClip;
  const scaleAt = (emphasis: boolean, t: number) => animateLayer({ kind: 'graphic', clip: svg(emphasis), frame: { width: 100, height: 100 } }, t).transform.scale;

  // Imported SVGs carry half-second "none" records: no pulse in the first and last half second.
  it.each([
    { at: 'in its first half second', t: 2.25, pulses: false },
    { at: 'after its entry window', t: 2.75, pulses: true },
    { at: 'before its exit window', t: 5.4, pulses: true },
    { at: 'in its last half second', t: 5.6, pulses: false },
  ])('$at', ({ t, pulses }) => {
    if (pulses) expect(scaleAt(true, t)).not.toEqual(scaleAt(false, t));
    else expect(scaleAt(true, t)).toEqual(scaleAt(false, t));
  });
});
