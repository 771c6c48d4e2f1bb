// Interpolation benchmark (bench/interpolation.sh): in-between frames per second at 1920×1080 at
// "medium", four per pair of source frames (as at 0.25×), each pair new, through the frame
// interpolation engine as the export drives it: made by the shell where the page runs in it, and
// through the page's WebAssembly worker (WebGPU hidden) in the same page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import os from 'node:os';
import { WITH_CHANNEL, openChannelModulePage, type ModulePage } from './channel-module-page';
import { ENGINE } from './harness';

const PAIRS = Number(process.env.VEXMOOR_INTERPOLATION_PAIRS ?? 6);
const load = () => os.loadavg().map((v) => v.toFixed(1)).join(' ');

type Modules = {
  interpolation: typeof import('@/engines/motion/frame-interpolation');
  shellFrames: typeof import('@/engines/motion/native-interpolation');
  flow: typeof import('@/engines/motion/optical-flow');
  frames: typeof import('../fixtures/wave-frames');
};

describe.skipIf(!process.env.VEXMOOR_INTERPOLATION_BENCH)('interpolation benchmark', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openChannelModulePage({
      interpolation: '/src/engines/motion/frame-interpolation.ts',
      shellFrames: '/src/engines/motion/native-interpolation.ts',
      flow: '/src/engines/motion/optical-flow.ts',
      frames: '/tests/fixtures/wave-frames.ts',
    });
    await page.run(async () => {
      const { frames } = window as unknown as Modules;
      // A textured picture and the same moved by (6, -3).
      const frame = (dx: number, dy: number) => frames.bitmapOf(frames.waveFrame(1920, 1080, dx, dy, frames.COARSE_WAVES));
      (window as unknown as { pair: ImageBitmap[] }).pair = [await frame(0, 0), await frame(6, -3)];
      Object.defineProperty(Navigator.prototype, 'gpu', { get: () => undefined, configurable: true });
    });
  });
  afterAll(() => page?.close());

  it('prints in-between frames per second at 1080p', async () => {
    const rows: string[] = [];
    for (const native of WITH_CHANNEL ? [true, false] : [false]) {
      const loadBefore = load();
      await page.page.evaluate((settings) => void Object.assign(window, settings), { native, pairs: PAIRS });
      const run = await page.run(async () => {
        const { interpolation, pair, native, pairs } = window as unknown as Modules & { pair: ImageBitmap[]; native: boolean; pairs: number };
        const engine = new interpolation.FrameInterpolationEngine(undefined, { native });
        engine.setQuality('medium');
        const into = new OffscreenCanvas(1, 1);
        // The session, the worker and their kept buffers are set up by a first frame.
        await engine.interpolate(pair[0]!, pair[1]!, 0.5, 'warm', 0, 1);
        const methods = new Set<string>();
        let frames = 0;
        const t0 = performance.now();
        for (let p = 0; p < pairs; p++) {
          // Each pair new (its own media times), the two frames swapped every other pair.
          const [a, b] = p % 2 ? [pair[1]!, pair[0]!] : [pair[0]!, pair[1]!];
          for (const t of [0.2, 0.4, 0.6, 0.8]) {
            methods.add((await engine.interpolate(a, b, t, 'bench', p / 30, (p + 1) / 30, into)).method);
            frames++;
          }
        }
        const rate = (frames * 1000) / (performance.now() - t0);
        const usedNative = engine.usesNative();
        engine.dispose();
        return { rate, methods: [...methods], usedNative };
      });
      expect(run.methods).toEqual(['optical-flow']);
      expect(run.usedNative).toBe(native);
      rows.push(`[bench:interpolation] ${ENGINE}, ${native ? 'native (the shell)' : 'WebAssembly (the worker)'}: ${run.rate.toFixed(2)} frames/s at 1920x1080 "medium", 4 per pair, ${PAIRS} pairs; load ${loadBefore} → ${load()}`);
    }
    if (WITH_CHANNEL) {
      // Where the shell's time goes: its session alone, the pair's request (carrying 2 frames in and
      // their field computed) and a frame's (one frame computed and carried out), medians of 5.
      const parts = await page.run(async () => {
        const { shellFrames, flow } = window as unknown as Modules;
        const [w, h] = [1920, 1080];
        const session = (await shellFrames.openNativeInterpolation(w, h, flow.INTERPOLATION_QUALITY_PRESETS.medium))!;
        const pair = new Uint8Array(2 * session.frameBytes).fill(90);
        const out = new Uint8ClampedArray(session.frameBytes);
        const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
        const pairs: number[] = [];
        const frames: number[] = [];
        for (let i = 0; i < 5; i++) {
          let t0 = performance.now();
          await session.setPair(pair);
          pairs.push(performance.now() - t0);
          t0 = performance.now();
          await session.frame(0.5, out);
          frames.push(performance.now() - t0);
        }
        session.close();
        return { pair: median(pairs), frame: median(frames) };
      });
      rows.push(`[bench:interpolation] shell, native session alone: a pair's request ${parts.pair.toFixed(1)} ms, a frame's ${parts.frame.toFixed(1)} ms (medians of 5); load ${load()}`);
    }
    for (const row of rows) console.log(row);
  });
});
