import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TitleEngine, textStyleFont } from './title-engine';

/** A 2D context whose glyphs are half the font size wide; records what is drawn. */
class RecordingContext {
  font = '10px "x"';
  fillStyle = '';
  strokeStyle = '';
  textAlign = 'start';
  textBaseline = 'alphabetic';
  shadowColor = '';
  shadowBlur = 0;
  shadowOffsetX = 0;
  shadowOffsetY = 0;
  letterSpacing = '';
  globalAlpha = 1;
  lineWidth = 1;
  calls: Array<[string, ...unknown[]]> = [];
  private origin = { x: 0, y: 0 };
  measureText(text: string) {
    const size = Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 10);
    return { width: [...text].length * size * 0.5 };
  }
  translate(x: number, y: number) {
    this.origin = { x: this.origin.x + x, y: this.origin.y + y };
  }
  fillText(text: string, x: number, y: number) {
    this.calls.push(['fillText', text, this.origin.x + x, this.origin.y + y, this.globalAlpha]);
  }
  strokeText(text: string) {
    this.calls.push(['strokeText', text, this.strokeStyle]);
  }
  fillRect(x: number, y: number, w: number, h: number) {
    this.calls.push(['fillRect', this.origin.x + x, this.origin.y + y, w, h]);
  }
  private stack: Array<{ x: number; y: number }> = [];
  save() {
    this.stack.push({ ...this.origin });
  }
  restore() {
    this.origin = this.stack.pop() ?? { x: 0, y: 0 };
  }
  rotate() {}
  scale() {}
  clearRect() {}
}

class FakeOffscreenCanvas {
  constructor(
    public width: number,
    public height: number,
  ) {}
  private ctx = new RecordingContext();
  getContext() {
    return this.ctx;
  }
}

const drawnContext = (canvas: unknown) => {
  expect(canvas).toBeInstanceOf(FakeOffscreenCanvas);
  return (canvas as FakeOffscreenCanvas).getContext();
};

beforeEach(() => {
  vi.stubGlobal('OffscreenCanvas', FakeOffscreenCanvas);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const style = { fontFamily: 'Inter', fontSize: 20, lineHeight: 1.5 };

describe('title engine text layout', () => {
  it('wraps greedily at the maximum width, a word wider than it standing alone', () => {
    const engine = new TitleEngine();
    // Each character is 10 px wide at 20 px.
    expect(engine.wrapText('aa bb cc\n\nsupercalifragilistic dd', style, 60)).toEqual(['aa bb', 'cc', 'supercalifragilistic', 'dd']);
    expect(engine.wrapText('one\n\ntwo', style)).toEqual(['one', '', 'two']);
    expect(engine.wrapText('', style, 60)).toEqual(['']);
    const metrics = engine.measureText('aa bb cc', style, 60);
    expect(metrics).toEqual({
      width: 50,
      height: 60,
      lines: [
        { text: 'aa bb', width: 50, height: 30, baseline: 16 },
        { text: 'cc', width: 20, height: 30, baseline: 16 },
      ],
    });
  });

  it('writes the font with a numeric weight and the quoted family', () => {
    expect(textStyleFont({ fontStyle: 'italic', fontWeight: 600, fontSize: 30, fontFamily: 'Noto Sans' })).toBe('italic 600 30px "Noto Sans"');
    expect(textStyleFont({})).toBe('normal normal 48px "Inter"');
  });
});

describe('title engine drawing', () => {
  const clipOf = (engine: TitleEngine, text: string, extra: Record<string, unknown> = {}) =>
    engine.createTextClip({ trackId: 't', startTime: 0, text, style: { ...style, ...extra } });

  it('lays lines out by vertical alignment around the position point', () => {
    const engine = new TitleEngine();
    const centres = (verticalAlign: string) => {
      const clip = clipOf(engine, 'one\ntwo', { verticalAlign });
      const drawn = engine.renderText(clip, 200, 100);
      const ctx = drawnContext(drawn.canvas);
      return ctx.calls.filter((c) => c[0] === 'fillText').map((c) => c[3]);
    };
    expect(centres('top')).toEqual([50, 80]);
    expect(centres('bottom')).toEqual([-10, 20]);
    expect(centres('middle')).toEqual([35, 65]);
  });

  it('draws one block background and a box behind each line, and nothing for empty text', () => {
    const engine = new TitleEngine();
    const clip = clipOf(engine, 'a\nbbb\ncc', { backgroundColor: '#000', strokeColor: '#f00', strokeWidth: 2 });
    const { textMetrics, canvas } = engine.renderText(clip, 400, 200);
    const calls = drawnContext(canvas).calls;
    expect(textMetrics.width).toBe(30);
    expect(calls.filter((c) => c[0] === 'fillRect')).toEqual([
      ['fillRect', 175, 55, 50, 90],
      ['fillRect', 185, 55, 30, 30],
      ['fillRect', 175, 85, 50, 30],
      ['fillRect', 180, 115, 40, 30],
    ]);
    expect(calls.filter((c) => c[0] === 'strokeText').map((c) => c[1])).toEqual(['a', 'bbb', 'cc']);

    const empty = engine.renderText(clipOf(engine, ''), 400, 200);
    expect(empty.textMetrics).toEqual({ width: 0, height: 30, lines: [{ text: '', width: 0, height: 30, baseline: 16 }] });
    expect(drawnContext(empty.canvas).calls).toEqual([]);
  });

  it('draws character by character with the animation states, moved by fractions of the frame', () => {
    const engine = new TitleEngine();
    const clip = engine.updateTextClip(clipOf(engine, 'ab\nc').id, {
      animation: { preset: 'wave', params: { waveAmplitude: 0.02, waveFrequency: 1 }, inDuration: 0.5, outDuration: 0.5 },
      duration: 10,
    })!;
    const drawn = drawnContext(engine.renderText(clip, 200, 1080, 2).canvas).calls.filter((c) => c[0] === 'fillText');
    expect(drawn.map((c) => c[1])).toEqual(['a', 'b', 'c']);
    // Glyphs are centred on their advance: "ab" spans -10..10 around x = 100.
    expect(drawn.map((c) => c[2])).toEqual([95, 105, 100]);
    const rest = [540 - 15, 540 - 15, 540 + 15];
    drawn.forEach((c, k) => expect(Math.abs((c[3] as number) - rest[k]!)).toBeLessThanOrEqual(21.6 + 1e-9));
    expect(drawn.some((c, k) => Math.abs((c[3] as number) - rest[k]!) > 1)).toBe(true);
  });
});

describe('title engine records', () => {
  it('keeps metadata on a null change, drops 3D settings on an empty one and starts without keyframes', () => {
    const engine = new TitleEngine();
    const clip = engine.createTextClip({ trackId: 't', startTime: 0, text: 'x', metadata: { a: 1 } as never, keyframes: [{}] } as never);
    expect(clip.keyframes).toEqual([]);
    expect(clip.style.fontWeight).toBe('bold');
    engine.updateTextClip(clip.id, { text3d: { enabled: true } });
    const next = engine.updateTextClip(clip.id, { metadata: null as never, text3d: null })!;
    expect(next.metadata).toEqual({ a: 1 });
    expect('text3d' in next).toBe(false);
    const k = (id: string, time: number) => ({ id, time, property: 'opacity', value: 1, easing: 'linear' });
    engine.addKeyframe(clip.id, k('b', 2));
    engine.addKeyframe(clip.id, k('a', 1));
    expect(engine.addKeyframe(clip.id, k('c', 2))!.keyframes.map((x) => x.id)).toEqual(['a', 'c']);
    expect(engine.removeKeyframe(clip.id, 'a')!.keyframes.map((x) => x.id)).toEqual(['c']);
    expect(engine.addKeyframe('nope', k('z', 0))).toBeUndefined();
  });
});
