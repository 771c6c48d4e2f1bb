import { describe, expect, it } from 'vitest';
import { blendModeToCompositeOperation, getBlendModes, normalizeBlendMode } from './blend-modes';

describe('blend modes', () => {
  it('lists the 16 modes in order with names and descriptions', () => {
    const modes = getBlendModes();
    expect(modes.map((m) => m.id)).toEqual(['normal', 'multiply', 'screen', 'overlay', 'darken', 'lighten', 'color-dodge', 'color-burn', 'hard-light', 'soft-light', 'difference', 'exclusion', 'hue', 'saturation', 'color', 'luminosity']);
    expect(modes[9]).toEqual({ id: 'soft-light', name: 'Soft Light', description: 'Gentle overlay effect' });
  });

  it.each([
    ['soft-light', 'soft-light'],
    ['softLight', 'soft-light'],
    ['colorDodge', 'color-dodge'],
    ['hardLight', 'hard-light'],
    ['luminosity', 'luminosity'],
    ['sparkle', 'normal'],
    [undefined, 'normal'],
  ])('reads %s as %s', (given, id) => {
    expect(normalizeBlendMode(given)).toBe(id);
  });

  it('maps modes to canvas composite operations', () => {
    expect(blendModeToCompositeOperation('normal')).toBe('source-over');
    expect(blendModeToCompositeOperation('colorBurn')).toBe('color-burn');
  });
});
