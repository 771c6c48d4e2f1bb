import { describe, expect, it } from 'vitest';
import { parse3dlLUT, parseCubeLUT, parseLUTFile } from './lut-formats';

const identityLut = (size: number) => {
  const data = new Uint8Array(size ** 3 * 3);
  for (let b = 0; b < size; b++)
    for (let g = 0; g < size; g++)
      for (let r = 0; r < size; r++) data.set([r, g, b].map((v) => Math.round((v / (size - 1)) * 255)), ((b * size + g) * size + r) * 3);
  return data;
};

/** Byte-for-byte, without a deep comparison of a hundred thousand numbers. */
const sameBytes = (a: Uint8Array, b: Uint8Array) => Buffer.from(a).equals(Buffer.from(b));

/** Identity entry lines: red fastest for .cube, blue fastest for .3dl, values scaled to `full`. */
const rows = (size: number, order: 'rgb' | 'bgr', full: number) => {
  const out: string[] = [];
  for (let s = 0; s < size; s++)
    for (let m = 0; m < size; m++)
      for (let f = 0; f < size; f++) {
        const [r, g, b] = order === 'rgb' ? [f, m, s] : [s, m, f];
        const value = (v: number) => (full === 1 ? v / (size - 1) : Math.round((v / (size - 1)) * full));
        out.push([r, g, b].map((v) => String(value(v))).join(' '));
      }
  return out;
};

describe('.cube files', () => {
  it('reads a 33-point table with its title, comments and domain lines, red fastest', () => {
    const lut = parseCubeLUT(['TITLE "look"', '# made by hand', 'LUT_3D_SIZE 33', 'DOMAIN_MIN 0 0 0', 'DOMAIN_MAX 1 1 1', ...rows(33, 'rgb', 1)].join('\n'));
    expect(lut.size).toBe(33);
    expect(lut.title).toBe('look');
    expect(lut.intensity).toBe(1);
    expect(sameBytes(lut.data, identityLut(33))).toBe(true);
  }, 60_000);

  it.each([
    ['one entry line short', ['LUT_3D_SIZE 33', ...rows(33, 'rgb', 1).slice(1)], 'Invalid LUT data: expected 107811 values, got 107808'],
    ['a size of 1', ['LUT_3D_SIZE 1', '0 0 0'], 'Invalid LUT size: 1'],
    ['a size that is no number', ['LUT_3D_SIZE big', '0 0 0'], 'Invalid LUT size: big'],
    ['a size above 256', ['LUT_3D_SIZE 257'], 'Invalid LUT size: 257'],
    ['no size line (a 1D table)', ['LUT_1D_SIZE 2', '0 0 0', '1 1 1'], 'LUT size not specified in file'],
  ])('refuses %s', (_, lines, message) => {
    expect(() => parseCubeLUT(lines.join('\n'))).toThrow(message);
  }, 60_000);

  it('clamps entry values outside 0..1', () => {
    const lut = parseCubeLUT(['LUT_3D_SIZE 2', '1.7 -0.2 0.5', ...rows(2, 'rgb', 1).slice(1)].join('\n'));
    expect([...lut.data.slice(0, 3)]).toEqual([255, 0, 128]);
  });
});

describe('.3dl files', () => {
  it('reads a 17-level shaper header and 4,913 entry lines as a 17-point table', () => {
    const shaper = Array.from({ length: 17 }, (_, i) => Math.round((i / 16) * 1023)).join(' ');
    const lut = parse3dlLUT([shaper, ...rows(17, 'bgr', 4095)].join('\n'));
    expect(lut.size).toBe(17);
    expect(sameBytes(lut.data, identityLut(17))).toBe(true);
  }, 60_000);

  it('takes a three-level header for a header, not an entry', () => {
    const lut = parse3dlLUT(['0 512 1023', ...rows(3, 'bgr', 4095)].join('\n'));
    expect(lut.size).toBe(3);
    expect(lut.data).toEqual(identityLut(3));
  });

  it('scales a 12-bit file once, so its dark entries stay dark', () => {
    const lines = rows(2, 'bgr', 4095);
    lines[0] = '200 100 50'; // black entry lifted a little, every value at most 255
    const lut = parse3dlLUT(lines.join('\n'));
    expect([...lut.data.slice(0, 3)]).toEqual([12, 6, 3]);
  });

  it.each([
    ['unit values', 1],
    ['8-bit values', 255],
    ['10-bit values', 1023],
    ['16-bit values', 65535],
  ])('reads a file of %s at that scale', (_, full) => {
    expect(parse3dlLUT(rows(2, 'bgr', full).join('\n')).data).toEqual(identityLut(2));
  });

  it.each([
    ['no entries', '# nothing\n0 512 1023 2047', 'No valid LUT data found in file'],
    ['a count that is no cube', rows(2, 'bgr', 4095).slice(1).join('\n'), 'Could not determine LUT size from data'],
  ])('refuses %s', (_, text, message) => {
    expect(() => parse3dlLUT(text)).toThrow(message);
  });
});

describe('LUT files by name', () => {
  const cube = ['LUT_3D_SIZE 2', ...rows(2, 'rgb', 1)].join('\n');
  it('reads the extension in any case and refuses any other', () => {
    expect(parseLUTFile('LOOK.CUBE', cube).size).toBe(2);
    expect(parseLUTFile('film.3DL', rows(2, 'bgr', 4095).join('\n')).size).toBe(2);
    for (const name of ['look.txt', 'cube', 'look.cube.bak']) {
      expect(() => parseLUTFile(name, cube)).toThrow('Unsupported file format. Please use .cube or .3dl files.');
    }
  });
});
