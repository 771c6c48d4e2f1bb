/**
 * Colour grading: lift/gamma/gain colour wheels, tone curves, a 3D look-up table and per-hue HSL,
 * plus the scopes (waveform, vectorscope, histogram). Alpha is never changed. The passes work on
 * 8-bit RGBA; `ColorGradingEngine` wraps them for bitmaps.
 */
import { roundHalfUp, smoothstep, type Pixels } from './pixel-passes';
import { applyCurveTables, applyLut3d, lutBytes, type PixelRunner } from './pixel-kernels';
import { frameSize, type FrameSource } from './frame-source';

import type { ColorGradingState, ColorWheelSettings, CurvePoint, CurveSettings, HSLSettings, LUTSettings } from '@/project/types';

export type { ColorGradingState, ColorWheelSettings, CurvePoint, CurveSettings, HSLSettings, LUTSettings };

export const DEFAULT_COLOR_WHEELS: Readonly<ColorWheelSettings> = Object.freeze({
  shadows: { r: 0, g: 0, b: 0 },
  midtones: { r: 0, g: 0, b: 0 },
  highlights: { r: 0, g: 0, b: 0 },
  shadowsLift: 0,
  midtonesGamma: 1,
  highlightsGain: 1,
});

const IDENTITY_CURVE = (): CurvePoint[] => [
  { x: 0, y: 0 },
  { x: 1, y: 1 },
];
export const DEFAULT_CURVES: Readonly<CurveSettings> = Object.freeze({ rgb: IDENTITY_CURVE(), red: IDENTITY_CURVE(), green: IDENTITY_CURVE(), blue: IDENTITY_CURVE() });
export const DEFAULT_HSL: Readonly<HSLSettings> = Object.freeze({ hue: Array(8).fill(0), saturation: Array(8).fill(0), luminance: Array(8).fill(0) });

export interface GradingResult {
  image: ImageBitmap;
  processingTime: number;
}

/** Whether a grading record has any field set. */
export function hasGrading(grading: ColorGradingState | undefined | null): boolean {
  return !!grading && Object.values(grading).some((v) => v !== undefined);
}

// ---- curves -------------------------------------------------------------------------------------

/** The 256-entry table of one curve: straight between two points, else a Catmull-Rom spline. */
export function buildCurveLUT(points: readonly CurvePoint[]): Uint8Array {
  const pts = [...points].sort((a, b) => a.x - b.x);
  if (pts.length === 0 || pts[0]!.x > 0) pts.unshift({ x: 0, y: 0 });
  if (pts[pts.length - 1]!.x < 1) pts.push({ x: 1, y: 1 });
  const table = new Uint8Array(256);
  for (let n = 0; n < 256; n++) {
    const v = n / 255;
    let y = v;
    if (pts.length === 2) {
      const [a, b] = pts as [CurvePoint, CurvePoint];
      y = a.y + ((v - a.x) / (b.x - a.x)) * (b.y - a.y);
    } else {
      for (let k = 0; k + 1 < pts.length; k++) {
        const p1 = pts[k]!;
        const p2 = pts[k + 1]!;
        if (!(p1.x <= v && v <= p2.x)) continue;
        const p0 = pts[k - 1] ?? p1;
        const p3 = pts[k + 2] ?? p2;
        const t = (v - p1.x) / (p2.x - p1.x);
        y = 0.5 * (2 * p1.y + (p2.y - p0.y) * t + (2 * p0.y - 5 * p1.y + 4 * p2.y - p3.y) * t * t + (3 * p1.y - p0.y - 3 * p2.y + p3.y) * t * t * t);
        break;
      }
    }
    table[n] = roundHalfUp(Math.min(255, Math.max(0, y * 255)));
  }
  return table;
}

/** Master, red, green, blue tables one after the other. */
export function curveTables(curves: CurveSettings): Uint8Array {
  const tables = new Uint8Array(1024);
  tables.set(buildCurveLUT(curves.rgb ?? IDENTITY_CURVE()), 0);
  tables.set(buildCurveLUT(curves.red ?? IDENTITY_CURVE()), 256);
  tables.set(buildCurveLUT(curves.green ?? IDENTITY_CURVE()), 512);
  tables.set(buildCurveLUT(curves.blue ?? IDENTITY_CURVE()), 768);
  return tables;
}

// ---- wheels and HSL -----------------------------------------------------------------------------

export function colorWheels(d: Pixels, wheels: ColorWheelSettings): void {
  const s = wheels.shadows ?? DEFAULT_COLOR_WHEELS.shadows;
  const m = wheels.midtones ?? DEFAULT_COLOR_WHEELS.midtones;
  const hi = wheels.highlights ?? DEFAULT_COLOR_WHEELS.highlights;
  const lift = wheels.shadowsLift ?? 0;
  const inverseGamma = 1 / (wheels.midtonesGamma ?? 1);
  const gain = (wheels.highlightsGain ?? 1) - 1;
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i]! / 255;
    const g = d[i + 1]! / 255;
    const b = d[i + 2]! / 255;
    const Y = 0.299 * r + 0.587 * g + 0.114 * b;
    const ws = 1 - smoothstep(0, 0.5, Y);
    const wh = smoothstep(0.5, 1, Y);
    const wm = 1 - ws - wh;
    const k = 1 + gain * wh;
    d[i] = wheelChannel(r + s.r * ws + m.r * wm + hi.r * wh + lift * ws, inverseGamma, k);
    d[i + 1] = wheelChannel(g + s.g * ws + m.g * wm + hi.g * wh + lift * ws, inverseGamma, k);
    d[i + 2] = wheelChannel(b + s.b * ws + m.b * wm + hi.b * wh + lift * ws, inverseGamma, k);
  }
}

function wheelChannel(v: number, inverseGamma: number, k: number): number {
  return Math.min(1, Math.max(0, Math.max(0, v) ** inverseGamma * k)) * 255;
}

export function rgbToHsl(r: number, g: number, b: number): [number, number, number] {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h / 6, s, l];
}

function hueToRgb(p: number, q: number, t: number): number {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1 / 6) return p + (q - p) * 6 * t;
  if (t < 1 / 2) return q;
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

export function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  if (s === 0) return [l, l, l];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hueToRgb(p, q, h + 1 / 3), hueToRgb(p, q, h), hueToRgb(p, q, h - 1 / 3)];
}

export function hslAdjust(d: Pixels, hsl: HSLSettings): void {
  const hues = hsl.hue ?? [];
  const sats = hsl.saturation ?? [];
  const lums = hsl.luminance ?? [];
  for (let i = 0; i < d.length; i += 4) {
    // rgbToHsl and hslToRgb written out, so a pixel makes no arrays. The hue's range is found from
    // the bytes in whole numbers, so a hue on a range's edge (a sixth of 4.5 is exactly 0.75)
    // lands in the range it starts, whatever the rounding of the division.
    const R = d[i]!;
    const G = d[i + 1]!;
    const B = d[i + 2]!;
    const max = Math.max(R, G, B);
    const min = Math.min(R, G, B);
    let l = (max + min) / 510;
    let sixths = 0;
    let k = 0;
    let s = 0;
    if (max !== min) {
      const span = max - min;
      s = l > 0.5 ? span / (510 - max - min) : span / (max + min);
      // the hue in sixths is whole + part / span
      let whole = 4;
      let part = R - G;
      if (max === R) {
        whole = G < B ? 6 : 0;
        part = G - B;
      } else if (max === G) {
        whole = 2;
        part = B - R;
      }
      sixths = whole + part / span;
      k = Math.floor((4 * (whole * span + part)) / (3 * span)) % 8;
    }
    let h = sixths / 6;
    h = (h + (hues[k] ?? 0) / 360 + 1) % 1;
    s = Math.min(1, Math.max(0, s + (sats[k] ?? 0)));
    l = Math.min(1, Math.max(0, l + (lums[k] ?? 0)));
    if (s === 0) {
      d[i] = d[i + 1] = d[i + 2] = roundHalfUp(255 * l);
      continue;
    }
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    d[i] = roundHalfUp(255 * hueToRgb(p, q, h + 1 / 3));
    d[i + 1] = roundHalfUp(255 * hueToRgb(p, q, h));
    d[i + 2] = roundHalfUp(255 * hueToRgb(p, q, h - 1 / 3));
  }
}

/**
 * The grading steps one by one in their fixed order (wheels, curves, LUT, HSL) on a frame; white
 * balance is the effects engine's. The folded passes of the clip picture must give these bytes.
 */
export function gradePixels(d: Pixels, grading: ColorGradingState, runner?: PixelRunner, width = 0, height = 0): void {
  if (grading.colorWheels) colorWheels(d, grading.colorWheels);
  const tables = grading.curves ? curveTables(grading.curves) : null;
  const lut = grading.lut && grading.lut.size >= 2 ? grading.lut : null;
  if (runner && (tables || lut)) {
    runner.load(d, width, height);
    if (tables) runner.curves(tables);
    if (lut) runner.lut3d(lutBytes(lut.data), lut.size, lut.intensity);
    runner.read(d);
  } else {
    if (tables) applyCurveTables(d, tables);
    if (lut) applyLut3d(d, lut.data, lut.size, lut.intensity);
  }
  if (grading.hsl) hslAdjust(d, grading.hsl);
}

// ---- scopes ---------------------------------------------------------------------------------------

export interface Waveform {
  luminance: Uint8Array;
  red: Uint8Array;
  green: Uint8Array;
  blue: Uint8Array;
  width: number;
  height: 256;
}

const luma = (r: number, g: number, b: number) => roundHalfUp(0.299 * r + 0.587 * g + 0.114 * b);

export function waveformOf(d: Pixels, width: number): Waveform {
  const grids = { luminance: new Uint8Array(width * 256), red: new Uint8Array(width * 256), green: new Uint8Array(width * 256), blue: new Uint8Array(width * 256) };
  const bump = (grid: Uint8Array, v: number, x: number) => {
    const cell = v * width + x;
    if (grid[cell]! < 255) grid[cell]!++;
  };
  for (let i = 0, p = 0; i < d.length; i += 4, p++) {
    const x = p % width;
    bump(grids.luminance, luma(d[i]!, d[i + 1]!, d[i + 2]!), x);
    bump(grids.red, d[i]!, x);
    bump(grids.green, d[i + 1]!, x);
    bump(grids.blue, d[i + 2]!, x);
  }
  return { ...grids, width, height: 256 };
}

export function vectorscopeOf(d: Pixels, size = 256): { data: Uint8Array; size: number } {
  const data = new Uint8Array(size * size);
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i]! / 255;
    const g = d[i + 1]! / 255;
    const b = d[i + 2]! / 255;
    const U = -0.14713 * r - 0.28886 * g + 0.436 * b;
    const V = 0.615 * r - 0.51499 * g - 0.10001 * b;
    const x = Math.round(size / 2 + U * size);
    const y = Math.round(size / 2 - V * size);
    if (x < 0 || y < 0 || x >= size || y >= size) continue;
    if (data[y * size + x]! < 255) data[y * size + x]!++;
  }
  return { data, size };
}

export function histogramOf(d: Pixels): { red: Uint32Array; green: Uint32Array; blue: Uint32Array; luminance: Uint32Array } {
  const h = { red: new Uint32Array(256), green: new Uint32Array(256), blue: new Uint32Array(256), luminance: new Uint32Array(256) };
  for (let i = 0; i < d.length; i += 4) {
    h.red[d[i]!]!++;
    h.green[d[i + 1]!]!++;
    h.blue[d[i + 2]!]!++;
    h.luminance[luma(d[i]!, d[i + 1]!, d[i + 2]!)]!++;
  }
  return h;
}

// ---- the engine ------------------------------------------------------------------------------------

/** A canvas holding the frame, its context and its pixels. */
export function readPixels(image: FrameSource): { ctx: OffscreenCanvasRenderingContext2D; frame: ImageData; canvas: OffscreenCanvas } {
  const { width, height } = frameSize(image);
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('Canvas context not available');
  if (image instanceof ImageData) ctx.putImageData(image, 0, 0);
  else ctx.drawImage(image, 0, 0);
  return { ctx, canvas, frame: ctx.getImageData(0, 0, width, height) };
}

export class ColorGradingEngine {
  private width: number;
  private height: number;
  private initialized = false;

  constructor(width = 1920, height = 1080) {
    this.width = width;
    this.height = height;
  }

  /** Every operation runs on the CPU, so there is nothing to prepare beyond noting readiness. */
  initialize(): void {
    this.initialized = true;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getSize(): { width: number; height: number } {
    return { width: this.width, height: this.height };
  }

  private async run(image: FrameSource, pass: (d: Pixels, width: number) => void): Promise<GradingResult> {
    const start = performance.now();
    const { ctx, canvas, frame } = readPixels(image);
    pass(frame.data, frame.width);
    ctx.putImageData(frame, 0, 0);
    return { image: await createImageBitmap(canvas), processingTime: performance.now() - start };
  }

  applyColorWheels(image: FrameSource, wheels: ColorWheelSettings): Promise<GradingResult> {
    if (!this.initialized) this.initialize();
    this.width = frameSize(image).width;
    this.height = frameSize(image).height;
    return this.run(image, (d) => colorWheels(d, wheels));
  }

  applyCurves(image: FrameSource, curves: CurveSettings): Promise<GradingResult> {
    if (!this.initialized) this.initialize();
    return this.run(image, (d) => applyCurveTables(d, curveTables(curves)));
  }

  applyLUT(image: FrameSource, lut: LUTSettings): Promise<GradingResult> {
    return this.run(image, (d) => applyLut3d(d, lut.data, lut.size, lut.intensity));
  }

  applyHSL(image: FrameSource, hsl: HSLSettings): Promise<GradingResult> {
    return this.run(image, (d) => hslAdjust(d, hsl));
  }

  buildCurveLUT(points: readonly CurvePoint[]): Uint8Array {
    return buildCurveLUT(points);
  }

  generateWaveform(image: FrameSource): Waveform {
    const { frame } = readPixels(image);
    return waveformOf(frame.data, frame.width);
  }

  generateVectorscope(image: FrameSource, size = 256): { data: Uint8Array; size: number } {
    return vectorscopeOf(readPixels(image).frame.data, size);
  }

  generateHistogram(image: FrameSource): ReturnType<typeof histogramOf> {
    return histogramOf(readPixels(image).frame.data);
  }

  rgbToHsl(r: number, g: number, b: number): [number, number, number] {
    return rgbToHsl(r, g, b);
  }

  hslToRgb(h: number, s: number, l: number): [number, number, number] {
    return hslToRgb(h, s, l);
  }

  dispose(): void {
    this.initialized = false;
  }
}
