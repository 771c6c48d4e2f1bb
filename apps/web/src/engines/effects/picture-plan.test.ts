import { describe, expect, it } from 'vitest';
import { planPicture } from './picture-plan';
import { gradeFrame, runPlanSteps } from './clip-picture';
import { gradePixels } from './color-grading';
import { ScriptRunner, type FusedStep } from './pixel-kernels';
import type { ColorGradingState } from '@/project/types';
import { colorMatrix, contrastMatrix, temperature, tint } from './pixel-passes';

// every level of each channel, in mixed combinations
const frame = () => {
  const d = new Uint8ClampedArray(256 * 8 * 4);
  for (let i = 0; i < 256 * 8; i++) d.set([i & 255, (i * 7) & 255, (i * 13 + 5) & 255, 255], i * 4);
  return d;
};
const curves: NonNullable<ColorGradingState['curves']> = { rgb: [{ x: 0.3, y: 0.2 }, { x: 0.7, y: 0.85 }], red: [{ x: 0, y: 0.1 }, { x: 1, y: 0.9 }], green: [], blue: [{ x: 0.5, y: 0.6 }] };

describe('folded per-channel steps', () => {
  type Case = [string, { type: string; enabled: boolean; params: { value: number } }[], ColorGradingState, number];
  it.each<Case>([
    ['curves, temperature and tint', [], { curves, temperature: 35, tint: -20 }, 1],
    ['contrast and tint effects before the curves', [{ type: 'contrast', enabled: true, params: { value: 1.4 } }, { type: 'tint', enabled: true, params: { value: 15 } }], { curves }, 1],
    ['wheels and HSL between them', [], { curves, colorWheels: { shadows: { r: 0.1, g: 0, b: 0 }, midtones: { r: 0, g: 0, b: 0 }, highlights: { r: 0, g: 0, b: 0 }, shadowsLift: 0, midtonesGamma: 1.2, highlightsGain: 1 }, hsl: { hue: [10, 0, 0, 0, 0, 0, 0, 0], saturation: Array(8).fill(0), luminance: Array(8).fill(0) }, temperature: -40, tint: 8 }, 2],
  ])('give the bytes of the steps one by one: %s', (_name, effects, grading, tables) => {
    const plan = planPicture(effects, grading, true);
    expect(plan.steps.filter((s) => s.kind === 'table')).toHaveLength(tables);
    const folded = frame();
    runPlanSteps(folded, 256, 8, plan, new ScriptRunner());
    const stepwise = frame();
    for (const e of effects) {
      if (e.type === 'contrast') colorMatrix(stepwise, contrastMatrix(e.params.value));
      if (e.type === 'tint') tint(stepwise, e.params.value);
    }
    gradePixels(stepwise, { ...grading, temperature: undefined, tint: undefined });
    if (grading.temperature) temperature(stepwise, grading.temperature);
    if (grading.tint) tint(stepwise, grading.tint);
    expect(Buffer.from(folded).equals(Buffer.from(stepwise))).toBe(true);
    const graded = frame();
    gradeFrame(graded, 256, 8, grading);
    if (effects.length === 0) expect(Buffer.from(graded).equals(Buffer.from(stepwise))).toBe(true);
  });

  it('keeps mixing steps apart and drops effects that change nothing', () => {
    const plan = planPicture([{ type: 'saturation', enabled: true, params: { value: 0.5 } }, { type: 'exposure', enabled: true, params: {} }, { type: 'tint', enabled: false, params: { value: 50 } }], { temperature: 10 }, true);
    expect(plan.steps.map((s) => s.kind)).toEqual(['matrix', 'table']);
    expect(planPicture([{ type: 'blur', enabled: true, params: { radius: 2 } }], null, true).filterChain).toHaveLength(1);
  });
});

describe('fused runs', () => {
  // A reference runner that notes which steps were offered to one pass, then runs them one by one.
  class Recording extends ScriptRunner {
    readonly offered: string[][] = [];
    override fused(steps: readonly FusedStep[]): boolean {
      this.offered.push(steps.map((s) => s.kind));
      return false;
    }
  }
  const wheels = { shadows: { r: 0.1, g: 0, b: 0 }, midtones: { r: 0, g: 0, b: 0 }, highlights: { r: 0, g: 0, b: 0 }, shadowsLift: 0, midtonesGamma: 1.2, highlightsGain: 1 };
  const hsl = { hue: [10, 0, 0, 0, 0, 0, 0, 0], saturation: Array(8).fill(0), luminance: Array(8).fill(0) };
  const lut = { data: Array.from({ length: 27 }, (_, i) => (i * 29) % 256), size: 3, intensity: 0.5 };

  it.each<[string, { type: string; enabled: boolean; params: Record<string, unknown> }[], ColorGradingState, string[][]]>([
    ['the whole grading as one pass', [], { colorWheels: wheels, curves, lut, hsl, temperature: 20 }, [['wheels', 'table', 'lut', 'hsl', 'table']]],
    ['a neighbour effect cuts the run', [{ type: 'saturation', enabled: true, params: { value: 0.5 } }, { type: 'vignette', enabled: true, params: { amount: 40 } }], { hsl, curves }, [['table', 'hsl']]],
    ['tables and matrices alone stay with their exact passes', [{ type: 'saturation', enabled: true, params: { value: 0.5 } }], { curves, temperature: 10 }, []],
  ])('%s', (_name, effects, grading, offered) => {
    const plan = planPicture(effects, grading, true);
    const runner = new Recording();
    const d = frame();
    runPlanSteps(d, 256, 8, plan, runner);
    expect(runner.offered).toEqual(offered);
    // a runner without a fused pass gives the reference bytes
    const reference = frame();
    runPlanSteps(reference, 256, 8, plan, new ScriptRunner());
    expect(Buffer.from(d).equals(Buffer.from(reference))).toBe(true);
  });
});

describe('the chroma key effect', () => {
  // pure key green, a green on the key's soft edge, a grey far from it
  const pixels = () => new Uint8ClampedArray([0, 255, 0, 255, 40, 170, 40, 255, 128, 128, 128, 255]);
  const keyed = (spillSuppression: number) => {
    const d = pixels();
    const params = { keyColor: { r: 0, g: 1, b: 0 }, tolerance: 0.3, edgeSoftness: 0.1, spillSuppression };
    runPlanSteps(d, 3, 1, planPicture([{ type: 'chromaKey', enabled: true, params }], null, true), new ScriptRunner());
    return [...d];
  };
  it('clears the key colour, half clears its edge and takes the spill off the edge only', () => {
    const plain = keyed(0);
    expect(plain.slice(0, 4)).toEqual([0, 255, 0, 0]);
    expect(plain[7]).toBeGreaterThan(0);
    expect(plain[7]).toBeLessThan(255);
    expect(plain.slice(4, 7)).toEqual([40, 170, 40]);
    expect(plain.slice(8)).toEqual([128, 128, 128, 255]);
    const despilled = keyed(1);
    expect(despilled[5]).toBeLessThan(170);
    expect(despilled[5]).toBeGreaterThanOrEqual(40);
    expect([despilled[4], despilled[6], despilled[7]]).toEqual([40, 40, plain[7]]);
    expect(despilled.slice(8)).toEqual(plain.slice(8));
  });
});
