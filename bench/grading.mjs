// Driven by bench/grading.sh, once per engine (VEXMOOR_ENGINE). Paused redraw at 1920×1080 of a fully
// graded clip (colour wheels, curves, HSL, a 33³ LUT, white balance): each redraw processes the frame
// and draws the picture onto a 1080p output canvas, as the compositor does. The engine's own choice
// (WebGL2 where its check passes, else the canvas with the WebAssembly kernels in one fused pass)
// against the script passes and against the kernels one step at a time
// read back by getImageData, medians in the same run, with the load average.
import os from 'node:os';
import { pathToFileURL } from 'node:url';

const FRAMES = Number(process.env.GRADING_BENCH_FRAMES ?? 30);
const harness = await import(pathToFileURL(process.env.VEXMOOR_BENCH_HARNESS).href);
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');

const [browser, server] = await Promise.all([harness.launchBrowser(), harness.startViteServer()]);
try {
  const page = await browser.newPage();
  await page.addInitScript('window.__import = (path) => import(path);');
  await page.goto(server.url + '/tests/fixtures/blank.html');
  const before = load();
  const result = await page.evaluate(async (frames) => {
    const fx = await window.__import('/src/engines/effects/video-effects-engine.ts');
    const picture = await window.__import('/src/engines/effects/clip-picture.ts');
    const W = 1920;
    const H = 1080;
    const source = new OffscreenCanvas(W, H);
    const sctx = source.getContext('2d');
    const g = sctx.createLinearGradient(0, 0, W, H);
    g.addColorStop(0, '#203080');
    g.addColorStop(0.5, '#40a060');
    g.addColorStop(1, '#c08040');
    sctx.fillStyle = g;
    sctx.fillRect(0, 0, W, H);
    const image = await createImageBitmap(source);
    const n = 33;
    const lut = new Uint8Array(n ** 3 * 3);
    for (let b = 0; b < n; b++)
      for (let gg = 0; gg < n; gg++)
        for (let r = 0; r < n; r++) lut.set([255 * (r / 32) ** 0.9, 255 * (gg / 32), 255 * (b / 32) ** 1.1].map(Math.round), ((b * n + gg) * n + r) * 3);
    const clip = {
      effects: [],
      colorGrading: {
        colorWheels: { shadows: { r: 0.04, g: 0, b: 0.06 }, midtones: { r: 0, g: 0.02, b: -0.02 }, highlights: { r: 0.03, g: 0, b: -0.03 }, shadowsLift: 0.02, midtonesGamma: 1.1, highlightsGain: 0.95 },
        curves: { rgb: [{ x: 0.25, y: 0.2 }, { x: 0.75, y: 0.82 }], red: [], green: [], blue: [] },
        hsl: { hue: [10, 0, -10, 0, 20, 0, 0, 0], saturation: [0.1, 0, 0, 0, -0.1, 0, 0, 0], luminance: [0, 0, 0.05, 0, 0, 0, 0, 0] },
        lut: { data: lut, size: n, intensity: 0.8 },
        temperature: 15,
        tint: -5,
      },
    };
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
  await browser.close();
  await server.close();
}
