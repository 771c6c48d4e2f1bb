// The compositing backends in a real engine: the renderer factory's choice and its fallback
// warning, the Canvas2D backend's placement, and (in Chromium) the WebGPU backend on SwiftShader's
// adapter compared pixel for pixel with Canvas2D.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, evaluateWithLogs, launchBrowser, startViteServer, WEBGPU_CHROMIUM_ARGS, type AppPage, type RunningServer, type TestBrowser } from './harness';

type RenderModule = typeof import('@/engines/render/renderer-factory');
type Canvas2DModule = typeof import('@/engines/render/canvas2d-renderer');
type WebGPUModule = typeof import('@/engines/render/webgpu-renderer');

interface PageHelpers {
  factory(): Promise<RenderModule>;
  canvas2d(): Promise<Canvas2DModule>;
  webgpu(): Promise<WebGPUModule>;
  /** A bitmap filled with one colour. */
  solid(width: number, height: number, color: string): Promise<ImageBitmap>;
  /** RGBA of one pixel of a bitmap. */
  pixel(bitmap: ImageBitmap, x: number, y: number): number[];
  /** Every pixel of a bitmap. */
  pixels(bitmap: ImageBitmap): number[];
}

const PAGE_HELPERS = `
  window.__import = (path) => import(path);
  window.helpers = {
    factory: () => import('/src/engines/render/renderer-factory.ts'),
    canvas2d: () => import('/src/engines/render/canvas2d-renderer.ts'),
    webgpu: () => import('/src/engines/render/webgpu-renderer.ts'),
    solid: (w, h, color) => {
      const c = new OffscreenCanvas(w, h);
      const ctx = c.getContext('2d');
      ctx.fillStyle = color;
      ctx.fillRect(0, 0, w, h);
      return createImageBitmap(c);
    },
    pixels: (bitmap) => {
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return Array.from(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data);
    },
    pixel: (bitmap, x, y) => {
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return Array.from(ctx.getImageData(x, y, 1, 1).data);
    },
  };
`;

async function openPage(browser: TestBrowser, server: RunningServer, init = '') {
  const page = await browser.newPage();
  await page.addInitScript(PAGE_HELPERS + init);
  await page.goto(server.url + '/tests/fixtures/blank.html');
  return { page, logs: page.logs };
}

describe('renderer backends in a real engine', () => {
  let server: RunningServer;
  let plain: TestBrowser;
  let gpu: TestBrowser | undefined;

  beforeAll(async () => {
    [plain, gpu, server] = await Promise.all([
      launchBrowser(),
      ENGINE === 'chromium' ? launchBrowser({ chromiumArgs: WEBGPU_CHROMIUM_ARGS }) : undefined,
      startViteServer(),
    ]);
  });
  afterAll(async () => {
    await plain?.close();
    await gpu?.close();
    await server?.close();
  });

  describe('factory', () => {
    it('gives Canvas2D where the platform has no WebGPU entry point, whatever the config asks', async () => {
      const { page, logs } = await openPage(plain, server, "Object.defineProperty(Navigator.prototype, 'gpu', { get: () => undefined, configurable: true });");
      const result = await evaluateWithLogs(page, logs, async () => {
        const { getRendererFactory, getBestRendererType, isWebGPUSupported } = await (window as unknown as { helpers: PageHelpers }).helpers.factory();
        const factory = getRendererFactory();
        const before = await factory.recreateRenderer();
        const renderer = await factory.createRenderer({ canvas: null, width: 16, height: 16, preferredRenderer: 'webgpu' });
        return {
          before,
          type: renderer.type,
          device: renderer.getDevice(),
          current: factory.getCurrentRenderer() === renderer,
          supported: isWebGPUSupported(),
          best: [getBestRendererType('webgpu'), getBestRendererType('canvas2d')],
        };
      });
      expect(result).toEqual({ before: null, type: 'canvas2d', device: null, current: true, supported: false, best: ['canvas2d', 'canvas2d'] });
    });

    it('falls back to Canvas2D with one warning when the WebGPU renderer does not initialise', async () => {
      const stub = `Object.defineProperty(Navigator.prototype, 'gpu', { get: () => ({ requestAdapter: async () => null, getPreferredCanvasFormat: () => 'bgra8unorm' }), configurable: true });`;
      const { page, logs } = await openPage(plain, server, stub);
      const type = await evaluateWithLogs(page, logs, async () => {
        const { getRendererFactory } = await (window as unknown as { helpers: PageHelpers }).helpers.factory();
        return (await getRendererFactory().createRenderer({ canvas: null, width: 16, height: 16, preferredRenderer: 'webgpu' })).type;
      });
      expect(type).toBe('canvas2d');
      // Playwright names the console level "warning", the shell's page console "warn".
      const lines = logs.map((line) => line.replace(/^warn: /, 'warning: '));
      expect(lines.filter((line) => line === 'warning: [RendererFactory] WebGPU init failed, using Canvas2D')).toHaveLength(1);
      expect(lines).toContain('warning: [WebGPURenderer] No GPU adapter available');
    });
  });

  describe('Canvas2D backend', () => {
    it('returns a transparent empty frame and places a bitmap by its anchor at the frame centre', async () => {
      const { page, logs } = await openPage(plain, server);
      const result = await evaluateWithLogs(page, logs, async () => {
        const h = (window as unknown as { helpers: PageHelpers }).helpers;
        const { Canvas2DFallbackRenderer } = await h.canvas2d();
        const renderer = new Canvas2DFallbackRenderer({ canvas: null, width: 400, height: 200, preferredRenderer: 'canvas2d' });
        const ok = await renderer.initialize();
        renderer.beginFrame();
        const empty = h.pixels(await renderer.endFrame());
        const base = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, opacity: 1 };
        const bitmap = await h.solid(100, 50, '#ff0000');
        renderer.beginFrame();
        renderer.renderLayer({ texture: bitmap, transform: { ...base, anchor: { x: 0, y: 0 } }, effects: [], opacity: 1, borderRadius: 0 });
        const anchored = await renderer.endFrame();
        renderer.beginFrame();
        renderer.renderLayer({ texture: bitmap, transform: { ...base, anchor: { x: 0.5, y: 0.5 } }, effects: [], opacity: 1, borderRadius: 0 });
        renderer.renderLayer({ texture: new OffscreenCanvas(400, 200), transform: { ...base, anchor: { x: 0.5, y: 0.5 } }, effects: [], opacity: 1, borderRadius: 0 });
        const centred = await renderer.endFrame();
        const round = await h.solid(200, 100, '#00ff00');
        renderer.beginFrame();
        renderer.renderLayer({ texture: round, transform: { ...base, anchor: { x: 0.5, y: 0.5 } }, effects: [], opacity: 1, borderRadius: 1000 });
        const rounded = await renderer.endFrame();
        return {
          ok,
          size: [anchored.width, anchored.height],
          emptyMax: empty.reduce((a, b) => Math.max(a, b), 0),
          anchoredTopLeft: h.pixel(anchored, 200, 100),
          anchoredBefore: h.pixel(anchored, 199, 99)[3],
          anchoredBottomRight: [h.pixel(anchored, 299, 149)[3], h.pixel(anchored, 300, 150)[3]],
          centredCorners: [h.pixel(centred, 150, 75)[3], h.pixel(centred, 249, 124)[3], h.pixel(centred, 149, 75)[3]],
          // radius 50 on 200 × 100: the corner is cut, the middle of the top edge is not
          roundedCorner: h.pixel(rounded, 101, 51)[3],
          roundedEdge: h.pixel(rounded, 200, 51)[3],
          memory: renderer.getMemoryUsage(),
        };
      });
      expect(result).toEqual({
        ok: true,
        size: [400, 200],
        emptyMax: 0,
        anchoredTopLeft: [255, 0, 0, 255],
        anchoredBefore: 0,
        anchoredBottomRight: [255, 0],
        centredCorners: [255, 255, 0],
        roundedCorner: 0,
        roundedEdge: 255,
        memory: 400 * 200 * 4,
      });
    });
  });

  // WebKitGTK has no WebGPU adapter on this machine; Chromium has SwiftShader's.
  describe.skipIf(ENGINE === 'shell')('WebGPU backend on SwiftShader', () => {
    let page: AppPage;
    let logs: string[];
    let available = false;

    beforeAll(async () => {
      ({ page, logs } = await openPage(gpu!, server));
      available = await page.evaluate(async () => Boolean(navigator.gpu && (await navigator.gpu.requestAdapter())));
    });

    it('has an adapter here', () => {
      expect(available).toBe(true);
    });

    it('composites two layers to the same pixels as Canvas2D', async () => {
      const result = await evaluateWithLogs(page, logs, async () => {
        const h = (window as unknown as { helpers: PageHelpers }).helpers;
        const { getRendererFactory } = await h.factory();
        const { Canvas2DFallbackRenderer } = await h.canvas2d();
        const config = { canvas: null, width: 64, height: 64, preferredRenderer: 'webgpu' as const };
        const gpuRenderer = await getRendererFactory().createRenderer(config);
        const cpu = new Canvas2DFallbackRenderer(config);
        await cpu.initialize();
        // Frame-size pictures: both backends then agree on the rest size of a layer.
        const red = await h.solid(64, 64, '#ff0000');
        const blue = await h.solid(64, 64, '#0000ff');
        const draw = async (renderer: typeof cpu | typeof gpuRenderer) => {
          const a = renderer.createTextureFromImage(red);
          const b = renderer.createTextureFromImage(blue);
          renderer.beginFrame();
          const base = { rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
          renderer.renderLayer({ texture: a, transform: { ...base, position: { x: 0, y: 0 }, scale: { x: 1, y: 1 } }, effects: [], opacity: 1, borderRadius: 0 });
          renderer.renderLayer({ texture: b, transform: { ...base, position: { x: 8, y: 4 }, scale: { x: 0.5, y: 0.5 } }, effects: [], opacity: 0.5, borderRadius: 0 });
          const frame = await renderer.endFrame();
          renderer.releaseTexture(a);
          renderer.releaseTexture(b);
          return h.pixels(frame);
        };
        const gpuPixels = await draw(gpuRenderer);
        const cpuPixels = await draw(cpu);
        let worst = 0;
        let off = 0;
        for (let i = 0; i < cpuPixels.length; i++) {
          const d = Math.abs(gpuPixels[i]! - cpuPixels[i]!);
          worst = Math.max(worst, d);
          if (d > 4) off++;
        }
        // the sampled edges of the scaled layer may differ by a row of pixels
        const centre = (pixels: number[], x: number, y: number) => pixels.slice((y * 64 + x) * 4, (y * 64 + x) * 4 + 4);
        return { type: gpuRenderer.type, hasDevice: gpuRenderer.getDevice() !== null, offShare: off / cpuPixels.length, mixed: centre(gpuPixels, 40, 36), corner: centre(gpuPixels, 2, 2), worst };
      });
      expect(result.type).toBe('webgpu');
      expect(result.hasDevice).toBe(true);
      expect(result.corner).toEqual([255, 0, 0, 255]);
      result.mixed.forEach((value, i) => expect(Math.abs(value - [128, 0, 127, 255][i]!)).toBeLessThanOrEqual(2));
      expect(result.offShare).toBeLessThan(0.02);
    });

    it('draws three layers of one frame each at its own place, and rounds corners by per cent of the layer', async () => {
      const result = await evaluateWithLogs(page, logs, async () => {
        const h = (window as unknown as { helpers: PageHelpers }).helpers;
        const { WebGPURenderer } = await h.webgpu();
        const renderer = new WebGPURenderer({ canvas: null, width: 100, height: 100, preferredRenderer: 'webgpu' });
        await renderer.initialize();
        const texture = renderer.createTextureFromImage(await h.solid(10, 10, '#00ff00'));
        const small = (x: number, y: number) => ({
          texture,
          transform: { position: { x, y }, scale: { x: 0.1, y: 0.1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
          effects: [],
          opacity: 1,
          borderRadius: 0,
        });
        renderer.beginFrame();
        [small(-30, 0), small(0, 0), small(30, 20)].forEach((layer) => renderer.renderLayer(layer));
        const three = await renderer.endFrame();
        const alphaAt = (bitmap: ImageBitmap, x: number, y: number) => h.pixel(bitmap, x, y)[3];
        const placed = [alphaAt(three, 20, 50), alphaAt(three, 50, 50), alphaAt(three, 80, 70), alphaAt(three, 50, 70)];
        const round = (borderRadius: number) => ({ ...small(0, 0), transform: { ...small(0, 0).transform, scale: { x: 1, y: 1 } }, borderRadius });
        renderer.beginFrame();
        renderer.renderLayer(round(80));
        const ellipse = await renderer.endFrame();
        renderer.beginFrame();
        renderer.renderLayer(round(25));
        const quarter = await renderer.endFrame();
        renderer.destroy();
        // 80 is the ellipse of 50: the corner is cut, the edge middles are kept
        return { placed, ellipse: [alphaAt(ellipse, 8, 8), alphaAt(ellipse, 50, 1)], quarter: [alphaAt(quarter, 2, 2), alphaAt(quarter, 20, 20)] };
      });
      expect(result).toEqual({ placed: [255, 255, 255, 0], ellipse: [0, 255], quarter: [0, 255] });
    });

    it('reads back an empty frame 1000 px wide as transparent, applies folded effects, and recovers from a lost device', async () => {
      const result = await evaluateWithLogs(page, logs, async () => {
        const h = (window as unknown as { helpers: PageHelpers }).helpers;
        const { WebGPURenderer } = await h.webgpu();
        const renderer = new WebGPURenderer({ canvas: null, width: 1000, height: 3, preferredRenderer: 'webgpu' });
        await renderer.initialize();
        renderer.beginFrame();
        const empty = await renderer.endFrame();
        const emptyMax = h.pixels(empty).reduce((a, b) => Math.max(a, b), 0);

        const grey = renderer.createTextureFromImage(await h.solid(1000, 3, '#808080'));
        const brightened = renderer.applyEffects(grey, [
          { id: 'a', type: 'brightness', enabled: true, params: { value: 0.7 } },
          { id: 'b', type: 'brightness', enabled: true, params: { value: 0.7 } },
        ]);
        const untouched = renderer.applyEffects(grey, [{ id: 'c', type: 'brightness', enabled: false, params: { value: 1 } }]) === grey;
        renderer.beginFrame();
        renderer.renderLayer({ texture: brightened, transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 }, effects: [], opacity: 1, borderRadius: 0 });
        const white = h.pixel(await renderer.endFrame(), 999, 2);

        let lost = 0;
        renderer.onDeviceLost(() => lost++);
        const firstDevice = renderer.getDevice();
        firstDevice!.destroy();
        await new Promise((resolve) => setTimeout(resolve, 50));
        const rejected = await renderer.endFrame().then(() => 'resolved', (e: Error) => e.message);
        await new Promise((resolve) => setTimeout(resolve, 1600));
        renderer.beginFrame();
        const after = await renderer.endFrame();
        const recovered = renderer.getDevice() !== null && renderer.getDevice() !== firstDevice && !renderer.isLost();
        renderer.destroy();
        await new Promise((resolve) => setTimeout(resolve, 50));
        return { size: [empty.width, empty.height], emptyMax, white, untouched, lost, rejected, recovered, afterWidth: after.width, lostAfterDestroy: lost };
      });
      expect(result).toEqual({
        size: [1000, 3],
        emptyMax: 0,
        white: [255, 255, 255, 255],
        untouched: true,
        lost: 1,
        rejected: 'WebGPU device not available',
        recovered: true,
        afterWidth: 1000,
        lostAfterDestroy: 1,
      });
    });
  });
});
