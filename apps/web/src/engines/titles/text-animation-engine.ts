/**
 * Text animation presets: the in and out animations of text clips, or the clip's own keyframes.
 * Turns a text clip and a clip-local time into what to draw.
 */
import type { Keyframe, TextClip, Transform } from '@/project/types';
import { AnimationEngine } from '@/engines/animation/animation-engine';
import { keyframeValueAt } from '@/engines/animation/keyframe-value';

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

export interface CharacterState {
  char: string;
  index: number;
  opacity: number;
  offsetX: number;
  offsetY: number;
  scale: number;
  rotation: number;
}

export interface AnimatedTextState {
  opacity: number;
  transform: Transform;
  style: Record<string, unknown>;
  visibleText: string;
  characterStates?: CharacterState[];
}

const PRESET_DEFAULTS: Record<string, Record<string, unknown>> = {
  fade: { fadeOpacity: { start: 0, end: 1 }, easing: 'ease-out' },
  'slide-left': { slideDistance: 0.2, easing: 'ease-out' },
  'slide-right': { slideDistance: 0.2, easing: 'ease-out' },
  'slide-up': { slideDistance: 0.2, easing: 'ease-out' },
  'slide-down': { slideDistance: 0.2, easing: 'ease-out' },
  scale: { scaleFrom: 0, scaleTo: 1, easing: 'ease-out' },
  blur: { blurAmount: 10, easing: 'ease-out' },
  bounce: { bounceHeight: 0.1, bounceCount: 3, easing: 'ease-out' },
  rotate: { rotateAngle: 360, easing: 'ease-out' },
  wave: { waveAmplitude: 0.02, waveFrequency: 2, easing: 'linear' },
  typewriter: { easing: 'linear' },
  shake: { shakeIntensity: 0.01, shakeSpeed: 20, easing: 'linear' },
  pop: { popOvershoot: 1.2, easing: 'ease-out' },
  glitch: { glitchIntensity: 0.02, glitchSpeed: 10, easing: 'linear' },
  split: { splitDirection: 'horizontal', easing: 'ease-out' },
  flip: { flipAxis: 'y', easing: 'ease-out' },
  'word-by-word': { wordDelay: 0.2, easing: 'linear' },
  rainbow: { rainbowSpeed: 1, easing: 'linear' },
};

const KEYFRAMED_FIELDS = ['opacity', 'position.x', 'position.y', 'scale.x', 'scale.y', 'rotation'] as const;

function num(params: Record<string, unknown>, name: string): number {
  const given = params[name];
  if (typeof given === 'number') return given;
  for (const row of Object.values(PRESET_DEFAULTS)) if (typeof row[name] === 'number') return row[name];
  return 0;
}

/** Scale of "pop" at eased in-progress i: up to the overshoot by half-way, back to 1 by 0.7. */
export function popScale(i: number, overshoot: number): number {
  if (i < 0.5) return 2 * i * overshoot;
  if (i < 0.7) return overshoot - ((i - 0.5) * (overshoot - 1)) / 0.2;
  return 1;
}

function baseTransform(clip: TextClip): Transform {
  const t = clip.transform;
  return { ...t, position: { ...t.position }, scale: { ...t.scale }, anchor: { ...t.anchor } };
}

export class TextAnimationEngine {
  private readonly animation = new AnimationEngine();

  getAvailablePresets(): TextAnimationPresetName[] {
    return [...TEXT_ANIMATION_PRESETS];
  }

  getDefaultParams(preset: string): Record<string, unknown> {
    return structuredClone(PRESET_DEFAULTS[preset] ?? { easing: 'ease-out' });
  }

  createAnimationPreset(preset: string, inDuration = 0.5, outDuration = 0.5, params: Record<string, unknown> = {}): TextAnimation {
    return { preset, params: { ...this.getDefaultParams(preset), ...params }, inDuration, outDuration };
  }

  getAnimatedState(clip: TextClip, localTime: number): AnimatedTextState {
    if (clip.keyframes && clip.keyframes.length > 0) return this.keyframedState(clip, clip.keyframes, localTime);
    const animation = clip.animation as TextAnimation | undefined;
    const transform = baseTransform(clip);
    if (!animation || animation.preset === 'none') {
      return { opacity: transform.opacity, transform, style: clip.style, visibleText: clip.text };
    }
    return this.presetState(clip, animation, transform, localTime);
  }

  private keyframedState(clip: TextClip, keyframes: Keyframe[], time: number): AnimatedTextState {
    const t = clip.transform;
    const values: Record<(typeof KEYFRAMED_FIELDS)[number], number> = {
      opacity: t.opacity,
      'position.x': t.position.x,
      'position.y': t.position.y,
      'scale.x': t.scale.x,
      'scale.y': t.scale.y,
      rotation: t.rotation,
    };
    const groups = new Map<string, Keyframe[]>();
    for (const k of keyframes) groups.set(k.property, [...(groups.get(k.property) ?? []), k]);
    for (const [property, group] of groups) {
      if (!(KEYFRAMED_FIELDS as readonly string[]).includes(property)) continue;
      const { value } = keyframeValueAt(group, time);
      if (typeof value !== 'number') continue;
      values[property as (typeof KEYFRAMED_FIELDS)[number]] = property === 'opacity' ? Math.min(1, Math.max(0, value)) : value;
    }
    const transform: Transform = {
      position: { x: values['position.x'], y: values['position.y'] },
      scale: { x: values['scale.x'], y: values['scale.y'] },
      rotation: values.rotation,
      opacity: values.opacity,
      anchor: { ...t.anchor },
    };
    return { opacity: values.opacity, transform, style: clip.style, visibleText: clip.text };
  }

  private presetState(clip: TextClip, animation: TextAnimation, B: Transform, t: number): AnimatedTextState {
    const params = animation.params ?? {};
    const D = clip.duration;
    const I = animation.inDuration;
    const O = animation.outDuration;
    let inRaw = 1;
    let outRaw = 0;
    if (t < I) inRaw = I === 0 ? 1 : t / I;
    if (t > D - O && O > 0) outRaw = (t - (D - O)) / O;
    const easing = typeof params.easing === 'string' ? params.easing : 'ease-out';
    const i = this.animation.applyEasing(inRaw, easing);
    const o = this.animation.applyEasing(outRaw, easing);
    const alpha = B.opacity;
    const text = clip.text;
    // Whole characters (an emoji is one, though two code units): none is ever split in two.
    const glyphs = Array.from(text);
    const n = glyphs.length;
    const transform = B;
    let style = clip.style;
    let visibleText = text;
    let opacity = alpha * i * (1 - o);
    let characterStates: CharacterState[] | undefined;
    const chars = (state: (k: number) => Partial<CharacterState>) =>
      glyphs.map((char, k) => ({ char, index: k, opacity, offsetX: 0, offsetY: 0, scale: 1, rotation: 0, ...state(k) }));

    switch (animation.preset) {
      case 'typewriter':
        opacity = alpha * (1 - o);
        visibleText = glyphs.slice(0, Math.floor(i * n)).join('');
        break;
      case 'fade': {
        const fo = (params.fadeOpacity as { start?: number; end?: number } | undefined) ?? {};
        const s = fo.start ?? 0;
        const e = fo.end ?? 1;
        opacity = (s + (e - s) * i) * (1 - o);
        break;
      }
      case 'slide-left':
      case 'slide-right':
      case 'slide-up':
      case 'slide-down': {
        const d = num(params, 'slideDistance');
        const sign = animation.preset === 'slide-left' || animation.preset === 'slide-up' ? -1 : 1;
        const shift = sign * d * (1 - i) - sign * d * o;
        if (animation.preset === 'slide-left' || animation.preset === 'slide-right') transform.position.x += shift;
        else transform.position.y += shift;
        break;
      }
      case 'scale': {
        const f = num(params, 'scaleFrom');
        const g = typeof params.scaleTo === 'number' ? params.scaleTo : 1;
        const s = (f + (g - f) * i) * (1 - o) + f * o;
        transform.scale = { x: s, y: s };
        break;
      }
      case 'blur': {
        const b = num(params, 'blurAmount');
        style = { ...style, shadowColor: style.color, shadowBlur: b * (1 - i) + b * o, shadowOffsetX: 0, shadowOffsetY: 0 };
        break;
      }
      case 'bounce': {
        opacity = alpha * Math.min(2 * i, 1) * (1 - o);
        const h = num(params, 'bounceHeight');
        const c = num(params, 'bounceCount');
        let dy = i < 1 ? -Math.abs(Math.sin(i * Math.PI * c)) * h * (1 - i) : 0;
        if (o > 0) dy = Math.sin(o * Math.PI) * h * o;
        transform.position.y += dy;
        break;
      }
      case 'rotate': {
        const a = num(params, 'rotateAngle');
        transform.rotation = B.rotation + a * (1 - i) - a * o;
        break;
      }
      case 'wave': {
        const A = num(params, 'waveAmplitude');
        const f = num(params, 'waveFrequency');
        characterStates = chars((k) => ({ offsetY: Math.sin(5 * t + (k / n) * 2 * Math.PI * f) * A * i }));
        break;
      }
      case 'shake': {
        const k = num(params, 'shakeIntensity');
        const v = num(params, 'shakeSpeed');
        transform.position.x += Math.sin(t * v) * k * i * (1 - o);
        transform.position.y += Math.cos(1.3 * t * v) * k * i * (1 - o);
        break;
      }
      case 'pop': {
        opacity = alpha * Math.min(2 * i, 1) * (1 - o);
        const q = popScale(i, num(params, 'popOvershoot'));
        transform.scale = { x: q * (1 - o), y: q * (1 - o) };
        break;
      }
      case 'glitch': {
        const v = num(params, 'glitchSpeed');
        const g = num(params, 'glitchIntensity');
        if (Math.sin(t * v) > 0.7) {
          transform.position.x += (Math.random() - 0.5) * g * i;
          transform.rotation += (Math.random() - 0.5) * 5 * i;
          const spacing = typeof style.letterSpacing === 'number' ? style.letterSpacing : 0;
          style = { ...style, letterSpacing: spacing + Math.random() * 2 };
        }
        break;
      }
      case 'split': {
        const d = 0.1 * (1 - i) + 0.1 * o;
        const horizontal = (params.splitDirection ?? 'horizontal') === 'horizontal';
        characterStates = chars((k) => {
          const off = k < n / 2 ? -d : d;
          return horizontal ? { offsetX: off } : { offsetY: off };
        });
        break;
      }
      case 'flip': {
        const c = Math.abs(Math.cos((1 - i) * Math.PI + o * Math.PI));
        if ((params.flipAxis ?? 'y') === 'y') transform.scale = { ...transform.scale, x: c };
        else transform.scale = { ...transform.scale, y: c };
        break;
      }
      case 'word-by-word': {
        opacity = alpha * (1 - o);
        const words = text.split(' ');
        visibleText = words.slice(0, Math.ceil(i * words.length)).join(' ');
        break;
      }
      case 'rainbow': {
        const hue = (t * num(params, 'rainbowSpeed') * 100) % 360;
        style = { ...style, color: `hsl(${hue}, 100%, 50%)` };
        characterStates = chars(() => ({}));
        break;
      }
      default:
        opacity = alpha;
        break;
    }
    transform.opacity = opacity;
    const state: AnimatedTextState = { opacity, transform, style, visibleText };
    if (characterStates) state.characterStates = characterStates;
    return state;
  }
}

export const textAnimationEngine = new TextAnimationEngine();
