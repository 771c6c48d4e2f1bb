// The video engine's timeline frame renderer against real canvases, with pictures drawn in the
// page. Written with the harness's shared functions only, so it can run in any engine it drives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';
import { ensureMediaFixtures } from '../fixtures/media-fixtures';

type Modules = {
  video: typeof import('@/engines/video/video-engine');
  scene: typeof import('../fixtures/render-scene');
  speed: typeof import('@/engines/speed/speed-engine');
  layers: typeof import('@/engines/compose/timeline-layers');
  adjustments: typeof import('@/engines/effects/adjustment-layer-engine');
  compounds: typeof import('@/project/compound-clips');
};
type W = Window & typeof globalThis & Modules;

describe('timeline frame renderer', () => {
  let page: ModulePage;

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openModulePage({
      video: '/src/engines/video/video-engine.ts',
      scene: '/tests/fixtures/render-scene.ts',
      speed: '/src/engines/speed/speed-engine.ts',
      layers: '/src/engines/compose/timeline-layers.ts',
      adjustments: '/src/engines/effects/adjustment-layer-engine.ts',
      compounds: '/src/project/compound-clips.ts',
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

  it("draws a stretch with nothing on it black in the encoder's frames, after pictures on the same pooled surfaces", async () => {
    const corners = await page.run(async () => {
      const { video, scene } = window as W;
      video.setParticleSourceFactory(() => null);
      try {
        const picture = await scene.solidImage(64, 36, '#ff0000');
        const project = scene.project(64, 36, [scene.track('image', [scene.clip(picture, 0, 1), scene.clip(picture, 2, 1)])], [picture]);
        const engine = video.getVideoEngine();
        const out: number[][] = [];
        for (let i = 0; i < 60; i++) {
          const frame = await engine.renderExportFrame(project, i / 20, 64, 36);
          if (i % 10 === 5) out.push(Array.from(scene.pixels(frame.image, 64, 36).slice((18 * 64 + 32) * 4, (18 * 64 + 32) * 4 + 4)));
          frame.image.close?.();
        }
        return out;
      } finally {
        video.setParticleSourceFactory(null);
      }
    });
    // t = 0.25, 0.75 (red), 1.25, 1.75 (the gap: black), 2.25, 2.75 (red)
    expect(corners.map((c) => (c[0]! > 128 ? 'red' : c.slice(0, 3).every((v) => v === 0) ? 'black' : c.join(',')))).toEqual(['red', 'red', 'black', 'black', 'red', 'red']);
  });

  it('scales positions to the output: a clip at (300, 0) and scale 0.5 of 1080p sits 200 px right of centre at 720p', async () => {
    const edges = await page.run(async () => {
      const { video, scene } = window as W;
      const picture = await scene.solidImage(1920, 1080, '#ff0000');
      const c = scene.clip(picture, 0, 5);
      c.transform = { ...c.transform, position: { x: 300, y: 0 }, scale: { x: 0.5, y: 0.5 } };
      const frame = await video.getVideoEngine().renderFrame(scene.project(1920, 1080, [scene.track('image', [c])], [picture]), 1, 1280, 720);
      const data = scene.pixels(frame.image, 1280, 720);
      const red = (x: number, y: number) => data[(y * 1280 + x) * 4]! > 128;
      const mid = Array.from({ length: 1280 }, (_, x) => x).filter((x) => red(x, 360));
      const column = Array.from({ length: 720 }, (_, y) => y).filter((y) => red(840, y));
      return { left: mid[0], right: mid[mid.length - 1], top: column[0], bottom: column[column.length - 1] };
    });
    // 640 px wide (half of the fitted 1280) centred on 640 + 200; 360 px high centred on 360.
    expect(edges).toEqual({ left: 520, right: 1159, top: 180, bottom: 539 });
  });

  it('draws track 0 over track 1, leaves hidden tracks out and ignores audio tracks', async () => {
    const colours = await page.run(async () => {
      const { video, scene } = window as W;
      const red = await scene.solidImage(64, 36, '#ff0000');
      const blue = await scene.solidImage(64, 36, '#0000ff');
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
      const red = await scene.solidImage(160, 90, '#ff0000');
      const engine = video.getVideoEngine();
      const render = async (fitMode: 'contain' | 'cover') => {
        const c = scene.clip(red, 0, 5);
        c.transform = { ...c.transform, fitMode };
        return (await engine.renderFrame(scene.project(90, 160, [scene.track('image', [c])], [red]), 0)).image;
      };
      const contain = await render('contain');
      const cover = await render('cover');
      const redAt = (img: OffscreenCanvas | HTMLCanvasElement, x: number, y: number) => scene.pixel(img, x, y)[0]! > 128;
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
      const red = await scene.solidImage(64, 36, '#ff0000');
      const blue = await scene.solidImage(64, 36, '#0000ff');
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

  it('draws subtitles last, laid out on the project\'s frame and scaled with the output, and keeps them off when blank', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const p = scene.project(1920, 1080, [], []);
      p.timeline.subtitles = [{ id: 's', text: 'Hello\nthere', startTime: 0, endTime: 5, style: { fontSize: 24, color: '#ffffff', backgroundColor: '#00ff00', fontFamily: 'Inter', position: 'bottom' } }];
      const frame = await video.getVideoEngine().renderFrame(p, 1, 3840, 2160);
      // Laid out on the 1920 × 1080 frame and drawn at twice its size: two lines of 31.2 px, block top
      // at 1080 − 48 − 62.4 there, so at 2 × (48 + 62.4) above the bottom here.
      const top = 2160 - 2 * (48 + 62.4);
      return { above: scene.pixel(frame.image, 1920, Math.floor(top) - 2), inside: scene.pixel(frame.image, 1920 - 40, Math.ceil(top) + 2), below: scene.pixel(frame.image, 1920 - 40, Math.ceil(top + 2 * 62.4) + 2) };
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
      // The export's particle clock: a reset, then three frames.
      engine.resetExportState();
      for (const time of [2, 1, 1.5]) (await engine.renderExportFrame(p, time)).image.close?.();
      const exported = seen.slice();
      const dot = scene.pixel((await engine.renderFrame(p, 2)).image, 10, 10);
      video.setParticleSourceFactory(null);
      return { seen: exported, dot };
    });
    expect(steps.seen[0]).toBeCloseTo(1 / 30, 6);
    expect(steps.seen.slice(1)).toEqual([0, 0.5]);
    expect(steps.dot).toEqual([255, 255, 255, 255]);
  });

  it('renders graphics through the layer drawer: a 162 px square on 1080p, a sticker at its natural size, a failed picture rejects', async () => {
    const result = await page.run(async () => {
      const { scene } = window as W;
      const { graphicsEngine } = (await (window as unknown as { __import(p: string): Promise<unknown> }).__import('/src/engines/graphics/graphics-engine.ts')) as typeof import('@/engines/graphics/graphics-engine');
      const square = graphicsEngine.createRectangle('g', 0, 5, 100, 100, { fill: { color: '#00ff00' }, stroke: { width: 0 } });
      const shape = await graphicsEngine.renderGraphic(square, 1, 1920, 1080);
      const data = scene.pixels(shape.canvas, 1920, 1080);
      const row = Array.from({ length: 1920 }, (_, x) => x).filter((x) => data[(540 * 1920 + x) * 4 + 1]! > 128);
      const picture = await scene.pictureBlob(128, 128, '#ff00ff');
      const url = await new Promise<string>((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as string);
        reader.readAsDataURL(picture);
      });
      const sticker = { id: 'st', trackId: 'g', startTime: 0, duration: 5, type: 'sticker', imageUrl: url, name: 's', transform: square.transform, keyframes: [] };
      const drawn = await graphicsEngine.renderGraphic(sticker, 0, 640, 360);
      const sdata = scene.pixels(drawn.canvas, 640, 360);
      const srow = Array.from({ length: 640 }, (_, x) => x).filter((x) => sdata[(180 * 640 + x) * 4 + 3]! > 128);
      let failure = '';
      try {
        await graphicsEngine.renderGraphic({ ...sticker, id: 'broken', imageUrl: 'data:image/png;base64,AAAA' }, 0, 64, 36);
      } catch (e) {
        failure = (e as Error).message;
      }
      return { squareWidth: row.length, squareLeft: row[0], stickerWidth: srow.length, failure };
    });
    expect(result.squareWidth).toBeGreaterThanOrEqual(161);
    expect(result.squareWidth).toBeLessThanOrEqual(163);
    expect(Math.abs(result.squareLeft! - (960 - 81))).toBeLessThanOrEqual(1);
    expect(result.stickerWidth).toBe(128);
    expect(result.failure).toBe('Failed to load image: data:image/png;base64,AAAA');
  });

  it('draws text and graphics tracks in track order with the media, on the first render', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      const { graphicsEngine } = (await load('/src/engines/graphics/graphics-engine.ts')) as typeof import('@/engines/graphics/graphics-engine');
      const { titleEngine } = (await load('/src/engines/titles/title-engine.ts')) as typeof import('@/engines/titles/title-engine');
      const blue = await scene.solidImage(320, 180, '#0000ff');
      const top = scene.track('graphics', []);
      const media = scene.track('image', [scene.clip(blue, 0, 5)]);
      const below = scene.track('text', []);
      graphicsEngine.loadShapeClips([]);
      graphicsEngine.loadSVGClips([]);
      graphicsEngine.loadStickerClips([]);
      titleEngine.loadTextClips([]);
      graphicsEngine.createRectangle(top.id, 0, 5, 10, 10, { fill: { color: '#00ff00' }, stroke: { width: 0 } });
      const svg = graphicsEngine.importSVG('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#ffff00"/></svg>', top.id, 0, 5);
      graphicsEngine.updateSVGClip(svg.id, { transform: { position: { x: 0.15, y: 0.5 }, scale: { x: 0.1, y: 0.1 } } });
      titleEngine.createTextClip({ trackId: below.id, startTime: 0, duration: 5, text: 'HIDDEN', style: { fontSize: 40, color: '#ff0000' } });
      const p = scene.project(320, 180, [top, media, below], [blue]);
      const frame = await video.getVideoEngine().renderFrame(p, 1);
      const out = { centre: scene.pixel(frame.image, 160, 90), svg: scene.pixel(frame.image, 48, 90), beside: scene.pixel(frame.image, 100, 90) };
      graphicsEngine.loadShapeClips([]);
      graphicsEngine.loadSVGClips([]);
      return out;
    });
    expect(result.centre).toEqual([0, 255, 0, 255]);
    expect(result.svg).toEqual([255, 255, 0, 255]);
    // The text lies under the opaque picture.
    expect(result.beside).toEqual([0, 0, 255, 255]);
  });

  it('steps the particle engine by the time since the last frame, and settles it at a frame before the last: t = 2 then t = 1 shows the particles of t = 1', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      const { getParticleEngine } = (await load('/src/engines/particles/particle-engine.ts')) as typeof import('@/engines/particles/particle-engine');
      const { DEFAULT_PARTICLE_CONFIG } = (await load('/src/services/presets/particle-presets.ts')) as typeof import('@/services/presets/particle-presets');
      const particles = getParticleEngine();
      particles.addEffect({ id: 'fx', clipId: 'c', type: 'confetti', startTime: 0, duration: 10, enabled: true, config: { ...DEFAULT_PARTICLE_CONFIG, emissionRate: 300, gravity: 0, turbulence: 0, lifetime: { min: 9, max: 9 } } });
      const engine = video.getVideoEngine();
      const p = scene.project(320, 180, [], []);
      engine.resetExportState();
      await engine.renderFrame(p, 1.9);
      await engine.renderFrame(p, 2);
      const at2 = particles.getParticles().map((q) => [q.position.x, q.position.y]);
      const frame = await engine.renderFrame(p, 1);
      const at1 = particles.getParticles().map((q) => [q.position.x, q.position.y]);
      const data = scene.pixels(frame.image, 320, 180);
      let lit = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i]! > 0) lit++;
      // The particles of t = 1 as the engine settles them there, whatever came before.
      particles.settleAt(1);
      const settled = particles.getParticles().map((q) => [q.position.x, q.position.y]);
      particles.removeEffect('fx');
      engine.resetExportState();
      return { count: at2.length, sameAs2: JSON.stringify(at1) === JSON.stringify(at2), settled: JSON.stringify(at1) === JSON.stringify(settled), lit };
    });
    expect(result.count).toBeGreaterThan(10);
    expect(result.sameAs2).toBe(false);
    expect(result.settled).toBe(true);
    expect(result.lit).toBeGreaterThan(0);
  });

  it('decodes a video clip at its source time through the media engine', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      // The generated fixtures, as the development server serves them.
      const blob = await (await fetch('/tests/fixtures/generated/vp8-opus.webm')).blob();
      const item = scene.mediaItem('video', new Blob([blob], { type: 'video/webm' }), 320, 240, 1);
      const c = scene.clip(item, 0, 0.5, { inPoint: 0.4, outPoint: 0.9 });
      const p = scene.project(320, 240, [scene.track('video', [c])], [item]);
      const engine = video.getVideoEngine();
      const a = scene.pixels((await engine.renderFrame(p, 0)).image, 320, 240);
      const b = scene.pixels((await engine.renderFrame(p, 0.4)).image, 320, 240);
      let lit = 0;
      let changed = 0;
      for (let i = 0; i < a.length; i += 4) {
        if (a[i]! + a[i + 1]! + a[i + 2]! > 60) lit++;
        if (Math.abs(a[i]! - b[i]!) > 30) changed++;
      }
      return { lit: lit / (a.length / 4), changed: changed / (a.length / 4) };
    });
    expect(result.lit).toBeGreaterThan(0.5);
    // The test picture moves between source times 0.4 and 0.8.
    expect(result.changed).toBeGreaterThan(0.01);
  });

  it('redraws the subject over a text clip marked behind the subject, and keeps the text on top without a mask', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      const { titleEngine } = (await load('/src/engines/titles/title-engine.ts')) as typeof import('@/engines/titles/title-engine');
      const layers = (await load('/src/engines/compositing/layer-composition.ts')) as typeof import('@/engines/compositing/layer-composition');
      const blue = await scene.solidImage(200, 100, '#0000ff');
      const text = scene.track('text', []);
      const p = scene.project(200, 100, [text, scene.track('image', [scene.clip(blue, 0, 5)])], [blue]);
      titleEngine.loadTextClips([]);
      const clip = titleEngine.createTextClip({ trackId: text.id, startTime: 0, duration: 5, text: '████████', style: { fontSize: 60, color: '#ff0000' } });
      titleEngine.updateTextClip(clip.id, { behindSubject: true });
      // The "person" is the left half of the frame.
      const mask = new ImageData(200, 100);
      for (let y = 0; y < 100; y++) for (let x = 0; x < 100; x++) mask.data[(y * 200 + x) * 4 + 3] = 255;
      const engine = video.getVideoEngine();
      layers.setSubjectMasker({ isInitialized: () => true, getPersonMask: () => mask });
      const masked = (await engine.renderFrame(p, 1)).image;
      layers.setSubjectMasker(null);
      const plain = (await engine.renderFrame(p, 1)).image;
      titleEngine.loadTextClips([]);
      return { left: scene.pixel(masked, 80, 50), right: scene.pixel(masked, 120, 50), plainLeft: scene.pixel(plain, 80, 50) };
    });
    expect(result.left).toEqual([0, 0, 255, 255]);
    expect(result.right[0]).toBeGreaterThan(200);
    expect(result.plainLeft[0]).toBeGreaterThan(200);
  });

  it('applies an adjustment layer to its own track and those below it, within its time, at its opacity; the track above stays', async () => {
    const shades = await page.run(async () => {
      const { video, scene, layers, adjustments } = window as W;
      const grey = (v: number) => `rgb(${v}, ${v}, ${v})`;
      const [under, left, top] = await Promise.all([scene.solidImage(64, 36, grey(80)), scene.solidImage(64, 36, grey(120)), scene.solidImage(64, 36, grey(100))]);
      const half = (x: number, s: number) => ({ transform: { ...scene.clip(under, 0, 1).transform, position: { x, y: 0 }, scale: { x: s, y: s } } });
      const above = scene.track('image', [scene.clip(top, 0, 4, half(16, 0.25))]);
      const layerTrack = scene.track('image', [scene.clip(left, 0, 4, half(-16, 0.5))]);
      const below = scene.track('image', [scene.clip(under, 0, 4)]);
      const project = scene.project(64, 36, [above, layerTrack, below], [under, left, top]);
      const engine = new adjustments.AdjustmentLayerEngine();
      const layer = engine.createAdjustmentLayer(layerTrack.id, 0, { duration: 2, effects: [{ id: 'b', type: 'brightness', params: { value: 60 }, enabled: true }] });
      layers.setAdjustmentLayerSource(engine);
      try {
        // The clip on the layer's track, the one below it where nothing covers it, the one above.
        const at = async (t: number) => {
          const frame = await video.getVideoEngine().renderFrame(project, t);
          return [scene.pixel(frame.image, 16, 18)[0]!, scene.pixel(frame.image, 60, 2)[0]!, scene.pixel(frame.image, 48, 18)[0]!];
        };
        const inside = await at(1);
        const after = await at(3);
        engine.setOpacity(layer.id, 0.5);
        const halfway = await at(1);
        engine.setEnabled(layer.id, false);
        const off = await at(1);
        return { inside, after, halfway, off };
      } finally {
        layers.setAdjustmentLayerSource(null);
      }
    });
    const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]!) <= 3);
    expect(near(shades.inside, [192, 128, 100]), `inside ${shades.inside}`).toBe(true);
    expect(shades.after).toEqual([120, 80, 100]);
    expect(near(shades.halfway, [156, 104, 100]), `at half opacity ${shades.halfway}`).toBe(true);
    expect(shades.off).toEqual([120, 80, 100]);
  });

  it('draws a placed compound clip as one picture: its inner clips at their times, scaled by its transform, beside the clips it was made from', async () => {
    const drawn = await page.run(async () => {
      const { video, scene, layers, compounds } = window as W;
      const [red, blue] = await Promise.all([scene.solidImage(64, 36, '#ff0000'), scene.solidImage(64, 36, '#0000ff')]);
      // Red for 1 s, then blue for 1 s, at 5 s; the compound clip made of them placed on their track at 3 s.
      const source = scene.track('image', [scene.clip(red, 5, 1), scene.clip(blue, 6, 1)]);
      const project = scene.project(64, 36, [source], [red, blue]);
      const engine = new compounds.NestedSequenceEngine();
      const compound = engine.createCompoundClip(source.clips, [source]);
      const instance = engine.createInstance(compound.id, source.id, 3)!;
      engine.updateInstance(instance.id, { transform: { ...instance.transform, scale: { x: 0.5, y: 0.5 } } });
      layers.setCompoundClipSource(engine);
      try {
        const colour = ([r, , b]: number[]) => (r! > 200 && b! < 50 ? 'red' : b! > 200 && r! < 50 ? 'blue' : r === 0 && b === 0 ? 'black' : `${r},${b}`);
        const out: string[][] = [];
        for (const t of [2.5, 3.5, 4.5, 5.5, 6.5]) {
          const frame = await video.getVideoEngine().renderFrame(project, t);
          out.push([colour(scene.pixel(frame.image, 32, 18)), colour(scene.pixel(frame.image, 2, 2))]);
        }
        return out;
      } finally {
        layers.setCompoundClipSource(null);
      }
    });
    // The middle, then a corner outside the half-size picture; from 5 s the clips themselves, whole.
    expect(drawn).toEqual([
      ['black', 'black'],
      ['red', 'black'],
      ['blue', 'black'],
      ['red', 'red'],
      ['blue', 'blue'],
    ]);
  });

  it('decodes an image once however often it is drawn, and throws before initialisation', async () => {
    const result = await page.run(async () => {
      const { video, scene } = window as W;
      const red = await scene.solidImage(16, 16, '#ff0000');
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
