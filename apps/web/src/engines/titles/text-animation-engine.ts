/** Text animation presets: the in and out animations of text clips. */

export const TEXT_ANIMATION_PRESETS = [
  'none',
  'typewriter',
  'fade',
  'slide-left',
  'slide-right',
  'slide-up',
  'slide-down',
  'scale',
  'blur',
  'bounce',
  'rotate',
  'wave',
  'shake',
  'pop',
  'glitch',
  'split',
  'flip',
  'word-by-word',
  'rainbow',
] as const;

export type TextAnimationPresetName = (typeof TEXT_ANIMATION_PRESETS)[number];

export interface TextAnimation {
  preset: string;
  params: Record<string, unknown>;
  inDuration: number;
  outDuration: number;
  [key: string]: unknown;
}

const PRESET_DEFAULTS: Record<string, Record<string, unknown>> = {
  typewriter: { easing: 'linear' },
  pop: { easing: 'easeOutBack' },
  bounce: { easing: 'easeOutBack' },
};

export class TextAnimationEngine {
  getAvailablePresets(): TextAnimationPresetName[] {
    return [...TEXT_ANIMATION_PRESETS];
  }

  createAnimationPreset(preset: string, inDuration = 0.5, outDuration = 0.5, params?: Record<string, unknown>): TextAnimation {
    const defaults = PRESET_DEFAULTS[preset] ?? { easing: 'easeOutCubic' };
    return { preset, params: { ...defaults, ...(params ?? {}) }, inDuration, outDuration };
  }
}

export const textAnimationEngine = new TextAnimationEngine();
