/**
 * Default parameters of each video effect type, merged under the values given when an effect is
 * applied. Any other type has no defaults; its given parameters are carried unchanged.
 */
export type EffectParamValue = number | string | boolean | { r: number; g: number; b: number };

const EFFECT_DEFAULT_PARAMS: Readonly<Record<string, Readonly<Record<string, EffectParamValue>>>> = {
  brightness: { value: 0 },
  contrast: { value: 1 },
  saturation: { value: 1 },
  hue: { rotation: 0 },
  blur: { radius: 0, type: 'gaussian' },
  sharpen: { amount: 0, radius: 1, threshold: 0 },
  vignette: { amount: 0, midpoint: 0.5, roundness: 0.5, feather: 0.3 },
  grain: { amount: 0, size: 1, roughness: 0.5, colored: false },
  temperature: { value: 0 },
  tint: { value: 0 },
  tonal: { shadows: 0, midtones: 0, highlights: 0 },
  chromaKey: { keyColor: { r: 0, g: 1, b: 0 }, tolerance: 0.3, edgeSoftness: 0.1, spillSuppression: 0.5 },
  shadow: { offsetX: 5, offsetY: 5, blur: 10, opacity: 0.8, color: '#000000' },
  glow: { radius: 10, intensity: 1, color: '#ffffff' },
  'motion-blur': { angle: 0, distance: 20 },
  'radial-blur': { amount: 20, centerX: 50, centerY: 50 },
  'chromatic-aberration': { amount: 5, angle: 0 },
};

/** The 17 effect types that have defaults, in table order. */
export const EFFECT_TYPES_WITH_DEFAULTS = Object.keys(EFFECT_DEFAULT_PARAMS);

/** A fresh copy of the type's defaults (colour records copied too); empty for an unknown type. */
export function getDefaultEffectParams(type: string): Record<string, EffectParamValue> {
  const defaults = Object.hasOwn(EFFECT_DEFAULT_PARAMS, type) ? EFFECT_DEFAULT_PARAMS[type] : undefined;
  const copy: Record<string, EffectParamValue> = {};
  for (const [name, value] of Object.entries(defaults ?? {})) copy[name] = typeof value === 'object' ? { ...value } : value;
  return copy;
}

/** The type's defaults overlaid with the given values. */
export function withDefaultEffectParams(type: string, params: Record<string, unknown> = {}): Record<string, unknown> {
  return { ...getDefaultEffectParams(type), ...params };
}

/** The effects whose `amount` the engine reads in percent (vignette 0–100, grain 0–100, sharpen 0–200). */
const PERCENT_AMOUNT_TYPES = new Set(['vignette', 'grain', 'sharpen']);

/**
 * Parameters written as fractions of the full effect (the filter presets' and recipes' "amount 0.25",
 * a quarter strength) in the units the engine reads: those effects' `amount` in percent. Other
 * parameters and other types are carried unchanged.
 */
export function fractionAmountsAsPercent<T>(type: string, params: Record<string, T>): Record<string, T | number> {
  const amount = params.amount;
  if (!PERCENT_AMOUNT_TYPES.has(type) || typeof amount !== 'number') return { ...params };
  return { ...params, amount: Math.round(amount * 100 * 1e6) / 1e6 };
}
