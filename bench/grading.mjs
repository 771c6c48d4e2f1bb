// Driven by bench/grading.sh, once per engine (VEXMOOR_ENGINE). Paused redraw at 1920×1080 of a fully
// graded clip (colour wheels, curves, HSL, a 33³ LUT, white balance): each redraw processes the frame
// and draws the picture onto a 1080p output canvas, as the compositor does. The engine's own choice
// (WebGL2 where its check passes, else the canvas with the WebAssembly kernels in one fused pass)
// against the script passes and against the kernels one step at a time
// read back by getImageData, medians in the same run, with the load average.
import { loadAverage as load, openHarnessPage } from './lib/harness-page.mjs';

const FRAMES = Number(process.env.GRADING_BENCH_FRAMES ?? 30);

const { page, close } = await openHarnessPage();
try {
  const before = load();
  const result = await page.evaluate(async (frames) => {
    const fx = await window.__import('/src/engines/effects/video-effects-engine.ts');
    const picture = await window.__import('/src/engines/effects/clip-picture.ts');
    const scene = await window.__import('/tests/fixtures/graded-scene.ts');
    const W = scene.GRADED_WIDTH;
    const H = scene.GRADED_HEIGHT;
    const { image, grading } = await scene.gradedScene();
    const clip = { effects: [], colorGrading: grading };
    const out = new OffscreenCanvas(W, H).getContext('2d');
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const measure = async (engine, count) => {
      await picture.processClipPicture(engine, image, clip);
      const times = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        out.drawImage(await picture.processClipPicture(engine, image, clip), 0, 0);
        out.getImageData(0, 0, 1, 1); // the draw has landed
        times.push(performance.now() - t0);
      }
      return median(times);
    };
    const chosen = new fx.VideoEffectsEngine();
    await chosen.initialize();
    const wasm = new fx.VideoEffectsEngine({ useGPU: false, pixelBackend: 'wasm' });
    await wasm.initialize();
    const script = new fx.VideoEffectsEngine({ useGPU: false, pixelBackend: 'script' });
    await script.initialize();
    // The path before the fused pass, for comparison in the same run: the kernels one step at a
    // time (wheels and HSL in script), the canvas read back by getImageData.
    const plan = await window.__import('/src/engines/effects/picture-plan.ts');
    const stepwise = Object.create(wasm.getPixelRunner(), { fused: { value: () => false } });
    const work = new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true });
    const pixels = new ImageData(W, H);
    const oneByOne = async () => {
      work.drawImage(image, 0, 0);
      pixels.data.set(work.getImageData(0, 0, W, H).data);
      picture.runPlanSteps(pixels.data, W, H, plan.planPicture([], clip.colorGrading, true), stepwise);
      work.putImageData(pixels, 0, 0);
      return work.canvas;
    };
    const measureSteps = async (count) => {
      await oneByOne();
      const times = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        out.drawImage(await oneByOne(), 0, 0);
        out.getImageData(0, 0, 1, 1);
        times.push(performance.now() - t0);
      }
      return median(times);
    };
    const processor = chosen.getPictureProcessor();
    const first = await picture.processClipPicture(chosen, image, clip);
    return {
      gpu: !!processor && processor.handedOut(first),
      chosen: await measure(chosen, frames),
      wasm: await measure(wasm, Math.max(3, Math.floor(frames / 3))),
      steps: await measureSteps(Math.max(3, Math.floor(frames / 5))),
      script: await measure(script, Math.max(3, Math.floor(frames / 5))),
    };
  }, FRAMES);
  const engine = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell (WebKitGTK)' : 'headless Chromium';
  console.log(`[bench:grading] ${engine}, paused redraw of a fully graded 1920×1080 clip (wheels, curves, HSL, 33³ LUT, white balance), medians; load ${before} → ${load()}`);
  console.log(`  engine's choice (${result.gpu ? 'WebGL2' : 'canvas + kernels'}) ${result.chosen.toFixed(1).padStart(7)} ms   ${(result.script / result.chosen).toFixed(2)}× script`);
  console.log(`  canvas + WebAssembly kernels ${result.wasm.toFixed(1).padStart(7)} ms   ${(result.script / result.wasm).toFixed(2)}× script`);
  console.log(`  canvas + script passes       ${result.script.toFixed(1).padStart(7)} ms   1.00× script`);
  console.log(`  steps one by one, getImageData ${result.steps.toFixed(1).padStart(5)} ms   ${(result.script / result.steps).toFixed(2)}× script   (the kernels before the fused pass)`);
} finally {
  await close();
}
