/**
 * The blend-mode vocabulary: the 16 ids a clip, a layer or an adjustment layer carries, with
 * their display names and descriptions, each meaning the W3C Compositing and Blending mode of
 * that name ("normal" is source-over). Ids are kebab-case; camelCase spellings that older stored
 * documents may carry ("softLight") are read as the same modes.
 */

export const BLEND_MODES = [
  { id: 'normal', name: 'Normal', description: 'Standard blending' },
  { id: 'multiply', name: 'Multiply', description: 'Darkens by multiplying colors' },
  { id: 'screen', name: 'Screen', description: 'Lightens by screening colors' },
  { id: 'overlay', name: 'Overlay', description: 'Combines multiply and screen' },
  { id: 'darken', name: 'Darken', description: 'Keeps darker pixels' },
  { id: 'lighten', name: 'Lighten', description: 'Keeps lighter pixels' },
  { id: 'color-dodge', name: 'Color Dodge', description: 'Brightens base color' },
  { id: 'color-burn', name: 'Color Burn', description: 'Darkens base color' },
  { id: 'hard-light', name: 'Hard Light', description: 'Strong overlay effect' },
  { id: 'soft-light', name: 'Soft Light', description: 'Gentle overlay effect' },
  { id: 'difference', name: 'Difference', description: 'Subtracts colors' },
  { id: 'exclusion', name: 'Exclusion', description: 'Similar to difference, lower contrast' },
  { id: 'hue', name: 'Hue', description: 'Applies hue only' },
  { id: 'saturation', name: 'Saturation', description: 'Applies saturation only' },
  { id: 'color', name: 'Color', description: 'Applies hue and saturation' },
  { id: 'luminosity', name: 'Luminosity', description: 'Applies luminosity only' },
] as const;

export type BlendModeId = (typeof BLEND_MODES)[number]['id'];

export interface BlendModeInfo {
  id: BlendModeId;
  name: string;
  description: string;
}

const IDS: ReadonlySet<string> = new Set(BLEND_MODES.map((m) => m.id));

export function isBlendModeId(value: unknown): value is BlendModeId {
  return typeof value === 'string' && IDS.has(value);
}

/**
 * The mode an id names: a kebab id as it stands, a camelCase spelling ("colorDodge") as its kebab
 * id; anything else is "normal".
 */
export function normalizeBlendMode(value: unknown): BlendModeId {
  if (typeof value !== 'string') return 'normal';
  if (IDS.has(value)) return value as BlendModeId;
  const kebab = value.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
  return IDS.has(kebab) ? (kebab as BlendModeId) : 'normal';
}

/** The 2D canvas composite operation of a mode (the canvas names match the ids but for normal). */
export function blendModeToCompositeOperation(value: unknown): GlobalCompositeOperation {
  const id = normalizeBlendMode(value);
  return id === 'normal' ? 'source-over' : id;
}

export function getBlendModes(): BlendModeInfo[] {
  return BLEND_MODES.map((m) => ({ ...m }));
}
