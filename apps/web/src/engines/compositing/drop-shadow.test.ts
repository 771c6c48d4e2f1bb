import { describe, expect, it } from 'vitest';
import { castDropShadow, textShadow, type ShadowFields } from './drop-shadow';

/** What the shadow leaves on a context that had another. */
const cast = (shadow: ShadowFields, scale?: number, fallback?: string) => {
  const ctx = { shadowColor: '#123456', shadowBlur: 9, shadowOffsetX: 9, shadowOffsetY: 9 };
  castDropShadow(ctx, shadow, scale, fallback);
  return [ctx.shadowColor, ctx.shadowBlur, ctx.shadowOffsetX, ctx.shadowOffsetY];
};

describe('the drop shadow of titles and shapes', () => {
  it.each([
    ['a hard copy at its offsets while the blur is 0', [{ color: '#ff0000', blur: 0, offsetX: 4, offsetY: -2 }], ['#ff0000', 0, 4, -2]],
    ['a soft one, its sizes scaled as the layout is', [{ color: '#ff0000', blur: 6, offsetX: 2, offsetY: 0 }, 0.5], ['#ff0000', 3, 1, 0]],
    ['none with no blur and no offsets, the context cleared', [{ color: '#ff0000', blur: 0, offsetX: 0, offsetY: 0 }], ['transparent', 0, 0, 0]],
    ['none without a colour', [{ blur: 4, offsetX: 4 }], ['transparent', 0, 0, 0]],
    ['a shape\'s in its default black without a colour', [{ offsetX: 12, offsetY: 12 }, 1, '#000000'], ['#000000', 0, 12, 12]],
    ['a title\'s from its style fields', [textShadow({ shadowColor: '#00ff00', shadowOffsetX: 3, shadowOffsetY: 'x' }), 2], ['#00ff00', 0, 6, 0]],
  ] as Array<[string, [ShadowFields, number?, string?], unknown[]]>)('%s', (_name, args, want) => {
    expect(cast(...args)).toEqual(want);
  });
});
