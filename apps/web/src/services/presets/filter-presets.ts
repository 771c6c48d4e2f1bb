/**
 * One-click colour grades. In these presets "brightness" is an offset around 0 and
 * "contrast" and "saturation" are factors around 1, as the video effects engine reads them.
 */

import { deepFreeze } from './freeze';

export interface FilterPresetEffect {
  type: string;
  params: Record<string, number | string | boolean>;
}

export interface FilterPreset {
  id: string;
  name: string;
  category: string;
  description: string;
  effects: FilterPresetEffect[];
}

export interface FilterCategory {
  id: string;
  name: string;
  icon: string;
}

export const FILTER_CATEGORIES: readonly FilterCategory[] = deepFreeze([
  { id: 'cinematic', name: 'Cinematic', icon: 'film' },
  { id: 'vintage', name: 'Vintage', icon: 'camera' },
  { id: 'mood', name: 'Mood', icon: 'moon' },
  { id: 'color', name: 'Color', icon: 'palette' },
  { id: 'stylized', name: 'Stylized', icon: 'sparkles' },
]);

const contrast = (value: number): FilterPresetEffect => ({ type: 'contrast', params: { value } });
const saturation = (value: number): FilterPresetEffect => ({ type: 'saturation', params: { value } });
const brightness = (value: number): FilterPresetEffect => ({ type: 'brightness', params: { value } });
const vignette = (amount: number, midpoint: number, roundness: number, feather: number): FilterPresetEffect => ({
  type: 'vignette',
  params: { amount, midpoint, roundness, feather },
});
const grain = (amount: number, size: number, roughness: number, colored: boolean): FilterPresetEffect => ({
  type: 'grain',
  params: { amount, size, roughness, colored },
});
const sharpen = (amount: number, radius: number, threshold: number): FilterPresetEffect => ({
  type: 'sharpen',
  params: { amount, radius, threshold },
});
const blur = (radius: number): FilterPresetEffect => ({ type: 'blur', params: { radius, type: 'gaussian' } });

const preset = (id: string, name: string, category: string, description: string, effects: FilterPresetEffect[]): FilterPreset => ({
  id,
  name,
  category,
  description,
  effects,
});

export const FILTER_PRESETS: readonly FilterPreset[] = deepFreeze([
  preset('cinematic-teal-orange', 'Teal & Orange', 'cinematic', 'Classic Hollywood color grade', [
    contrast(1.15), saturation(1.1), vignette(0.25, 0.5, 0.5, 0.8),
  ]),
  preset('cinematic-noir', 'Film Noir', 'cinematic', 'High contrast black & white', [
    saturation(0), contrast(1.4), brightness(-0.05), vignette(0.4, 0.4, 0.5, 0.6), grain(0.15, 1.5, 0.5, false),
  ]),
  preset('cinematic-blockbuster', 'Blockbuster', 'cinematic', 'Bold, punchy Hollywood look', [
    contrast(1.2), saturation(1.15), brightness(0.05), sharpen(0.3, 1, 10),
  ]),
  preset('vintage-70s', '70s Retro', 'vintage', 'Warm, faded 1970s aesthetic', [
    saturation(0.85), contrast(0.9), brightness(0.05), grain(0.2, 2, 0.6, true),
  ]),
  preset('vintage-polaroid', 'Polaroid', 'vintage', 'Classic instant photo look', [
    contrast(1.1), saturation(0.9), vignette(0.3, 0.5, 0.3, 0.85),
  ]),
  preset('vintage-vhs', 'VHS', 'vintage', 'Nostalgic VHS tape effect', [
    saturation(0.8), contrast(1.15), blur(0.5), grain(0.25, 2.5, 0.7, true),
  ]),
  preset('vintage-sepia', 'Sepia', 'vintage', 'Classic sepia tone', [saturation(0.3), contrast(1.05), brightness(0.1)]),
  preset('mood-dreamy', 'Dreamy', 'mood', 'Soft, ethereal atmosphere', [
    brightness(0.1), saturation(0.85), blur(1), contrast(0.9),
  ]),
  preset('mood-moody', 'Moody', 'mood', 'Dark, atmospheric feel', [
    brightness(-0.15), contrast(1.25), saturation(0.75), vignette(0.35, 0.4, 0.5, 0.7),
  ]),
  preset('mood-golden-hour', 'Golden Hour', 'mood', 'Warm sunset lighting', [brightness(0.1), saturation(1.2), contrast(1.05)]),
  preset('mood-cold', 'Cold Blue', 'mood', 'Cool, icy atmosphere', [saturation(0.9), brightness(0.05), contrast(1.1)]),
  preset('color-vibrant', 'Vibrant', 'color', 'Punchy, saturated colors', [saturation(1.4), contrast(1.15), brightness(0.05)]),
  preset('color-muted', 'Muted', 'color', 'Soft, desaturated palette', [saturation(0.6), contrast(0.95), brightness(0.05)]),
  preset('color-bw-classic', 'B&W Classic', 'color', 'Timeless black & white', [saturation(0), contrast(1.1)]),
  preset('color-bw-high-contrast', 'B&W High Contrast', 'color', 'Dramatic black & white', [
    saturation(0), contrast(1.5), brightness(-0.05),
  ]),
  preset('stylized-cyberpunk', 'Cyberpunk', 'stylized', 'Neon-lit futuristic look', [
    saturation(1.3), contrast(1.3), vignette(0.3, 0.45, 0.5, 0.75),
  ]),
  preset('stylized-comic', 'Comic Book', 'stylized', 'Bold, graphic novel style', [
    contrast(1.5), saturation(1.4), sharpen(0.5, 1.5, 5),
  ]),
  preset('stylized-soft-glow', 'Soft Glow', 'stylized', 'Romantic soft focus effect', [
    brightness(0.15), blur(1.5), contrast(0.85), saturation(0.9),
  ]),
]);

function copyPreset(p: FilterPreset): FilterPreset {
  return { ...p, effects: p.effects.map((e) => ({ type: e.type, params: { ...e.params } })) };
}

/** The presets of one category, in table order, as copies; an empty list for any other value. */
export function getPresetsByCategory(category: string): FilterPreset[] {
  return FILTER_PRESETS.filter((p) => p.category === category).map(copyPreset);
}
