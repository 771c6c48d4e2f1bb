import { describe, expect, it } from 'vitest';
import { formatColorValue, isCompleteColorText, parseColorValue } from './color';

describe('colour field values', () => {
  it.each([
    ['#ABC', '#aabbcc', 1, false],
    ['  #aabbcc80 ', '#aabbcc', 128 / 255, false],
    ['#abc8', '#aabbcc', 0x88 / 255, false],
    ['rgb(100%, 0, 50%)', '#ff0080', 1, false],
    ['rgba(10, 20, 30 / 40%)', '#0a141e', 0.4, false],
    ['RGBA(300, -5, 12.6, 2)', '#ff000d', 1, false],
    ['rgb(1, 2, x)', '#000000', 1, false],
    ['', '#000000', 0, true],
    ['Transparent', '#000000', 0, true],
    ['#12', '#000000', 1, false],
    ['hotpink', '#000000', 1, false],
  ])('reads %j as %s at opacity %d', (text, hex, opacity, transparent) => {
    const c = parseColorValue(text);
    expect(c.hex).toBe(hex);
    expect(c.opacity).toBeCloseTo(opacity, 5);
    expect(c.transparent).toBe(transparent);
  });

  it('writes six digits without alpha or at full opacity, rgba with at most two decimals, transparent at 0', () => {
    const c = parseColorValue('#aabbcc80');
    expect(formatColorValue(c.hex, c.opacity, true)).toBe('rgba(170, 187, 204, 0.5)');
    expect(formatColorValue(c.hex, c.opacity, false)).toBe('#aabbcc');
    expect(formatColorValue('#aabbcc', 0.25, true)).toBe('rgba(170, 187, 204, 0.25)');
    expect(formatColorValue('#aabbcc', 1, true)).toBe('#aabbcc');
    expect(formatColorValue('#aabbcc', 0, true)).toBe('transparent');
    expect(formatColorValue('#aabbcc', 0, false)).toBe('#aabbcc');
  });

  it('treats only complete hex and rgb forms as complete', () => {
    expect(['rgb(', '#12', 'rgb(1,2)', '#abcde'].map(isCompleteColorText)).toEqual([false, false, false, false]);
    expect(['#abc', 'rgb(1,2,3)', 'rgba(1,2,3,0.5)'].map(isCompleteColorText)).toEqual([true, true, true]);
  });
});
