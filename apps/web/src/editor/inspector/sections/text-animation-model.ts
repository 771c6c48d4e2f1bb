/**
 * The text animation section's catalogue: the presets offered, the easings, each preset family's
 * settings with their ranges and defaults, and the animation record a change stores.
 */
import type { TextClip } from '@/project/types';

export const TEXT_ANIMATION_PRESET_OPTIONS: readonly { value: string; label: string; description: string }[] = [
  { value: 'none', label: 'None', description: 'No animation' },
  { value: 'typewriter', label: 'Typewriter', description: 'Characters appear one by one' },
  { value: 'fade', label: 'Fade', description: 'Fade in and out' },
  { value: 'slide-left', label: 'Slide Left', description: 'Slide in from the right' },
  { value: 'slide-right', label: 'Slide Right', description: 'Slide in from the left' },
  { value: 'slide-up', label: 'Slide Up', description: 'Slide in from below' },
  { value: 'slide-down', label: 'Slide Down', description: 'Slide in from above' },
  { value: 'scale', label: 'Scale', description: 'Scale up from small' },
  { value: 'bounce', label: 'Bounce', description: 'Bouncy entrance' },
  { value: 'rotate', label: 'Rotate', description: 'Rotate into view' },
  { value: 'wave', label: 'Wave', description: 'Characters wave up and down' },
  { value: 'shake', label: 'Shake', description: 'Vibrating text effect' },
  { value: 'pop', label: 'Pop', description: 'Poppy entrance with overshoot' },
  { value: 'glitch', label: 'Glitch', description: 'Digital glitch effect' },
  { value: 'split', label: 'Split', description: 'Text splits from center' },
  { value: 'flip', label: 'Flip', description: '3D flip animation' },
  { value: 'word-by-word', label: 'Word by Word', description: 'Words appear sequentially' },
  { value: 'rainbow', label: 'Rainbow', description: 'Color cycles through spectrum' },
];

export const TEXT_ANIMATION_EASINGS: readonly { value: string; label: string }[] = [
  { value: 'linear', label: 'Linear' },
  { value: 'ease-in', label: 'Ease In' },
  { value: 'ease-out', label: 'Ease Out' },
  { value: 'ease-in-out', label: 'Ease In Out' },
];

export interface AnimationSetting {
  label: string;
  /** The parameter, dotted for a nested one ("fadeOpacity.start"). */
  param: string;
  min: number;
  max: number;
  step: number;
  unit?: string;
  fallback: number;
  round?: boolean;
}

export interface SettingsBox {
  title: string;
  settings: readonly AnimationSetting[];
}

const slide: SettingsBox = { title: 'Slide Settings', settings: [{ label: 'Distance', param: 'slideDistance', min: 0.05, max: 1, step: 0.05, fallback: 0.2 }] };

export const SETTINGS_BOXES: Readonly<Record<string, SettingsBox>> = {
  fade: {
    title: 'Fade Settings',
    settings: [
      { label: 'Start Opacity', param: 'fadeOpacity.start', min: 0, max: 1, step: 0.1, fallback: 0 },
      { label: 'End Opacity', param: 'fadeOpacity.end', min: 0, max: 1, step: 0.1, fallback: 1 },
    ],
  },
  'slide-left': slide,
  'slide-right': slide,
  'slide-up': slide,
  'slide-down': slide,
  scale: {
    title: 'Scale Settings',
    settings: [
      { label: 'Scale From', param: 'scaleFrom', min: 0, max: 2, step: 0.1, unit: 'x', fallback: 0 },
      { label: 'Scale To', param: 'scaleTo', min: 0, max: 2, step: 0.1, unit: 'x', fallback: 1 },
    ],
  },
  bounce: {
    title: 'Bounce Settings',
    settings: [
      { label: 'Height', param: 'bounceHeight', min: 0.01, max: 0.5, step: 0.01, fallback: 0.1 },
      { label: 'Bounces', param: 'bounceCount', min: 1, max: 10, step: 1, fallback: 3, round: true },
    ],
  },
  rotate: { title: 'Rotate Settings', settings: [{ label: 'Angle', param: 'rotateAngle', min: -720, max: 720, step: 15, unit: '°', fallback: 360 }] },
  wave: {
    title: 'Wave Settings',
    settings: [
      { label: 'Amplitude', param: 'waveAmplitude', min: 0.005, max: 0.1, step: 0.005, fallback: 0.02 },
      { label: 'Frequency', param: 'waveFrequency', min: 0.5, max: 5, step: 0.5, fallback: 2 },
    ],
  },
  shake: {
    title: 'Shake Settings',
    settings: [
      { label: 'Intensity', param: 'shakeIntensity', min: 0.001, max: 0.05, step: 0.001, fallback: 0.01 },
      { label: 'Speed', param: 'shakeSpeed', min: 5, max: 50, step: 5, fallback: 20 },
    ],
  },
  pop: { title: 'Pop Settings', settings: [{ label: 'Overshoot', param: 'popOvershoot', min: 1, max: 2, step: 0.05, unit: 'x', fallback: 1.2 }] },
  glitch: {
    title: 'Glitch Settings',
    settings: [
      { label: 'Intensity', param: 'glitchIntensity', min: 0.005, max: 0.1, step: 0.005, fallback: 0.02 },
      { label: 'Speed', param: 'glitchSpeed', min: 1, max: 30, step: 1, fallback: 10 },
    ],
  },
};

export interface AnimationView {
  preset: string;
  inDuration: number;
  outDuration: number;
  params: Record<string, unknown>;
  easing: string;
}

export function animationView(clip: Pick<TextClip, 'animation'>): AnimationView {
  const animation = (clip.animation ?? {}) as { preset?: string; inDuration?: number; outDuration?: number; params?: Record<string, unknown> };
  const params = animation.params ?? {};
  return {
    preset: animation.preset ?? 'none',
    inDuration: animation.inDuration ?? 0.5,
    outDuration: animation.outDuration ?? 0.5,
    params,
    easing: typeof params.easing === 'string' ? params.easing : 'ease-out',
  };
}

/** The value a setting shows: the stored one, else the preset's default. */
export function settingValue(params: Record<string, unknown>, setting: AnimationSetting): number {
  const [head, tail] = setting.param.split('.') as [string, string | undefined];
  const stored = tail ? (params[head] as Record<string, unknown> | undefined)?.[tail] : params[head];
  return typeof stored === 'number' ? stored : setting.fallback;
}

/** The params after one setting changed: the whole box is sent, with the others as they show. */
export function paramsWithSetting(params: Record<string, unknown>, box: SettingsBox, changed: AnimationSetting, value: number): Record<string, unknown> {
  const next: Record<string, unknown> = { ...params };
  for (const setting of box.settings) {
    const raw = setting === changed ? value : settingValue(params, setting);
    const shown = setting.round ? Math.round(raw) : raw;
    const [head, tail] = setting.param.split('.') as [string, string | undefined];
    if (tail) next[head] = { ...((next[head] as Record<string, unknown> | undefined) ?? {}), [tail]: shown };
    else next[head] = shown;
  }
  return next;
}

export const totalAnimationTime = (view: Pick<AnimationView, 'inDuration' | 'outDuration'>) => `${(view.inDuration + view.outDuration).toFixed(1)}s`;
