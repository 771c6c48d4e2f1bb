// The export's own conversion of composed pictures to I420 frames, in the page: made only where the
// platform's encoder encodes such frames as given (WebKitGTK's puts out the first one's picture and
// then flat grey, so the shell is refused), and then with the picture's colours in BT.709 at limited
// range, tagged so, at the time asked for.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE } from './harness';
import { openModulePage, type ModulePage } from './module-page';

type W = Window &
  typeof globalThis & {
    planes: typeof import('@/engines/export/i420-frames');
    exporting: typeof import('@/engines/export/export-engine');
  };

describe('I420 frames of the export', () => {
  let page: ModulePage;
  beforeAll(async () => {
    page = await openModulePage({ planes: '/src/engines/export/i420-frames.ts', exporting: '/src/engines/export/export-engine.ts' });
  }, 60_000);
  afterAll(async () => {
    await page?.close();
  });

  it('are made only where the encoder encodes them as given, with the picture\'s BT.709 limited-range levels', async () => {
    const got = await page.page.evaluate(async () => {
      const w = window as W;
      await new w.exporting.ExportEngine().initialize();
      const frames = await w.planes.I420Frames.open(128, 64, 'avc');
      if (!frames) return { refusal: w.planes.lastI420Refusal };
      const canvas = new OffscreenCanvas(128, 64);
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = '#ff0000';
      ctx.fillRect(0, 0, 64, 64);
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(64, 0, 64, 64);
      const frame = (await frames.make(canvas, 0.5, 1 / 30))!;
      const bytes = new Uint8Array(frame.allocationSize());
      await frame.copyTo(bytes);
      const { format, timestamp, duration } = frame;
      const colour = frame.colorSpace.toJSON();
      frame.close();
      const u = 128 * 64;
      const v = u + 64 * 32;
      return { format, timestamp, duration, colour, red: [bytes[0], bytes[u], bytes[v]], white: [bytes[80], bytes[u + 40], bytes[v + 40]], other: (await frames.make(new OffscreenCanvas(32, 32), 0, 1)) === null };
    });
    if (ENGINE === 'shell') {
      expect(got.refusal).toMatch(/does not encode/);
      return;
    }
    expect(got).toEqual({
      format: 'I420',
      timestamp: 500_000,
      duration: 33_333,
      colour: { primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false },
      red: [63, 102, 240],
      white: [235, 128, 128],
      other: true,
    });
  }, 60_000);
});
