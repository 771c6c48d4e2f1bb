/**
 * The video effects section's catalogue and its sliders: what each effect is called, which
 * parameters it shows, and how a slider's shown number maps to the stored parameter.
 */

export const VIDEO_EFFECT_CATALOGUE: readonly { type: string; label: string; category: string }[] = [
  { type: 'brightness', label: 'Brightness', category: 'Basic' },
  { type: 'contrast', label: 'Contrast', category: 'Basic' },
  { type: 'saturation', label: 'Saturation', category: 'Basic' },
  { type: 'temperature', label: 'Temperature', category: 'Color' },
  { type: 'tint', label: 'Tint', category: 'Color' },
  { type: 'blur', label: 'Blur', category: 'Blur' },
  { type: 'motion-blur', label: 'Motion Blur', category: 'Blur' },
  { type: 'radial-blur', label: 'Radial Blur', category: 'Blur' },
  { type: 'sharpen', label: 'Sharpen', category: 'Creative' },
  { type: 'vignette', label: 'Vignette', category: 'Creative' },
  { type: 'grain', label: 'Film Grain', category: 'Creative' },
  { type: 'shadow', label: 'Drop Shadow', category: 'Stylize' },
  { type: 'glow', label: 'Glow', category: 'Stylize' },
  { type: 'chromatic-aberration', label: 'Chromatic Aberration', category: 'Stylize' },
];

export const VIDEO_EFFECT_CATEGORIES = [...new Set(VIDEO_EFFECT_CATALOGUE.map((entry) => entry.category))];

export const EFFECT_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  brightness: 'Brightness',
  contrast: 'Contrast',
  saturation: 'Saturation',
  hue: 'Hue',
  blur: 'Blur',
  sharpen: 'Sharpen',
  vignette: 'Vignette',
  grain: 'Grain',
  temperature: 'Temperature',
  tint: 'Tint',
  tonal: 'Tonal',
  chromaKey: 'Chroma Key',
  shadow: 'Drop Shadow',
  glow: 'Glow',
  'motion-blur': 'Motion Blur',
  'radial-blur': 'Radial Blur',
  'chromatic-aberration': 'Chromatic Aberration',
};

export function effectDisplayName(type: string): string {
  return Object.hasOwn(EFFECT_DISPLAY_NAMES, type) ? EFFECT_DISPLAY_NAMES[type]! : type;
}

/** One slider: the stored parameter, shown as `stored × scale` (the fallback when absent or 0). */
export interface EffectControl {
  param: string;
  label: string;
  min: number;
  max: number;
  step: number;
  unit: string;
  /** 100 for parameters stored as fractions and shown as percentages. */
  scale: number;
  fallback: number;
}

const c = (param: string, label: string, min: number, max: number, fallback: number, unit = '', scale = 1, step = 1): EffectControl => ({ param, label, min, max, step, unit, scale, fallback });

export const EFFECT_CONTROLS: Readonly<Record<string, readonly EffectControl[]>> = {
  brightness: [c('value', 'Value', -100, 100, 0)],
  exposure: [c('value', 'Value', -3, 3, 0, ' EV', 1, 0.1)],
  contrast: [c('value', 'Value', 0, 200, 100, '%', 100)],
  saturation: [c('value', 'Value', 0, 200, 100, '%', 100)],
  blur: [c('radius', 'Radius', 0, 100, 0, 'px')],
  sharpen: [c('amount', 'Amount', 0, 200, 0, '%'), c('radius', 'Radius', 0.1, 10, 1, '', 1, 0.1)],
  vignette: [c('amount', 'Amount', 0, 100, 0), c('midpoint', 'Midpoint', 0, 100, 50, '%', 100), c('feather', 'Feather', 0, 100, 30, '%', 100)],
  grain: [c('amount', 'Amount', 0, 100, 0), c('size', 'Size', 0.5, 5, 1, '', 1, 0.1)],
  temperature: [c('value', 'Value', -100, 100, 0)],
  tint: [c('value', 'Value', -100, 100, 0)],
  shadow: [c('offsetX', 'Offset X', -100, 100, 5, 'px'), c('offsetY', 'Offset Y', -100, 100, 5, 'px'), c('blur', 'Blur', 0, 100, 10, 'px'), c('opacity', 'Opacity', 0, 100, 80, '%', 100)],
  glow: [c('radius', 'Radius', 0, 100, 10, 'px'), c('intensity', 'Intensity', 0, 300, 100, '%', 100)],
  'motion-blur': [c('angle', 'Angle', 0, 360, 0, '°'), c('distance', 'Distance', 0, 100, 20, 'px')],
  'radial-blur': [c('amount', 'Amount', 0, 100, 20), c('centerX', 'Center X', 0, 100, 50, '%'), c('centerY', 'Center Y', 0, 100, 50, '%')],
  'chromatic-aberration': [c('amount', 'Amount', 0, 50, 5, 'px', 1, 0.5), c('angle', 'Angle', 0, 360, 0, '°')],
};

export function effectControls(type: string): readonly EffectControl[] {
  return Object.hasOwn(EFFECT_CONTROLS, type) ? EFFECT_CONTROLS[type]! : [];
}

export function shownValue(control: EffectControl, params: Record<string, unknown>): number {
  const stored = params[control.param];
  return typeof stored === 'number' && stored !== 0 && Number.isFinite(stored) ? stored * control.scale : control.fallback;
}

export function writtenParams(control: EffectControl, shown: number): Record<string, number> {
  return { [control.param]: shown / control.scale };
}
