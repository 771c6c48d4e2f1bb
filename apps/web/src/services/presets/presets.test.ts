import { describe, expect, it } from 'vitest';
import {
  ASPECT_RATIO_PRESETS,
  DEFAULT_PARTICLE_CONFIG,
  FILTER_CATEGORIES,
  FILTER_PRESETS,
  MOOD_TAGS,
  MUSIC_GENRES,
  PARTICLE_PRESETS,
  PLATFORM_PRESETS,
  SFX_CATEGORIES,
  SPEED_CURVE_PRESETS,
  SVG_ANIMATION_PRESETS,
  createEffectFromPreset,
  getAvailableBlendModes,
  getBlendModeName,
  getParticlePresetById,
  getPresetsByCategory,
} from './index';

describe('filter presets', () => {
  it('lists presets by category in table order, none for unknown categories', () => {
    expect(getPresetsByCategory('cinematic').map((p) => p.id)).toEqual([
      'cinematic-teal-orange',
      'cinematic-noir',
      'cinematic-blockbuster',
    ]);
    expect(getPresetsByCategory('retro')).toEqual([]);
    expect(FILTER_PRESETS).toHaveLength(18);
    const categories = new Set(FILTER_CATEGORIES.map((c) => c.id));
    expect(FILTER_PRESETS.every((p) => categories.has(p.category))).toBe(true);
    const total = FILTER_CATEGORIES.reduce((n, c) => n + getPresetsByCategory(c.id).length, 0);
    expect(total).toBe(18);
  });

  it('hands out copies: changing a returned preset leaves the catalogue unchanged', () => {
    const [teal] = getPresetsByCategory('cinematic');
    teal!.effects[0]!.params.value = 99;
    teal!.effects.push({ type: 'blur', params: {} });
    expect(getPresetsByCategory('cinematic')[0]!.effects).toEqual([
      { type: 'contrast', params: { value: 1.15 } },
      { type: 'saturation', params: { value: 1.1 } },
      { type: 'vignette', params: { amount: 0.25, midpoint: 0.5, roundness: 0.5, feather: 0.8 } },
    ]);
  });
});

describe('particle presets', () => {
  it('overlays each row on the default configuration', () => {
    expect(PARTICLE_PRESETS).toHaveLength(12);
    const confetti = getParticlePresetById('confetti-celebration')!;
    expect(confetti.config.wind).toEqual({ x: 30, y: 0, z: 0 });
    expect(confetti.config.fadeIn).toBe(DEFAULT_PARTICLE_CONFIG.fadeIn);
    expect(getParticlePresetById('dust-ambient')!.config.rotationSpeed).toBe(0);
    const dust = PARTICLE_PRESETS.filter((p) => p.type === 'dust').map((p) => p.id);
    expect(dust).toEqual(['dust-ambient', 'fire-trail', 'snow-fall']);
    expect(getParticlePresetById('nope')).toBeUndefined();
  });

  it('creates particle effects with a private copy of the config', () => {
    expect(createEffectFromPreset('nope', 'particle-1', 'c1', 0, 5)).toBeUndefined();
    const effect = createEffectFromPreset('explode-burst', 'particle-1', 'c1', 2, 5)!;
    expect(effect).toMatchObject({ id: 'particle-1', clipId: 'c1', type: 'explode', startTime: 2, duration: 5, enabled: true });
    effect.config.colors.push('#000000');
    effect.config.size.max = 1000;
    const again = getParticlePresetById('explode-burst')!.config;
    expect(again.colors).toEqual(['#ff4500', '#ff6b00', '#ffb700', '#ffd700']);
    expect(again.size).toEqual({ min: 3, max: 12 });
  });
});

describe('other catalogues', () => {
  it('keeps speed curves within 0..1 and SVG animations as entrances', () => {
    expect(SPEED_CURVE_PRESETS.map((p) => p.id)).toEqual(['flash', 'smooth-slow-mo', 'jump-cut', 'montage', 'hero-moment', 'bullet-time']);
    for (const p of SPEED_CURVE_PRESETS) {
      expect(p.keyframes[0]!.time).toBe(0);
      expect(p.keyframes[p.keyframes.length - 1]!.time).toBe(1);
    }
    expect(SVG_ANIMATION_PRESETS).toHaveLength(20);
    expect(SVG_ANIMATION_PRESETS.find((p) => p.id === 'slide-left')!.name).toBe('Slide from Right');
  });

  it('matches every platform to an aspect ratio before custom', () => {
    expect(ASPECT_RATIO_PRESETS.custom).toMatchObject({ ratio: 16 / 9, width: 1920, height: 1080 });
    const ratios = Object.entries(ASPECT_RATIO_PRESETS).filter(([k]) => k !== 'custom').map(([, p]) => p.ratio);
    for (const p of Object.values(PLATFORM_PRESETS)) {
      expect(ratios.some((r) => Math.abs(r - p.ratio) < 0.01), p.platform).toBe(true);
      expect(p.width / p.height).toBeCloseTo(p.ratio, 2);
    }
    expect(Object.keys(PLATFORM_PRESETS)).toHaveLength(9);
  });

  it('names blend modes and library chips', () => {
    expect(getAvailableBlendModes()).toHaveLength(12);
    const modes = getAvailableBlendModes();
    modes.pop();
    expect(getAvailableBlendModes()).toHaveLength(12);
    expect(getBlendModeName('luminosity')).toBe('Luminosity');
    expect(getBlendModeName('color-dodge')).toBe('Color Dodge');
    expect(getBlendModeName('plus-lighter')).toBe('plus-lighter');
    expect(getBlendModeName('toString')).toBe('toString');
    expect([MUSIC_GENRES.length, SFX_CATEGORIES.length, MOOD_TAGS.length]).toEqual([12, 11, 12]);
  });
});
