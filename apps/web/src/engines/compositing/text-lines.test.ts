import { describe, expect, it } from 'vitest';
import { drawTextLine, lineStart, spacedLine, underlined } from './text-lines';

/** A context whose characters are 10 px wide, recording what is drawn. */
function recorder(textAlign: CanvasTextAlign = 'center') {
  const calls: Array<[string, ...unknown[]]> = [];
  const ctx = {
    textAlign,
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    measureText: (text: string) => ({ width: 10 * text.length, actualBoundingBoxDescent: 12 }) as TextMetrics,
    fillText: (text: string, x: number) => void calls.push(['fill', text, x]),
    strokeText: (text: string, x: number) => void calls.push(['stroke', text, x]),
    fillRect: (x: number, y: number, w: number, h: number) => void calls.push(['rect', x, y, w, h]),
  };
  return { ctx, calls };
}

describe('a line of a title', () => {
  it('spaces its characters and is wider by the spacing between them', () => {
    expect(spacedLine((t) => 10 * t.length, 'Hello', 20)).toEqual({ width: 130, starts: [0, 30, 60, 90, 120], widths: [10, 10, 10, 10, 10] });
    expect(spacedLine((t) => 10 * t.length, 'Hello', -10).width).toBe(10);
    expect(spacedLine((t) => 10 * t.length, '', 20).width).toBe(0);
  });

  it.each([
    ['center', 20, [['fill', 'H', -20], ['fill', 'i', 10]]],
    ['left', 20, [['fill', 'H', 0], ['fill', 'i', 30]]],
    ['right', 20, [['fill', 'H', -40], ['fill', 'i', -10]]],
    ['center', 0, [['fill', 'Hi', 0]]],
  ] as const)('draws a %s line spaced by %d px where its alignment puts it', (align, spacing, drawn) => {
    const { ctx, calls } = recorder(align);
    drawTextLine(ctx as never, 'Hi', 0, 0, { letterSpacing: spacing }, false);
    expect(calls).toEqual(drawn);
    expect(ctx.textAlign).toBe(align);
  });

  it('underlines the whole spaced line just below its baseline, only when asked', () => {
    const { ctx, calls } = recorder('left');
    drawTextLine(ctx as never, 'Hi', 100, 50, { letterSpacing: 20, fontSize: 48, textDecoration: 'underline', color: '#ff0000' }, true);
    expect(calls.filter((c) => c[0] === 'stroke')).toHaveLength(2);
    const rect = calls.find((c) => c[0] === 'rect')!;
    expect(rect.slice(1, 5)).toEqual([100, 50 + 12 + 48 * 0.06, 40, 3]);
    expect(ctx.fillStyle).toBe('#ff0000');
    expect([underlined({ textDecoration: 'none' }), underlined({}), underlined({ textDecoration: 'underline line-through' })]).toEqual([false, false, true]);
    expect(lineStart(40, 'end')).toBe(-40);
  });
});
