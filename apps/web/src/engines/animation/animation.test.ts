import { describe, expect, it } from 'vitest';
import type { EmphasisAnimation, Keyframe, SVGClip, TextClip } from '@/project/types';
import { AnimationEngine } from './animation-engine';
import { EASING_CATEGORIES, EASING_FUNCTIONS } from './easing';
import { KeyframeEngine } from './keyframe-engine';
import { keyframeValueAt } from './keyframe-value';
import { applyEmphasisAnimation } from './emphasis';
import { TextAnimationEngine, popScale } from '@/engines/titles/text-animation-engine';
import { drawTextClip } from '@/engines/compositing/layer-drawing';
import { svgMotionState } from './svg-motion';

const kf = (time: number, value: unknown, easing = 'linear', extra: Partial<Keyframe> = {}): Keyframe => ({
  id: `k${time}`,
  time,
  property: 'opacity',
  value,
  easing,
  ...extra,
});

describe('easing and the animation engine', () => {
  const engine = new AnimationEngine();

  it('evaluates the named curves and the default bezier', () => {
    expect(keyframeValueAt([kf(0, 0, 'ease-in'), kf(1, 100)], 0.5).value).toBe(25);
    expect(EASING_FUNCTIONS.easeOutBack!(0.5)).toBeCloseTo(1.0877, 4);
    expect(engine.applyEasing(0.5, 'bezier')).toBeCloseTo(0.80256, 5);
    expect(engine.applyEasing(1.3, 'easeInQuad')).toBe(1);
    expect(engine.applyEasing(-0.2, 'easeOutQuad')).toBe(0);
    expect(engine.applyEasing(0.3, 'ease-out-cubic')).toBe(0.3);
    expect(EASING_CATEGORIES.map((c) => c.name)).toEqual(['Basic', 'Quad', 'Cubic', 'Quart', 'Quint', 'Sine', 'Expo', 'Circ', 'Back', 'Elastic', 'Bounce']);
    expect(Object.keys(EASING_FUNCTIONS)).toHaveLength(31);
  });

  it('holds outside the keyframes and interpolates objects and steps other values', () => {
    expect(keyframeValueAt([kf(1, 7)], 0)).toMatchObject({ value: 7, progress: 0 });
    expect(keyframeValueAt([kf(1, 7)], 2)).toMatchObject({ value: 7, progress: 1 });
    expect(engine.interpolateValue({ x: 0, y: 0 }, { x: 10 }, 0.5)).toEqual({ x: 5, y: 0 });
    expect(engine.interpolateValue('#ff0000', '#0000ff', 0.49)).toBe('#ff0000');
    expect(engine.interpolateValue('#ff0000', '#0000ff', 0.5)).toBe('#0000ff');
  });
});

describe('keyframe engine', () => {
  const engine = new KeyframeEngine();

  it('builds keyframes from presets, whose bezier handles the evaluator honours', () => {
    const bounce = engine.addKeyframe('c', 'opacity', 1.5, 0.4, 'bounce');
    expect(bounce).toMatchObject({ easing: 'bezier', bezierHandles: { in: { x: 0.34, y: 1.56 }, out: { x: 0.64, y: 1 } } });
    expect(engine.addKeyframe('c', 'opacity', 0, 1, 'linear').bezierHandles).toBeUndefined();
    const list = [{ ...bounce, time: 0, value: 0 }, kf(1, 100)];
    const mid = engine.getValueAtTime(list, 0.5);
    expect(mid.value as number).toBeGreaterThan(100);
    // Without its handles the segment eases by the default bezier, which stays below the end.
    const { bezierHandles: _, ...plain } = list[0]!;
    expect(keyframeValueAt([plain, kf(1, 100)], 0.5).value as number).toBeLessThan(100);
    expect(engine.getValueAtTime([kf(0, 0, 'easeOutCubic'), kf(1, 100)], 0.5).value).toBeCloseTo(87.5);
  });

  it('keeps list order unless the time changes', () => {
    const unsorted = [kf(2, 0), kf(1, 0)];
    expect(engine.updateKeyframe(unsorted, 'k2', { value: 3 }).map((k) => k.time)).toEqual([2, 1]);
    expect(engine.updateKeyframe(unsorted, 'k2', { time: 0 }).map((k) => k.time)).toEqual([0, 1]);
  });

  it('pastes with fresh ids and shifted times, and samples motion paths', () => {
    const clip = engine.copyKeyframes([kf(2, 0), kf(2.5, 1), kf(4, 2)], 'a', 'opacity');
    const pasted = engine.pasteKeyframes(clip, 'b', 'rotation', 10);
    expect(pasted.map((k) => k.time)).toEqual([10, 10.5, 12]);
    expect(pasted.every((k) => k.property === 'rotation' && k.id.startsWith('kf-'))).toBe(true);
    const path = engine.getMotionPath('c', [
      { ...kf(1, 0), property: 'position.x' },
      { ...kf(3, 100), property: 'position.y' },
    ]);
    expect(path.points).toHaveLength(101);
    expect(path.points[1]!.time).toBeCloseTo(1.02);
    expect(engine.getMotionPath('d', [{ ...kf(0, 5), property: 'position.y' }]).points.every((p) => p.x === 0)).toBe(true);
  });
});

describe('text animation presets', () => {
  const engine = new TextAnimationEngine();
  const clip = (animation: unknown, extra: Partial<TextClip> = {}): TextClip => ({
    id: 't',
    trackId: 'tr',
    startTime: 0,
    duration: 5,
    text: 'Hello',
    style: { color: '#fff' },
    transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 2, y: 2 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
    keyframes: [],
    animation,
    ...extra,
  });

  it.each(['wave', 'split', 'rainbow'])('gives %s one state per whole character, an emoji among them, and draws each whole', (preset) => {
    const text = clip(engine.createAnimationPreset(preset, 1, 0.5), { text: 'Hi 😀!' });
    const states = engine.getAnimatedState(text, 0.5).characterStates ?? [];
    expect(states.map((s) => [s.char, s.index])).toEqual([['H', 0], ['i', 1], [' ', 2], ['😀', 3], ['!', 4]]);
    const drawn: string[] = [];
    const ctx = new Proxy({} as Record<string | symbol, unknown>, {
      get: (target, key) =>
        key in target ? target[key] : key === 'fillText' ? (t: string) => void drawn.push(t) : key === 'measureText' ? (t: string) => ({ width: t.length * 10, actualBoundingBoxAscent: 10, actualBoundingBoxDescent: 2 }) : () => undefined,
      set: (target, key, value) => ((target[key] = value), true),
    }) as unknown as OffscreenCanvasRenderingContext2D;
    drawTextClip(ctx, text, 1920, 1080, 0.5);
    expect(drawn.filter((t) => t.trim())).toEqual(['H', 'i', '😀', '!']);
  });

  it('types whole characters: never half an emoji', () => {
    const typewriter = clip(engine.createAnimationPreset('typewriter', 1, 0.5), { text: 'Hi 😀!' });
    const shown = [0.2, 0.4, 0.6, 0.7, 0.8, 1].map((t) => engine.getAnimatedState(typewriter, t).visibleText);
    expect(shown).toEqual(['H', 'Hi', 'Hi ', 'Hi ', 'Hi 😀', 'Hi 😀!']);
  });

  it('types, pops and fades as the presets say', () => {
    const typewriter = engine.createAnimationPreset('typewriter', 1, 0.5);
    expect(engine.getAnimatedState(clip(typewriter), 0.5).visibleText).toBe('He');
    expect(engine.getAnimatedState(clip(typewriter), 1).visibleText).toBe('Hello');
    const out = engine.getAnimatedState(clip(typewriter), 4.75);
    expect([out.visibleText, out.opacity]).toEqual(['Hello', 0.5]);
    expect(popScale(0.5, 1.2)).toBeCloseTo(1.2);
    expect(popScale(0.6, 1.2)).toBeCloseTo(1.1);
    const fade = engine.createAnimationPreset('fade', 0.5, 0.5, { fadeOpacity: { start: 0.2, end: 1 } });
    expect(engine.getAnimatedState(clip(fade, { transform: { ...clip(null).transform, opacity: 0.3 } }), 0).opacity).toBeCloseTo(0.2);
    expect(engine.getAnimatedState(clip(engine.createAnimationPreset('scale')), 2).transform.scale).toEqual({ x: 1, y: 1 });
    expect(engine.getAnimatedState(clip(engine.createAnimationPreset('slide-left')), -1).opacity).toBe(0);
  });

  it('lets keyframes win over the preset', () => {
    const state = engine.getAnimatedState(clip(engine.createAnimationPreset('fade'), { keyframes: [{ ...kf(1, 0.2), property: 'position.x' }] }), 0);
    expect(state.opacity).toBe(1);
    expect(state.transform.position.x).toBe(0.2);
  });
});

describe('emphasis animations', () => {
  const base: EmphasisAnimation = { type: 'pulse', speed: 1, intensity: 1, loop: true, startTime: 0, animationDuration: 0 };

  it('pulses, spins and stays the identity outside its span', () => {
    expect(applyEmphasisAnimation(base, 0.25).scale).toBeCloseTo(1.1);
    expect(applyEmphasisAnimation(base, 0.75).scale).toBeCloseTo(0.9);
    expect(applyEmphasisAnimation({ ...base, loop: false }, 1.25).scale).toBeCloseTo(1);
    expect(applyEmphasisAnimation({ ...base, type: 'spin', speed: 0.5 }, 1).rotation).toBeCloseTo(180);
    expect(applyEmphasisAnimation({ ...base, startTime: 1, animationDuration: 1 }, 0.5).scale).toBe(1);
    expect(applyEmphasisAnimation({ ...base, startTime: 1, animationDuration: 1 }, 2.5).scale).toBe(1);
    expect(applyEmphasisAnimation({ ...base, type: 'sparkle' }, 0.3)).toEqual(applyEmphasisAnimation(null, 0.3));
  });

  it('flickers and vibrates alike each time a frame is drawn, and differently from frame to frame', () => {
    for (const type of ['flicker', 'vibrate']) {
      const frames = Array.from({ length: 60 }, (_, i) => applyEmphasisAnimation({ ...base, type }, i / 30));
      expect(frames.map((_, i) => applyEmphasisAnimation({ ...base, type }, i / 30))).toEqual(frames);
      expect(new Set(frames.map((d) => JSON.stringify(d))).size).toBeGreaterThan(1);
    }
  });

  it('focus-zoom ramps, holds and never yields NaN when no out-ramp is left', () => {
    const focus = { ...base, type: 'focus-zoom', loop: false, zoomScale: 1.5, intensity: 0.5, holdDuration: 0.3 };
    expect(applyEmphasisAnimation(focus, 0.3).scale).toBeCloseTo(1.25);
    expect(applyEmphasisAnimation(focus, 0.5).scale).toBeCloseTo(1.25);
    expect(applyEmphasisAnimation(focus, 1).scale).toBeCloseTo(1);
    expect(applyEmphasisAnimation({ ...focus, intensity: 1, focusPoint: { x: 0.25, y: 0.5 } }, 0.4).offsetX).toBeCloseTo(0.125);
    for (const t of [0.69, 0.7, 0.99, 1, 3]) {
      const delta = applyEmphasisAnimation({ ...focus, intensity: 1, holdDuration: 0.7 }, t);
      expect(Object.values(delta).every(Number.isFinite)).toBe(true);
      expect(delta.scale).toBeCloseTo(1.5);
    }
  });
});

describe('clip keyframes for preview and export', () => {
  it('evaluates transform and effect keyframes with their bezier handles', async () => {
    const { animateClip } = await import('./clip-animation');
    const transform = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
    const bounce = new KeyframeEngine().addKeyframe('c', 'position.x', 0, 0, 'bounce');
    const result = animateClip(
      {
        transform,
        keyframes: [bounce, { ...kf(1, 100), property: 'position.x' }, { ...kf(0, 2), property: 'opacity' }, { ...kf(0, 30), property: 'effect.brightness' }],
      },
      0.5,
    );
    expect(result.transform.position.x).toBeGreaterThan(100);
    expect(result.transform.opacity).toBe(1);
    expect(result.effectValues.get('brightness')).toBe(30);
    expect(transform.position.x).toBe(0);
  });
});

describe('SVG entry and exit motion', () => {
  const svg = (easing: string | undefined) =>
    ({ id: 's', trackId: 'g', startTime: 0, duration: 4, svgContent: '<svg/>', viewBox: { minX: 0, minY: 0, width: 100, height: 100 }, entryAnimation: { type: 'slide-left', duration: 1, easing }, exitAnimation: { type: 'slide-left', duration: 1, easing } }) as unknown as SVGClip;

  it.each([
    ['ease-out', -0.25, -0.75],
    ['linear', -0.5, -0.5],
    ['easeInCubic', -0.875, -0.125],
    [undefined, -0.5, -0.5],
  ])('follows its easing %s: half-way through the entry and the exit', (easing, entry, exit) => {
    expect(svgMotionState(svg(easing), 0.5, 1, 1).dx).toBeCloseTo(entry);
    expect(svgMotionState(svg(easing), 3.5, 1, 1).dx).toBeCloseTo(exit);
    expect(svgMotionState(svg(easing), 1, 1, 1).dx).toBe(0);
  });
});
