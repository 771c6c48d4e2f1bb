import { describe, expect, it } from 'vitest';
import type { TextClip } from '@/project/types';
import {
  calculateAnimatedLayout,
  calculateUnitAnimationState,
  createFallbackLayout,
  createStaticLayout,
  measureText,
  restState,
  type UnitDescriptor,
} from './character-animator';
import type { TextAnimation } from './text-animation-engine';

function clip(text: string, animation?: Partial<TextAnimation>, over: Partial<TextClip> = {}): TextClip {
  return {
    id: 't1',
    trackId: 'text-1',
    startTime: 10,
    duration: 5,
    text,
    style: { fontFamily: 'Inter', fontSize: 40, fontWeight: 'bold', lineHeight: 1.5, letterSpacing: 0 },
    transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
    keyframes: [],
    animation: animation && { preset: 'fade', params: {}, inDuration: 1, outDuration: 1, ...animation },
    ...over,
  };
}

const unit = (index: number, totalUnits: number): UnitDescriptor => ({ text: 'a', index, totalUnits, x: 0, y: 0, width: 10, height: 10 });
const anim = (preset: string, params: Record<string, unknown> = {}, extra: Partial<TextAnimation> = {}): TextAnimation => ({ preset, params, inDuration: 1, outDuration: 1, ...extra });
const stateAt = (a: TextAnimation, index: number, total: number, progress: number, isIn = true) =>
  calculateUnitAnimationState({ unit: unit(index, total), progress, isIn, animation: a, totalDuration: 5 });

describe('character animator layout', () => {
  it('lays out lines, words and characters; without a measuring context 0.6 × the font size per character', () => {
    // the test DOM has no 2D context, so measuring falls back
    expect(measureText('abc', 'Inter', 40, 'bold', 5, 1.2).lines[0]!.width).toBe(72);
    const layout = createFallbackLayout('Hi you\nok', 10, 2);
    expect(layout.characters.map((c) => [c.char, c.x, c.y, c.lineIndex, c.charIndexInLine, c.globalIndex])).toEqual([
      ['H', 0, 0, 0, 0, 0],
      ['i', 6, 0, 0, 1, 1],
      [' ', 12, 0, 0, 0, 2],
      ['y', 18, 0, 0, 0, 3],
      ['o', 24, 0, 0, 1, 4],
      ['u', 30, 0, 0, 2, 5],
      ['o', 0, 20, 1, 0, 6],
      ['k', 6, 20, 1, 1, 7],
    ]);
    expect(layout.words.map((w) => [w.word, w.x, w.width, w.wordIndexInLine, w.globalIndex, w.chars.length])).toEqual([
      ['Hi', 0, 12, 0, 0, 2],
      ['you', 18, 18, 1, 1, 3],
      ['ok', 0, 12, 0, 2, 2],
    ]);
    expect(layout.lines.map((l) => [l.text, l.y, l.width, l.height, l.words.length])).toEqual([
      ['Hi you', 0, 36, 20, 2],
      ['ok', 20, 12, 20, 1],
    ]);
    expect([layout.totalWidth, layout.totalHeight]).toEqual([36, 40]);
    expect(createFallbackLayout('', 10, 1)).toMatchObject({ totalWidth: 0, totalHeight: 10, characters: [], words: [] });
  });
});

describe('character animator unit states', () => {
  it('staggers "fade" by character: 10 characters, stagger 0.03, a 0.73 s window', () => {
    const a = anim('fade', {}, { stagger: 0.03 });
    const first = (p: number) => stateAt(a, 0, 10, p).opacity;
    const last = (p: number) => stateAt(a, 9, 10, p).opacity;
    expect(first(0.73)).toBeCloseTo(1, 10);
    expect(first(0.365)).toBeCloseTo(1 - 0.5 ** 2, 10); // easeOutQuad half-way
    expect(last(0.27)).toBe(0);
    expect(last(1)).toBeCloseTo(1, 10);
    expect(last(0.635)).toBeCloseTo(0.75, 10);
    // the out-phase runs the same windows backwards
    expect(stateAt(a, 0, 10, 0, false).opacity).toBe(1);
    expect(stateAt(a, 0, 10, 0.73, false).opacity).toBeCloseTo(0, 10);
    // a phase too short for the stagger keeps a window of 0.1 s
    expect(stateAt(anim('fade', { easing: 'linear' }, { inDuration: 0.2, stagger: 0.1 }), 0, 10, 0.25).opacity).toBeCloseTo(0.5, 10);
  });

  it.each([
    ['slide-left', { offsetX: -50 * 0.125 }],
    ['slide-right', { offsetX: 50 * 0.125 }],
    ['slide-up', { offsetY: -50 * 0.125 }],
    ['slide-down', { offsetY: 50 * 0.125 }],
    ['scale', { scale: { x: 1 + 2.70158 * -0.125 + 1.70158 * 0.25, y: 1 + 2.70158 * -0.125 + 1.70158 * 0.25 } }],
    ['blur', { blur: 2.5, opacity: 0.75 }],
    ['rotate', { rotation: 180 * (1 - (1 - 2.70158 * 0.125 + 1.70158 * 0.25)) }],
    ['bounce', { offsetY: -30 * (1 - 7.5625 * (0.5 - 1.5 / 2.75) ** 2 - 0.75), opacity: 1 }],
    ['pop', { scale: { x: 1 - 2.70158 * 0.125 + 1.70158 * 0.25, y: 1 - 2.70158 * 0.125 + 1.70158 * 0.25 }, opacity: 1 }],
    ['flip', { scale: { x: 1, y: Math.cos((Math.PI / 2) * (1 - (1 - 2.70158 * 0.125 + 1.70158 * 0.25))) } }],
    ['word-by-word', { opacity: 1, offsetY: 0 }],
    ['none', restState()],
    ['sparkle', restState()],
  ])('gives "%s" its state half-way through a single unit', (preset, expected) => {
    // one unit, in-duration 1 s, stagger irrelevant: q = 0.5 after the default easing
    const s = stateAt(anim(preset), 0, 1, 0.5);
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === 'number') expect(s[key as 'opacity'], key).toBeCloseTo(value, 8);
      else expect(s[key as 'scale'], key).toEqual({ x: expect.closeTo(value.x, 8), y: expect.closeTo(value.y, 8) });
    }
  });

  it('runs "typewriter" by a window without the floor, and compresses delays that do not fit', () => {
    const a = anim('typewriter', {}, { stagger: 0.05 });
    // window 1 − 9 × 0.05 = 0.55: the unit at index 4 starts at 0.2 s and shows from 0.475 s
    expect(stateAt(a, 4, 10, 0.47).opacity).toBe(0);
    expect(stateAt(a, 4, 10, 0.48).opacity).toBe(1);
    const long = anim('typewriter', {}, { stagger: 0.5 });
    expect([0.04, 0.05, 1].map((p) => stateAt(long, 0, 10, p).opacity)).toEqual([0, 1, 1]);
    expect([0.9, 0.96].map((p) => stateAt(long, 9, 10, p).opacity)).toEqual([0, 1]);
  });

  it('moves "wave", "shake", "glitch" and "rainbow" without stagger, the glitch repeatably', () => {
    expect(stateAt(anim('wave'), 1, 4, 0).offsetY).toBeCloseTo(10, 10);
    const shake = stateAt(anim('shake'), 0, 1, 1 / 80);
    expect(shake.offsetX).toBeCloseTo(5, 10);
    expect(shake.offsetY).toBeCloseTo(Math.cos(1.3 * (Math.PI / 2)) * 2.5, 10);
    const glitches = Array.from({ length: 40 }, (_, i) => stateAt(anim('glitch'), i, 40, 0.37));
    expect(glitches).toEqual(Array.from({ length: 40 }, (_, i) => stateAt(anim('glitch'), i, 40, 0.37)));
    const hit = glitches.filter((g) => g.skewX !== undefined);
    expect(hit.length).toBeGreaterThan(0);
    expect(hit.every((g) => Math.abs(g.offsetX) <= 10 && Math.abs(g.skewX!) <= 2.5)).toBe(true);
    expect(glitches.some((g) => g.color?.startsWith('hsl('))).toBe(true);
    expect(stateAt(anim('rainbow'), 1, 4, 0.5).color).toBe('hsl(270, 80%, 60%)');
    expect(stateAt(anim('rainbow', { rainbowSpeed: -1 }), 0, 4, 0.25).color).toBe('hsl(270, 80%, 60%)');
  });

  it('splits units away from the middle, and leaves a single unit where it is', () => {
    const a = anim('split', { easing: 'linear' });
    expect(stateAt(a, 0, 3, 0).offsetX).toBeCloseTo(-100, 10);
    expect(stateAt(anim('split', { easing: 'linear', splitDirection: 'vertical' }), 2, 3, 0).offsetY).toBeCloseTo(100, 10);
    expect(stateAt(a, 0, 1, 0).offsetX).toBe(0);
  });
});

describe('character animator clip layouts', () => {
  it('fades in by character over the in-phase, holds in the middle and fades out at the end', () => {
    const c = clip('abcdefghij', { preset: 'fade', stagger: 0.03 });
    const opacities = (t: number) => calculateAnimatedLayout(c, t).lines[0]!.animatedWords[0]!.animatedChars.map((ch) => ch.state.opacity);
    expect(opacities(10.73)[0]).toBeCloseTo(1, 10);
    expect(opacities(10.73)[9]).toBeLessThan(1);
    expect(opacities(11)[9]).toBeCloseTo(1, 10);
    expect(opacities(12.5)).toEqual(Array(10).fill(1));
    // the out-phase fades the first characters first and ends with none left
    expect(opacities(14.5)[0]).toBeLessThan(opacities(14.5)[9]!);
    expect(opacities(15).every((o) => Math.abs(o) < 1e-12)).toBe(true);
  });

  it('gives all characters of a word their word\'s state, and lines their own under "line"', () => {
    const byWord = calculateAnimatedLayout(clip('ab cd', { preset: 'fade', unit: 'word', stagger: 0.3 }), 10.5);
    const [w1, w2] = byWord.lines[0]!.animatedWords;
    expect(w1!.state.opacity).toBeGreaterThan(w2!.state.opacity);
    for (const w of [w1!, w2!]) expect(w.animatedChars.map((ch) => ch.state)).toEqual([w.state, w.state]);
    const byLine = calculateAnimatedLayout(clip('ab\ncd', { preset: 'slide-up', unit: 'line', stagger: 0.3 }), 10.5);
    const [l1, l2] = byLine.lines;
    expect(l1!.state.offsetY).toBeGreaterThan(-50);
    expect(l1!.state.offsetY).toBeLessThan(l2!.state.offsetY === 0 ? 1 : 0);
    expect(l1!.animatedWords[0]!.animatedChars[0]!.state).toEqual(l1!.state);
    expect(byLine.lines.map((l) => l.y)).toEqual([0, 60]);
  });

  it('shows the text at rest without an animation, with "none", and after an in-phase of no length', () => {
    const rest = createStaticLayout(clip('ab'));
    expect(rest.lines[0]!.animatedWords[0]!.animatedChars.map((ch) => ch.state)).toEqual([restState(), restState()]);
    expect(calculateAnimatedLayout(clip('ab', { preset: 'none' }), 11)).toEqual(rest);
    expect(calculateAnimatedLayout(clip('ab'), 11)).toEqual(rest);
    for (const preset of ['fade', 'typewriter', 'word-by-word']) {
      const instant = calculateAnimatedLayout(clip('abc def', { preset, inDuration: 0, outDuration: 0 }), 12);
      const chars = instant.lines[0]!.animatedWords.flatMap((w) => w.animatedChars);
      expect(chars.map((ch) => ch.state.opacity), preset).toEqual([1, 1, 1, 1, 1, 1]);
    }
  });
});
