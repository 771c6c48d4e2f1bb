/** Blend modes offered by the blending section, with their display names. */

const OFFERED_BLEND_MODES = [
  'normal',
  'multiply',
  'screen',
  'overlay',
  'darken',
  'lighten',
  'color-dodge',
  'color-burn',
  'hard-light',
  'soft-light',
  'difference',
  'exclusion',
] as const;

export type BlendMode = (typeof OFFERED_BLEND_MODES)[number];

const BLEND_MODE_NAMES: Readonly<Record<string, string>> = Object.freeze({
  normal: 'Normal',
  multiply: 'Multiply',
  screen: 'Screen',
  overlay: 'Overlay',
  darken: 'Darken',
  lighten: 'Lighten',
  'color-dodge': 'Color Dodge',
  'color-burn': 'Color Burn',
  'hard-light': 'Hard Light',
  'soft-light': 'Soft Light',
  difference: 'Difference',
  exclusion: 'Exclusion',
  hue: 'Hue',
  saturation: 'Saturation',
  color: 'Color',
  luminosity: 'Luminosity',
});

/** A new list of the 12 offered ids. */
export function getAvailableBlendModes(): BlendMode[] {
  return [...OFFERED_BLEND_MODES];
}

/** The display name, or the id itself when it has none. */
export function getBlendModeName(id: string): string {
  return Object.prototype.hasOwnProperty.call(BLEND_MODE_NAMES, id) ? BLEND_MODE_NAMES[id]! : id;
}
