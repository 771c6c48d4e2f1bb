// Driven by bench/grading-stages.sh, once per engine (VEXMOOR_ENGINE). Where the time of a graded
// 1920×1080 redraw on the canvas goes: the fused pass over the whole frame, each of its steps alone,
// and the stages of the canvas path (draw, copy out, pass, put back, draw on the output), medians as
// shares of the whole redraw in the same run, with the load average.
import { loadAverage as load, openHarnessPage } from './lib/harness-page.mjs';

const FRAMES = Number(process.env.GRADING_BENCH_FRAMES ?? 9);

const { page, close } = await openHarnessPage();
try {
  const before = load();
  const result = await page.evaluate(async (frames) => {
    const plans = await window.__import('/src/engines/effects/picture-plan.ts');
    const kernels = await window.__import('/src/engines/effects/pixel-kernels.ts');
    const picture = await window.__import('/src/engines/effects/clip-picture.ts');
    const fx = await window.__import('/src/engines/effects/video-effects-engine.ts');
    const bytes = await window.__import('/src/engines/effects/frame-bytes.ts');
    const scene = await window.__import('/tests/fixtures/graded-scene.ts');
    const W = scene.GRADED_WIDTH;
    const H = scene.GRADED_HEIGHT;
    const { image, grading } = await scene.gradedScene();
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const rows = {};
    const time = async (name, fn) => {
      await fn();
      const t = [];
      for (let i = 0; i < frames; i++) {
        const t0 = performance.now();
        await fn();
        t.push(performance.now() - t0);
      }
      rows[name] = median(t);
    };
    const plan = plans.planPicture([], grading, true);
    // A grading alone plans fused steps only.
    const steps = /** @type {import('../apps/web/src/engines/effects/pixel-kernels').FusedStep[]} */ (plan.steps);
    const engine = new fx.VideoEffectsEngine({ useGPU: false, pixelBackend: 'wasm' });
    await engine.initialize();
    const runner = engine.getPixelRunner();
    const work = /** @type {OffscreenCanvasRenderingContext2D} */ (new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true }));
    const out = /** @type {OffscreenCanvasRenderingContext2D} */ (new OffscreenCanvas(W, H).getContext('2d'));
    const pixels = new ImageData(W, H);
    work.drawImage(image, 0, 0);
    await bytes.readCanvasPixels(work, pixels);
    const frame = pixels.data.slice();
    await time('redraw (processClipPicture, drawn on the output)', async () => {
      out.drawImage(/** @type {OffscreenCanvas | HTMLCanvasElement} */ (await picture.processClipPicture(engine, image, { effects: [], colorGrading: grading })), 0, 0);
      out.getImageData(0, 0, 1, 1);
    });
    runner.load(frame, W, H);
    await time('fused pass', () => runner.fused(steps));
    for (const kind of ['wheels', 'table', 'lut', 'hsl']) await time(`  ${kind} alone`, () => runner.fused(steps.filter((s) => s.kind === kind).slice(0, 1)));
    await time('stage: draw the frame on the canvas', () => {
      work.drawImage(image, 0, 0);
      work.getImageData(0, 0, 1, 1);
    });
    await time('stage: read the canvas into the kept buffer', () => bytes.readCanvasPixels(work, pixels));
    await time('stage: put the pixels back', () => {
      work.putImageData(pixels, 0, 0);
      work.getImageData(0, 0, 1, 1);
    });
    await time('stage: draw the picture on the output', () => {
      out.drawImage(work.canvas, 0, 0);
      out.getImageData(0, 0, 1, 1);
    });
    return { rows, simd: kernels.wasmSimdSupported() };
  }, FRAMES);
  const engine = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell (WebKitGTK)' : 'headless Chromium';
  console.log(`[bench:grading-stages] ${engine}, graded 1920×1080 redraw on the canvas (SIMD ${result.simd}), medians; load ${before} → ${load()}`);
  const whole = Object.values(result.rows)[0];
  for (const [name, ms] of Object.entries(result.rows)) console.log(`  ${name.padEnd(52)} ${ms.toFixed(1).padStart(7)} ms   ${(ms / whole).toFixed(2)}× the redraw`);
} finally {
  await close();
}
