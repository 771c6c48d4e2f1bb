// Text, emoji, SVG rasters and the 3D layer renderer against the real canvas, fonts and WebGL of
// the engine. Pictures are kept in test-results/titles-graphics/ (titles-graphics-shell/ in the shell).
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, WEB_ROOT, evaluateWithLogs, launchBrowser, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';

const OUTPUT = path.join(WEB_ROOT, 'test-results', ENGINE === 'shell' ? 'titles-graphics-shell' : 'titles-graphics');

type Win = Window & { __import: (p: string) => Promise<Record<string, unknown>> };

async function openPage(browser: TestBrowser, server: RunningServer): Promise<{ page: AppPage; logs: string[] }> {
  const page = await browser.newPage();
  await page.addInitScript('window.__import = (p) => import(p);');
  await page.goto(server.url + '/tests/fixtures/blank.html');
  return { page, logs: page.logs };
}

function keep(name: string, dataUrl: string): void {
  fs.mkdirSync(OUTPUT, { recursive: true });
  fs.writeFileSync(path.join(OUTPUT, name), Buffer.from(dataUrl.replace(/^data:image\/png;base64,/, ''), 'base64'));
}

describe('titles and graphics in a real engine', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('draws an emoji in colour from the local emoji font into a 128-pixel picture', async () => {
    const { page, logs } = await openPage(browser, server);
    const result = await evaluateWithLogs(page, logs, async () => {
      const { stickerLibrary } = (await (window as unknown as Win).__import('/src/engines/graphics/sticker-library.ts')) as typeof import('@/engines/graphics/sticker-library');
      await document.fonts.load('102.4px "Noto Color Emoji"', '❤️');
      const clip = stickerLibrary.createEmojiClip(stickerLibrary.getEmoji('heart')!, 'g', 0, 3);
      const image = new Image();
      image.src = clip.imageUrl;
      await image.decode();
      const canvas = new OffscreenCanvas(image.naturalWidth, image.naturalHeight);
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(image, 0, 0);
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      let red = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 3]! > 200 && data[i]! > 150 && data[i + 1]! < 90 && data[i + 2]! < 110) red++;
      return { url: clip.imageUrl, size: [image.naturalWidth, image.naturalHeight], red };
    });
    keep('emoji-heart.png', result.url);
    expect(result.url).toMatch(/^data:image\/png;base64,/);
    expect(result.size).toEqual([128, 128]);
    // A monochrome fallback glyph would have no saturated red pixels.
    expect(result.red).toBeGreaterThan(1000);
  });

  it('wraps and draws a title with the real canvas', async () => {
    const { page, logs } = await openPage(browser, server);
    const result = await evaluateWithLogs(page, logs, async () => {
      const { TitleEngine } = (await (window as unknown as Win).__import('/src/engines/titles/title-engine.ts')) as typeof import('@/engines/titles/title-engine');
      const engine = new TitleEngine();
      engine.initialize(640, 360);
      const style = { fontFamily: 'DejaVu Sans', fontSize: 40, fontWeight: 600, lineHeight: 1.2, color: '#ffcc00', textAlign: 'center' };
      const lines = engine.wrapText('A Pneumonoultramicroscopicsilicovolcanoconiosis b', style, 300);
      const clip = engine.createTextClip({ trackId: 't', startTime: 0, text: 'Hello\nWorld', style: { ...style, backgroundColor: 'rgba(0, 0, 0, 0.5)' } });
      const { canvas } = engine.renderText(clip, 640, 360);
      const blob = await (canvas as OffscreenCanvas).convertToBlob({ type: 'image/png' });
      const dataUrl = await new Promise<string>((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as string);
        reader.readAsDataURL(blob);
      });
      const ctx = (canvas as OffscreenCanvas).getContext('2d')!;
      const centre = Array.from(ctx.getImageData(0, 0, 640, 360).data).filter((_, i) => i % 4 === 3 && _ > 0).length;
      return { lines, dataUrl, painted: centre, corner: Array.from(ctx.getImageData(0, 0, 1, 1).data) };
    });
    keep('title.png', result.dataUrl);
    expect(result.lines).toEqual(['A', 'Pneumonoultramicroscopicsilicovolcanoconiosis', 'b']);
    expect(result.painted).toBeGreaterThan(1000);
    expect(result.corner).toEqual([0, 0, 0, 0]);
  });

  it('rasterises a 400 × 100 SVG at 1920 × 480 plus padding', async () => {
    const { page, logs } = await openPage(browser, server);
    const size = await evaluateWithLogs(page, logs, async () => {
      const { SVGRasterCache, svgRasterSize } = (await (window as unknown as Win).__import('/src/engines/graphics/svg-raster.ts')) as typeof import('@/engines/graphics/svg-raster');
      const viewBox = { minX: 0, minY: 0, width: 400, height: 100 };
      const { width, height } = svgRasterSize(viewBox, 1920, 1080);
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 100"><rect width="400" height="100" fill="#f00"/></svg>';
      const raster = new SVGRasterCache().get('c', svg, viewBox, width, height);
      await raster.image.decode();
      return [width, height, raster.image.naturalWidth, raster.image.naturalHeight];
    });
    expect(size).toEqual([1920, 480, 1952, 512]);
  });

  it('extrudes 3D text with the bold typeface where WebGL is available', async (ctx) => {
    const { page, logs } = await openPage(browser, server);
    const result = await evaluateWithLogs(page, logs, async () => {
      if (!document.createElement('canvas').getContext('webgl2')) return null;
      const mod = (await (window as unknown as Win).__import('/src/engines/three-d/three-layer-renderer.ts')) as typeof import('@/engines/three-d/three-layer-renderer');
      const renderer = new mod.ThreeJSLayerRenderer(640, 360);
      const ready = new Promise<void>((resolve) => renderer.setFontReadyCallback(resolve));
      const clip = {
        id: 't', trackId: 'x', startTime: 0, duration: 5, text: 'VEX', keyframes: [],
        style: { fontSize: 96, fontWeight: 600, color: '#33aaff', textAlign: 'center', lineHeight: 1.2 },
        transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1, rotate3d: { x: 20, y: -30, z: 0 }, perspective: 0 },
        text3d: { enabled: true, depth: 30, material: 'basic' },
      };
      const first = renderer.renderTextClip(clip as never);
      const flat = first.type;
      await ready;
      renderer.clear();
      const layer = renderer.renderTextClip(clip as never);
      renderer.getScene().add(layer);
      const canvas = renderer.render();
      const copy = document.createElement('canvas');
      copy.width = 640;
      copy.height = 360;
      const ctx = copy.getContext('2d')!;
      ctx.drawImage(canvas, 0, 0);
      const data = ctx.getImageData(0, 0, 640, 360).data;
      let front = 0;
      let side = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3]! < 200) continue;
        if (data[i + 2]! > 200 && data[i]! < 90) front++;
        else if (data[i + 2]! > 60 && data[i + 2]! < 130 && data[i]! < 40) side++;
      }
      return { flat, extruded: layer.type, front, side, png: copy.toDataURL('image/png') };
    });
    if (result === null) return ctx.skip('this engine has no WebGL 2: the 2D drawers carry 3D layers flat');
    keep('text-3d.png', result.png);
    expect([result.flat, result.extruded]).toEqual(['Mesh', 'Group']);
    expect(result.front).toBeGreaterThan(500);
    expect(result.side).toBeGreaterThan(100);
  });

  it('draws stage layers that need 3D through the shared renderer: a turn about Y foreshortens, multiply blends with the frame', async (ctx) => {
    const { page, logs } = await openPage(browser, server);
    const result = await evaluateWithLogs(page, logs, async () => {
      const load = (window as unknown as Win).__import;
      const drawing = (await load('/src/engines/compositing/layer-drawing.ts')) as typeof import('@/engines/compositing/layer-drawing');
      const layers = (await load('/src/engines/compositing/layer-3d.ts')) as typeof import('@/engines/compositing/layer-3d');
      const webgl = !!document.createElement('canvas').getContext('webgl2') && (await layers.prepareLayerRenderer3D()) && layers.layerRenderer3D(640, 360) !== null;
      const clip = (extra: Record<string, unknown>, transform: Record<string, unknown> = {}) => ({
        id: 't', trackId: 'x', startTime: 0, duration: 5, text: 'VEX', keyframes: [],
        style: { fontFamily: 'sans-serif', fontSize: 120, fontWeight: 700, color: '#ff0000', textAlign: 'center', lineHeight: 1.2 },
        transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1, ...transform },
        ...extra,
      });
      const frame = (background: string) => {
        const canvas = document.createElement('canvas');
        canvas.width = 640;
        canvas.height = 360;
        const ctx = canvas.getContext('2d')!;
        ctx.fillStyle = background;
        ctx.fillRect(0, 0, 640, 360);
        return { canvas, ctx };
      };
      /** The columns holding red text, and the counts of full and multiplied red pixels. */
      const read = (ctx: CanvasRenderingContext2D) => {
        const data = ctx.getImageData(0, 0, 640, 360).data;
        let left = 640;
        let right = -1;
        let full = 0;
        let halved = 0;
        for (let i = 0; i < data.length; i += 4) {
          const [r, g, b] = [data[i]!, data[i + 1]!, data[i + 2]!];
          if (r > 100 && g < 60 && b < 60) {
            const x = (i / 4) % 640;
            left = Math.min(left, x);
            right = Math.max(right, x);
          }
          if (r > 230 && g < 40) full++;
          if (r > 100 && r < 160 && g < 40) halved++;
        }
        return { width: right - left + 1, full, halved };
      };
      const widths: number[] = [];
      if (webgl) {
        for (const y of [0.001, 60]) {
          const { ctx } = frame('#000000');
          drawing.drawTextClip(ctx, clip({}, { rotate3d: { x: 0, y, z: 0 } }) as never, 640, 360, 1);
          widths.push(read(ctx).width);
        }
      }
      const { ctx, canvas } = frame('#808080');
      drawing.drawTextClip(ctx, clip({ blendMode: 'multiply' }) as never, 640, 360, 1);
      return { webgl, widths, blend: read(ctx), png: canvas.toDataURL('image/png') };
    });
    keep('stage-multiply.png', result.png);
    expect(result.blend.full).toBe(0);
    expect(result.blend.halved).toBeGreaterThan(500);
    // Without WebGL the drawers carry 3D layers flat, with the blend (checked above) as a composite operation.
    if (!result.webgl) return ctx.skip('this engine has no WebGL 2: the blend was checked, the turn about Y is not drawn in 3D');
    const [flat, turned] = result.widths as [number, number];
    expect(flat).toBeGreaterThan(150);
    expect(turned / flat).toBeGreaterThan(0.4);
    expect(turned / flat).toBeLessThan(0.6);
  });
});
