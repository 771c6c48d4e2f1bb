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

/** Hashed white noise, 0 … 255 (the kernel's native tests use the same). */
function white(x: number, y: number): number {
  let u = (Math.imul(x + 1000, 73856093) ^ Math.imul(y + 1000, 19349663)) >>> 0;
  u = (u ^ (u >>> 13)) >>> 0;
  u = Math.imul(u, 0x5bd1e995) >>> 0;
  u = (u ^ (u >>> 15)) >>> 0;
  return u & 255;
}

function blur(x: number, y: number, n: number, seed: number): number {
  const k: number[] = [];
  for (let i = 0, c = 1; i < n; i++) {
    k.push(c);
    c = (c * (n - 1 - i)) / (i + 1);
  }
  let s = 0;
  let total = 0;
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      s += k[i]! * k[j]! * white(x + i - (n >> 1) + seed, y + j - (n >> 1));
      total += k[i]! * k[j]!;
    }
  }
  return s / total - 127.5;
}

/** Fine detail and coarse shapes, moved by (sx, sy). */
function textured(w: number, h: number, sx = 0, sy = 0): RgbaImage {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const g = Math.trunc(Math.min(255, Math.max(0, 128 + 3 * blur(x - sx, y - sy, 9, 0) + 6 * blur(x - sx, y - sy, 33, 500))));
      data.set([g, g, g, 255], (y * w + x) * 4);
    }
  }
  return { data, width: w, height: h };
}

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
