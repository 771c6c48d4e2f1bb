import { describe, expect, it } from 'vitest';
import type { Subtitle } from '@/project/types';
import { TitleEngine } from '@/engines/titles/title-engine';
import { drawSubtitle } from './subtitle-layer';
import { drawTextClip } from './layer-drawing';

/** Records fills with the fill colour, alpha, alignment and accumulated scale at the time of drawing. */
function recorder() {
  const fills: Array<{ op: 'rect' | 'text'; text?: string; x: number; y: number; w?: number; h?: number; colour: string; alpha: number; align: string; scale: number }> = [];
  const stack: Array<{ alpha: number; scale: number }> = [];
  const ctx = {
    font: '',
    fillStyle: '',
    textAlign: 'start',
    textBaseline: 'alphabetic',
    globalAlpha: 1,
    currentScale: 1,
    save() {
      stack.push({ alpha: ctx.globalAlpha, scale: ctx.currentScale });
    },
    restore() {
      const top = stack.pop()!;
      ctx.globalAlpha = top.alpha;
      ctx.currentScale = top.scale;
    },
    translate() {},
    rotate() {},
    scale(x: number) {
      ctx.currentScale *= x;
    },
    measureText: (text: string) => ({ width: text.length * 10 }),
    fillRect(x: number, y: number, w: number, h: number) {
      fills.push({ op: 'rect', x, y, w, h, colour: ctx.fillStyle, alpha: ctx.globalAlpha, align: ctx.textAlign, scale: ctx.currentScale });
    },
    fillText(text: string, x: number, y: number) {
      fills.push({ op: 'text', text, x, y, colour: ctx.fillStyle, alpha: ctx.globalAlpha, align: ctx.textAlign, scale: ctx.currentScale });
    },
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, fills, texts: () => fills.filter((f) => f.op === 'text') };
}

const cue = (animationStyle: string | undefined, extra: Partial<Subtitle> = {}): Subtitle => ({
  id: 'c',
  text: 'one two three',
  startTime: 1,
  endTime: 4,
  style: { fontFamily: 'Arial', fontSize: 24, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.7)', position: 'bottom' },
  words: [
    { text: 'one', startTime: 1, endTime: 2 },
    { text: 'two', startTime: 2, endTime: 3 },
    { text: 'three', startTime: 3, endTime: 4 },
  ],
  ...(animationStyle !== undefined ? { animationStyle } : {}),
  ...extra,
});

describe('animated captions on the stage', () => {
  it('lays karaoke words out on one line: spoken and active in the highlight colour, upcoming half white', () => {
    const { ctx, fills, texts } = recorder();
    drawSubtitle(ctx, cue('karaoke'), 1920, 1080, 2.5);
    const lineHeight = 24 * 1.3;
    const middle = 1080 - 48 - lineHeight / 2;
    // "one two three" measures 130: the box is 160 wide, line height + 10 high, centred.
    expect(fills[0]).toMatchObject({ op: 'rect', x: 960 - 80, w: 160, h: lineHeight + 10, colour: 'rgba(0, 0, 0, 0.7)' });
    expect(fills[0]!.y).toBeCloseTo(middle - (lineHeight + 10) / 2);
    expect(texts().map((t) => [t.text, t.x, t.colour, t.align])).toEqual([
      ['one', 895, '#ffff00', 'left'],
      ['two', 935, '#ffff00', 'left'],
      ['three', 975, 'rgba(255, 255, 255, 0.5)', 'left'],
    ]);
    expect(texts()[1]!.scale).toBeCloseTo(1.05);
    expect(texts()[1]!.y).toBeCloseTo(middle);
  });

  it('bounces words in, hides upcoming ones, and uses the cue start when no time is given', () => {
    const { ctx, texts } = recorder();
    drawSubtitle(ctx, cue('bounce', { style: { fontFamily: 'Arial', fontSize: 24, color: '#fff', backgroundColor: '#000', position: 'top' } }), 1920, 1080, 2.15);
    const [one, two, three] = texts();
    expect(one).toMatchObject({ alpha: 1, colour: '#fff' });
    expect(two!.alpha).toBeCloseTo(0.765625);
    expect(two!.scale).toBeCloseTo(0.8828125);
    expect(two!.colour).toBe('#ffff00');
    expect(three).toMatchObject({ alpha: 0, scale: 0, colour: 'rgba(0,0,0,0)' });
    expect(two!.y).toBeCloseTo(48 + 15.6 + 20 * (1 - 0.765625));

    const atStart = recorder();
    drawSubtitle(atStart.ctx, cue('typewriter'), 1920, 1080);
    expect(atStart.texts().map((t) => [t.text, t.alpha])).toEqual([['one', 0]]);
  });

  it('draws nothing in a word-by-word pause, and statically without a style, with "none" or with unusable words', () => {
    const pause = recorder();
    drawSubtitle(pause.ctx, cue('word-by-word', { words: [{ text: 'one', startTime: 1, endTime: 1.5 }, { text: 'two', startTime: 2, endTime: 3 }] }), 1920, 1080, 1.7);
    expect(pause.fills).toEqual([]);

    const cases: Array<[string, Subtitle]> = [
      ['no style', cue(undefined)],
      ['none', cue('none')],
      ['no words', cue('karaoke', { words: [] })],
      ['stored junk', cue('karaoke', { words: 'one two' as never })],
      ['entries without times', cue('karaoke', { words: [{ text: 'one' } as never, null as never] })],
    ];
    for (const [name, subtitle] of cases) {
      const { ctx, texts } = recorder();
      drawSubtitle(ctx, subtitle, 1920, 1080, 2.5);
      expect(texts().map((t) => [t.text, t.x, t.align]), name).toEqual([['one two three', 960, 'center']]);
    }
  });
});

describe('caption text clips with words', () => {
  const titles = new TitleEngine();
  const words = [
    { text: 'one', startTime: 0, endTime: 1 },
    { text: 'two', startTime: 1, endTime: 2 },
    { text: 'three', startTime: 2, endTime: 3 },
  ];
  const caption = (animationStyle: string, startTime: number, opacity = 1) =>
    titles.createTextClip({ trackId: 't', startTime, duration: 3, text: 'one two three', style: { fontFamily: 'Arial', fontSize: 24, backgroundColor: '#000000' }, transform: { opacity } as never, words, animationStyle });

  it('light karaoke words by the time since the clip\'s start, under the clip\'s opacity', () => {
    for (const [start, opacity] of [[1, 1], [6, 0.5]] as const) {
      const { ctx, fills, texts } = recorder();
      drawTextClip(ctx, caption('karaoke', start, opacity), 1920, 1080, start + 1.5);
      expect(fills[0]).toMatchObject({ op: 'rect', colour: '#000000', alpha: opacity });
      expect(texts().map((t) => [t.text, t.colour, t.alpha])).toEqual([
        ['one', '#ffff00', opacity],
        ['two', '#ffff00', opacity],
        ['three', 'rgba(255, 255, 255, 0.5)', opacity],
      ]);
    }
  });

  it('draw as one line of text with the style "none"', () => {
    const { ctx, texts } = recorder();
    drawTextClip(ctx, caption('none', 1), 1920, 1080, 2.5);
    expect(texts().map((t) => [t.text, t.colour])).toEqual([['one two three', '#ffffff']]);
  });
});
