// The video engine's timeline frame renderer against real canvases, with pictures drawn in the
// page. Written with the harness's shared functions only, so it can run in any engine it drives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';

type Modules = {
  video: typeof import('@/engines/video/video-engine');
  scene: typeof import('../fixtures/render-scene');
  speed: typeof import('@/engines/speed/speed-engine');
};
type W = Window & typeof globalThis & Modules;

describe('timeline frame renderer', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openModulePage({
      video: '/src/engines/video/video-engine.ts',
      scene: '/tests/fixtures/render-scene.ts',
      speed: '/src/engines/speed/speed-engine.ts',
    });
    await page.run(async () => {
      await (window as W).video.getVideoEngine().initialize();
    });
  });
  afterAll(() => page?.close());

  it('renders an empty timeline as an opaque black frame of the requested size', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const frame = await video.getVideoEngine().renderFrame(scene.project(1920, 1080, [], []), 0, 64, 36);
      return { size: [frame.image.width, frame.image.height, frame.width, frame.height], corner: scene.pixel(frame.image, 0, 0), middle: scene.pixel(frame.image, 32, 18) };
    });
    expect(result.size).toEqual([64, 36, 64, 36]);
    expect(result.corner).toEqual([0, 0, 0, 255]);
    expect(result.middle).toEqual([0, 0, 0, 255]);
  });

  it('scales positions to the output: a clip at (300, 0) and scale 0.5 of 1080p sits 200 px right of centre at 720p', async () => {
    const edges = await page.run(async () => {
      const { video, scene } = window as W;
      const red = scene.mediaItem('image', await scene.pictureBlob(1920, 1080, '#ff0000'), 1920, 1080);
      const c = scene.clip(red, 0, 5);
      c.transform = { ...c.transform, position: { x: 300, y: 0 }, scale: { x: 0.5, y: 0.5 } };
      const frame = await video.getVideoEngine().renderFrame(scene.project(1920, 1080, [scene.track('image', [c])], [red]), 1, 1280, 720);
      const row = (y: number) => Array.from({ length: 1280 }, (_, x) => x).filter((x) => scene.pixel(frame.image, x, y)[0]! > 128);
      const mid = row(360);
      const column = Array.from({ length: 720 }, (_, y) => y).filter((y) => scene.pixel(frame.image, 840, y)[0]! > 128);
      return { left: mid[0], right: mid[mid.length - 1], top: column[0], bottom: column[column.length - 1] };
    });
    // 640 px wide (half of the fitted 1280) centred on 640 + 200; 360 px high centred on 360.
    expect(edges).toEqual({ left: 520, right: 1159, top: 180, bottom: 539 });
  });

  it('draws track 0 over track 1, leaves hidden tracks out and ignores audio tracks', async () => {
    const colours = await page.run(async () => {
      const { video, scene } = window as W;
      const red = scene.mediaItem('image', await scene.pictureBlob(64, 36, '#ff0000'), 64, 36);
      const blue = scene.mediaItem('image', await scene.pictureBlob(64, 36, '#0000ff'), 64, 36);
      const engine = video.getVideoEngine();
      const at = async (tracks: ReturnType<typeof scene.track>[]) => scene.pixel((await engine.renderFrame(scene.project(64, 36, tracks, [red, blue]), 1)).image, 32, 18);
      return {
        stacked: await at([scene.track('image', [scene.clip(red, 0, 5)]), scene.track('image', [scene.clip(blue, 0, 5)])]),
        hiddenTop: await at([scene.track('image', [scene.clip(red, 0, 5)], { hidden: true }), scene.track('image', [scene.clip(blue, 0, 5)])]),
        audioTop: await at([scene.track('audio', [scene.clip(red, 0, 5)]), scene.track('image', [scene.clip(blue, 0, 5)])]),
      };
    });
    expect(colours.stacked).toEqual([255, 0, 0, 255]);
    expect(colours.hiddenTop).toEqual([0, 0, 255, 255]);
    expect(colours.audioTop).toEqual([0, 0, 255, 255]);
  });

  it('fits a 16:9 picture into a 9:16 output: full width centred for "contain", full height for "cover"', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const red = scene.mediaItem('image', await scene.pictureBlob(160, 90, '#ff0000'), 160, 90);
      const engine = video.getVideoEngine();
      const render = async (fitMode: 'contain' | 'cover') => {
        const c = scene.clip(red, 0, 5);
        c.transform = { ...c.transform, fitMode };
        return (await engine.renderFrame(scene.project(90, 160, [scene.track('image', [c])], [red]), 0)).image;
      };
      const contain = await render('contain');
      const cover = await render('cover');
      const redAt = (img: ImageBitmap, x: number, y: number) => scene.pixel(img, x, y)[0]! > 128;
      return {
        contain: [redAt(contain, 0, 80), redAt(contain, 89, 80), redAt(contain, 45, 50), redAt(contain, 45, 110), redAt(contain, 45, 5)],
        cover: [redAt(cover, 0, 0), redAt(cover, 89, 159)],
      };
    });
    // contain: the band 90 × 50.6 across the middle (y 54.7..105.3).
    expect(result.contain).toEqual([true, true, false, false, false]);
    expect(result.cover).toEqual([true, true]);
  });

  it('draws a transition at progress 0 at the cut minus half its duration and at progress 1 at the cut plus half', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const red = scene.mediaItem('image', await scene.pictureBlob(64, 36, '#ff0000'), 64, 36);
      const blue = scene.mediaItem('image', await scene.pictureBlob(64, 36, '#0000ff'), 64, 36);
      const a = scene.clip(red, 0, 4);
      const b = scene.clip(blue, 4, 4);
      const t = scene.track('image', [a, b]);
      t.transitions = [{ id: 'tr', clipAId: t.clips[0]!.id, clipBId: t.clips[1]!.id, type: 'crossfade', duration: 2, params: {} }];
      const p = scene.project(64, 36, [t], [red, blue]);
      const engine = video.getVideoEngine();
      const active = [2.9, 3, 4, 5, 5.1].map((time) => video.findActiveTransition(t, time)?.progress ?? null);
      const colour = async (time: number) => scene.pixel((await engine.renderFrame(p, time)).image, 32, 18);
      return { active, start: await colour(3), middle: await colour(4), end: await colour(5) };
    });
    expect(result.active).toEqual([null, 0, 0.5, 1, null]);
    expect(result.start).toEqual([255, 0, 0, 255]);
    expect(result.middle[0]).toBeGreaterThan(100);
    expect(result.middle[2]).toBeGreaterThan(100);
    expect(result.end).toEqual([0, 0, 255, 255]);
  });

  it('draws subtitles last, at their own pixel size, and keeps them off when blank', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const p = scene.project(1920, 1080, [], []);
      p.timeline.subtitles = [{ id: 's', text: 'Hello\nthere', startTime: 0, endTime: 5, style: { fontSize: 24, color: '#ffffff', backgroundColor: '#00ff00', fontFamily: 'Inter', position: 'bottom' } }];
      const frame = await video.getVideoEngine().renderFrame(p, 1, 3840, 2160);
      // Two lines of 31.2 px, block top at H − 48 − 62.4.
      const top = 2160 - 48 - 62.4;
      return { above: scene.pixel(frame.image, 1920, Math.floor(top) - 2), inside: scene.pixel(frame.image, 1920 - 40, Math.ceil(top) + 2), below: scene.pixel(frame.image, 1920 - 40, Math.ceil(top + 62.4) + 2) };
    });
    expect(result.above).toEqual([0, 0, 0, 255]);
    expect(result.inside[1]).toBeGreaterThan(200);
    expect(result.below).toEqual([0, 0, 0, 255]);
  });

  it('advances the particles by the time between calls, by 0 for an earlier time and by 1/30 s after a reset', async () => {
    const steps = await page.run(async () => {
      const { video, scene } = window as W;
      const seen: number[] = [];
      video.setParticleSourceFactory(() => ({
        setCanvasSize: () => undefined,
        update: (_t: number, dt: number) => void seen.push(dt),
        getParticles: () => [{ position: { x: 10, y: 10 }, color: '#ffffff', size: 8, opacity: 1, active: true }],
        reset: () => undefined,
      }));
      const engine = video.getVideoEngine();
      const p = scene.project(32, 18, [], []);
      engine.resetExportState();
      const first = await engine.renderFrame(p, 2);
      await engine.renderFrame(p, 1);
      await engine.renderFrame(p, 1.5);
      const dot = scene.pixel(first.image, 10, 10);
      video.setParticleSourceFactory(null);
      return { seen, dot };
    });
    expect(steps.seen[0]).toBeCloseTo(1 / 30, 6);
    expect(steps.seen.slice(1)).toEqual([0, 0.5]);
    expect(steps.dot).toEqual([255, 255, 255, 255]);
  });

  it('decodes an image once however often it is drawn, and throws before initialisation', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const red = scene.mediaItem('image', await scene.pictureBlob(16, 16, '#ff0000'), 16, 16);
      const p = scene.project(16, 16, [scene.track('image', [scene.clip(red, 0, 5)])], [red]);
      const original = window.createImageBitmap;
      let fromBlob = 0;
      window.createImageBitmap = ((source: ImageBitmapSource, ...rest: unknown[]) => {
        if (source instanceof Blob) fromBlob++;
        return (original as (...a: unknown[]) => Promise<ImageBitmap>)(source, ...rest);
      }) as typeof createImageBitmap;
      const engine = new video.VideoEngine();
      let error = '';
      try {
        await engine.renderFrame(p, 0);
      } catch (e) {
        error = (e as Error).message;
      }
      await engine.initialize();
      await engine.renderFrame(p, 0);
      await engine.renderFrame(p, 1);
      window.createImageBitmap = original;
      engine.dispose();
      return { fromBlob, error };
    });
    expect(result.fromBlob).toBe(1);
    expect(result.error).toBe('VideoEngine not initialized. Call initialize() first.');
  });
});
