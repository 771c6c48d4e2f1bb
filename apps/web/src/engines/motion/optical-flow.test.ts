import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  FlowFieldCache,
  INTERPOLATION_QUALITY_PRESETS,
  OpticalFlowCPU,
  computeFlowFieldScript,
  instantiateFlowModule,
  warpAndBlendScript,
  type FlowField,
  type FlowKernel,
  type RgbaImage,
} from './optical-flow';
import { textured } from '../../../tests/fixtures/textured-frames';

const FULL_RESOLUTION = { quality: 'medium', blockSize: 8, searchRadius: 24, pyramidLevels: 1 } as const;
const vectorAt = (f: FlowField, bx: number, by: number) => [f.vectors[(by * f.width + bx) * 2], f.vectors[(by * f.width + bx) * 2 + 1]];

let kernel: FlowKernel;
let simd: FlowKernel;
beforeAll(async () => {
  kernel = await instantiateFlowModule(await readFile(path.resolve('static/wasm/flow.wasm')));
  simd = await instantiateFlowModule(await readFile(path.resolve('static/wasm/flow-simd.wasm')));
});

describe('optical flow', () => {
  it('finds a shift of (3, −2) in every interior block and none between equal frames', () => {
    const a = textured(64, 64);
    const moved = computeFlowFieldScript(a, textured(64, 64, 3, -2), FULL_RESOLUTION);
    const still = computeFlowFieldScript(a, a, FULL_RESOLUTION);
    for (let by = 1; by < 7; by++) {
      for (let bx = 1; bx < 7; bx++) {
        expect(vectorAt(moved, bx, by), `block ${bx},${by}`).toEqual([3, -2]);
        expect(vectorAt(still, bx, by)).toEqual([0, 0]);
      }
    }
  });

  it('gives one vector per block: 240 × 135 at 1080p with block 8, 120 × 68 with block 16', () => {
    const flat: RgbaImage = { data: new Uint8ClampedArray(1920 * 1080 * 4).fill(90), width: 1920, height: 1080 };
    for (const [blockSize, size] of [[8, [240, 135]], [16, [120, 68]]] as const) {
      const preset = { quality: 'low', blockSize, searchRadius: 2, pyramidLevels: 1 } as const;
      kernel.setPair(flat, flat, preset);
      const field = kernel.computeField(preset);
      expect([field.width, field.height, field.vectors.length]).toEqual([...size, size[0] * size[1] * 2]);
    }
  });

  it.each(['scalar', 'SIMD'])('the WebAssembly kernel (%s build) and the script give the same vectors and the same pixels', (build) => {
    const flowKernel = build === 'SIMD' ? simd : kernel;
    const a = textured(97, 61);
    const b = textured(97, 61, -5, 4);
    for (const preset of [INTERPOLATION_QUALITY_PRESETS.low, INTERPOLATION_QUALITY_PRESETS.medium, INTERPOLATION_QUALITY_PRESETS.high]) {
      const script = computeFlowFieldScript(a, b, preset);
      flowKernel.setPair(a, b, preset);
      const wasm = flowKernel.computeField(preset);
      expect([wasm.width, wasm.height]).toEqual([script.width, script.height]);
      expect(Array.from(wasm.vectors), preset.quality).toEqual(Array.from(script.vectors));
      for (const t of [0, 0.37, 0.5, 1]) {
        const fromScript = warpAndBlendScript(a, b, script, preset.blockSize, t, new Uint8ClampedArray(a.data.length));
        const fromWasm = new Uint8ClampedArray(a.data.length);
        flowKernel.warp(wasm, preset.blockSize, t, fromWasm);
        expect(fromWasm, `${preset.quality} t ${t}`).toEqual(fromScript);
      }
    }
  });

  it('warps to either frame at the ends', async () => {
    const a = textured(40, 24);
    const b = textured(40, 24, 2, 1);
    const cpu = new OpticalFlowCPU(INTERPOLATION_QUALITY_PRESETS.low);
    const field = await cpu.computeFlowField(a, b);
    field.vectors.fill(0);
    expect(cpu.warpAndBlend(a, b, field, 0).data).toEqual(a.data);
    expect(cpu.warpAndBlend(a, b, field, 1).data).toEqual(b.data);
  });
});

describe('flow-field cache', () => {
  it('evicts the least recently used entry when the eleventh is stored', () => {
    const cache = new FlowFieldCache();
    const field: FlowField = { width: 1, height: 1, vectors: new Float32Array(2) };
    const keys = Array.from({ length: 10 }, (_, i) => FlowFieldCache.makeKey('m', i / 30, (i + 1) / 30));
    expect(keys[1]).toBe('m:0.0333:0.0667');
    for (const key of keys) cache.set(key, field);
    cache.get(keys[0]!);
    cache.set(FlowFieldCache.makeKey('m', 5, 6), field);
    expect(keys.filter((k) => cache.get(k) === null)).toEqual([keys[1]]);
    expect(cache.get(FlowFieldCache.makeKey('m', 5, 6))).toBe(field);
  });
});
