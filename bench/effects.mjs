// Driven by bench/effects.sh. Times the effect chain (brightness, contrast, saturation, vignette,
// sharpen, a 17-point LUT) on 1080p frames in Debian's headless Chromium, with the pixel passes in
// script and in WebAssembly, and prints frames per second for each and the ratio to the script run.
import os from 'node:os';
import { openBenchPage } from './browser-page.mjs';

const FRAMES = Number(process.env.EFFECTS_BENCH_FRAMES ?? 20);
const { page, close } = await openBenchPage();
try {
  page.on('pageerror', (e) => console.error('[bench:effects] page error:', e.message));
  const results = await page.evaluate(async (frames) => {
    const fx = await window.__import('/src/engines/effects/video-effects-engine.ts');
    const picture = await window.__import('/src/engines/effects/clip-picture.ts');
    const kernels = await window.__import('/src/engines/effects/pixel-kernels.ts');
    const passes = await window.__import('/src/engines/effects/pixel-passes.ts');
    const W = 1920;
    const H = 1080;
    const data = new Uint8ClampedArray(W * H * 4);
    let seed = 1;
    for (let i = 0; i < data.length; i++) data[i] = i % 4 === 3 ? 255 : ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) >> 16) & 255;
    const image = await createImageBitmap(new ImageData(data, W, H));
    const size = 17;
    const lut = { data: Array.from({ length: size ** 3 * 3 }, (_, i) => (i * 37) % 256), size, intensity: 0.8 };
    const e = (type, params) => ({ type, enabled: true, params });
    const effects = [e('brightness', { value: 10 }), e('contrast', { value: 1.2 }), e('saturation', { value: 1.1 }), e('vignette', { amount: 40 }), e('sharpen', { amount: 50 })];
    const out = {};
    for (const pixelFilters of [false, true]) {
      for (const pixelBackend of /** @type {const} */ (['script', 'wasm'])) {
        const engine = new fx.VideoEffectsEngine({ pixelBackend, pixelFilters });
        await engine.initialize();
        // The picture comes on the engine's own kept surface: nothing to close.
        const once = () => picture.processClipPicture(engine, image, { effects, colorGrading: { lut } });
        await once();
        const t0 = performance.now();
        for (let i = 0; i < frames; i++) await once();
        out[`chain ${pixelFilters ? 'filters as passes' : 'canvas filter'} ${pixelBackend}`] = (frames * 1000) / (performance.now() - t0);
      }
    }
    // The passes alone, without canvas reads and writes.
    const wasm = await kernels.loadWasmRunner();
    for (const runner of [new kernels.ScriptRunner(), ...(wasm ? [wasm] : [])]) {
      const frame = data.slice();
      const lutBytes = Uint8Array.from(lut.data);
      const chain = () => {
        runner.load(frame, W, H);
        runner.colorMatrix(passes.brightnessMatrix(1.1));
        runner.colorMatrix(passes.contrastMatrix(1.2));
        runner.colorMatrix(passes.saturateMatrix(1.1));
        runner.vignette(0.4, 0.5, 0.3);
        runner.sharpen(0.5, 1);
        runner.lut3d(lutBytes, size, 0.8);
        runner.read(frame);
      };
      chain();
      const t0 = performance.now();
      for (let i = 0; i < frames; i++) chain();
      out[`passes only ${runner.kind}`] = (frames * 1000) / (performance.now() - t0);
    }
    out.simd = kernels.wasmSimdSupported() ? 1 : 0;
    return out;
  }, FRAMES);
  const fps = (v) => `${v.toFixed(2)} fps`;
  console.log(`[bench:effects] 1920×1080, ${FRAMES} frames each; WebAssembly build: ${results.simd ? 'SIMD' : 'scalar'}; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  for (const label of ['chain canvas filter', 'chain filters as passes', 'passes only']) {
    const script = results[`${label} script`];
    const wasm = results[`${label} wasm`];
    console.log(`[bench:effects] ${label.padEnd(24)} script ${fps(script).padStart(10)}   wasm ${fps(wasm).padStart(10)}   wasm/script ${(wasm / script).toFixed(2)}×`);
  }
} finally {
  await close();
}
