// Driven by bench/grading.sh, once per engine (VEXMOOR_ENGINE). Paused redraw at 1920×1080 of a fully
// graded clip (colour wheels, curves, HSL, a 33³ LUT, white balance): each redraw processes the frame
// and draws the picture onto a 1080p output canvas, as the compositor does. The engine's own choice
// (WebGL2 where its check passes, else the canvas with the WebAssembly kernels in one fused pass)
// against the script passes and against the kernels one step at a time; and the still preview's
// whole redraw on a document canvas, in the stage's composition canvas and in an accelerated one,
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
    const out = /** @type {OffscreenCanvasRenderingContext2D} */ (new OffscreenCanvas(W, H).getContext('2d'));
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const measure = async (engine, count) => {
      await picture.processClipPicture(engine, image, clip);
      const times = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        out.drawImage(/** @type {OffscreenCanvas | HTMLCanvasElement} */ (await picture.processClipPicture(engine, image, clip)), 0, 0);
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
    const work = /** @type {OffscreenCanvasRenderingContext2D} */ (new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true }));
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
    // The paused preview's whole redraw on the stage: the frame composed by the still preview and
    // shown on a document canvas, the grading nudged each time so that every redraw grades anew; in
    // the stage's own composition canvas and, for comparison, in an accelerated one.
    const still = await window.__import('/src/editor/preview/still-frame.ts');
    const fixtures = await window.__import('/tests/fixtures/render-scene.ts');
    const stageCanvas = document.createElement('canvas');
    stageCanvas.width = W;
    stageCanvas.height = H;
    stageCanvas.style.width = '640px';
    document.body.appendChild(stageCanvas);
    const bitmapBlob = await new Promise((resolve) => {
      const c = document.createElement('canvas');
      c.width = W;
      c.height = H;
      /** @type {CanvasRenderingContext2D} */ (c.getContext('2d')).drawImage(image, 0, 0);
      c.toBlob(resolve, 'image/png');
    });
    const item = fixtures.mediaItem('image', bitmapBlob, W, H);
    const onStage = async (offscreen, count, graded, media = item) => {
      const grabber = new still.FrameGrabber();
      const redraw = async (i) => {
        const grade = graded ? { ...grading, temperature: 10 + (i % 10) } : undefined;
        const tracks = [fixtures.track('image', [fixtures.clip(media, 0, media.metadata?.duration ?? 10, { colorGrading: grade })])];
        const stillScene = { tracks, texts: [], graphics: [], subtitles: [], getMediaItem: () => media, dark: true, screenColor: '#000000' };
        await still.renderStillFrame(stageCanvas, offscreen, stillScene, grabber, media === item ? 1 : 0.1 + (i % 10) * 0.03);
        /** @type {CanvasRenderingContext2D} */ (stageCanvas.getContext('2d')).getImageData(0, 0, 1, 1);
      };
      await redraw(0);
      await redraw(1);
      const times = [];
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        await redraw(i + 2);
        times.push(performance.now() - t0);
      }
      grabber.release();
      return median(times);
    };
    const videoBlob = await (await fetch('/tests/fixtures/generated/h264-aac-1080p.mp4')).blob();
    const videoItem = fixtures.mediaItem('video', videoBlob, W, H, 0.5);
    const stage = {
      video: await onStage(still.stageCompositionCanvas(W, H), Math.max(3, Math.floor(frames / 3)), false, videoItem),
      videoAccelerated: await onStage(new OffscreenCanvas(W, H), Math.max(3, Math.floor(frames / 3)), false, videoItem),
      graded: await onStage(still.stageCompositionCanvas(W, H), frames, true),
      gradedAccelerated: await onStage(new OffscreenCanvas(W, H), Math.max(3, Math.floor(frames / 3)), true),
      plain: await onStage(still.stageCompositionCanvas(W, H), Math.max(3, Math.floor(frames / 3)), false),
      plainAccelerated: await onStage(new OffscreenCanvas(W, H), Math.max(3, Math.floor(frames / 3)), false),
    };
    const processor = chosen.getPictureProcessor();
    const first = await picture.processClipPicture(chosen, image, clip);
    return {
      gpu: !!processor && processor.handedOut(first),
      chosen: await measure(chosen, frames),
      wasm: await measure(wasm, Math.max(3, Math.floor(frames / 3))),
      steps: await measureSteps(Math.max(3, Math.floor(frames / 5))),
      script: await measure(script, Math.max(3, Math.floor(frames / 5))),
      stage,
    };
  }, FRAMES);
  const engine = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell (WebKitGTK)' : 'headless Chromium';
  console.log(`[bench:grading] ${engine}, paused redraw of a fully graded 1920×1080 clip (wheels, curves, HSL, 33³ LUT, white balance), medians; load ${before} → ${load()}`);
  console.log(`  engine's choice (${result.gpu ? 'WebGL2' : 'canvas + kernels'}) ${result.chosen.toFixed(1).padStart(7)} ms   ${(result.script / result.chosen).toFixed(2)}× script`);
  console.log(`  canvas + WebAssembly kernels ${result.wasm.toFixed(1).padStart(7)} ms   ${(result.script / result.wasm).toFixed(2)}× script`);
  console.log(`  canvas + script passes       ${result.script.toFixed(1).padStart(7)} ms   1.00× script`);
  console.log(`  steps one by one, getImageData ${result.steps.toFixed(1).padStart(5)} ms   ${(result.script / result.steps).toFixed(2)}× script   (the kernels before the fused pass)`);
  const st = result.stage;
  console.log(`  on the stage (the paused preview's whole redraw, shown on a document canvas):`);
  console.log(`    graded     ${st.graded.toFixed(1).padStart(7)} ms   (composed in an accelerated canvas: ${st.gradedAccelerated.toFixed(1)} ms, ${(st.gradedAccelerated / st.graded).toFixed(2)}×)`);
  console.log(`    video      ${st.video.toFixed(1).padStart(7)} ms   (composed in an accelerated canvas: ${st.videoAccelerated.toFixed(1)} ms, ${(st.videoAccelerated / st.video).toFixed(2)}×)`);
  console.log(`    ungraded   ${st.plain.toFixed(1).padStart(7)} ms   (composed in an accelerated canvas: ${st.plainAccelerated.toFixed(1)} ms, ${(st.plainAccelerated / st.plain).toFixed(2)}×)`);
} finally {
  await close();
}
