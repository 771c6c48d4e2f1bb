import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Clip, StabilizationProfile, Transform } from '@/project/types';
import { DominantMotion, instantiateFlowModule, kernelMotionStep, INTERPOLATION_QUALITY_PRESETS, type FlowKernel, type RgbaImage } from '@/engines/motion/optical-flow';
import {
  applyCorrection,
  clampMotionSample,
  correctionAt,
  getStabilizedTransform,
  scriptMotionMeter,
  smoothPath,
  stabilizationCorrections,
  StabilizationEngine,
  STABILIZATION_ANALYSIS_VERSION,
  type AnalysisFrames,
  type MotionMeter,
} from './stabilization-engine';
import { textured } from '../../../tests/fixtures/textured-frames';

const TRANSFORM: Transform = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
/** Mean length of the frame-to-frame steps of a path given as x, y lists. */
const meanStep = (xs: number[], ys: number[]) => xs.slice(1).reduce((s, x, i) => s + Math.hypot(x - xs[i]!, ys[i + 1]! - ys[i]!), 0) / (xs.length - 1);

describe('camera path smoothing', () => {
  it.each([
    // strength, path length, the window's radius in samples
    [10, 101, 6],
    [50, 101, 30],
    [100, 201, 60],
    [100, 41, 20],
  ])('strength %i over %i samples spreads one jolt over a radius of %i', (strength, length, radius) => {
    const jolt = Array.from({ length }, (_, i) => (i === (length - 1) / 2 ? 1 : 0));
    const spread = smoothPath(jolt, strength).filter((v) => v > 1e-12).length;
    expect(spread).toBe(2 * radius + 1);
  });

  it('keeps a constant path, a single value and the middle of a straight line; the ends are pulled in', () => {
    expect(smoothPath([7], 50)).toEqual([7]);
    expect(smoothPath([], 50)).toEqual([]);
    for (const v of smoothPath(Array(20).fill(3), 80)) expect(v).toBeCloseTo(3, 12);
    const line = Array.from({ length: 101 }, (_, i) => 3 * i);
    const smoothed = smoothPath(line, 50);
    for (let i = 30; i <= 70; i++) expect(smoothed[i]).toBeCloseTo(line[i]!, 9);
    expect(smoothed[0]).toBeGreaterThan(line[0]!);
    expect(smoothed[100]).toBeLessThan(line[100]!);
  });
});

describe('stabilisation corrections', () => {
  const still = (n: number) => Array.from({ length: n }, () => ({ dx: 0, dy: 0, rotation: 0 }));

  it('removes a known shake: the corrected path moves a fraction of the shaken one', () => {
    // A camera shaking about a fixed point: positions from two sines, steps as the flow reports them.
    const pos = Array.from({ length: 91 }, (_, k) => [12 * Math.sin(1.3 * k) + 6 * Math.sin(3.1 * k), 9 * Math.sin(1.7 * k + 1)] as const);
    const samples = pos.slice(1).map((p, k) => ({ dx: p[0] - pos[k]![0], dy: p[1] - pos[k]![1], rotation: 0 }));
    const { corrections } = stabilizationCorrections(samples, 50, 'none', 480, 360);
    expect(corrections).toHaveLength(91);
    const xs = pos.map((p, k) => p[0] + corrections[k]!.dx);
    const ys = pos.map((p, k) => p[1] + corrections[k]!.dy);
    const shaken = meanStep(pos.map((p) => p[0]), pos.map((p) => p[1]));
    expect(meanStep(xs, ys)).toBeLessThan(shaken * 0.1);
    expect(corrections.every((c) => c.scale === 1)).toBe(true);
  });

  it('keeps a steady pan: corrections near 0 away from the ends', () => {
    const samples = Array.from({ length: 120 }, () => ({ dx: 3, dy: -1, rotation: 0 }));
    const { corrections } = stabilizationCorrections(samples, 50, 'auto', 480, 360);
    for (const c of corrections.slice(30, 91)) {
      expect(Math.abs(c.dx)).toBeLessThan(1e-9);
      expect(Math.abs(c.dy)).toBeLessThan(1e-9);
    }
    expect(Math.abs(corrections[0]!.dx)).toBeGreaterThan(1);
  });

  it.each([
    ['a still camera: no shift, no zoom, even with "auto"', still(30), 'auto', 1],
    ['a moderate shake zooms just enough to hide the borders', null, 'auto', 'borders'],
    ['a large shake zooms at most 1.15', Array.from({ length: 40 }, (_, k) => ({ dx: k % 2 ? 200 : -200, dy: 0, rotation: 0 })), 'auto', 1.15],
    ['another crop mode never zooms', Array.from({ length: 40 }, (_, k) => ({ dx: k % 2 ? 20 : -20, dy: 0, rotation: 0 })), 'none', 1],
  ] as const)('%s', (_, given, cropMode, zoom) => {
    const samples = given ?? Array.from({ length: 40 }, (_, k) => ({ dx: k % 2 ? 6 : -6, dy: k % 3 ? 2 : -4, rotation: 0 }));
    const { corrections, maxDisplacement } = stabilizationCorrections(samples, 50, cropMode, 480, 360);
    const mx = Math.max(...corrections.map((c) => Math.abs(c.dx)));
    const my = Math.max(...corrections.map((c) => Math.abs(c.dy)));
    const expected = zoom === 'borders' ? Math.max(480 / (480 - 2 * mx), 360 / (360 - 2 * my)) : zoom;
    for (const c of corrections) expect(c.scale).toBeCloseTo(expected, 12);
    expect(maxDisplacement).toBeCloseTo(Math.max(...corrections.map((c) => Math.hypot(c.dx, c.dy))), 12);
    if (zoom === 1 && cropMode === 'auto') expect(maxDisplacement).toBe(0);
  });

  it('shortens a step longer than the largest accepted one, keeping its direction', () => {
    expect(clampMotionSample(40, 0, Math.max(12, 0.03 * 960))).toEqual({ dx: 28.8, dy: 0 });
    expect(clampMotionSample(-9, 12, 12)).toEqual({ dx: -7.2, dy: 9.6 });
    expect(clampMotionSample(3, 4, 12)).toEqual({ dx: 3, dy: 4 });
  });
});

/** A profile of three analysed frames at 1/15 s from media time 2. */
const profile = (over: Partial<StabilizationProfile> = {}): StabilizationProfile => ({
  clipId: 'c1',
  samples: [],
  corrections: [
    { dx: 0, dy: 0, rotation: 0, scale: 1.1 },
    { dx: 10, dy: -4, rotation: 0, scale: 1.1 },
    { dx: 20, dy: 4, rotation: 0, scale: 1.1 },
  ],
  maxDisplacement: 20.4,
  frameInterval: 1 / 15,
  duration: 2 / 15,
  sourceStartTime: 2,
  analysisDimensions: { width: 960, height: 540 },
  ...over,
});

describe('applying a profile', () => {
  it('interpolates between analysed frames and holds the ends outside the span', () => {
    const p = profile();
    const between = correctionAt(p, 2 + 1.5 / 15)!;
    expect(between.dx).toBeCloseTo(15, 9);
    expect(between.dy).toBeCloseTo(0, 9);
    expect(correctionAt(p, 0)).toMatchObject({ dx: 0, dy: 0 });
    expect(correctionAt(p, 9)).toMatchObject({ dx: 20, dy: 4 });
    expect(correctionAt(profile({ corrections: [] }), 2)).toBeNull();
  });

  it('carries the shift into output pixels through the fit, and through the clip scale, zoom and rotation', () => {
    const c = { dx: 10, dy: -4, rotation: 0, scale: 1.1 };
    const geometry = { canvasWidth: 1920, canvasHeight: 1080, sourceWidth: 3840, sourceHeight: 2160 };
    // Fit 0.5 of a 3840-wide picture analysed at 960: the shift doubles, then the zoom.
    const plain = applyCorrection(TRANSFORM, c, { width: 960, height: 540 }, geometry);
    expect(plain.position.x).toBeCloseTo(20 * 1.1, 9);
    expect(plain.position.y).toBeCloseTo(-8 * 1.1, 9);
    expect(plain.scale).toEqual({ x: 1.1, y: 1.1 });
    // Drawn at scale 2 and turned a quarter: the picture's own shift turns and grows with it.
    const placed = applyCorrection({ ...TRANSFORM, position: { x: 5, y: 0 }, scale: { x: 2, y: 2 }, rotation: 90 }, c, { width: 960, height: 540 }, geometry);
    expect(placed.position.x).toBeCloseTo(5 + 8 * 2.2, 9);
    expect(placed.position.y).toBeCloseTo(20 * 2.2, 9);
    expect(placed.rotation).toBe(90);
  });

  it('applies only an enabled analysis of this version, taking the profile from the clip record', () => {
    const at = 2 + 1 / 15;
    const geometry = { canvasWidth: 960, canvasHeight: 540, sourceWidth: 960, sourceHeight: 540 };
    const clip = (stabilization: Clip['stabilization']) => ({ id: `piece-${Math.random()}`, stabilization });
    const record = { enabled: true, analyzed: true, analysisVersion: STABILIZATION_ANALYSIS_VERSION, profile: profile() };
    for (const unchanged of [{ ...record, enabled: false }, { ...record, analysisVersion: undefined }, { ...record, analysisVersion: 2 }, { ...record, analyzed: false }, { ...record, profile: undefined }]) {
      expect(getStabilizedTransform(clip(unchanged), TRANSFORM, at, geometry)).toBe(TRANSFORM);
    }
    // A piece split off the analysed clip carries the profile under the original's id.
    const moved = getStabilizedTransform(clip(record), TRANSFORM, at, geometry);
    expect(moved.position.x).toBeCloseTo(11, 9);
    expect(moved.position.y).toBeCloseTo(-4.4, 9);
  });
});

/** Frames of a camera moving over a still textured scene: at frame k a crop at offset (ox, oy) of the scene. */
function cameraFrames(offsets: ReadonlyArray<readonly [number, number]>, w = 160, h = 120, duration = Infinity): AnalysisFrames & { asked: number[] } {
  const margin = 24;
  const scene = textured(w + 2 * margin, h + 2 * margin);
  const asked: number[] = [];
  return {
    videoWidth: w,
    videoHeight: h,
    duration,
    asked,
    async frameAt(time, width, height) {
      asked.push(time);
      expect([width, height]).toEqual([w, h]);
      const [ox, oy] = offsets[Math.min(offsets.length - 1, Math.round(time * 30))]!;
      const data = new Uint8ClampedArray(w * h * 4);
      for (let y = 0; y < h; y++) data.set(scene.data.subarray(((y + oy + margin) * scene.width + ox + margin) * 4, ((y + oy + margin) * scene.width + ox + margin + w) * 4), y * w * 4);
      return { data, width: w, height: h };
    },
    close: () => undefined,
  };
}

let kernel: FlowKernel;
beforeAll(async () => {
  kernel = await instantiateFlowModule(await readFile(path.resolve('static/wasm/flow.wasm')));
});

/** The worker's steps on this thread: the same kernel calls. */
const kernelMeter = (): MotionMeter => {
  const dominant = new DominantMotion();
  return { measure: async (frame: RgbaImage, first: boolean) => kernelMotionStep(kernel, dominant, frame, INTERPOLATION_QUALITY_PRESETS.high, first), dispose: () => undefined };
};

describe('stabilisation analysis', () => {
  const shake = Array.from({ length: 31 }, (_, k) => [Math.round(6 * Math.sin(1.3 * k)), Math.round(4 * Math.sin(1.7 * k + 1))] as const);

  it('measures each step of the camera (the longest shortened), in the kernel as in the script, and removes the shake', async () => {
    const results = [];
    for (const meter of [kernelMeter, scriptMotionMeter]) {
      const engine = new StabilizationEngine(meter);
      const progress: number[] = [];
      const frames = cameraFrames(shake);
      const p = await engine.analyzeClip('c1', frames, 1, 0, { strength: 50, cropMode: 'auto', analysisInterval: 2 }, (f) => progress.push(f));
      // A 1 s span at every second frame: 15 steps, 16 frames, 1/15 s apart.
      expect([p.samples.length, p.corrections.length, p.frameInterval, frames.asked.length]).toEqual([15, 16, 1 / 15, 16]);
      expect(progress.at(-1)).toBe(1);
      // Content moves against the camera; the blocks at the borders pull the mean by less than half a pixel.
      p.samples.forEach((s, i) => {
        const step = clampMotionSample(shake[2 * i]![0] - shake[2 * i + 2]![0], shake[2 * i]![1] - shake[2 * i + 2]![1], 12);
        expect(Math.hypot(s.dx - step.dx, s.dy - step.dy), `step ${i}`).toBeLessThan(0.5);
      });
      // The camera's path with the corrections added moves far less than the camera.
      const camera = [0, ...p.samples.map((_, i) => i + 1)].map((k) => shake[2 * k]!);
      const xs = camera.map((c, k) => -c[0] + p.corrections[k]!.dx);
      const ys = camera.map((c, k) => -c[1] + p.corrections[k]!.dy);
      expect(meanStep(xs, ys)).toBeLessThan(0.3 * meanStep(camera.map((c) => c[0]), camera.map((c) => c[1])));
      expect(engine.hasProfile('c1')).toBe(true);
      results.push(p.samples);
    }
    expect(results[0]).toEqual(results[1]);
  });

  it('takes the clip range from its start, in the frames the file has', async () => {
    const engine = new StabilizationEngine(kernelMeter);
    const frames = cameraFrames(shake, 160, 120, 0.5);
    const p = await engine.analyzeClip('c1', frames, 0.4, 0.2, { analysisInterval: 1 });
    expect(frames.asked[0]).toBeCloseTo(0.2, 12);
    expect(Math.max(...frames.asked)).toBeCloseTo(0.499, 12);
    expect([p.sourceStartTime, p.duration, p.analysisDimensions]).toEqual([0.2, 0.4, { width: 160, height: 120 }]);
  });

  it.each([
    [0, 0, 'Stabilization analysis requires a positive duration'],
    [NaN, 0, 'Stabilization analysis requires a positive duration'],
    [-1, 0, 'Stabilization analysis requires a positive duration'],
    [1, -0.5, 'Stabilization analysis requires a valid source start time'],
  ])('refuses duration %s from %s before reading a frame', async (duration, start, message) => {
    const frames = cameraFrames(shake);
    await expect(new StabilizationEngine(kernelMeter).analyzeClip('c1', frames, duration, start)).rejects.toThrow(message);
    expect(frames.asked).toEqual([]);
  });

  it('keeps nothing from a run that fails, is cancelled or has no picture', async () => {
    const engine = new StabilizationEngine(kernelMeter);
    const noPicture = { ...cameraFrames(shake), videoWidth: 0, videoHeight: 0 };
    await expect(engine.analyzeClip('c1', noPicture, 1)).rejects.toThrow('Stabilization analysis requires loaded video metadata');
    const failing = { ...cameraFrames(shake), frameAt: async (time: number) => (time > 0.3 ? null : cameraFrames(shake).frameAt(time, 160, 120)) };
    await expect(engine.analyzeClip('c1', failing, 1)).rejects.toThrow('found no frame');
    const controller = new AbortController();
    const run = engine.analyzeClip('c1', cameraFrames(shake), 1, 0, {}, (f) => f > 0.2 && controller.abort(), controller.signal);
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(engine.hasProfile('c1')).toBe(false);
  });
});

describe('dominant motion of a field', () => {
  it.each([
    ['most blocks agree; a neighbour within 1 joins the mean weighted by length', [[3, 0], [3, 0], [4, 0], [-8, 8], [0, 0], [0, 0], [0, 0]], { dx: (3 * 3 + 3 * 3 + 4 * 4) / 10, dy: 0 }],
    ['equal counts: the longer bin wins', [[1, 0], [1, 0], [0, 6], [0, 6]], { dx: 0, dy: 6 }],
    ['equal counts and lengths: the first met', [[2, 0], [0, 2]], { dx: 2, dy: 0 }],
    ['only zero vectors', [[0, 0], [0, 0]], { dx: 0, dy: 0 }],
  ])('%s', (_, vectors, motion) => {
    const field = { width: vectors.length, height: 1, vectors: new Float32Array(vectors.flat()) };
    const dominant = new DominantMotion();
    expect(dominant.of(field)).toEqual(motion);
    expect(dominant.of(field)).toEqual(motion);
  });
});
