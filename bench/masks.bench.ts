// Driven by bench/masks.sh. The matte is an ellipse covering the middle of a 1920 × 1080 frame.
import os from 'node:os';
import { readFileSync } from 'node:fs';
import { expandMatte, expandMatteByNeighbours, instantiateMaskModule } from '../apps/web/src/engines/effects/mask-matte';

const W = 1920;
const H = 1080;
const R = 100;
const ROUNDS = Number(process.env.MASK_BENCH_ROUNDS ?? 7);

function ellipseMatte(w: number, h: number): Uint8Array {
  const a = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if (((x - w / 2) / (w / 4)) ** 2 + ((y - h / 2) / (h / 4)) ** 2 <= 1) a[y * w + x] = 255;
  return a;
}

function crop(a: Uint8Array, w: number, x0: number, y0: number, cw: number, ch: number): Uint8Array {
  const out = new Uint8Array(cw * ch);
  for (let y = 0; y < ch; y++) out.set(a.subarray((y0 + y) * w + x0, (y0 + y) * w + x0 + cw), y * cw);
  return out;
}

function median(run: () => void, rounds = ROUNDS): number {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    run();
    times.push(performance.now() - t0);
  }
  return times.sort((a, b) => a - b)[Math.floor(times.length / 2)]!;
}

const matte = ellipseMatte(W, H);
const scalar = await instantiateMaskModule(readFileSync(process.argv[2]!));
const simd = await instantiateMaskModule(readFileSync(process.argv[2]!.replace(/\.wasm$/, '-simd.wasm')));

const ms = (v: number) => `${v.toFixed(1)} ms`;
const frame60 = 1000 / 60;
console.log(`Mask expansion by r = ±${R} on a ${W}×${H} matte (an ellipse over the middle; median of ${ROUNDS}; a 60 fps frame is ${ms(frame60)}; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}):`);
const reference: Record<string, number> = {};
for (const r of [R, -R]) {
  const label = r > 0 ? 'growing' : 'shrinking';
  const wasm = median(() => scalar.expand(Uint8Array.from(matte), W, H, r));
  const wasmSimd = median(() => simd.expand(Uint8Array.from(matte), W, H, r));
  const script = median(() => expandMatte(Uint8Array.from(matte), W, H, r));
  reference[label] = wasm;
  console.log(`  ${label}: distance transform, WebAssembly       ${ms(wasm)}  (${(wasm / frame60).toFixed(2)} of a 60 fps frame)`);
  console.log(`  ${label}: distance transform, WebAssembly SIMD  ${ms(wasmSimd)}  (${(wasmSimd / wasm).toFixed(2)}× the WebAssembly time)`);
  console.log(`  ${label}: distance transform, script            ${ms(script)}  (${(script / wasm).toFixed(2)}× the WebAssembly time)`);
}

// The neighbour test on a 192 × 108 crop straddling the ellipse's left edge, scaled to the frame.
const [cw, ch] = [192, 108];
const cropped = crop(matte, W, W / 4 - cw / 2, H / 2 - ch / 2, cw, ch);
const scale = (W * H) / (cw * ch);
for (const r of [R, -R]) {
  const label = r > 0 ? 'growing' : 'shrinking';
  const literal = median(() => expandMatteByNeighbours(cropped, cw, ch, r), 3) * scale;
  console.log(`  ${label}: neighbour test (${cw}×${ch} crop ×${scale})  ${ms(literal)}  (${(literal / reference[label]!).toFixed(0)}× the WebAssembly time)`);
}
