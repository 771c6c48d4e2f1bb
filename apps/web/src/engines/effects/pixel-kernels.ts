/**
 * The pixel passes behind one interface, in two implementations: the script reference and the
 * WebAssembly kernels (SIMD build where the engine validates it). A runner works on one frame:
 * load it, run passes, read it back.
 */
import * as script from './pixel-passes';
import type { ColorMatrix, Params, Pixels } from './pixel-passes';
import type { ColorWheelSettings, HSLSettings, LUTSettings } from '@/project/types';

/** One step of a clip's picture processing (picture-plan.ts builds the list; the runners and the WebGL2 backend run it). */
export type PlanStep =
  /** Master, red, green and blue tables of 256 entries: out = master[channel[v]]. */
  | { kind: 'table'; tables: Uint8Array }
  | { kind: 'matrix'; m: ColorMatrix }
  | { kind: 'wheels'; wheels: ColorWheelSettings }
  | { kind: 'lut'; lut: LUTSettings }
  | { kind: 'hsl'; hsl: HSLSettings }
  /** A pixel-stage effect, run by its pass. */
  | { kind: 'effect'; type: string; params: Params };

/** The colour steps the fused pass runs: each reads its own pixel only and needs no position. */
export type FusedStep = Extract<PlanStep, { kind: 'table' | 'matrix' | 'wheels' | 'lut' | 'hsl' }>;

export function isFusable(step: PlanStep): step is FusedStep {
  return step.kind === 'table' || step.kind === 'matrix' || step.kind === 'wheels' || step.kind === 'lut' || step.kind === 'hsl';
}

export interface PixelRunner {
  readonly kind: 'script' | 'wasm';
  /** The loaded frame's size. */
  readonly width: number;
  readonly height: number;
  load(data: Pixels, width: number, height: number): void;
  /** Writes the frame's current pixels into `out`. */
  read(out: Pixels): void;
  /** Direct access to the frame's bytes for passes that only exist in script. */
  pixels(): Pixels;
  /** Strength k = amount/100 and the radius in pixels (see the script pass). */
  sharpen(k: number, radius: number): void;
  vignette(s: number, m: number, f: number): void;
  chromaKey(kr: number, kg: number, kb: number, t: number, s: number): void;
  temperature(value: number): void;
  tint(value: number): void;
  tonal(shadows: number, midtones: number, highlights: number): void;
  motionBlur(distance: number, angle: number): void;
  radialBlur(amount: number, centerX: number, centerY: number): void;
  /** Red from (dx, dy) away, blue from (-dx, -dy) away. */
  chromaticAberration(dx: number, dy: number): void;
  colorMatrix(m: ColorMatrix): void;
  /** Master, red, green and blue tables of 256 entries each. */
  curves(tables: Uint8Array): void;
  lut3d(lut: Uint8Array, size: number, intensity: number): void;
  /**
   * Runs neighbouring colour steps in one pass where the runner has one (single precision: a
   * channel may land a level off where the exact value lies on a rounding edge); false where it
   * has none, and the caller runs them one by one.
   */
  fused(steps: readonly FusedStep[]): boolean;
}

/** The wheels' arguments from `at`: shadows, midtones, highlights (r, g, b), lift, inverse gamma, gain less one. */
export function wheelArgs<T extends Float32Array | Float64Array>(w: ColorWheelSettings, out: T, at = 0): T {
  const zero = { r: 0, g: 0, b: 0 };
  const s = w.shadows ?? zero;
  const m = w.midtones ?? zero;
  const h = w.highlights ?? zero;
  out.set([s.r, s.g, s.b, m.r, m.g, m.b, h.r, h.g, h.b, w.shadowsLift ?? 0, 1 / (w.midtonesGamma ?? 1), (w.highlightsGain ?? 1) - 1], at);
  return out;
}

/** The HSL arguments from `at`: eight hue shifts, eight saturation and eight lightness offsets. */
export function hslArgs<T extends Float32Array | Float64Array>(hsl: HSLSettings, out: T, at = 0): T {
  for (let k = 0; k < 8; k++) {
    out[at + k] = hsl.hue?.[k] ?? 0;
    out[at + 8 + k] = hsl.saturation?.[k] ?? 0;
    out[at + 16 + k] = hsl.luminance?.[k] ?? 0;
  }
  return out;
}

/** Look-up tables by the script: master[channel[v]]. */
export function applyCurveTables(d: Pixels, tables: Uint8Array): void {
  for (let i = 0; i < d.length; i += 4) {
    d[i] = tables[tables[256 + d[i]!]!]!;
    d[i + 1] = tables[tables[512 + d[i + 1]!]!]!;
    d[i + 2] = tables[tables[768 + d[i + 2]!]!]!;
  }
}

// Tables converted once per table, not once per frame.
const levels = new WeakMap<ArrayLike<number>, Float64Array>();
const bytes = new WeakMap<ArrayLike<number>, Uint8Array>();

/** A table's entries as fractions of 255. */
function lutLevels(lut: ArrayLike<number>): Float64Array {
  let table = levels.get(lut);
  if (!table) {
    table = Float64Array.from(lut, (v) => v / 255);
    levels.set(lut, table);
  }
  return table;
}

/** A table's entries as bytes (the table itself when it is bytes already). */
export function lutBytes(lut: Uint8Array | ArrayLike<number>): Uint8Array {
  if (lut instanceof Uint8Array) return lut;
  let table = bytes.get(lut);
  if (!table) {
    table = Uint8Array.from(lut);
    bytes.set(lut, table);
  }
  return table;
}

/** A 3D look-up table (red fastest), trilinear along red, then green, then blue, blended by intensity. */
export function applyLut3d(d: Pixels, lut: ArrayLike<number>, size: number, intensity: number): void {
  const table = lutLevels(lut);
  const last = size - 1;
  const keep = 1 - intensity;
  const gs = size * 3;
  const bs = size * size * 3;
  for (let i = 0; i < d.length; i += 4) {
    const pr = (d[i]! / 255) * last;
    const pg = (d[i + 1]! / 255) * last;
    const pb = (d[i + 2]! / 255) * last;
    const r0 = Math.floor(pr);
    const g0 = Math.floor(pg);
    const b0 = Math.floor(pb);
    const dr = r0 + 1 < size ? 3 : 0;
    const dg = g0 + 1 < size ? gs : 0;
    const db = b0 + 1 < size ? bs : 0;
    const fr = pr - r0;
    const fg = pg - g0;
    const fb = pb - b0;
    const e = b0 * bs + g0 * gs + r0 * 3;
    for (let c = 0; c < 3; c++) {
      const p = e + c;
      const c00 = table[p]! + (table[p + dr]! - table[p]!) * fr;
      const c10 = table[p + dg]! + (table[p + dg + dr]! - table[p + dg]!) * fr;
      const c01 = table[p + db]! + (table[p + db + dr]! - table[p + db]!) * fr;
      const c11 = table[p + db + dg]! + (table[p + db + dg + dr]! - table[p + db + dg]!) * fr;
      const c0 = c00 + (c10 - c00) * fg;
      const c1 = c01 + (c11 - c01) * fg;
      const mixed = c0 + (c1 - c0) * fb;
      d[i + c] = Math.round(255 * ((d[i + c]! / 255) * keep + mixed * intensity));
    }
  }
}

export class ScriptRunner implements PixelRunner {
  readonly kind = 'script' as const;
  private d: Pixels = new Uint8ClampedArray(0);
  private w = 0;
  private h = 0;

  load(data: Pixels, width: number, height: number): void {
    this.d = data;
    this.w = width;
    this.h = height;
  }
  read(out: Pixels): void {
    if (out !== this.d) out.set(this.d);
  }
  pixels(): Pixels {
    return this.d;
  }
  get width(): number {
    return this.w;
  }
  get height(): number {
    return this.h;
  }
  sharpen(k: number, radius: number) {
    script.sharpen(this.d, this.w, this.h, k, radius);
  }
  vignette(s: number, m: number, f: number) {
    script.vignette(this.d, this.w, this.h, s, m, f);
  }
  chromaKey(kr: number, kg: number, kb: number, t: number, s: number) {
    script.chromaKey(this.d, kr, kg, kb, t, s);
  }
  temperature(value: number) {
    script.temperature(this.d, value);
  }
  tint(value: number) {
    script.tint(this.d, value);
  }
  tonal(shadows: number, midtones: number, highlights: number) {
    script.tonal(this.d, shadows, midtones, highlights);
  }
  motionBlur(distance: number, angle: number) {
    script.motionBlur(this.d, this.w, this.h, distance, angle);
  }
  radialBlur(amount: number, centerX: number, centerY: number) {
    script.radialBlur(this.d, this.w, this.h, amount, centerX, centerY);
  }
  chromaticAberration(dx: number, dy: number) {
    script.chromaticAberration(this.d, this.w, this.h, dx, dy);
  }
  colorMatrix(m: ColorMatrix) {
    script.colorMatrix(this.d, m);
  }
  curves(tables: Uint8Array) {
    applyCurveTables(this.d, tables);
  }
  lut3d(lut: Uint8Array, size: number, intensity: number) {
    applyLut3d(this.d, lut, size, intensity);
  }
  /** The reference runs every step on its own. */
  fused(steps: readonly FusedStep[]): boolean {
    void steps;
    return false;
  }
}

interface KernelExports {
  memory: WebAssembly.Memory;
  vx_heap_base(): number;
  vx_sharpen(d: number, src: number, w: number, h: number, k: number, radius: number, scratch: number): void;
  vx_vignette(d: number, w: number, h: number, s: number, m: number, f: number): void;
  vx_chroma_key(d: number, n: number, kr: number, kg: number, kb: number, t: number, s: number): void;
  vx_temperature(d: number, n: number, v: number): void;
  vx_tint(d: number, n: number, v: number): void;
  vx_tonal(d: number, n: number, s: number, m: number, h: number): void;
  vx_motion_blur(d: number, src: number, w: number, h: number, offsets: number, n: number, cs: number, sn: number): void;
  vx_radial_blur(d: number, src: number, w: number, h: number, scales: number, n: number, cx: number, cy: number): void;
  vx_chromatic_aberration(d: number, src: number, w: number, h: number, dx: number, dy: number): void;
  vx_curves(d: number, n: number, tables: number): void;
  vx_lut3d(d: number, n: number, lut: number, size: number, intensity: number, scratch: number): void;
  vx_grade(d: number, n: number, prog: number, tables: number, lut: number): void;
  vx_grade_lut(lut: number, size: number, out: number): void;
}

// Step codes of the fused pass (grade.hpp).
const OP_TABLE = 1;
const OP_WHEELS = 2;
const OP_LUT = 3;
const OP_HSL = 4;
const OP_MATRIX = 5;
/** Per-channel tables one fused pass may hold. */
const FUSED_TABLES = 8;

// A table step's master, red, green and blue tables as the fused pass reads them: red, green and
// blue with the master applied, made once per table.
const foldedTables = new WeakMap<Uint8Array, Uint8Array>();

function channelTables(tables: Uint8Array): Uint8Array {
  let folded = foldedTables.get(tables);
  if (!folded) {
    folded = new Uint8Array(768);
    for (let c = 0; c < 3; c++) for (let v = 0; v < 256; v++) folded[c * 256 + v] = tables[tables[(c + 1) * 256 + v]!]!;
    foldedTables.set(tables, folded);
  }
  return folded;
}

/** Whether the fused pass takes these steps: at most one look-up table and its count of tables. */
function fusedFits(steps: readonly FusedStep[]): boolean {
  let luts = 0;
  let tables = 0;
  for (const s of steps) {
    if (s.kind === 'lut') luts++;
    if (s.kind === 'table') tables++;
  }
  return luts <= 1 && tables <= FUSED_TABLES;
}

const PAGE = 65536;
/** Room for small arguments (matrices, sample lists) before the frame. */
const ARGS_BYTES = 4096;

export class WasmRunner implements PixelRunner {
  readonly kind = 'wasm' as const;
  private w = 0;
  private h = 0;
  private n = 0;
  private readonly args: number;
  private frame: number;
  private copy = 0;
  private extra = 0;
  /** The look-up table the fused pass's region holds now, and where. */
  private lutHeld: { data: Uint8Array; size: number; at: number } | null = null;

  constructor(private readonly k: KernelExports) {
    this.args = (k.vx_heap_base() + 15) & ~15;
    this.frame = this.args + ARGS_BYTES;
  }

  private ensure(bytes: number): void {
    const need = this.frame + bytes;
    const have = this.k.memory.buffer.byteLength;
    if (need > have) this.k.memory.grow(Math.ceil((need - have) / PAGE));
  }

  private bytes(offset: number, length: number): Uint8Array {
    return new Uint8Array(this.k.memory.buffer, offset, length);
  }

  load(data: Pixels, width: number, height: number): void {
    this.w = width;
    this.h = height;
    this.n = width * height * 4;
    this.copy = this.frame + this.n;
    this.extra = this.copy + this.n;
    this.ensure(this.n * 2 + 1024);
    this.bytes(this.frame, this.n).set(data);
  }
  read(out: Pixels): void {
    out.set(this.bytes(this.frame, this.n));
  }
  pixels(): Pixels {
    return new Uint8ClampedArray(this.k.memory.buffer, this.frame, this.n);
  }
  get width(): number {
    return this.w;
  }
  get height(): number {
    return this.h;
  }
  private snapshot(): void {
    new Uint8Array(this.k.memory.buffer).copyWithin(this.copy, this.frame, this.frame + this.n);
  }
  private doubles(values: ArrayLike<number>): number {
    new Float64Array(this.k.memory.buffer, this.args, values.length).set(Array.from(values));
    return this.args;
  }
  /** Copies bytes after the frame's copy, with `room` more bytes free behind them. */
  private extraBytes(values: Uint8Array, room = 0): number {
    const have = this.k.memory.buffer.byteLength;
    const need = this.extra + values.length + room;
    if (need > have) this.k.memory.grow(Math.ceil((need - have) / PAGE));
    this.bytes(this.extra, values.length).set(values);
    return this.extra;
  }
  /** `bytes` of room after the frame's copy (grown once to the largest asked). */
  private room(bytes: number): number {
    const have = this.k.memory.buffer.byteLength;
    const need = this.extra + bytes;
    if (need > have) this.k.memory.grow(Math.ceil((need - have) / PAGE));
    return this.extra;
  }
  sharpen(k: number, radius: number) {
    if (this.w < 3 || this.h < 3) return;
    // the row and column sums of a radius past one pixel: two ints a pixel and one line, after the copy
    const n = Math.ceil(radius);
    const scratch = n > 1 ? this.room((2 * this.w * this.h + Math.max(this.w, this.h) + 2 * n + 1) * 4) : 0;
    this.snapshot();
    this.k.vx_sharpen(this.frame, this.copy, this.w, this.h, k, radius, scratch);
  }
  vignette(s: number, m: number, f: number) {
    this.k.vx_vignette(this.frame, this.w, this.h, s, m, f);
  }
  chromaKey(kr: number, kg: number, kb: number, t: number, s: number) {
    this.k.vx_chroma_key(this.frame, this.n, kr, kg, kb, t, s);
  }
  temperature(value: number) {
    this.k.vx_temperature(this.frame, this.n, value);
  }
  tint(value: number) {
    this.k.vx_tint(this.frame, this.n, value);
  }
  tonal(shadows: number, midtones: number, highlights: number) {
    this.k.vx_tonal(this.frame, this.n, shadows, midtones, highlights);
  }
  motionBlur(distance: number, angle: number) {
    const D = Math.max(0, distance);
    if (D === 0) return;
    const n = script.motionBlurSamples(D);
    const theta = (angle * Math.PI) / 180;
    const offsets = Array.from({ length: n }, (_, k) => (k / (n - 1) - 0.5) * D);
    this.snapshot();
    this.k.vx_motion_blur(this.frame, this.copy, this.w, this.h, this.doubles(offsets), n, Math.cos(theta), Math.sin(theta));
  }
  radialBlur(amount: number, centerX: number, centerY: number) {
    const a = Math.max(0, amount);
    if (a === 0) return;
    const n = script.radialBlurSamples(a);
    const q = Math.min(1, Math.max(0, a / 100));
    const scales = Array.from({ length: n }, (_, k) => 1 + (k / (n - 1) - 0.5) * 1.5 * q);
    this.snapshot();
    this.k.vx_radial_blur(this.frame, this.copy, this.w, this.h, this.doubles(scales), n, (centerX / 100) * (this.w - 1), (centerY / 100) * (this.h - 1));
  }
  chromaticAberration(dx: number, dy: number) {
    if (dx === 0 && dy === 0) return;
    this.snapshot();
    this.k.vx_chromatic_aberration(this.frame, this.copy, this.w, this.h, dx, dy);
  }
  /** The script pass on the module's memory: the benchmark showed no kernel beating it. */
  colorMatrix(m: ColorMatrix) {
    script.colorMatrix(this.pixels(), m);
  }
  curves(tables: Uint8Array) {
    this.k.vx_curves(this.frame, this.n, this.extraBytes(tables));
  }
  lut3d(lut: Uint8Array, size: number, intensity: number) {
    const table = this.extraBytes(lut, lut.length * 8 + 8);
    const scratch = (table + lut.length + 7) & ~7;
    this.lutHeld = null;
    this.k.vx_lut3d(this.frame, this.n, table, size, intensity, scratch);
  }
  /**
   * The steps in one pass of the kernel. Laid out after the frame's copy: the per-channel tables,
   * then the look-up table as floats (converted only when the table or its place changes); the
   * step codes go in the argument room.
   */
  fused(steps: readonly FusedStep[]): boolean {
    const program = fusedProgram(steps);
    if (!program) return false;
    const lut = program.lut;
    const tablesAt = this.extra;
    const lutAt = (tablesAt + FUSED_TABLES * 768 + 15) & ~15;
    const lutBytesAt = lutAt + (lut ? lut.size ** 3 * 16 : 0);
    const need = lutBytesAt + (lut ? lut.size ** 3 * 3 : 0);
    const have = this.k.memory.buffer.byteLength;
    if (need > have) this.k.memory.grow(Math.ceil((need - have) / PAGE));
    const memory = this.k.memory.buffer;
    new Float32Array(memory, this.args, program.prog.length).set(program.prog);
    new Uint8Array(memory, tablesAt, program.tables.length).set(program.tables);
    if (lut) {
      const held = this.lutHeld;
      if (!held || held.data !== lut.data || held.size !== lut.size || held.at !== lutAt) {
        new Uint8Array(memory, lutBytesAt, lut.size ** 3 * 3).set(lut.data.subarray(0, lut.size ** 3 * 3));
        this.k.vx_grade_lut(lutBytesAt, lut.size, lutAt);
        this.lutHeld = { data: lut.data, size: lut.size, at: lutAt };
      }
    }
    this.k.vx_grade(this.frame, this.n, this.args, tablesAt, lutAt);
    return true;
  }
}

/** A fused pass ready for the kernel. */
export interface FusedProgram {
  /** Step codes and their parameters (see the kernel's fused pass), ending with 0. */
  prog: Float32Array;
  /** The per-channel tables, 768 bytes each. */
  tables: Uint8Array;
  /** The look-up table's bytes, three per entry, red fastest. */
  lut: { data: Uint8Array; size: number } | null;
}

const programs = new WeakMap<readonly FusedStep[], FusedProgram | null>();

/** The kernel's program for the steps (made once per list of steps), or null where one pass cannot take them. */
export function fusedProgram(steps: readonly FusedStep[]): FusedProgram | null {
  const known = programs.get(steps);
  if (known !== undefined) return known;
  let made: FusedProgram | null = null;
  if (fusedFits(steps)) {
    const prog = new Float32Array(ARGS_BYTES / 4);
    const tables: Uint8Array[] = [];
    let lut: FusedProgram['lut'] = null;
    let at = 0;
    for (const step of steps) {
      switch (step.kind) {
        case 'table':
          prog[at++] = OP_TABLE;
          prog[at++] = tables.length;
          tables.push(channelTables(step.tables));
          break;
        case 'wheels':
          prog[at++] = OP_WHEELS;
          wheelArgs(step.wheels, prog, at);
          at += 12;
          break;
        case 'lut': {
          prog[at++] = OP_LUT;
          prog[at++] = step.lut.size;
          prog[at++] = step.lut.intensity;
          lut = { data: lutBytes(step.lut.data), size: step.lut.size };
          break;
        }
        case 'hsl':
          prog[at++] = OP_HSL;
          hslArgs(step.hsl, prog, at);
          at += 24;
          break;
        case 'matrix':
          prog[at++] = OP_MATRIX;
          prog.set(step.m, at);
          at += 12;
          break;
      }
    }
    prog[at++] = 0;
    const packed = new Uint8Array(tables.length * 768);
    tables.forEach((t, i) => packed.set(t, i * 768));
    made = { prog: prog.slice(0, at), tables: packed, lut };
  }
  programs.set(steps, made);
  return made;
}

/** A module returning a v128 (i8x16.splat, i8x16.popcnt): validates only where SIMD is supported. */
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

export function wasmSimdSupported(): boolean {
  try {
    return typeof WebAssembly !== 'undefined' && WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

let loading: Promise<WasmRunner | null> | null = null;

function canDraw(): boolean {
  try {
    return typeof OffscreenCanvas !== 'undefined' && !!new OffscreenCanvas(1, 1).getContext('2d');
  } catch {
    return false;
  }
}

/**
 * The page's WebAssembly runner (SIMD build where supported), or null where the module cannot be
 * loaded; the script runner then does the work.
 */
export function loadWasmRunner(base = '/wasm/'): Promise<WasmRunner | null> {
  if (!loading) {
    loading = (async () => {
      try {
        // Without canvases there are no frames to process.
        if (typeof WebAssembly === 'undefined' || typeof fetch === 'undefined' || !canDraw()) return null;
        const url = `${base}effects${wasmSimdSupported() ? '-simd' : ''}.wasm`;
        const response = await fetch(url);
        if (!response.ok) throw new Error(`${url}: ${response.status}`);
        const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), {});
        return new WasmRunner(instance.exports as unknown as KernelExports);
      } catch (error) {
        console.warn('[VideoEffectsEngine] WebAssembly kernels unavailable, using script passes:', error);
        return null;
      }
    })();
  }
  return loading;
}
