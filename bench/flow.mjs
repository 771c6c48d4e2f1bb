// Driven by bench/flow.sh. The page is served by Vite from 127.0.0.1; every other request is aborted.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const ROUNDS = Number(process.env.FLOW_BENCH_ROUNDS ?? 3);
const PAIRS = Number(process.env.FLOW_BENCH_PAIRS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const loadBefore = load();
// WebGPU's adapter (SwiftShader's on a machine without a GPU) for the GPU estimator.
const { page, close } = await openBenchPage({ chromiumArgs: ['--enable-unsafe-webgpu'] });
try {
  await page.evaluate(async () => {
    const flow = await window.__import('/src/engines/motion/optical-flow.ts');
    const interpolation = await window.__import('/src/engines/motion/frame-interpolation.ts');
    const flowGpu = await window.__import('/src/engines/motion/optical-flow-gpu.ts');
    const [w, h] = [1920, 1080];
    // A textured frame and the same moved by (dx, dy).
    const frame = (dx, dy) => {
      const data = new Uint8ClampedArray(w * h * 4);
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const u = x - dx;
          const v = y - dy;
          const g = 128 + 60 * Math.sin(u * 0.07 + Math.sin(v * 0.05) * 3) + 50 * Math.sin(v * 0.09 + Math.sin(u * 0.03) * 2);
          data.set([g, 255 - g, (u * v) & 255, 255], (y * w + x) * 4);
        }
      }
      return { data, width: w, height: h };
    };
    const a = frame(0, 0);
    const b = frame(6, -3);
    const kernel = await flow.instantiateFlowModule(await (await fetch('/wasm/flow.wasm')).arrayBuffer());
    const simd = await flow.instantiateFlowModule(await (await fetch('/wasm/flow-simd.wasm')).arrayBuffer()).catch(() => null);
    const bitmap = (img) => createImageBitmap(new ImageData(img.data, w, h));
    const gpu = new flowGpu.OpticalFlowGPU(flow.INTERPOLATION_QUALITY_PRESETS.medium);
    const words = (img) => new Uint32Array(img.data.buffer);
    window.bench = { flow, interpolation, a, b, kernel, simd, bitmaps: [await bitmap(a), await bitmap(b)], gpu: (await gpu.initialize()) ? gpu : null, words: [words(a), words(b)] };
  });
  const fieldsPerSecond = (kind) =>
    page.evaluate(async (kind) => {
      const { flow, a, b, gpu, words } = window.bench;
      if (kind === 'gpu') {
        if (!gpu) return null;
        const t0 = performance.now();
        await gpu.computeFlowField(words[0], words[1], a.width, a.height);
        return 1000 / (performance.now() - t0);
      }
      const kernel = window.bench[kind === 'wasm' ? 'kernel' : 'simd'];
      const preset = flow.INTERPOLATION_QUALITY_PRESETS.medium;
      const t0 = performance.now();
      if (kind === 'script') flow.computeFlowFieldScript(a, b, preset);
      else {
        if (!kernel) return null;
        kernel.setPair(a, b, preset);
        kernel.computeField(preset);
      }
      return 1000 / (performance.now() - t0);
    }, kind);
  const rates = { script: [], wasm: [], simd: [], gpu: [] };
  for (let round = 0; round < ROUNDS; round++) for (const kind of Object.keys(rates)) rates[kind].push(await fieldsPerSecond(kind));

  // The export's interpolation: each pair a new flow field (new media times), four in-between frames of it.
  // First on the GPU where the page has an adapter, then with WebGPU hidden, through the worker's kernel.
  const framesPerSecond = (hideGpu) => page.evaluate(async ({ pairs, hideGpu }) => {
    const { bitmaps } = window.bench;
    const interpolation = await window.__import('/src/engines/motion/frame-interpolation.ts');
    if (hideGpu) Object.defineProperty(Navigator.prototype, 'gpu', { get: () => undefined, configurable: true });
    const engine = new interpolation.FrameInterpolationEngine();
    engine.setQuality('medium');
    await engine.initialize();
    const methods = new Set();
    // Each frame is drawn on the engine's own surface, kept from call to call: nothing to close.
    await engine.interpolate(bitmaps[0], bitmaps[1], 0.5, 'warm', 0, 1);
    let frames = 0;
    const t0 = performance.now();
    for (let p = 0; p < pairs; p++) {
      for (const t of [0.2, 0.4, 0.6, 0.8]) {
        const result = await engine.interpolate(bitmaps[0], bitmaps[1], t, 'bench', p / 30, (p + 1) / 30);
        methods.add(result.method);
        frames++;
      }
    }
    const rate = (frames * 1000) / (performance.now() - t0);
    const onGpu = engine.usesGpu();
    engine.dispose();
    return { rate, methods: [...methods], path: onGpu ? 'on the GPU' : 'through the worker' };
  }, { pairs: PAIRS, hideGpu });
  const interpolated = [];
  if (await page.evaluate(() => window.bench.gpu !== null)) interpolated.push(await framesPerSecond(false));
  interpolated.push(await framesPerSecond(true));

  const script = median(rates.script);
  console.log(`[bench:flow] optical flow at 1920x1080, "medium" (block 8, radius 24, 3 levels); median of ${ROUNDS}; load ${loadBefore} → ${load()}`);
  console.log(`  script  ${script.toFixed(3)} fields/s  1.00x`);
  for (const kind of ['wasm', 'simd', 'gpu']) {
    const rate = rates[kind][0] === null ? null : median(rates[kind]);
    console.log(rate === null ? `  ${kind.padEnd(6)}  not available` : `  ${kind.padEnd(6)}  ${rate.toFixed(3)} fields/s  ${(rate / script).toFixed(2)}x the script`);
  }
  for (const run of interpolated) console.log(`[bench:flow] interpolated 1080p frames ${run.path}, 4 per pair, ${PAIRS} pairs: ${run.rate.toFixed(2)} frames/s (${run.methods.join(', ')})`);
  console.log(`[bench:flow] load after ${load()}`);
} finally {
  await close();
}
