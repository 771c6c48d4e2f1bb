// Background removal on the engine's own canvases, with a segmenter whose person is a known square:
// what lands behind the person by mode, the detection threshold on the mask, one background picture
// per clip, the mask made afresh for every frame, the basic mask when the model cannot be loaded,
// and a start-up failure that rejects instead of reporting ready.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';

type W = Window &
  typeof globalThis & {
    removal: typeof import('@/engines/segmentation/background-removal-engine');
    segmentation: typeof import('@/engines/segmentation/person-segmentation-engine');
  };

describe('background removal engine', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openModulePage({
      removal: '/src/engines/segmentation/background-removal-engine.ts',
      segmentation: '/src/engines/segmentation/person-segmentation-engine.ts',
    });
  }, 180_000);
  afterAll(() => page?.close());

  it('fills the background by mode behind the person and keeps the person; one picture per clip; a mask per frame', async () => {
    const result = await page.run(async () => {
      const { BackgroundRemovalEngine } = (window as W).removal;
      const { PersonSegmentationEngine, SEGMENTATION_WIDTH: SW, SEGMENTATION_HEIGHT: SH } = (window as W).segmentation;
      let segmented = 0;
      // The person: the middle third of the frame, fully confident; 0.25 around it, 0 elsewhere.
      const confidence = new Float32Array(SW * SH);
      for (let y = 0; y < SH; y++)
        for (let x = 0; x < SW; x++) {
          const inner = x >= SW / 3 && x < (2 * SW) / 3 && y >= SH / 3 && y < (2 * SH) / 3;
          const ring = x >= SW / 6 && x < (5 * SW) / 6 && y >= SH / 6 && y < (5 * SH) / 6;
          confidence[y * SW + x] = inner ? 1 : ring ? 0.25 : 0;
        }
      const segmenter = new PersonSegmentationEngine(async () => ({ labels: ['person'], segment: async () => (segmented++, [confidence]), close() {} }));
      const engine = new BackgroundRemovalEngine(segmenter);
      const progress: string[] = [];
      await engine.initialize((p, m) => progress.push(`${p} ${m}`));
      const frame = new OffscreenCanvas(240, 135);
      const f = frame.getContext('2d')!;
      f.fillStyle = '#c08040';
      f.fillRect(0, 0, 240, 135);
      const px = async (image: CanvasImageSource, x: number, y: number) => {
        const c = new OffscreenCanvas(240, 135).getContext('2d')!;
        c.drawImage(image, 0, 0);
        return [...c.getImageData(x, y, 1, 1).data];
      };
      const run = async (clip: string, time: number) => engine.processFrame(clip, frame, 240, 135, { source: 'm', time });
      const untouched = (await run('off', 0)) === frame;
      const picture = async (color: string) => {
        const c = new OffscreenCanvas(8, 8);
        const g = c.getContext('2d')!;
        g.fillStyle = color;
        g.fillRect(0, 0, 8, 8);
        return URL.createObjectURL(await c.convertToBlob());
      };
      const out: Record<string, number[][]> = {};
      const sample = async (clip: string, time: number) => {
        const image = await run(clip, time);
        // Background corner, ring (confidence 0.25), person centre.
        return [await px(image, 5, 5), await px(image, 60, 34), await px(image, 120, 67)];
      };
      engine.setSettings('color', { enabled: true, mode: 'color', backgroundColor: '#0000ff', edgeBlur: 0 });
      out.color = await sample('color', 0);
      engine.setSettings('low', { enabled: true, mode: 'transparent', edgeBlur: 0, threshold: 0.25 });
      out.low = await sample('low', 1);
      engine.setSettings('black', { enabled: true, mode: 'image', edgeBlur: 0 });
      out.black = await sample('black', 2);
      engine.setSettings('transparent', { enabled: true, mode: 'transparent', edgeBlur: 0 });
      out.transparent = await sample('transparent', 3);
      engine.setSettings('red', { enabled: true, mode: 'image', edgeBlur: 0 });
      engine.setSettings('green', { enabled: true, mode: 'image', edgeBlur: 0 });
      await engine.setBackgroundImage('red', await picture('#ff0000'));
      await engine.setBackgroundImage('green', await picture('#00ff00'));
      out.red = await sample('red', 4);
      out.green = await sample('green', 5);
      const failed = await engine.setBackgroundImage('red', 'blob:http://127.0.0.1/none').then(() => 'loaded', () => 'rejected');
      out.redAfterFailure = await sample('red', 6);
      const before = segmented;
      await run('color', 7);
      await run('color', 7);
      await run('color', 8);
      return { untouched, progress, out, failed, segmentedPerFrame: segmented - before, basic: engine.usesBasicMode() };
    });
    expect(result.untouched).toBe(true);
    expect(result.progress).toEqual(['10 Initializing background removal...', '50 Loading AI segmentation model...', '100 Background removal ready']);
    expect(result.basic).toBe(false);
    const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]!) <= 3);
    const subject = [0xc0, 0x80, 0x40, 255];
    // mode: background, person
    const cases: Array<[string, number[], number[]]> = [
      ['color', [0, 0, 255, 255], subject],
      ['black', [0, 0, 0, 255], subject],
      ['transparent', [0, 0, 0, 0], subject],
      ['low', [0, 0, 0, 0], subject],
      ['red', [255, 0, 0, 255], subject],
      ['green', [0, 255, 0, 255], subject],
      ['redAfterFailure', [255, 0, 0, 255], subject],
    ];
    for (const [name, background, person] of cases) {
      const [b, , p] = result.out[name]!;
      expect(near(b!, background), `${name} background ${b}`).toBe(true);
      expect(near(p!, person), `${name} person ${p}`).toBe(true);
    }
    // The ring's confidence 0.25 (alpha 64, refined to 32): at threshold 0.7 without edge smoothing the
    // mask is used as it comes; at 0.25 (T = 64) it is eased to 32² / 64.
    expect(result.out.transparent![1]![3]).toBeCloseTo(32, -0.5);
    expect(result.out.low![1]![3]).toBeCloseTo(16, -0.5);
    expect(result.failed).toBe('rejected');
    // Frame 7 twice is one segmentation; frame 8 is another.
    expect(result.segmentedPerFrame).toBe(2);
  }, 180_000);

  it('uses the basic mask when the model cannot be loaded and says so; a start-up failure rejects', async () => {
    const result = await page.run(async () => {
      const { BackgroundRemovalEngine } = (window as W).removal;
      const { PersonSegmentationEngine } = (window as W).segmentation;
      const engine = new BackgroundRemovalEngine(new PersonSegmentationEngine(async () => Promise.reject(new Error('model file missing'))));
      await engine.initialize();
      // White, grey and a saturated mid colour, each a 20-pixel band.
      const frame = new OffscreenCanvas(60, 20);
      const f = frame.getContext('2d')!;
      for (const [i, color] of ['#ffffff', '#808080', '#c03030'].entries()) {
        f.fillStyle = color;
        f.fillRect(i * 20, 0, 20, 20);
      }
      engine.setSettings('c', { enabled: true, mode: 'transparent', edgeBlur: 0 });
      const image = await engine.processFrame('c', frame, 60, 20);
      const c = new OffscreenCanvas(60, 20).getContext('2d')!;
      c.drawImage(image, 0, 0);
      const alpha = [10, 30, 50].map((x) => c.getImageData(x, 10, 1, 1).data[3]);

      const broken = new BackgroundRemovalEngine(new PersonSegmentationEngine(async () => Promise.reject(new Error('unused'))));
      const real = OffscreenCanvas.prototype.getContext;
      OffscreenCanvas.prototype.getContext = function () {
        return null;
      } as never;
      let startup: string;
      try {
        startup = await broken.initialize().then(() => 'ready', (e: Error) => e.message);
      } finally {
        OffscreenCanvas.prototype.getContext = real;
      }
      return { basic: engine.usesBasicMode(), reason: engine.basicModeReason(), alpha, startup, brokenReady: broken.isInitialized() };
    });
    expect(result).toEqual({ basic: true, reason: 'model file missing', alpha: [0, 0, 255], startup: 'Background removal could not create its drawing surfaces', brokenReady: false });
  }, 180_000);
});
