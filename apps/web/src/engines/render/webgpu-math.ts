/**
 * The WebGPU backend's arithmetic, free of any GPU object: the layer matrix, the uniform layouts,
 * texture sizes and the folding of colour effects into one set of pass parameters.
 */
import type { RenderEffect, Vec2 } from './renderer';

/** Bytes per texel by texture format; any other format counts 4. */
const BYTES_PER_TEXEL: Record<string, number> = {
  rgba8unorm: 4,
  rgba8snorm: 4,
  bgra8unorm: 4,
  rgba16float: 8,
  rgba32float: 16,
  r8unorm: 1,
  rg8unorm: 2,
};

export function calculateTextureSize(width: number, height: number, format = 'rgba8unorm'): number {
  return width * height * (BYTES_PER_TEXEL[format] ?? 4);
}

/**
 * The column-major 4×4 matrix taking the quad (±1, ±1) to clip space: the quad stands for the whole
 * frame, scaled and rotated (clockwise on screen) about the anchor, then moved by `position` pixels.
 */
export function createTransformMatrix(position: Vec2, scale: Vec2, rotation: number, anchor: Vec2, width: number, height: number): Float32Array<ArrayBuffer> {
  const theta = (rotation * Math.PI) / 180;
  const c = Math.cos(theta);
  const s = Math.sin(theta);
  const hx = 2 * anchor.x - 1;
  const hy = 2 * anchor.y - 1;
  const m = new Float32Array(16);
  m[0] = c * scale.x;
  m[1] = (-s * scale.x * width) / height;
  m[4] = (s * scale.y * height) / width;
  m[5] = c * scale.y;
  m[10] = 1;
  m[12] = (2 * position.x) / width + hx * (1 - c * scale.x) + s * scale.y * (height / width) * hy;
  m[13] = (-2 * position.y) / height - hy * (1 - c * scale.y) + s * scale.x * (width / height) * hx;
  m[15] = 1;
  return m;
}

/** Applies a column-major matrix to the quad point (x, y); gives clip-space X, Y. */
export function applyMatrix(m: Float32Array, x: number, y: number): [number, number] {
  return [m[0]! * x + m[4]! * y + m[12]!, m[1]! * x + m[5]! * y + m[13]!];
}

/** Composite uniforms, 32 bytes: opacity, then padding. */
export function createLayerUniformsBuffer(opacity: number): Float32Array<ArrayBuffer> {
  const data = new Float32Array(8);
  data[0] = opacity;
  return data;
}

/** Transform uniforms, 96 bytes: matrix, opacity, border radius, crop x, y, width, height, padding. */
export function createTransformUniformsBuffer(
  matrix: Float32Array,
  opacity: number,
  borderRadius: number,
  crop: { x: number; y: number; width: number; height: number } = { x: 0, y: 0, width: 1, height: 1 },
): Float32Array<ArrayBuffer> {
  const data = new Float32Array(24);
  data.set(matrix, 0);
  data[16] = opacity;
  data[17] = borderRadius;
  data[18] = crop.x;
  data[19] = crop.y;
  data[20] = crop.width;
  data[21] = crop.height;
  return data;
}

/** Border-radius uniforms, 80 bytes: matrix, opacity, radius, aspect ratio, smoothness. */
export function createBorderRadiusUniformsBuffer(matrix: Float32Array, opacity: number, radius: number, aspectRatio: number, smoothness: number): Float32Array<ArrayBuffer> {
  const data = new Float32Array(20);
  data.set(matrix, 0);
  data[16] = opacity;
  data[17] = radius;
  data[18] = aspectRatio;
  data[19] = smoothness;
  return data;
}

/** The radius the border-radius pass reads: per cent of the layer's size as a fraction, at most 0.5. */
export const borderRadiusFraction = (borderRadius: number) => Math.min(borderRadius / 100, 0.5);

export interface ColorParams {
  brightness: number;
  contrast: number;
  saturation: number;
  hue: number;
  temperature: number;
  tint: number;
  shadows: number;
  highlights: number;
}

export const NEUTRAL_COLOR_PARAMS: Readonly<ColorParams> = Object.freeze({
  brightness: 0,
  contrast: 1,
  saturation: 1,
  hue: 0,
  temperature: 0,
  tint: 0,
  shadows: 0,
  highlights: 0,
});

/** Effect uniforms, 32 bytes, every field defaulting to neutral. */
export function createEffectUniformsBuffer(
  brightness = 0,
  contrast = 1,
  saturation = 1,
  hue = 0,
  temperature = 0,
  tint = 0,
  shadows = 0,
  highlights = 0,
): Float32Array<ArrayBuffer> {
  return new Float32Array([brightness, contrast, saturation, hue, temperature, tint, shadows, highlights]);
}

/** Blur uniforms, 16 bytes: radius, sigma (radius ÷ 3 unless given above 0), direction. */
export function createBlurUniformsBuffer(radius = 0, sigma = 0, directionX = 1, directionY = 0): Float32Array<ArrayBuffer> {
  return new Float32Array([radius, sigma > 0 ? sigma : radius / 3, directionX, directionY]);
}

export function createDimensionsBuffer(width: number, height: number): Uint32Array<ArrayBuffer> {
  return new Uint32Array([width, height, 0, 0]);
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);
const numberParam = (effect: RenderEffect, name: string, fallback: number) => {
  const value = effect.params[name];
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
};

/** Folds the enabled colour effects, in list order, into one set of parameters. */
export function aggregateColorParams(effects: readonly RenderEffect[]): ColorParams {
  const p: ColorParams = { ...NEUTRAL_COLOR_PARAMS };
  for (const effect of effects) {
    if (!effect.enabled) continue;
    switch (effect.type) {
      case 'brightness':
        p.brightness += numberParam(effect, 'value', 0);
        break;
      case 'contrast':
        p.contrast *= numberParam(effect, 'value', 1);
        break;
      case 'saturation':
        p.saturation *= numberParam(effect, 'value', 1);
        break;
      case 'hue':
        p.hue += numberParam(effect, 'rotation', 0);
        break;
      case 'temperature':
        p.temperature += numberParam(effect, 'value', 0);
        break;
      case 'tint':
        p.tint += numberParam(effect, 'value', 0);
        break;
      case 'tonal':
        p.shadows += numberParam(effect, 'shadows', 0);
        p.highlights += numberParam(effect, 'highlights', 0);
        break;
      default:
        break;
    }
  }
  return {
    brightness: clamp(p.brightness, -1, 1),
    contrast: clamp(p.contrast, 0, 4),
    saturation: clamp(p.saturation, 0, 4),
    hue: p.hue % 360,
    temperature: clamp(p.temperature, -1, 1),
    tint: clamp(p.tint, -1, 1),
    shadows: clamp(p.shadows, -1, 1),
    highlights: clamp(p.highlights, -1, 1),
  };
}

/** Whether any folded value differs from neutral by more than 0.001 (the colour pass then runs). */
export function needsColorPass(params: ColorParams): boolean {
  return (Object.keys(NEUTRAL_COLOR_PARAMS) as (keyof ColorParams)[]).some((key) => Math.abs(params[key] - NEUTRAL_COLOR_PARAMS[key]) > 0.001);
}

/** The first enabled blur's radius and sigma, or null when there is none or its radius is below 0.5. */
export function blurParams(effects: readonly RenderEffect[]): { radius: number; sigma: number } | null {
  const blur = effects.find((effect) => effect.enabled && effect.type === 'blur');
  if (!blur) return null;
  const radius = numberParam(blur, 'radius', 0);
  return radius >= 0.5 ? { radius, sigma: numberParam(blur, 'sigma', 0) } : null;
}

/** Identity of a clip's enabled effects and their parameters. */
export function effectsFingerprint(effects: readonly RenderEffect[]): string {
  return effects
    .filter((effect) => effect.enabled)
    .map((effect) => `${effect.id}:${effect.type}:${JSON.stringify(effect.params)}`)
    .join('|');
}

export type EffectsChangeListener = (clipId: string, effects: RenderEffect[]) => void;

/** Per-clip change notices, debounced: a changed fingerprint calls the listeners once after the delay. */
export class EffectsChangeNotifier {
  private listeners: EffectsChangeListener[] = [];
  private fingerprints = new Map<string, string>();
  private timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly delayMs = 16) {}

  onChange(listener: EffectsChangeListener): void {
    this.listeners.push(listener);
  }

  notify(clipId: string, effects: RenderEffect[]): void {
    const fingerprint = effectsFingerprint(effects);
    if (this.fingerprints.get(clipId) === fingerprint) return;
    this.fingerprints.set(clipId, fingerprint);
    const pending = this.timers.get(clipId);
    if (pending !== undefined) clearTimeout(pending);
    this.timers.set(
      clipId,
      setTimeout(() => {
        this.timers.delete(clipId);
        for (const listener of [...this.listeners]) listener(clipId, effects);
      }, this.delayMs),
    );
  }

  dispose(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.listeners = [];
    this.fingerprints.clear();
  }
}

/** Copies `rows` rows of `rowBytes` bytes out of a buffer whose rows are `paddedRowBytes` apart, un-premultiplying alpha. */
export function unpackReadback(source: Uint8Array, width: number, height: number, paddedRowBytes: number): Uint8ClampedArray<ArrayBuffer> {
  const rowBytes = width * 4;
  const out = new Uint8ClampedArray(rowBytes * height);
  for (let y = 0; y < height; y++) out.set(source.subarray(y * paddedRowBytes, y * paddedRowBytes + rowBytes), y * rowBytes);
  for (let i = 0; i < out.length; i += 4) {
    const alpha = out[i + 3]!;
    if (alpha === 0 || alpha === 255) continue;
    const factor = 255 / alpha;
    out[i] = out[i]! * factor;
    out[i + 1] = out[i + 1]! * factor;
    out[i + 2] = out[i + 2]! * factor;
  }
  return out;
}

/** Bytes per row of a read-back buffer: width × 4 rounded up to a multiple of 256. */
export const alignedRowBytes = (width: number) => Math.ceil((width * 4) / 256) * 256;
