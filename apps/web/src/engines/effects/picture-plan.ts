/**
 * A clip's picture processing as a list of steps, shared by the CPU runners and the WebGL2 backend:
 * the filter stage's colour operations, the pixel-stage effects in list order, then the grading in
 * its fixed order (wheels, curves, LUT, HSL, temperature, tint). Neighbouring steps that treat each
 * channel on its own (curves, temperature, tint, brightness, contrast) are folded into one table of
 * 3 × 256 entries, built by running those very steps over a ramp, so the folded pass gives the same
 * bytes as the steps one by one.
 */
import type { ColorGradingState } from '@/project/types';
import { FILTER_STAGE_TYPES, filterOps, isChainValid, type FilterOp } from './filter-stage';
import { brightnessMatrix, colorMatrix, contrastMatrix, hueRotateMatrix, numberParam, saturateMatrix, temperature, tint, type ColorMatrix, type Params } from './pixel-passes';
import { applyCurveTables, type PlanStep } from './pixel-kernels';
import { curveTables, hasGrading } from './color-grading';

export type { PlanStep } from './pixel-kernels';

export interface EffectLike {
  type: string;
  enabled: boolean;
  params?: Params;
}

export interface PicturePlan {
  /** The filter stage as one canvas filter chain (blur, shadows, glows need it); null when the steps carry it. */
  filterChain: FilterOp[] | null;
  steps: PlanStep[];
}

/** Pixel-stage effects whose output at a pixel depends on that pixel alone. */
const PER_PIXEL_EFFECTS: ReadonlySet<string> = new Set(['vignette', 'grain', 'chromaKey', 'temperature', 'tint', 'tonal']);
/** Effect types (of either stage) that read neighbouring pixels. */
const NEIGHBOUR_TYPES: ReadonlySet<string> = new Set(['blur', 'shadow', 'glow', 'sharpen', 'motion-blur', 'radial-blur', 'chromatic-aberration']);

/** Whether every step reads only its own pixel, so the whole plan can run as one shader. */
export function isPerPixel(effects: readonly EffectLike[]): boolean {
  return effects.every((e) => !e.enabled || !NEIGHBOUR_TYPES.has(e.type));
}

/** A per-channel step as a 1024-byte table, or null for a step that mixes channels or pixels. */
function tableOf(step: PlanStep): Uint8Array | null {
  if (step.kind === 'table') return step.tables;
  if (step.kind === 'matrix') {
    const m = step.m;
    const diagonal = m[1] === 0 && m[2] === 0 && m[3] === 0 && m[5] === 0 && m[6] === 0 && m[7] === 0;
    return diagonal ? rampTables((d) => colorMatrix(d, m)) : null;
  }
  if (step.kind === 'effect' && step.type === 'temperature') return rampTables((d) => temperature(d, numberParam(step.params, 'value', 0)));
  if (step.kind === 'effect' && step.type === 'tint') return rampTables((d) => tint(d, numberParam(step.params, 'value', 0)));
  return null;
}

const ramp = new Uint8ClampedArray(256 * 4);

/** The tables of a per-channel pass: the pass run over the 256 grey levels, one channel read per table. */
function rampTables(pass: (d: Uint8ClampedArray) => void): Uint8Array {
  for (let v = 0; v < 256; v++) ramp.set([v, v, v, 255], v * 4);
  pass(ramp);
  const tables = new Uint8Array(1024);
  for (let v = 0; v < 256; v++) {
    tables[v] = v;
    tables[256 + v] = ramp[v * 4]!;
    tables[512 + v] = ramp[v * 4 + 1]!;
    tables[768 + v] = ramp[v * 4 + 2]!;
  }
  return tables;
}

/** Two tables run one after the other, as one. */
function composeTables(first: Uint8Array, then: Uint8Array): Uint8Array {
  const out = new Uint8Array(1024);
  for (let v = 0; v < 256; v++) {
    out[v] = v;
    for (let c = 1; c < 4; c++) {
      const once = first[first[c * 256 + v]!]!;
      out[c * 256 + v] = then[then[c * 256 + once]!]!;
    }
  }
  return out;
}

/** Folds each run of neighbouring per-channel steps into one table step. */
export function foldSteps(steps: readonly PlanStep[]): PlanStep[] {
  const out: PlanStep[] = [];
  let run: Uint8Array | null = null;
  for (const step of steps) {
    const table = tableOf(step);
    if (table) {
      run = run ? composeTables(run, table) : table;
      continue;
    }
    if (run) out.push({ kind: 'table', tables: run });
    run = null;
    out.push(step);
  }
  if (run) out.push({ kind: 'table', tables: run });
  return out;
}

function matrixOf(op: FilterOp): ColorMatrix | null {
  switch (op.kind) {
    case 'brightness':
      return brightnessMatrix(op.amount);
    case 'contrast':
      return contrastMatrix(op.amount);
    case 'saturate':
      return saturateMatrix(op.amount);
    case 'hue-rotate':
      return hueRotateMatrix(op.amount);
    default:
      return null;
  }
}

/** The grading record's steps in their fixed order, white balance last. */
export function gradingSteps(grading: ColorGradingState): PlanStep[] {
  const steps: PlanStep[] = [];
  if (grading.colorWheels) steps.push({ kind: 'wheels', wheels: grading.colorWheels });
  if (grading.curves) steps.push({ kind: 'table', tables: curveTables(grading.curves) });
  if (grading.lut && grading.lut.size >= 2) steps.push({ kind: 'lut', lut: grading.lut });
  if (grading.hsl) steps.push({ kind: 'hsl', hsl: grading.hsl });
  if (grading.temperature) steps.push({ kind: 'effect', type: 'temperature', params: { value: grading.temperature } });
  if (grading.tint) steps.push({ kind: 'effect', type: 'tint', params: { value: grading.tint } });
  return steps;
}

/**
 * The plan of a clip's enabled effects and grading. `colourSteps`: the filter stage's colour
 * operations become steps (a GPU or a canvas without `filter`); otherwise a valid filter chain is
 * left for the canvas to draw.
 */
export function planPicture(effects: readonly EffectLike[], grading: ColorGradingState | null | undefined, colourSteps: boolean): PicturePlan {
  const key = planKey(effects, grading, colourSteps);
  let plan = plans.get(key);
  if (plan) {
    plans.delete(key);
  } else {
    plan = makePlan(effects, grading, colourSteps);
    if (plans.size >= 16) plans.delete(plans.keys().next().value!);
  }
  plans.set(key, plan);
  return plan;
}

// Plans of recent settings: a paused or playing clip asks for the same plan frame after frame.
const plans = new Map<string, PicturePlan>();
const tableIds = new WeakMap<object, number>();
let nextTableId = 1;

/** The settings as text, a look-up table by the identity of its data. */
function planKey(effects: readonly EffectLike[], grading: ColorGradingState | null | undefined, colourSteps: boolean): string {
  const lut = grading?.lut?.data;
  let lutId = 0;
  if (lut) {
    lutId = tableIds.get(lut) ?? nextTableId++;
    tableIds.set(lut, lutId);
  }
  return JSON.stringify([colourSteps, effects, grading ? { ...grading, lut: grading.lut ? [lutId, grading.lut.size, grading.lut.intensity] : undefined } : null]);
}

function makePlan(effects: readonly EffectLike[], grading: ColorGradingState | null | undefined, colourSteps: boolean): PicturePlan {
  const enabled = effects.filter((e) => e.enabled);
  const ops = filterOps(enabled.filter((e) => FILTER_STAGE_TYPES.has(e.type)).map((e) => ({ type: e.type, params: e.params ?? {} })));
  const valid = ops.length > 0 && isChainValid(ops);
  const steps: PlanStep[] = [];
  let filterChain: FilterOp[] | null = null;
  if (valid) {
    const matrices = ops.map(matrixOf);
    if (colourSteps && matrices.every((m) => m !== null)) for (const m of matrices) steps.push({ kind: 'matrix', m: m! });
    else filterChain = ops;
  }
  for (const e of enabled) if (!FILTER_STAGE_TYPES.has(e.type) && (PER_PIXEL_EFFECTS.has(e.type) || NEIGHBOUR_TYPES.has(e.type))) steps.push({ kind: 'effect', type: e.type, params: e.params ?? {} });
  if (grading && hasGrading(grading)) steps.push(...gradingSteps(grading));
  return { filterChain, steps: foldSteps(steps) };
}

/** Runs a table step on bytes (the script reference of the folded pass). */
export function applyTableStep(d: Uint8ClampedArray, tables: Uint8Array): void {
  applyCurveTables(d, tables);
}
