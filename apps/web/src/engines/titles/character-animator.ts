/**
 * Titles unit by unit: a text clip laid out into lines, words and characters with measured
 * positions, and an animation state for every character, word or line of the clip's text
 * animation preset, staggered by the unit's index. The presets share their names and parameter
 * names with the clip-wide text animations, with pixel-sized defaults of their own. The module
 * holds no state beyond its private measuring canvas.
 */
import type { TextClip } from '@/project/types';
import { EASING_FUNCTIONS, type EasingFunction } from '@/engines/animation/easing';
import type { TextAnimation } from './text-animation-engine';

export type AnimationUnit = 'character' | 'word' | 'line';

export interface CharacterLayout {
  /** One UTF-16 code unit. */
  char: string;
  /** Pixels from the line's start. */
  x: number;
  /** The line's top. */
  y: number;
  width: number;
  /** The font size. */
  height: number;
  lineIndex: number;
  /** The index within its word or space run. */
  charIndexInLine: number;
  /** Over all characters, spaces included. */
  globalIndex: number;
}

export interface WordLayout {
  word: string;
  chars: CharacterLayout[];
  x: number;
  y: number;
  width: number;
  height: number;
  lineIndex: number;
  wordIndexInLine: number;
  globalIndex: number;
}

export interface LineLayout {
  text: string;
  words: WordLayout[];
  x: number;
  y: number;
  width: number;
  /** Font size × line height. */
  height: number;
  lineIndex: number;
}

export interface TextLayout {
  characters: CharacterLayout[];
  words: WordLayout[];
  lines: LineLayout[];
  totalWidth: number;
  totalHeight: number;
}

export interface UnitDescriptor {
  text: string;
  index: number;
  totalUnits: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface UnitAnimationInput {
  unit: UnitDescriptor;
  /** 0..1 through the phase. */
  progress: number;
  /** The in-phase, or the out-phase. */
  isIn: boolean;
  animation: TextAnimation;
  totalDuration: number;
}

export interface UnitAnimationState {
  opacity: number;
  scale: { x: number; y: number };
  /** Degrees. */
  rotation: number;
  offsetX: number;
  offsetY: number;
  blur: number;
  color?: string;
  /** Degrees. */
  skewX?: number;
}

export interface AnimatedCharacter extends CharacterLayout {
  state: UnitAnimationState;
}

export interface AnimatedWord extends WordLayout {
  state: UnitAnimationState;
  animatedChars: AnimatedCharacter[];
}

export interface AnimatedLine extends LineLayout {
  state: UnitAnimationState;
  animatedWords: AnimatedWord[];
}

export interface AnimatedLayout {
  lines: AnimatedLine[];
  totalWidth: number;
  totalHeight: number;
}

export const restState = (): UnitAnimationState => ({ opacity: 1, scale: { x: 1, y: 1 }, rotation: 0, offsetX: 0, offsetY: 0, blur: 0 });

// ---------------------------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------------------------

type Measure = (text: string) => number;

/** Cuts the text into lines, and each line into runs of white space and of other characters. */
function layOut(text: string, fontSize: number, lineHeight: number, letterSpacing: number, measure: Measure): TextLayout {
  const characters: CharacterLayout[] = [];
  const words: WordLayout[] = [];
  const lineStep = fontSize * lineHeight;
  const lines = text.split('\n').map((lineText, lineIndex): LineLayout => {
    const y = lineIndex * lineStep;
    const lineWords: WordLayout[] = [];
    let x = 0;
    for (const run of lineText.match(/\s+|\S+/g) ?? []) {
      const chars = run.split('').map((char, k): CharacterLayout => {
        const width = measure(char);
        const layout = { char, x, y, width, height: fontSize, lineIndex, charIndexInLine: k, globalIndex: characters.length };
        characters.push(layout);
        x += width + letterSpacing;
        return layout;
      });
      if (/\S/.test(run)) {
        const first = chars[0]!;
        const last = chars[chars.length - 1]!;
        const word: WordLayout = {
          word: run,
          chars,
          x: first.x,
          y,
          width: last.x + last.width - first.x,
          height: fontSize,
          lineIndex,
          wordIndexInLine: lineWords.length,
          globalIndex: words.length,
        };
        lineWords.push(word);
        words.push(word);
      }
    }
    const width = measure(lineText) + Math.max(0, lineText.length - 1) * letterSpacing;
    return { text: lineText, words: lineWords, x: 0, y, width, height: lineStep, lineIndex };
  });
  return {
    characters,
    words,
    lines,
    totalWidth: lines.reduce((w, l) => Math.max(w, l.width), 0),
    totalHeight: lines.length * lineStep,
  };
}

/** Every character 0.6 × the font size wide, without letter spacing. */
export function createFallbackLayout(text: string, fontSize: number, lineHeight: number): TextLayout {
  return layOut(text, fontSize, lineHeight, 0, (s) => s.length * 0.6 * fontSize);
}

let measuringContext: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null | undefined;

function getMeasuringContext() {
  if (measuringContext !== undefined) return measuringContext;
  try {
    if (typeof OffscreenCanvas !== 'undefined') measuringContext = new OffscreenCanvas(1, 1).getContext('2d');
    else if (typeof document !== 'undefined') {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 1;
      measuringContext = canvas.getContext('2d');
    }
  } catch {
    measuringContext = null;
  }
  measuringContext ??= null;
  return measuringContext;
}

/** The layout measured with the font; the fallback layout where no 2D context can be had. */
export function measureText(text: string, fontFamily: string, fontSize: number, fontWeight: string | number, letterSpacing: number, lineHeight: number): TextLayout {
  const ctx = getMeasuringContext();
  if (!ctx) return createFallbackLayout(text, fontSize, lineHeight);
  ctx.font = `${fontWeight} ${fontSize}px ${fontFamily}`;
  return layOut(text, fontSize, lineHeight, letterSpacing, (s) => ctx.measureText(s).width);
}

// ---------------------------------------------------------------------------------------------
// Unit states
// ---------------------------------------------------------------------------------------------

interface PresetDefaults {
  stagger: number;
  easing?: string;
}

const PRESET_DEFAULTS: Readonly<Record<string, PresetDefaults>> = {
  typewriter: { stagger: 0.05 },
  fade: { stagger: 0.03, easing: 'easeOutQuad' },
  'slide-left': { stagger: 0.03, easing: 'easeOutCubic' },
  'slide-right': { stagger: 0.03, easing: 'easeOutCubic' },
  'slide-up': { stagger: 0.03, easing: 'easeOutCubic' },
  'slide-down': { stagger: 0.03, easing: 'easeOutCubic' },
  scale: { stagger: 0.03, easing: 'easeOutBack' },
  blur: { stagger: 0.03, easing: 'easeOutQuad' },
  bounce: { stagger: 0.05 },
  rotate: { stagger: 0.03, easing: 'easeOutBack' },
  pop: { stagger: 0.05 },
  split: { stagger: 0.03, easing: 'easeOutCubic' },
  flip: { stagger: 0.05, easing: 'easeOutBack' },
  'word-by-word': { stagger: 0, easing: 'easeOutQuad' },
};

const SHORT_EASINGS: Readonly<Record<string, string>> = {
  'ease-in': 'easeInQuad',
  'ease-out': 'easeOutQuad',
  'ease-in-out': 'easeInOutQuad',
  bezier: 'easeInOutCubic',
};

const noEasing: EasingFunction = (p) => p;

function easingFor(name: unknown): EasingFunction {
  if (typeof name !== 'string' || name === 'linear') return noEasing;
  const key = SHORT_EASINGS[name] ?? name;
  return Object.prototype.hasOwnProperty.call(EASING_FUNCTIONS, key) ? EASING_FUNCTIONS[key]! : noEasing;
}

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);
const fract = (v: number) => v - Math.floor(v);

/** A unit's progress through a phase of P seconds that reaches it after `delay` and takes `window`. */
function unitProgress(progress: number, P: number, delay: number, window: number, isIn: boolean): number {
  // A phase of no length is over at once: its progress says whether it has run.
  const q = P > 0 ? clamp01((progress * P - delay) / window) : clamp01(progress);
  return isIn ? q : 1 - q;
}

/** The state of one unit by the animation's preset; the rest state for other presets. */
export function calculateUnitAnimationState(input: UnitAnimationInput): UnitAnimationState {
  const { unit, progress, isIn, animation } = input;
  const preset = animation.preset;
  const params = (animation.params ?? {}) as Record<string, unknown>;
  const num = (name: string, fallback: number) => (typeof params[name] === 'number' ? (params[name] as number) : fallback);
  const defaults = PRESET_DEFAULTS[preset];
  const state = restState();
  const { index, totalUnits } = unit;
  const P = isIn ? animation.inDuration : animation.outDuration;

  let q = 0;
  let e = 0;
  if (defaults) {
    const s = typeof animation.stagger === 'number' ? animation.stagger : defaults.stagger;
    q = unitProgress(progress, P, index * s, Math.max(0.1, P - (totalUnits - 1) * s), isIn);
    e = easingFor(params.easing ?? defaults.easing)(q);
  }

  switch (preset) {
    case 'typewriter': {
      const s = typeof animation.stagger === 'number' ? animation.stagger : defaults!.stagger;
      const I = animation.inDuration;
      const window = I - (totalUnits - 1) * s;
      // Delays that do not fit the in-duration are compressed: the units then appear at equal
      // steps over the phase, so the whole text shows by the phase's end.
      const raw = clamp01(progress * totalUnits - index);
      const t = window > 0 ? unitProgress(progress, I, index * s, window, isIn) : isIn ? raw : 1 - raw;
      state.opacity = t >= 0.5 ? 1 : 0;
      break;
    }
    case 'fade': {
      const f = params.fadeOpacity as { start?: number; end?: number } | undefined;
      const start = typeof f?.start === 'number' ? f.start : 0;
      const end = typeof f?.end === 'number' ? f.end : 1;
      state.opacity = start + (end - start) * e;
      break;
    }
    case 'slide-left':
    case 'slide-right':
    case 'slide-up':
    case 'slide-down': {
      state.opacity = e;
      const d = (num('slideDistance', 0) || 50) * (1 - e);
      if (preset === 'slide-left') state.offsetX = -d;
      else if (preset === 'slide-right') state.offsetX = d;
      else if (preset === 'slide-up') state.offsetY = -d;
      else state.offsetY = d;
      break;
    }
    case 'scale': {
      state.opacity = e;
      const from = num('scaleFrom', 0);
      const v = from + (num('scaleTo', 1) - from) * e;
      state.scale = { x: v, y: v };
      break;
    }
    case 'blur':
      state.opacity = e;
      state.blur = num('blurAmount', 10) * (1 - e);
      break;
    case 'bounce':
      state.offsetY = -num('bounceHeight', 30) * (1 - EASING_FUNCTIONS.easeOutBounce!(q));
      state.opacity = q > 0 ? 1 : 0;
      break;
    case 'rotate':
      state.opacity = e;
      state.rotation = num('rotateAngle', 180) * (1 - e);
      state.scale = { x: e, y: e };
      break;
    case 'wave':
      state.offsetY = Math.sin(progress * 2 * Math.PI * num('waveFrequency', 2) + (index / totalUnits) * 2 * Math.PI) * num('waveAmplitude', 10);
      break;
    case 'shake': {
      const k = num('shakeIntensity', 5);
      const v = num('shakeSpeed', 20);
      state.offsetX = Math.sin(progress * 2 * Math.PI * v) * k;
      state.offsetY = Math.cos(1.3 * progress * 2 * Math.PI * v) * k * 0.5;
      break;
    }
    case 'pop': {
      const f = q === 0 ? 0 : EASING_FUNCTIONS.easeOutBack!(q) * (q < 0.5 ? num('popOvershoot', 1.2) : 1);
      state.scale = { x: Math.max(0, f), y: Math.max(0, f) };
      state.opacity = q > 0 ? 1 : 0;
      break;
    }
    case 'glitch': {
      const c = Math.floor(progress * num('glitchSpeed', 10)) + 0.3 * index;
      const u = fract(Math.sin(12.9898 * c) * 43758.5453);
      if (u > 0.7) {
        state.offsetX = (u - 0.5) * 2 * num('glitchIntensity', 10);
        state.skewX = (u - 0.5) * 5;
        if (u > 0.85) state.color = `hsl(${u * 360}, 100%, 50%)`;
      }
      break;
    }
    case 'split': {
      state.opacity = e;
      const m = (totalUnits - 1) / 2;
      // A single unit has nowhere to split to.
      const offset = m > 0 ? (100 * (index - m) * (1 - e)) / m : 0;
      if (params.splitDirection === 'vertical') state.offsetY = offset;
      else state.offsetX = offset;
      break;
    }
    case 'flip': {
      state.opacity = e > 0.1 ? 1 : 0;
      const c = Math.cos((Math.PI / 2) * (1 - e));
      state.scale = params.flipAxis === 'x' ? { x: c, y: 1 } : { x: 1, y: c };
      break;
    }
    case 'word-by-word': {
      const w = unitProgress(progress, P, index * num('wordDelay', 0.2), 0.3, isIn);
      const ew = easingFor(params.easing ?? defaults!.easing)(w);
      state.opacity = ew;
      state.offsetY = 20 * (1 - ew);
      state.scale = { x: 0.8 + 0.2 * ew, y: 0.8 + 0.2 * ew };
      break;
    }
    case 'rainbow': {
      const hue = ((((index / totalUnits) * 360 + progress * 360 * num('rainbowSpeed', 1)) % 360) + 360) % 360;
      state.color = `hsl(${hue}, 80%, 60%)`;
      break;
    }
    default:
      break;
  }
  return state;
}

// ---------------------------------------------------------------------------------------------
// Clip layouts
// ---------------------------------------------------------------------------------------------

function clipLayout(clip: TextClip): TextLayout {
  const style = clip.style ?? {};
  const n = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  const weight = typeof style.fontWeight === 'string' || typeof style.fontWeight === 'number' ? style.fontWeight : 'normal';
  return measureText(
    clip.text,
    typeof style.fontFamily === 'string' ? style.fontFamily : 'sans-serif',
    n(style.fontSize, 48),
    weight,
    n(style.letterSpacing, 0),
    n(style.lineHeight, 1.2),
  );
}

function animate(layout: TextLayout, stateOf: (unit: AnimationUnit, c: CharacterLayout | WordLayout | LineLayout) => UnitAnimationState, unit: AnimationUnit): AnimatedLayout {
  return {
    totalWidth: layout.totalWidth,
    totalHeight: layout.totalHeight,
    lines: layout.lines.map((line) => ({
      ...line,
      state: unit === 'line' ? stateOf('line', line) : restState(),
      animatedWords: line.words.map((word) => ({
        ...word,
        state: unit === 'character' ? restState() : stateOf('word', word),
        animatedChars: word.chars.map((char) => ({
          ...char,
          state: unit === 'character' ? stateOf('character', char) : unit === 'word' ? stateOf('word', word) : stateOf('line', line),
        })),
      })),
    })),
  };
}

/** The layout with the rest state everywhere. */
export function createStaticLayout(clip: TextClip): AnimatedLayout {
  return animate(clipLayout(clip), () => restState(), 'character');
}

/** The layout with every unit's state at timeline time `time`. */
export function calculateAnimatedLayout(clip: TextClip, time: number): AnimatedLayout {
  const animation = clip.animation as TextAnimation | undefined;
  if (!animation || animation.preset === 'none') return createStaticLayout(clip);
  const layout = clipLayout(clip);
  const r = time - clip.startTime;
  const D = clip.duration;
  const I = animation.inDuration;
  const O = animation.outDuration;
  let isIn = true;
  let progress = 1;
  if (r <= I) progress = I > 0 ? r / I : 1;
  else if (r >= D - O) {
    isIn = false;
    progress = O > 0 ? (r - (D - O)) / O : 0;
  }
  const unit: AnimationUnit = animation.unit === 'word' || animation.unit === 'line' ? animation.unit : 'character';
  const totals = { character: layout.characters.length, word: layout.words.length, line: layout.lines.length };
  const stateOf = (kind: AnimationUnit, item: CharacterLayout | WordLayout | LineLayout) => {
    const descriptor: UnitDescriptor = {
      text: 'char' in item ? item.char : 'word' in item ? item.word : item.text,
      index: 'globalIndex' in item ? item.globalIndex : item.lineIndex,
      totalUnits: totals[kind],
      x: item.x,
      y: item.y,
      width: item.width,
      height: item.height,
    };
    return calculateUnitAnimationState({ unit: descriptor, progress, isIn, animation, totalDuration: D });
  };
  return animate(layout, stateOf, unit);
}

/** The module's functions under one name. */
export const CharacterAnimator = Object.freeze({
  measureText,
  createFallbackLayout,
  calculateAnimatedLayout,
  createStaticLayout,
  calculateUnitAnimationState,
});
