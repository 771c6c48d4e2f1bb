/**
 * Carries the recipes' effect vocabulary over to the one the video effects engine
 * reads. Recipes write film grain as "film-grain" {intensity, size}, vignette as
 * {intensity, radius}, chromatic aberration as {intensity}, and contrast and
 * saturation as small offsets around 0; the engine knows "grain" {amount, size},
 * vignette {amount, midpoint, feather}, aberration {amount}, and contrast and
 * saturation as factors around 1, and the amounts of vignette, grain and sharpen in percent where the
 * recipes write fractions. Applied when a template lands on a clip.
 */

import { fractionAmountsAsPercent } from '@/project/effect-defaults';

export interface EngineEffectSpec {
  type: string;
  params: Record<string, unknown>;
}

const FACTOR_TYPES = new Set(['contrast', 'saturation']);

function asFactor(value: unknown): unknown {
  // rounded so that 0.14 becomes 1.14 and not 1.1400000000000001
  return typeof value === 'number' ? Math.round((1 + value) * 1e9) / 1e9 : value;
}

function renameKeys(params: Record<string, unknown>, renames: Record<string, string>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(params)) {
    const target = renames[key] ?? key;
    // an explicit engine-named parameter wins over a renamed recipe one
    if (target !== key && Object.prototype.hasOwnProperty.call(params, target)) continue;
    out[target] = value;
  }
  return out;
}

const PARAM_RENAMES: Record<string, Record<string, string>> = {
  grain: { intensity: 'amount' },
  vignette: { intensity: 'amount', radius: 'midpoint' },
  'chromatic-aberration': { intensity: 'amount' },
};

/** The engine's effect type for a recipe effect type. */
export function mapRecipeEffectType(type: string): string {
  return type === 'film-grain' ? 'grain' : type;
}

/** The engine's effect type and parameters for a resolved recipe effect. */
export function mapRecipeEffectToEngine(type: string, params: Record<string, unknown>): EngineEffectSpec {
  const engineType = mapRecipeEffectType(type);
  let mapped = { ...params };
  const renames = PARAM_RENAMES[engineType];
  if (renames) mapped = renameKeys(mapped, renames);
  if (FACTOR_TYPES.has(engineType) && 'value' in mapped) mapped.value = asFactor(mapped.value);
  return { type: engineType, params: fractionAmountsAsPercent(engineType, mapped) };
}

/**
 * The engine's property and value for a keyframe on a recipe effect's parameter
 * ("effect.intensity" of a vignette becomes "effect.amount"; a contrast value
 * becomes a factor).
 */
export function mapRecipeEffectKeyframe(type: string, property: string, value: unknown): { property: string; value: unknown } {
  const engineType = mapRecipeEffectType(type);
  const prefix = 'effect.';
  const name = property.startsWith(prefix) ? property.slice(prefix.length) : property;
  const renamed = PARAM_RENAMES[engineType]?.[name] ?? name;
  const mappedValue = FACTOR_TYPES.has(engineType) && renamed === 'value' ? asFactor(value) : (fractionAmountsAsPercent(engineType, { [renamed]: value })[renamed] ?? value);
  return { property: prefix + renamed, value: mappedValue };
}
