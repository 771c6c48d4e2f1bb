import { describe, expect, it } from 'vitest';
import { EFFECT_TYPES_WITH_DEFAULTS, getDefaultEffectParams, withDefaultEffectParams } from './effect-defaults';

describe('effect defaults', () => {
  it('covers the 17 types and gives unknown types nothing, carrying their own values', () => {
    expect(EFFECT_TYPES_WITH_DEFAULTS).toHaveLength(17);
    expect(getDefaultEffectParams('toString')).toEqual({});
    expect(withDefaultEffectParams('swirl', { turns: 3 })).toEqual({ turns: 3 });
    expect(withDefaultEffectParams('blur', { radius: 4 })).toEqual({ radius: 4, type: 'gaussian' });
  });

  it('hands out a fresh copy each time, nested colours included', () => {
    const first = getDefaultEffectParams('chromaKey');
    first.tolerance = 0.9;
    (first.keyColor as { g: number }).g = 0;
    expect(getDefaultEffectParams('chromaKey')).toMatchObject({ tolerance: 0.3, keyColor: { r: 0, g: 1, b: 0 } });
  });
});
