/**
 * A clip's picture processing, the same for the preview and for export: its enabled video
 * effects, then its colour grading (wheels, curves, LUT, HSL) and white balance.
 *
 * Where the effects engine has WebGL2 and every step reads only its own pixel, the whole chain
 * runs as one shader on the page's one WebGL2 context. Otherwise it runs on a 2D canvas and the
 * pixel runners (WebAssembly kernels, else script), over pixel buffers kept from frame to frame,
 * neighbouring colour steps as one fused pass of the kernels.
 */
import type { ColorGradingState, Effect } from '@/project/types';
import { colorWheels, hasGrading, hslAdjust } from './color-grading';
import { frameSize, hasCanvasFilter, runPixelEffect, type FrameSource, type VideoEffectsEngine } from './video-effects-engine';
import { ScriptRunner, isFusable, lutBytes, type FusedStep, type PixelRunner } from './pixel-kernels';
import { cssFilter, runFilterOps } from './filter-stage';
import { isPerPixel, planPicture, type PicturePlan, type PlanStep } from './picture-plan';
import { readCanvasPixels } from './frame-bytes';
import type { GlPictureProcessor } from '@/engines/gpu/gl-picture';

export interface ClipPicture {
  effects?: ReadonlyArray<Pick<Effect, 'type' | 'enabled' | 'params'> & { id?: string }>;
  colorGrading?: ColorGradingState;
}

/**
 * A plan's steps in runs: neighbouring colour steps that are worth one fused pass (a run with
 * wheels, a look-up table or HSL, which are costly one by one) together, every other step alone.
 */
type StepRun = { fused: FusedStep[] } | { step: PlanStep };

const runsOfPlans = new WeakMap<readonly PlanStep[], StepRun[]>();

function stepRuns(steps: readonly PlanStep[]): StepRun[] {
  const known = runsOfPlans.get(steps);
  if (known) return known;
  const made: StepRun[] = [];
  let current: FusedStep[] = [];
  const flush = () => {
    if (current.some((s) => s.kind === 'wheels' || s.kind === 'lut' || s.kind === 'hsl')) made.push({ fused: current });
    else for (const step of current) made.push({ step });
    current = [];
  };
  for (const step of steps) {
    if (isFusable(step)) current.push(step);
    else {
      flush();
      made.push({ step });
    }
  }
  flush();
  runsOfPlans.set(steps, made);
  return made;
}

/** Runs a plan's steps over a frame's bytes in place, through the runner. */
export function runPlanSteps(data: Uint8ClampedArray, width: number, height: number, plan: PicturePlan, runner: PixelRunner): void {
  if (plan.steps.length === 0 && !plan.filterChain) return;
  runner.load(data, width, height);
  for (const run of stepRuns(plan.steps)) {
    if ('step' in run) runStep(runner, run.step);
    else if (!runner.fused(run.fused)) for (const step of run.fused) runStep(runner, step);
  }
  runner.read(data);
}

function runStep(runner: PixelRunner, step: PlanStep): void {
  switch (step.kind) {
    case 'table':
      runner.curves(step.tables);
      break;
    case 'matrix':
      runner.colorMatrix(step.m);
      break;
    case 'wheels':
      colorWheels(runner.pixels(), step.wheels);
      break;
    case 'lut':
      runner.lut3d(lutBytes(step.lut.data), step.lut.size, step.lut.intensity);
      break;
    case 'hsl':
      hslAdjust(runner.pixels(), step.hsl);
      break;
    case 'effect':
      runPixelEffect(runner, step.type, step.params);
      break;
  }
}

/** Grades a frame's pixels in place: the grading steps, then temperature and tint. */
export function gradeFrame(data: Uint8ClampedArray, width: number, height: number, grading: ColorGradingState, runner: PixelRunner = new ScriptRunner()): void {
  runPlanSteps(data, width, height, planPicture([], grading, true), runner);
}

/** A processed picture: a canvas the processing owns, drawable until the next call. */
export type ClipPictureImage = OffscreenCanvas | HTMLCanvasElement;

interface WorkSurface {
  ctx: OffscreenCanvasRenderingContext2D;
  pixels: ImageData;
}

// Two working canvases per frame size, used in turn and kept frame after frame with their pixel
// buffers, so the picture of one call stays whole while the next call draws.
const surfaces = new Map<string, { turn: number; pair: WorkSurface[] }>();

function workSurface(width: number, height: number): WorkSurface {
  const key = `${width}x${height}`;
  let entry = surfaces.get(key);
  if (!entry) {
    if (surfaces.size >= 4) surfaces.delete(surfaces.keys().next().value!);
    entry = { turn: 0, pair: [] };
    surfaces.set(key, entry);
  }
  entry.turn ^= 1;
  let surface = entry.pair[entry.turn];
  if (!surface) {
    const ctx = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('Canvas context not available');
    surface = { ctx, pixels: new ImageData(width, height) };
    entry.pair[entry.turn] = surface;
  }
  const ctx = surface.ctx;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  ctx.filter = 'none';
  return surface;
}

async function cpuPicture(engine: VideoEffectsEngine, image: FrameSource, width: number, height: number, clip: ClipPicture, grading: ColorGradingState | null): Promise<OffscreenCanvas> {
  const native = hasCanvasFilter() && !engine.usesPixelFilters();
  const plan = planPicture(clip.effects ?? [], grading, !native);
  const surface = workSurface(width, height);
  const { ctx, pixels } = surface;
  ctx.clearRect(0, 0, width, height);
  if (image instanceof ImageData) ctx.putImageData(image, 0, 0);
  else {
    if (native && plan.filterChain) ctx.filter = cssFilter(plan.filterChain);
    ctx.drawImage(image as CanvasImageSource, 0, 0);
    ctx.filter = 'none';
  }
  const passFilters = !native && plan.filterChain;
  if (plan.steps.length === 0 && !passFilters) return ctx.canvas;
  await readCanvasPixels(ctx, pixels);
  const runner = engine.getPixelRunner();
  if (passFilters) {
    runner.load(pixels.data, width, height);
    runFilterOps(runner.pixels(), width, height, plan.filterChain!, (_d, m) => runner.colorMatrix(m));
    runner.read(pixels.data);
  }
  runPlanSteps(pixels.data, width, height, plan, runner);
  ctx.putImageData(pixels, 0, 0);
  return ctx.canvas;
}

let gpuFailure = false;
const verdicts = new WeakMap<GlPictureProcessor, Promise<boolean>>();

/**
 * Whether the context draws a fully graded picture as the script passes do, checked once per context
 * on a small picture: every step alone within two levels of the script on the bytes the steps before
 * it give, then the whole plan in one run within two levels in all but a hundredth of the channels.
 * A level of rounding that one step may move is carried on, and grown, by a steep look-up table or
 * an HSL range edge after it, so only the steps alone are held to every channel; the run of the
 * whole plan shows the steps put together right. A software GL that gets it wrong is not used.
 */
function gpuAgrees(gl: GlPictureProcessor): Promise<boolean> {
  let verdict = verdicts.get(gl);
  if (!verdict) {
    verdict = (async () => {
      const W = 64;
      const H = 32;
      const input = new Uint8ClampedArray(W * H * 4);
      for (let i = 0; i < W * H; i++) input.set([(i * 7) & 255, (i >> 3) & 255, (i * 13 + 40) & 255, 255], i * 4);
      const n = 5;
      const lut = Uint8Array.from({ length: n * n * n * 3 }, (_, i) => (i * 97 + 11) & 255);
      const grading: ColorGradingState = {
        colorWheels: { shadows: { r: 0.05, g: 0, b: -0.04 }, midtones: { r: 0, g: 0.03, b: 0 }, highlights: { r: -0.02, g: 0, b: 0.03 }, shadowsLift: 0.02, midtonesGamma: 1.1, highlightsGain: 0.95 },
        curves: { rgb: [{ x: 0.4, y: 0.5 }], red: [], green: [], blue: [] },
        lut: { data: lut, size: n, intensity: 0.7 },
        hsl: { hue: [30, 0, -20, 0, 15, 0, 0, 10], saturation: [0, 0.1, 0, -0.1, 0, 0, 0.2, 0], luminance: [0.05, 0, 0, 0, 0, -0.05, 0, 0] },
        temperature: 20,
      };
      const plan = planPicture([], grading, true);
      const drawn = new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true })!;
      const runOnGpu = async (bytes: Uint8ClampedArray, steps: readonly PlanStep[]) => {
        drawn.clearRect(0, 0, W, H);
        drawn.drawImage(await gl.run(new ImageData(bytes.slice(), W, H), W, H, steps), 0, 0);
        return drawn.getImageData(0, 0, W, H).data;
      };
      const off = (got: Uint8ClampedArray, expected: Uint8ClampedArray) => got.reduce((count, v, i) => count + (Math.abs(v - expected[i]!) > 2 ? 1 : 0), 0);
      try {
        await runOnGpu(input, planPicture([], { curves: grading.curves }, true).steps);
        let bytes = input;
        for (const step of plan.steps) {
          const expected = bytes.slice();
          runPlanSteps(expected, W, H, { filterChain: null, steps: [step] }, new ScriptRunner());
          const wrong = off(await runOnGpu(bytes, [step]), expected);
          if (wrong > 0) {
            console.warn(`[VideoEffectsEngine] WebGL2 grading disagrees with the reference here (${step.kind}: ${wrong} channels); clip pictures use the canvas`);
            return false;
          }
          bytes = expected;
        }
        const wrong = off(await runOnGpu(input, plan.steps), bytes);
        if (wrong > input.length / 100) {
          console.warn(`[VideoEffectsEngine] WebGL2 grading disagrees with the reference here (the whole plan: ${wrong} channels); clip pictures use the canvas`);
          return false;
        }
        return true;
      } catch (error) {
        console.warn('[VideoEffectsEngine] WebGL2 grading check failed; clip pictures use the canvas:', error);
        return false;
      }
    })();
    verdicts.set(gl, verdict);
  }
  return verdict;
}

/**
 * Draws the frame through the clip's effects and grading and returns the picture, valid until the
 * next call; null when the clip has neither (the caller keeps its frame).
 */
export async function processClipPicture(engine: VideoEffectsEngine, image: FrameSource, clip: ClipPicture): Promise<ClipPictureImage | null> {
  const effects = clip.effects ?? [];
  const grading = hasGrading(clip.colorGrading) ? clip.colorGrading! : null;
  if (!effects.some((e) => e.enabled) && !grading) return null;
  const { width, height } = frameSize(image);
  if (width === 0 || height === 0) return null;
  const gl = isPerPixel(effects) ? engine.getPictureProcessor() : null;
  if (gl && (await gpuAgrees(gl))) {
    try {
      return await gl.run(image, width, height, planPicture(effects, grading, true).steps);
    } catch (error) {
      if (!gpuFailure) console.warn('[VideoEffectsEngine] WebGL2 processing failed, using the canvas:', error);
      gpuFailure = true;
    }
  }
  return cpuPicture(engine, image, width, height, clip, grading);
}
