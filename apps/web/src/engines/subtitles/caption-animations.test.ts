import { describe, expect, it } from 'vitest';
import { getAnimationStyleDisplayName, renderAnimatedCaption } from './caption-animations';
import type { CaptionSubtitle } from './subtitle-engine';

const words = [
  { text: 'one', startTime: 1, endTime: 2 },
  { text: 'two', startTime: 2, endTime: 3 },
  { text: 'three', startTime: 3.5, endTime: 4 },
];
const caption = (animationStyle: string | undefined, extra: Partial<CaptionSubtitle> = {}): CaptionSubtitle => ({
  id: 's',
  text: 'one two three',
  startTime: 1,
  endTime: 4,
  words,
  animationStyle,
  ...extra,
});
const texts = (style: string, t: number) => renderAnimatedCaption(caption(style), t).segments.map((s) => s.text);

describe('caption word animations', () => {
  it('draws the whole text statically without a style, without words or with an unknown style', () => {
    for (const c of [caption(undefined), caption('karaoke', { words: [] }), caption('spin')]) {
      expect(renderAnimatedCaption(c, 2)).toEqual({ visible: true, segments: [{ text: 'one two three', style: 'normal', opacity: 1, scale: 1, offsetY: 0 }] });
    }
    expect(renderAnimatedCaption(caption(undefined), 4).visible).toBe(true);
    expect(renderAnimatedCaption(caption(undefined), 4.01)).toEqual({ segments: [], visible: false });
  });

  it('colours karaoke words by progress', () => {
    const segments = renderAnimatedCaption(caption('karaoke'), 2.5).segments;
    expect(segments.map((s) => [s.style, s.color, s.scale])).toEqual([
      ['highlighted', '#ffff00', 1],
      ['active', 'linear-gradient(90deg, #ffff00 50%, rgba(255, 255, 255, 0.5) 50%)', 1.05],
      ['normal', 'rgba(255, 255, 255, 0.5)', 1],
    ]);
  });

  it('highlights, reveals one by one, bounces and types words', () => {
    const highlighted = renderAnimatedCaption(caption('word-highlight', { style: { fontFamily: 'A', fontSize: 1, color: '', backgroundColor: '', position: 'bottom', upcomingColor: '#888' } }), 1.5);
    expect(highlighted.segments.map((s) => [s.style, s.color, s.scale, s.offsetY])).toEqual([
      ['highlighted', '#ffff00', 1.15, -2],
      ['normal', '#888', 1, 0],
      ['normal', '#888', 1, 0],
    ]);
    expect(texts('word-by-word', 2.5)).toEqual(['two']);
    expect(renderAnimatedCaption(caption('word-by-word'), 3.2)).toEqual({ segments: [], visible: false });
    expect(texts('word-by-word', 4)).toEqual(['three']);
    const bounce = renderAnimatedCaption(caption('bounce'), 2.15).segments;
    expect(bounce.map((s) => [s.style, +s.opacity.toFixed(9), +s.scale.toFixed(9)])).toEqual([
      ['normal', 1, 1],
      ['active', 0.765625, 0.8828125],
      ['hidden', 0, 0],
    ]);
    const typed = renderAnimatedCaption(caption('typewriter'), 3.55).segments;
    expect(typed.map((s) => s.text)).toEqual(['one', 'two', 'three']);
    expect(typed[2]!.opacity).toBeCloseTo(0.5);
    expect(renderAnimatedCaption(caption('typewriter', { startTime: 0 }), 0.5).visible).toBe(false);
  });

  it('names the styles', () => {
    expect(['none', 'word-by-word', 'karaoke', 'spin'].map(getAnimationStyleDisplayName)).toEqual(['Static', 'Word by Word', 'Karaoke', undefined]);
  });
});
