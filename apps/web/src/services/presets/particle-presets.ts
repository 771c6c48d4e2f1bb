/** Particle effect presets and the emitter configuration the particle engine reads. */
import { deepFreeze } from './freeze';

export type ParticleEffectType =
  | 'dissolve'
  | 'explode'
  | 'implode'
  | 'confetti'
  | 'dust'
  | 'sparkle'
  | 'disintegrate'
  | 'pixelate'
  | 'shatter'
  | 'morph';

export interface ParticleConfig {
  particleCount: number;
  speed: number;
  speedVariance: number;
  gravity: number;
  wind: { x: number; y: number; z: number };
  turbulence: number;
  colors: string[];
  size: { min: number; max: number };
  opacity: { start: number; end: number };
  /** Seconds. */
  lifetime: { min: number; max: number };
  emissionRate: number;
  emissionShape: 'point' | 'circle' | 'rectangle' | 'sphere' | 'line';
  emissionRadius: number;
  rotationSpeed: number;
  fadeIn: number;
  fadeOut: number;
  /** How the particles meet the picture under them: painted over it, added to it, multiplied or screened with it. */
  blendMode: ParticleBlendMode;
}

export type ParticleBlendMode = 'normal' | 'add' | 'multiply' | 'screen';

export interface ParticlePreset {
  id: string;
  name: string;
  type: ParticleEffectType;
  description: string;
  config: ParticleConfig;
}

export interface ParticleEffect {
  id: string;
  clipId: string;
  type: ParticleEffectType;
  startTime: number;
  duration: number;
  config: ParticleConfig;
  enabled: boolean;
}

export const DEFAULT_PARTICLE_CONFIG: Readonly<ParticleConfig> = deepFreeze({
  particleCount: 100,
  speed: 100,
  speedVariance: 50,
  gravity: 200,
  wind: { x: 0, y: 0, z: 0 },
  turbulence: 10,
  colors: ['#ffffff'],
  size: { min: 2, max: 8 },
  opacity: { start: 1, end: 0 },
  lifetime: { min: 0.5, max: 2 },
  emissionRate: 50,
  emissionShape: 'point',
  emissionRadius: 10,
  rotationSpeed: 0,
  fadeIn: 0.1,
  fadeOut: 0.3,
  blendMode: 'add',
});

export const CONFETTI_COLORS: readonly string[] = deepFreeze(['#ff6b6b', '#ffd93d', '#6bcb77', '#4d96ff', '#ff6b9d', '#845ef7']);
export const FIRE_COLORS: readonly string[] = deepFreeze(['#ff4500', '#ff6b00', '#ffb700', '#ffd700']);
export const SPARKLE_COLORS: readonly string[] = deepFreeze(['#ffffff', '#fffacd', '#fff8dc', '#ffffe0']);
export const DUST_COLORS: readonly string[] = deepFreeze(['#a0a0a0', '#808080', '#606060', '#404040']);
export const MAGIC_COLORS: readonly string[] = deepFreeze(['#9b59b6', '#8e44ad', '#3498db', '#2980b9', '#e91e63']);

function copyConfig(config: ParticleConfig): ParticleConfig {
  return {
    ...config,
    wind: { ...config.wind },
    colors: [...config.colors],
    size: { ...config.size },
    opacity: { ...config.opacity },
    lifetime: { ...config.lifetime },
  };
}

type ConfigFields = Partial<Omit<ParticleConfig, 'colors'>> & { colors: readonly string[] };

function preset(id: string, name: string, type: ParticleEffectType, description: string, fields: ConfigFields): ParticlePreset {
  const config = { ...copyConfig(DEFAULT_PARTICLE_CONFIG), ...fields, colors: [...fields.colors] } as ParticleConfig;
  return { id, name, type, description, config };
}

const range = (min: number, max: number) => ({ min, max });
const fade = (start: number, end: number) => ({ start, end });

export const PARTICLE_PRESETS: readonly ParticlePreset[] = deepFreeze([
  preset('dissolve-soft', 'Soft Dissolve', 'dissolve', 'Gentle dissolve effect with fading particles', {
    particleCount: 200, speed: 30, speedVariance: 20, gravity: 10, colors: DUST_COLORS, size: range(2, 6),
    opacity: fade(0.8, 0), lifetime: range(1, 3), emissionRate: 100, fadeIn: 0.1, fadeOut: 0.5, blendMode: 'normal',
  }),
  preset('explode-burst', 'Explosion Burst', 'explode', 'Dramatic explosion with fast-moving particles', {
    particleCount: 300, speed: 400, speedVariance: 150, gravity: 300, colors: FIRE_COLORS, size: range(3, 12),
    opacity: fade(1, 0), lifetime: range(0.5, 1.5), emissionRate: 500, emissionShape: 'circle', emissionRadius: 20,
    fadeOut: 0.4, blendMode: 'add',
  }),
  preset('implode-gather', 'Implode Gather', 'implode', 'Particles gather toward the center', {
    particleCount: 150, speed: 200, speedVariance: 50, gravity: 0, colors: MAGIC_COLORS, size: range(4, 10),
    opacity: fade(0, 1), lifetime: range(0.8, 1.5), emissionRate: 80, emissionShape: 'circle', emissionRadius: 300,
    fadeIn: 0.3, fadeOut: 0.1, blendMode: 'add',
  }),
  preset('confetti-celebration', 'Celebration Confetti', 'confetti', 'Colorful falling confetti for celebrations', {
    particleCount: 200, speed: 150, speedVariance: 80, gravity: 200, wind: { x: 30, y: 0, z: 0 }, turbulence: 50,
    colors: CONFETTI_COLORS, size: range(6, 14), opacity: fade(1, 0.8), lifetime: range(2, 4), emissionRate: 60,
    emissionShape: 'rectangle', emissionRadius: 400, rotationSpeed: 5, fadeOut: 0.3, blendMode: 'normal',
  }),
  preset('dust-ambient', 'Ambient Dust', 'dust', 'Subtle floating dust particles', {
    particleCount: 80, speed: 15, speedVariance: 10, gravity: -5, turbulence: 20, colors: DUST_COLORS, size: range(1, 3),
    opacity: fade(0.4, 0.1), lifetime: range(3, 8), emissionRate: 10, emissionShape: 'rectangle', emissionRadius: 500,
    fadeIn: 0.3, fadeOut: 0.5, blendMode: 'normal',
  }),
  preset('sparkle-magic', 'Magic Sparkles', 'sparkle', 'Glittering sparkle effect', {
    particleCount: 100, speed: 20, speedVariance: 15, gravity: 10, colors: SPARKLE_COLORS, size: range(2, 6),
    opacity: fade(1, 0), lifetime: range(0.3, 0.8), emissionRate: 80, emissionShape: 'sphere', emissionRadius: 100,
    fadeIn: 0.1, fadeOut: 0.5, blendMode: 'add',
  }),
  preset('disintegrate-thanos', 'Disintegration', 'disintegrate', 'Object breaks apart and fades away', {
    particleCount: 400, speed: 60, speedVariance: 40, gravity: -30, wind: { x: 50, y: -20, z: 0 }, turbulence: 30,
    colors: ['#a0a0a0', '#808080', '#606060'], size: range(2, 5), opacity: fade(1, 0), lifetime: range(1, 2.5),
    emissionRate: 200, emissionShape: 'rectangle', emissionRadius: 200, fadeOut: 0.6, blendMode: 'normal',
  }),
  preset('pixelate-retro', 'Pixel Break', 'pixelate', 'Breaks into pixel-like blocks', {
    particleCount: 150, speed: 100, speedVariance: 50, gravity: 400,
    colors: ['#ff0000', '#00ff00', '#0000ff', '#ffff00', '#ff00ff', '#00ffff'], size: range(8, 16), opacity: fade(1, 0.5),
    lifetime: range(0.5, 1.2), emissionRate: 200, emissionShape: 'rectangle', emissionRadius: 150, rotationSpeed: 3,
    fadeOut: 0.3, blendMode: 'normal',
  }),
  preset('shatter-glass', 'Glass Shatter', 'shatter', 'Glass-breaking effect with sharp fragments', {
    particleCount: 250, speed: 300, speedVariance: 150, gravity: 500, colors: ['#ffffff', '#e0e0e0', '#c0c0c0', '#a0a0a0'],
    size: range(3, 12), opacity: fade(0.9, 0.3), lifetime: range(0.4, 1), emissionRate: 400, emissionShape: 'circle',
    emissionRadius: 50, rotationSpeed: 8, fadeOut: 0.4, blendMode: 'normal',
  }),
  preset('morph-transform', 'Shape Morph', 'morph', 'Transform from one shape to another', {
    particleCount: 200, speed: 50, speedVariance: 30, gravity: 0, colors: MAGIC_COLORS, size: range(4, 8),
    opacity: fade(0.8, 0.8), lifetime: range(1, 2), emissionRate: 100, emissionShape: 'circle', emissionRadius: 150,
    fadeIn: 0.2, fadeOut: 0.2, blendMode: 'add',
  }),
  preset('fire-trail', 'Fire Trail', 'dust', 'Fiery trailing particles', {
    particleCount: 150, speed: 80, speedVariance: 40, gravity: -100, colors: FIRE_COLORS, size: range(4, 12),
    opacity: fade(0.9, 0), lifetime: range(0.3, 0.8), emissionRate: 120, emissionShape: 'circle', emissionRadius: 20,
    fadeIn: 0.05, fadeOut: 0.6, blendMode: 'add',
  }),
  preset('snow-fall', 'Snowfall', 'dust', 'Gentle falling snow', {
    particleCount: 100, speed: 30, speedVariance: 20, gravity: 50, wind: { x: 20, y: 0, z: 0 }, turbulence: 30,
    colors: ['#ffffff', '#f0f0f0', '#e8e8e8'], size: range(2, 6), opacity: fade(0.8, 0.3), lifetime: range(4, 8),
    emissionRate: 20, emissionShape: 'rectangle', emissionRadius: 600, rotationSpeed: 1, fadeIn: 0.2, fadeOut: 0.4,
    blendMode: 'normal',
  }),
]);

const PARTICLE_INDEX: ReadonlyMap<string, ParticlePreset> = new Map(PARTICLE_PRESETS.map((p) => [p.id, p]));

/** The preset with that id, or undefined. */
export function getParticlePresetById(id: string): ParticlePreset | undefined {
  return PARTICLE_INDEX.get(id);
}

/** A particle effect for the particle engine built from a preset; undefined for an unknown preset. */
export function createEffectFromPreset(
  presetId: string,
  effectId: string,
  clipId: string,
  startTime: number,
  duration: number,
): ParticleEffect | undefined {
  const found = PARTICLE_INDEX.get(presetId);
  if (!found) return undefined;
  return { id: effectId, clipId, type: found.type, startTime, duration, config: copyConfig(found.config), enabled: true };
}
