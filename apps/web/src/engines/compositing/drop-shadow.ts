/**
 * The drop shadow of a title or a shape, as every drawer of them casts it on a 2D context: a shadow
 * with no blur is a hard copy at its offsets; with no blur and no offsets, or without a colour, there
 * is none.
 */

/** A shadow's fields as a style keeps them (a shape's `shadow`, or a title's through `textShadow`). */
export interface ShadowFields {
  color?: unknown;
  blur?: unknown;
  offsetX?: unknown;
  offsetY?: unknown;
}

type ShadowContext = Pick<CanvasShadowStyles, 'shadowColor' | 'shadowBlur' | 'shadowOffsetX' | 'shadowOffsetY'>;

const finite = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** A title's shadow fields (`shadowColor`, `shadowBlur`, `shadowOffsetX`, `shadowOffsetY`). */
export const textShadow = (style: Record<string, unknown>): ShadowFields => ({ color: style.shadowColor, blur: style.shadowBlur, offsetX: style.shadowOffsetX, offsetY: style.shadowOffsetY });

/**
 * Sets the shadow of what the context draws next: blur and offsets in the style's units times
 * `scale` (the canvas applies no transform to a shadow), the colour `fallback` where the style has
 * none. Where there is no shadow the context's is cleared.
 */
export function castDropShadow(ctx: ShadowContext, shadow: ShadowFields, scale = 1, fallback = ''): void {
  const color = typeof shadow.color === 'string' && shadow.color !== '' ? shadow.color : fallback;
  const blur = Math.max(0, finite(shadow.blur));
  const offsetX = finite(shadow.offsetX);
  const offsetY = finite(shadow.offsetY);
  const cast = color !== '' && (blur > 0 || offsetX !== 0 || offsetY !== 0);
  ctx.shadowColor = cast ? color : 'transparent';
  ctx.shadowBlur = cast ? blur * scale : 0;
  ctx.shadowOffsetX = cast ? offsetX * scale : 0;
  ctx.shadowOffsetY = cast ? offsetY * scale : 0;
}
