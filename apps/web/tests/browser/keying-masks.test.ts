// Keying, masks and layer blending on real canvases: the outline rasterised by the 2D canvas, the
// matte grown with the WebAssembly module loaded from the page's assets, layers composited by
// their blend mode.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { WEB_ROOT } from './harness';
import { openModulePage, type ModulePage } from './module-page';

describe('keying, masks and blending in a real engine', () => {
  let page: ModulePage;

  beforeAll(async () => {
    execFileSync('bash', [path.join(WEB_ROOT, '../../scripts/build-wasm.sh')]);
    page = await openModulePage(
      {
        mask: '/src/engines/effects/mask-engine.ts',
        matte: '/src/engines/effects/mask-matte.ts',
        chroma: '/src/engines/effects/chroma-key-engine.ts',
        photo: '/src/engines/photo/photo-engine.ts',
      },
      () => {
        const w = window as unknown as Record<string, unknown>;
        w.solid = (width: number, height: number, rgba: number[]) => {
          const data = new Uint8ClampedArray(width * height * 4);
          for (let i = 0; i < data.length; i += 4) data.set(rgba, i);
          return createImageBitmap(new ImageData(data, width, height));
        };
        w.alphaAt = (image: CanvasImageSource & { width: number; height: number }) => {
          const ctx = new OffscreenCanvas(image.width, image.height).getContext('2d')!;
          ctx.drawImage(image, 0, 0);
          const data = ctx.getImageData(0, 0, image.width, image.height).data;
          return (x: number, y: number) => data[(y * image.width + x) * 4 + 3]!;
        };
        w.colourAt = (image: CanvasImageSource & { width: number; height: number }, x: number, y: number) => {
          const ctx = new OffscreenCanvas(image.width, image.height).getContext('2d')!;
          ctx.drawImage(image, 0, 0);
          return [...ctx.getImageData(x, y, 1, 1).data];
        };
      },
    );
  });

  afterAll(() => page?.close());

  const run = <T>(fn: () => Promise<T>): Promise<T> => page.run(fn);

  type Page_ = {
    mask: typeof import('@/engines/effects/mask-engine');
    matte: typeof import('@/engines/effects/mask-matte');
    chroma: typeof import('@/engines/effects/chroma-key-engine');
    photo: typeof import('@/engines/photo/photo-engine');
    solid(w: number, h: number, rgba: number[]): Promise<ImageBitmap>;
    alphaAt(image: CanvasImageSource & { width: number; height: number }): (x: number, y: number) => number;
    colourAt(image: CanvasImageSource & { width: number; height: number }, x: number, y: number): number[];
  };

  it('keeps the ellipse (0.5, 0.5, 0.25, 0.25) of a 1920×1080 frame with radii 480×270 in its colour, or all but it inverted, and a second mask cuts the first one\'s result', async () => {
    const result = await run(async () => {
      const { mask, solid, alphaAt, colourAt } = window as unknown as Page_;
      const engine = new mask.MaskEngine();
      const frame = await solid(1920, 1080, [200, 100, 50, 255]);
      const m = engine.createShapeMask('clip', { type: 'ellipse', cx: 0.5, cy: 0.5, rx: 0.25, ry: 0.25 });
      const probe = [[960, 540], [960 + 477, 540], [960 + 483, 540], [960, 540 + 267], [960, 540 + 273], [5, 5]] as const;
      const first = (await engine.applyMask(frame, m)).image;
      const kept = alphaAt(first);
      const keptColour = colourAt(first, 960, 540);
      engine.setInverted(m.id, true);
      const second = (await engine.applyMask(frame, engine.getMask(m.id)!)).image;
      const inverted = alphaAt(second);
      const firstAfterSecond = alphaAt(first)(960, 540);
      // A second mask over the first's result: what is left of the frame is the ellipse's ring between the two.
      const ring = engine.createShapeMask('clip', { type: 'ellipse', cx: 0.5, cy: 0.5, rx: 0.4, ry: 0.4 });
      const both = alphaAt((await engine.applyMask(second, ring)).image);
      return {
        kept: probe.map(([x, y]) => kept(x, y)),
        keptColour,
        inverted: probe.map(([x, y]) => inverted(x, y)),
        firstStillWhole: kept(960, 540) === firstAfterSecond,
        both: [both(960, 540), both(960 + 600, 540), both(5, 5)],
      };
    });
    expect(result.kept).toEqual([255, 255, 0, 255, 0, 0]);
    expect(result.keptColour).toEqual([200, 100, 50, 255]);
    expect(result.inverted).toEqual([0, 0, 255, 0, 255, 255]);
    expect(result.firstStillWhole).toBe(true);
    expect(result.both).toEqual([0, 255, 0]);
  });

  it('grows a drawn disc of radius 100 to 110 and shrinks it to 90 with the page’s WebAssembly module', async () => {
    const radii = await run(async () => {
      const { mask, matte, solid, alphaAt } = window as unknown as Page_;
      const engine = new mask.MaskEngine();
      // The engine loads the module on construction; wait for it.
      await matte.loadMaskModule();
      const frame = await solid(300, 300, [255, 255, 255, 255]);
      const m = engine.createShapeMask('clip', { type: 'ellipse', cx: 0.5, cy: 0.5, rx: 1 / 3, ry: 1 / 3 });
      const radius = async (expansion: number) => {
        engine.setExpansion(m.id, expansion);
        const alpha = alphaAt((await engine.applyMask(frame, engine.getMask(m.id)!)).image);
        let r = 0;
        while (alpha(150 + r + 1, 150) > 128) r++;
        return r;
      };
      return { loaded: matte.getLoadedMaskModule() !== null, radii: [await radius(0), await radius(10), await radius(-10)] };
    });
    expect(radii.loaded).toBe(true);
    const [plain, grown, shrunk] = radii.radii;
    expect(Math.abs(plain! - 100)).toBeLessThanOrEqual(1);
    expect(grown! - plain!).toBe(10);
    expect(plain! - shrunk!).toBe(10);
  });

  it('keys (0.3, 0.7, 0.3) to half transparency on a bitmap', async () => {
    const alpha = await run(async () => {
      const { chroma, solid, alphaAt } = window as unknown as Page_;
      const engine = new chroma.ChromaKeyEngine();
      engine.enableChromaKey('clip');
      const keyed = await engine.applyChromaKey(await solid(4, 4, [77, 179, 77, 255]), 'clip');
      return [alphaAt(keyed.image)(1, 1), engine.getMatte(await solid(2, 2, [0, 255, 0, 255]), 'clip').transparentPixels];
    });
    expect(Math.abs(alpha[0]! - 128)).toBeLessThanOrEqual(2);
    expect(alpha[1]).toBe(4);
  });

  it('composites a "soft-light" layer differently from "normal", its camelCase spelling alike', async () => {
    const pixels = await run(async () => {
      const { photo, solid } = window as unknown as Page_;
      const engine = new photo.PhotoEngine();
      const base = await solid(8, 8, [60, 120, 180, 255]);
      const top = await solid(8, 8, [200, 200, 200, 255]);
      const composite = async (mode: string) => {
        let p = engine.importPhoto(engine.createProject(8, 8), base);
        p = engine.addLayer(p, { content: top, blendMode: mode });
        const ctx = new OffscreenCanvas(8, 8).getContext('2d')!;
        ctx.drawImage(await engine.renderComposite(p), 0, 0);
        return Array.from(ctx.getImageData(4, 4, 1, 1).data);
      };
      return { normal: await composite('normal'), kebab: await composite('soft-light'), camel: await composite('softLight') };
    });
    expect(pixels.normal).toEqual([200, 200, 200, 255]);
    expect(pixels.kebab).not.toEqual(pixels.normal);
    expect(pixels.camel).toEqual(pixels.kebab);
  });
});
