// The paused preview's still frame and the export's frame renderer draw the same picture: a fixture
// project with a graded clip, a title, a crossfade and a keyframed move, compared at five times.
// Written with the harness's shared functions only, so it can run in any engine it drives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';

type Modules = {
  video: typeof import('@/engines/video/video-engine');
  still: typeof import('@/editor/preview/still-frame');
  effects: typeof import('@/bridges/effects-bridge');
  transitions: typeof import('@/bridges/transition-bridge');
  titles: typeof import('@/engines/titles/title-engine');
  scene: typeof import('../fixtures/render-scene');
  loop: typeof import('@/editor/preview/playback/frame-loop');
  graphics: typeof import('@/engines/graphics/graphics-engine');
  blend: typeof import('@/engines/transitions/transition-engine');
};
type W = Window & typeof globalThis & Modules;

describe('preview and export agree', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openModulePage({
      video: '/src/engines/video/video-engine.ts',
      still: '/src/editor/preview/still-frame.ts',
      effects: '/src/bridges/effects-bridge.ts',
      transitions: '/src/bridges/transition-bridge.ts',
      titles: '/src/engines/titles/title-engine.ts',
      scene: '/tests/fixtures/render-scene.ts',
      loop: '/src/editor/preview/playback/frame-loop.ts',
      graphics: '/src/engines/graphics/graphics-engine.ts',
      blend: '/src/engines/transitions/transition-engine.ts',
    });
  });
  afterAll(() => page?.close());

  it('matches the still frame with PSNR of at least 40 dB at five times', async () => {
    const scores = await page.run(async () => {
      const { video, still, effects, transitions, titles, scene } = window as W;
      const Wd = 320;
      const Ht = 180;
      const gradient = (a: string, b: string) => (ctx: OffscreenCanvasRenderingContext2D) => {
        const g = ctx.createLinearGradient(0, 0, 320, 180);
        g.addColorStop(0, a);
        g.addColorStop(1, b);
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, 320, 180);
        ctx.fillStyle = '#ffffff';
        ctx.fillRect(140, 70, 40, 40);
      };
      const first = scene.mediaItem('image', await scene.pictureBlob(320, 180, gradient('#203080', '#c08040')), 320, 180);
      const second = scene.mediaItem('image', await scene.pictureBlob(320, 180, gradient('#10a060', '#602090')), 320, 180);
      const graded = scene.clip(first, 0, 4, {
        colorGrading: { temperature: 30, tint: -10 },
        effects: [{ id: 'fx', type: 'contrast', enabled: true, params: { value: 1.3 } }],
      });
      const moving = scene.clip(second, 4, 4, {
        transform: { ...scene.clip(second, 0, 1).transform, scale: { x: 0.6, y: 0.6 } },
        keyframes: [
          { id: 'k1', property: 'position.x', time: 0, value: -60, easing: 'linear' },
          { id: 'k2', property: 'position.x', time: 4, value: 60, easing: 'ease-in-out' },
        ],
      });
      const media = scene.track('image', [graded, moving]);
      const [a, b] = media.clips;
      media.transitions = [{ id: 'xf', clipAId: a!.id, clipBId: b!.id, type: 'crossfade', duration: 1, params: {} }];
      const text = scene.track('text', []);
      const project = scene.project(Wd, Ht, [text, media], [first, second]);

      titles.titleEngine.loadTextClips([]);
      const title = titles.titleEngine.createTextClip({ trackId: text.id, startTime: 0, duration: 8, text: 'Agreement', style: { fontSize: 28, color: '#ffee00' }, transform: { position: { x: 0.5, y: 0.8 } } as never });

      const fx = effects.getEffectsBridge();
      await fx.initialize(Wd, Ht);
      for (const c of [a!, b!]) fx.deserializeEffects(c.id, { effects: c.effects.map((e, order) => ({ ...e, order })), colorGrading: (c.colorGrading ?? {}) as never });
      transitions.initializeTransitionBridge(Wd, Ht).setTransitionsForTrack(media.id, media.transitions);

      const engine = video.getVideoEngine();
      await engine.initialize();
      const visible = document.createElement('canvas');
      visible.width = Wd;
      visible.height = Ht;
      const offscreen = new OffscreenCanvas(Wd, Ht);
      const grabber = new still.FrameGrabber();
      const stillScene = {
        tracks: project.timeline.tracks,
        texts: [title],
        graphics: [],
        subtitles: [],
        getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id),
        dark: true,
        screenColor: '#000000',
      };
      const out: Array<{ time: number; psnr: number; drawn: boolean; ungraded: number; mean: number }> = [];
      // The same project without its grading: the grading must show, or the comparison proves nothing.
      const plain = { ...structuredClone({ ...project, mediaLibrary: { ...project.mediaLibrary, items: [] } }), mediaLibrary: project.mediaLibrary };
      plain.timeline.tracks[1]!.clips[0] = { ...plain.timeline.tracks[1]!.clips[0]!, colorGrading: undefined, effects: [] };
      for (const time of [1, 3.7, 4.2, 6, 7.5]) {
        const rendered = await engine.renderFrame(project, time);
        // Fonts settle on the first draw; the preview redraws when they arrive.
        await still.renderStillFrame(visible, offscreen, stillScene, grabber, time);
        const drawn = await still.renderStillFrame(visible, offscreen, stillScene, grabber, time);
        const picture = scene.pixels(rendered.image, Wd, Ht);
        const ungraded = scene.pixels((await engine.renderFrame(plain, time)).image, Wd, Ht);
        const mean = picture.reduce((sum, v) => sum + v, 0) / picture.length;
        out.push({ time, psnr: scene.psnr(scene.pixels(visible, Wd, Ht), picture), drawn, ungraded: scene.psnr(ungraded, picture), mean });
      }
      grabber.release();
      return out;
    });
    console.log(JSON.stringify(scores));
    for (const { time, psnr, drawn, mean } of scores) expect({ time, ok: psnr >= 40, drawn, lit: mean > 40, psnr }).toMatchObject({ time, ok: true, drawn: true, lit: true });
    // Where the graded clip shows (before and during the crossfade), its grading changes the picture.
    for (const { time, ungraded } of scores.filter((s) => s.time < 4.5)) expect({ time, ungraded: ungraded < 35 }).toEqual({ time, ungraded: true });
  });

  // An export of another shape holds the project's frame fitted whole, with bars above and below:
  // there the preview draws the project's frame at the size of that band, on the same pixels, and
  // the band is compared. 512 × 288 in 288 × 512 puts the band on whole pixels (288 × 162 at row 175).
  it.each([
    ['at the project\'s own shape', { project: [320, 180], output: [320, 180] }],
    ['exported at 9:16 from a 16:9 project (1080×1920 of 1920×1080, scaled down)', { project: [512, 288], output: [288, 512] }],
  ] as const)('agrees between the paused frame, a frame drawn by playback and the encoder frame, with a LUT and particles, %s', async (_name, shape) => {
    await page.page.evaluate((s) => void ((window as unknown as { __shape: unknown }).__shape = s), shape);
    const scores = await page.run(async () => {
      const { video, still, titles, scene, loop } = window as W;
      const { project: [Wd, Ht], output: [OW, OH] } = (window as unknown as { __shape: { project: [number, number]; output: [number, number] } }).__shape;
      // Sizes and moves are those of a 320 × 180 frame, scaled with the frame.
      const k = Wd / 320;
      const picture = (a: string, b: string) =>
        scene.pictureBlob(Wd, Ht, (ctx) => {
          const g = ctx.createLinearGradient(0, 0, Wd, Ht);
          g.addColorStop(0, a);
          g.addColorStop(1, b);
          ctx.fillStyle = g;
          ctx.fillRect(0, 0, Wd, Ht);
        });
      const first = scene.mediaItem('image', await picture('#203080', '#c08040'), Wd, Ht);
      const second = scene.mediaItem('image', await picture('#10a060', '#602090'), Wd, Ht);
      // A 2×2×2 table that swaps red and blue, half blended in.
      const lut = { size: 2, intensity: 0.5, data: [0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 255, 255, 0, 255, 255, 255] };
      const graded = scene.clip(first, 0, 4, { colorGrading: { temperature: 20, lut } });
      const moving = scene.clip(second, 4, 4, {
        transform: { ...scene.clip(second, 0, 1).transform, scale: { x: 0.6, y: 0.6 } },
        keyframes: [
          { id: 'k1', property: 'position.x', time: 0, value: -60 * k, easing: 'linear' },
          { id: 'k2', property: 'position.x', time: 4, value: 60 * k, easing: 'linear' },
        ],
      });
      const media = scene.track('image', [graded, moving]);
      const [a, b] = media.clips;
      media.transitions = [{ id: 'xf', clipAId: a!.id, clipBId: b!.id, type: 'crossfade', duration: 1, params: {} }];
      const text = scene.track('text', []);
      const project = scene.project(Wd, Ht, [text, media], [first, second]);
      titles.titleEngine.loadTextClips([]);
      const title = titles.titleEngine.createTextClip({ trackId: text.id, startTime: 0, duration: 8, text: 'Agreement', style: { fontSize: 28 * k, color: '#ffee00' }, transform: { position: { x: 0.5, y: 0.8 } } as never });
      // Particles that stand where the time puts them, whoever steps them (in the output's pixels, as the engine keeps them).
      let now = 0;
      const particles = {
        setCanvasSize: () => undefined,
        update: (t: number) => void (now = t),
        getParticles: () => [0, 1, 2].map((i) => ({ position: { x: (40 + i * 90 + now * 10) * k, y: (40 + i * 20) * k }, color: '#ff40ff', size: 12 * k, opacity: 0.8, active: true })),
        reset: () => undefined,
      };
      video.setParticleSourceFactory(() => particles);
      const engine = video.getVideoEngine();
      await engine.initialize();
      // The project's frame in the output.
      const s = Math.min(OW / Wd, OH / Ht);
      const band = { x: Math.round((OW - Wd * s) / 2), y: Math.round((OH - Ht * s) / 2), width: Math.round(Wd * s), height: Math.round(Ht * s) };
      const stillScene = {
        tracks: project.timeline.tracks,
        texts: [title],
        graphics: [],
        subtitles: [],
        getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id),
        dark: true,
        screenColor: '#000000',
        particles: () => particles,
        frame: { width: Wd, height: Ht },
      };
      const visible = document.createElement('canvas');
      visible.width = band.width;
      visible.height = band.height;
      const offscreen = new OffscreenCanvas(band.width, band.height);
      const grabber = new still.FrameGrabber();
      // The frame loop draws its frames as playback does, onto a stage of its own.
      const stage = document.createElement('canvas');
      stage.width = band.width;
      stage.height = band.height;
      const stageOffscreen = new OffscreenCanvas(band.width, band.height);
      const host = { scene: () => ({ ...stillScene, timeline: project.timeline, contentEnd: 8, muted: true }), canvas: () => stage, offscreen: () => stageOffscreen, clock: () => ({ currentTime: 0 }) };
      const frames = new loop.FrameLoop(host as never, {} as never) as unknown as { run: { active: boolean }; drawFrame(scene: unknown, t: number): Promise<boolean> };
      frames.run = { active: true };
      /** The band of an exported frame; the bars outside it are the background. */
      const inBand = (image: CanvasImageSource) => {
        const ctx = new OffscreenCanvas(OW, OH).getContext('2d')!;
        ctx.drawImage(image, 0, 0, OW, OH);
        const bars = band.y > 0 ? ctx.getImageData(0, 0, OW, band.y).data : new Uint8ClampedArray(0);
        return { pixels: ctx.getImageData(band.x, band.y, band.width, band.height).data, barsBlack: bars.every((v, i) => (i % 4 === 3 ? v === 255 : v === 0)) };
      };
      const out: Array<{ time: number; stillExport: number; playingExport: number; drawn: boolean[]; barsBlack: boolean }> = [];
      for (const time of [1, 3.7, 4.2, 6, 7.5]) {
        await still.renderStillFrame(visible, offscreen, stillScene, grabber, time);
        const stillDrawn = await still.renderStillFrame(visible, offscreen, stillScene, grabber, time);
        const playingDrawn = await frames.drawFrame(host.scene(), time);
        const exported = await engine.renderExportFrame(project, time, OW, OH);
        const { pixels: exportPixels, barsBlack } = inBand(exported.image);
        exported.image.close?.();
        const { width: bw, height: bh } = band;
        out.push({ time, stillExport: scene.psnr(scene.pixels(visible, bw, bh), exportPixels), playingExport: scene.psnr(scene.pixels(stage, bw, bh), exportPixels), drawn: [stillDrawn, playingDrawn], barsBlack });
      }
      grabber.release();
      video.setParticleSourceFactory(null);
      return out;
    });
    console.log(JSON.stringify(scores));
    // Equal pictures score Infinity, which JSON carries as null.
    const ok = (v: number | null) => v === null || v >= 40;
    for (const s of scores) expect({ time: s.time, still: ok(s.stillExport), playing: ok(s.playingExport), drawn: s.drawn, barsBlack: s.barsBlack }).toEqual({ time: s.time, still: true, playing: true, drawn: [true, true], barsBlack: true });
  });

  // One small fixture per layer kind, in both themes, with the playing stage at the project's size
  // and at half of it: the paused stage, a frame drawn by playback (scaled up to compare) and the
  // exported frame agree. A 320 × 180 project; sizes are in its pixels.
  const FIXTURES = ['half-scale clip', 'text only', 'sticker', 'subtitle', 'shape with corners and shadow', 'particles'] as const;
  const CASES = FIXTURES.flatMap((fixture) => (['dark', 'light'] as const).flatMap((theme) => ([1, 0.5] as const).map((stage) => ({ fixture, theme, stage }))));
  it.each(FIXTURES)('agrees in the three views for a %s, in both themes, with the stage at full and half size', async (fixture) => {
    const cases = CASES.filter((c) => c.fixture === fixture);
    await page.page.evaluate((c) => void ((window as unknown as { __cases: unknown }).__cases = c), cases);
    const scores = await page.run(async () => {
      const { video, still, titles, scene, loop, graphics } = window as W;
      const cases = (window as unknown as { __cases: Array<{ fixture: string; theme: 'dark' | 'light'; stage: number }> }).__cases;
      const [Wd, Ht] = [320, 180];
      const out: Array<{ theme: string; stage: number; paused: number | null; playing: number | null; sameSize: number | null; inside: number[]; centre: number[] }> = [];
      for (const { fixture, theme, stage: share } of cases) {
        const photo = await scene.pictureBlob(Wd, Ht, (ctx) => {
          const g = ctx.createLinearGradient(0, 0, Wd, Ht);
          g.addColorStop(0, '#2040a0');
          g.addColorStop(1, '#c08040');
          ctx.fillStyle = g;
          ctx.fillRect(0, 0, Wd, Ht);
        });
        const image = scene.mediaItem('image', photo, Wd, Ht);
        const full = scene.clip(image, 0, 4);
        const half = scene.clip(image, 0, 4, { transform: { ...full.transform, scale: { x: 0.5, y: 0.5 } } });
        const tracks = [scene.track('graphics', []), scene.track('text', []), scene.track('image', fixture === 'half-scale clip' ? [half] : fixture === 'text only' ? [] : [full])];
        const project = scene.project(Wd, Ht, tracks, [image]);
        project.timeline.duration = 4;
        titles.titleEngine.loadTextClips([]);
        graphics.graphicsEngine.loadShapeClips([]);
        graphics.graphicsEngine.loadStickerClips([]);
        graphics.graphicsEngine.loadSVGClips([]);
        const texts = fixture === 'text only' ? [titles.titleEngine.createTextClip({ trackId: tracks[1]!.id, startTime: 0, duration: 4, text: 'Only text', style: { fontSize: 32, color: '#ffee00' }, transform: { position: { x: 0.5, y: 0.5 } } as never })] : [];
        const items: never[] = [];
        if (fixture === 'sticker') {
          const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#ff2020"/><rect x="16" y="16" width="32" height="32" fill="#20ff20"/></svg>';
          const sticker = { id: 'sticker', trackId: tracks[0]!.id, startTime: 0, duration: 4, type: 'sticker', name: 'Box', imageUrl: `data:image/svg+xml,${encodeURIComponent(svg)}`, transform: { ...graphics.DEFAULT_GRAPHIC_TRANSFORM }, keyframes: [] };
          graphics.graphicsEngine.addStickerClip(sticker as never);
          items.push(sticker as never);
        }
        if (fixture === 'shape with corners and shadow') {
          // Drawn 135 px wide on the frame (0.15 of its height, five times), its corners a third of the way round.
          const shape = graphics.graphicsEngine.createRectangle(tracks[0]!.id, 0, 4, 100, 100, { fill: { type: 'solid', color: '#30e0e0', opacity: 1 }, cornerRadius: 5, shadow: { color: '#000000', blur: 6, offsetX: 60, offsetY: 60 } } as never);
          shape.transform = { ...shape.transform, scale: { x: 5, y: 5 } };
          items.push(shape as never);
        }
        if (fixture === 'subtitle') project.timeline.subtitles = [{ id: 'sub', text: 'A subtitle line', startTime: 0, endTime: 4 }];
        // Particles standing where the time puts them, in the project's pixels.
        const particles = {
          setCanvasSize: () => undefined,
          update: () => undefined,
          getParticles: () => [0, 1, 2].map((i) => ({ position: { x: 60 + i * 90, y: 50 + i * 30 }, color: '#ff40ff', size: 24, opacity: 0.9, active: true })),
          reset: () => undefined,
        };
        video.setParticleSourceFactory(fixture === 'particles' ? () => particles : null);
        const engine = video.getVideoEngine();
        await engine.initialize();
        const stillScene = {
          tracks: project.timeline.tracks,
          texts,
          graphics: items,
          subtitles: project.timeline.subtitles ?? [],
          getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id),
          dark: theme === 'dark',
          screenColor: theme === 'dark' ? '#000000' : '#ffffff',
          particles: fixture === 'particles' ? () => particles : undefined,
          frame: { width: Wd, height: Ht },
        };
        const visible = document.createElement('canvas');
        visible.width = Wd;
        visible.height = Ht;
        const grabber = new still.FrameGrabber();
        const [SW, SH] = [Math.round(Wd * share), Math.round(Ht * share)];
        const stage = document.createElement('canvas');
        stage.width = SW;
        stage.height = SH;
        const host = { scene: () => ({ ...stillScene, timeline: project.timeline, contentEnd: 4, muted: true }), canvas: () => stage, offscreen: () => new OffscreenCanvas(SW, SH), clock: () => ({ currentTime: 0 }) };
        const frames = new loop.FrameLoop(host as never, {} as never) as unknown as { run: { active: boolean }; drawFrame(scene: unknown, t: number): Promise<boolean> };
        frames.run = { active: true };
        const time = 1;
        // Fonts and pictures settle on a first draw; each view then draws again.
        for (let pass = 0; pass < 2; pass++) {
          await still.renderStillFrame(visible, new OffscreenCanvas(Wd, Ht), stillScene, grabber, time);
          await frames.drawFrame(host.scene(), time);
        }
        const exported = await engine.renderExportFrame(project, time, Wd, Ht);
        const exportPixels = scene.pixels(exported.image, Wd, Ht);
        // A stage at a reduced size draws glyphs and edges at that size, which no scaling of the export
        // repeats: both pictures are compared brought down to half the stage's size, where what is
        // laid out twice too large still shows.
        const [CW, CH] = share < 1 ? [SW / 2, SH / 2] : [SW, SH];
        const reduced = (picture: CanvasImageSource) => {
          const ctx = new OffscreenCanvas(CW, CH).getContext('2d')!;
          ctx.imageSmoothingQuality = 'high';
          ctx.drawImage(picture, 0, 0, CW, CH);
          return ctx.getImageData(0, 0, CW, CH).data;
        };
        const playing = scene.psnr(share < 1 ? reduced(stage) : scene.pixels(stage, SW, SH), reduced(exported.image));
        exported.image.close?.();
        // and the same frame exported at the stage's own size: the same pixels.
        const atSize = await engine.renderExportFrame(project, time, SW, SH);
        const sameSize = scene.psnr(scene.pixels(stage, SW, SH), scene.pixels(atSize.image, SW, SH));
        atSize.image.close?.();
        const inside = Array.from(scene.pixels(visible, Wd, Ht).slice(0, 3));
        const centre = Array.from(exportPixels.slice(((Ht / 2) * Wd + Wd / 2) * 4, ((Ht / 2) * Wd + Wd / 2) * 4 + 3));
        const psnr = (v: number) => (Number.isFinite(v) ? v : null);
        out.push({ theme, stage: share, paused: psnr(scene.psnr(scene.pixels(visible, Wd, Ht), exportPixels)), playing: psnr(playing), sameSize: psnr(sameSize), inside, centre });
        grabber.release();
      }
      video.setParticleSourceFactory(null);
      graphics.graphicsEngine.loadShapeClips([]);
      graphics.graphicsEngine.loadStickerClips([]);
      return out;
    });
    console.log(fixture, JSON.stringify(scores));
    // Equal pictures score Infinity, which JSON carries as null. Against the full-size export brought
    // down, the half-size stage's glyphs and edges, drawn at that size, score 27–40 dB; a layer laid
    // out at the stage's pixels instead of the frame's, or a background of another colour, below 20.
    const ok = (v: number | null, floor = 40) => v === null || v >= floor;
    for (const s of scores)
      expect({ theme: s.theme, stage: s.stage, paused: ok(s.paused), playing: ok(s.playing, s.stage < 1 ? 24 : 40), sameSize: ok(s.sameSize) }, JSON.stringify(s)).toEqual({ theme: s.theme, stage: s.stage, paused: true, playing: true, sameSize: true });
  });

  it('leaves the paused stage to the placeholder when a video file cannot be decoded', async () => {
    const result = await page.run(async () => {
      const { still, titles, scene } = window as W;
      titles.titleEngine.loadTextClips([]);
      // Bytes that are no video at all, under a video's type.
      const broken = scene.mediaItem('video', new Blob([new Uint8Array(4096).fill(7)], { type: 'video/mp4' }), 320, 180, 10);
      broken.name = 'broken.mp4';
      const project = scene.project(320, 180, [scene.track('video', [scene.clip(broken, 0, 10)])], [broken]);
      const stillScene = { tracks: project.timeline.tracks, texts: [], graphics: [], subtitles: [], getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id), dark: true, screenColor: '#000000' };
      const visible = document.createElement('canvas');
      visible.width = 320;
      visible.height = 180;
      const grabber = new still.FrameGrabber();
      const drawn = await still.renderStillFrame(visible, new OffscreenCanvas(320, 180), stillScene, grabber, 3.5);
      grabber.release();
      // What the stage then shows: the media's name and times on the media placeholder's colour.
      const texts: string[] = [];
      const ctx = visible.getContext('2d')!;
      const fillText = ctx.fillText.bind(ctx);
      ctx.fillText = (text: string, x: number, y: number) => void (texts.push(text), fillText(text, x, y));
      if (!drawn) still.drawPlaceholderFrame(ctx, stillScene, 3.5, 320, 180);
      return { drawn, texts, corner: Array.from(scene.pixels(visible, 320, 180).slice(0, 3)) };
    });
    expect(result).toEqual({ drawn: false, texts: ['broken.mp4', '00:03:50 / 00:10:00'], corner: [0x18, 0x18, 0x1b] });
  });

  it('draws the clips as without their transition when the transition fails, paused and exported, and says so', async () => {
    const result = await page.run(async () => {
      const { video, still, titles, scene, blend } = window as W;
      const [Wd, Ht] = [320, 180];
      const red = await scene.solidImage(Wd, Ht, '#d02020');
      const blue = await scene.solidImage(Wd, Ht, '#2020d0');
      const a = scene.clip(red, 0, 4);
      const b = scene.clip(blue, 4, 4, { transform: { ...scene.clip(blue, 0, 1).transform, scale: { x: 0.5, y: 0.5 } } });
      const media = scene.track('image', [a, b]);
      media.transitions = [{ id: 'broken', clipAId: a.id, clipBId: b.id, type: 'crossfade', duration: 1, params: {} }];
      const project = scene.project(Wd, Ht, [media], [red, blue]);
      titles.titleEngine.loadTextClips([]);
      const warnings: string[] = [];
      const warn = console.warn;
      const draw = blend.TransitionEngine.prototype.renderTransitionToCanvas;
      console.warn = (...args: unknown[]) => void warnings.push(String(args[0]));
      blend.TransitionEngine.prototype.renderTransitionToCanvas = () => {
        throw new Error('no blend today');
      };
      try {
        const engine = video.getVideoEngine();
        await engine.initialize();
        const stillScene = { tracks: project.timeline.tracks, texts: [], graphics: [], subtitles: [], getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id), dark: true, screenColor: '#000000' };
        const visible = document.createElement('canvas');
        visible.width = Wd;
        visible.height = Ht;
        const grabber = new still.FrameGrabber();
        const drawn = await still.renderStillFrame(visible, new OffscreenCanvas(Wd, Ht), stillScene, grabber, 4);
        grabber.release();
        const frame = await engine.renderExportFrame(project, 4, Wd, Ht);
        const exported = scene.pixels(frame.image, Wd, Ht);
        frame.image.close?.();
        const psnr = scene.psnr(scene.pixels(visible, Wd, Ht), exported);
        // The half-size blue clip over the red one, as where no transition is.
        const at = (x: number, y: number) => Array.from(exported.slice((y * Wd + x) * 4, (y * Wd + x) * 4 + 3));
        return { drawn, agree: !Number.isFinite(psnr) || psnr >= 40, corner: at(5, 5), centre: at(160, 90), warned: warnings.filter((w) => w.startsWith(`[VideoEngine] transition render failed (clipA=${a.id} clipB=${b.id}):`)).length };
      } finally {
        console.warn = warn;
        blend.TransitionEngine.prototype.renderTransitionToCanvas = draw;
      }
    });
    expect(result).toEqual({ drawn: true, agree: true, corner: [0xd0, 0x20, 0x20], centre: [0x20, 0x20, 0xd0], warned: 2 });
  });

  it('gives an export the same frames while other frames are asked for in between, unawaited', async () => {
    const runs = await page.run(async () => {
      const { video, titles, scene, transitions } = window as W;
      const [Wd, Ht] = [320, 180];
      const red = await scene.solidImage(Wd, Ht, '#d02020');
      const blue = await scene.solidImage(Wd, Ht, '#2020d0');
      const a = scene.clip(red, 0, 4);
      const b = scene.clip(blue, 4, 4, { transform: { ...scene.clip(blue, 0, 1).transform, scale: { x: 0.5, y: 0.5 } } });
      const media = scene.track('image', [a, b]);
      media.transitions = [{ id: 'xf', clipAId: a.id, clipBId: b.id, type: 'crossfade', duration: 2, params: {} }];
      const project = scene.project(Wd, Ht, [media], [red, blue]);
      titles.titleEngine.loadTextClips([]);
      transitions.initializeTransitionBridge(Wd, Ht).setTransitionsForTrack(media.id, media.transitions);
      // A dot that stands where the clock's last step puts it: a step taken by another caller moves it.
      let step = 0;
      const particles = {
        setCanvasSize: () => undefined,
        update: (_t: number, dt: number) => void (step = dt),
        getParticles: () => [{ position: { x: 20 + step * 400, y: 40 }, color: '#ffffff', size: 16, opacity: 1, active: true }],
        reset: () => undefined,
      };
      video.setParticleSourceFactory(() => particles);
      const engine = video.getVideoEngine();
      await engine.initialize();
      const times = [3.2, 3.5, 4, 4.5, 4.8];
      const exportRun = async (scrub: boolean) => {
        engine.resetExportState();
        const frames: Uint8ClampedArray[] = [];
        const others: Array<Promise<unknown>> = [];
        for (const [i, time] of times.entries()) {
          // The ruler moved over the transition meanwhile: frames asked for and not waited on.
          if (scrub) for (const at of [3.1 + i * 0.3, 4.9 - i * 0.2]) others.push(engine.renderFrame(project, at).then((f) => f.release?.()));
          const frame = await engine.renderExportFrame(project, time, Wd, Ht);
          frames.push(scene.pixels(frame.image, Wd, Ht));
          frame.image.close?.();
        }
        await Promise.all(others);
        return frames;
      };
      const alone = await exportRun(false);
      const scrubbed = await exportRun(true);
      video.setParticleSourceFactory(null);
      return times.map((time, i) => ({ time, equal: alone[i]!.every((v, k) => v === scrubbed[i]![k]) }));
    });
    for (const run of runs) expect(run).toEqual({ time: run.time, equal: true });
  });

  it('keeps each clip of a crossfade at its own scale in the paused frame and the export', async () => {
    const boxes = await page.run(async () => {
      const { video, still, transitions, titles, scene } = window as W;
      const [Wd, Ht] = [320, 180];
      // A black picture fades into a white one placed at half size in the middle.
      const dark = await scene.solidImage(Wd, Ht, '#000000');
      const light = await scene.solidImage(Wd, Ht, '#ffffff');
      const a = scene.clip(dark, 0, 4);
      const b = scene.clip(light, 4, 4, { transform: { ...scene.clip(light, 0, 1).transform, scale: { x: 0.5, y: 0.5 } } });
      const media = scene.track('image', [a, b]);
      media.transitions = [{ id: 'half', clipAId: a.id, clipBId: b.id, type: 'crossfade', duration: 1, params: {} }];
      const project = scene.project(Wd, Ht, [media], [dark, light]);
      titles.titleEngine.loadTextClips([]);
      transitions.initializeTransitionBridge(Wd, Ht).setTransitionsForTrack(media.id, media.transitions);
      const engine = video.getVideoEngine();
      await engine.initialize();
      const stillScene = { tracks: project.timeline.tracks, texts: [], graphics: [], subtitles: [], getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id), dark: true, screenColor: '#000000' };
      const visible = document.createElement('canvas');
      visible.width = Wd;
      visible.height = Ht;
      const offscreen = new OffscreenCanvas(Wd, Ht);
      const grabber = new still.FrameGrabber();
      /** The box of the pixels brighter than half of the white clip's share of the blend at its progress. */
      const box = (data: Uint8ClampedArray, share: number) => {
        let [x0, y0, x1, y1] = [Wd, Ht, -1, -1];
        for (let y = 0; y < Ht; y++)
          for (let x = 0; x < Wd; x++) if (data[(y * Wd + x) * 4]! > 127 * share) [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
        return { width: x1 - x0 + 1, height: y1 - y0 + 1 };
      };
      const out: Array<{ time: number; paused: { width: number; height: number }; exported: { width: number; height: number } }> = [];
      for (const [time, share] of [[3.75, 0.25], [4.25, 0.75], [5, 1]] as const) {
        await still.renderStillFrame(visible, offscreen, stillScene, grabber, time);
        const frame = await engine.renderExportFrame(project, time, Wd, Ht);
        out.push({ time, paused: box(scene.pixels(visible, Wd, Ht), share), exported: box(scene.pixels(frame.image, Wd, Ht), share) });
        frame.image.close?.();
      }
      grabber.release();
      return out;
    });
    // Half of 320 × 180, within a pixel of smoothing at the edges, during the crossfade and after it.
    const half = (b: { width: number; height: number }) => Math.abs(b.width - 160) <= 2 && Math.abs(b.height - 90) <= 2;
    for (const { time, paused, exported } of boxes) expect({ time, paused: half(paused), exported: half(exported) }, JSON.stringify(boxes)).toEqual({ time, paused: true, exported: true });
  });

  it('keeps a title in shape when a 1920×1080 project is exported at 1080×1920', async () => {
    const boxes = await page.run(async () => {
      const { video, titles, scene } = window as W;
      const text = scene.track('text', []);
      const project = scene.project(1920, 1080, [text], []);
      titles.titleEngine.loadTextClips([]);
      titles.titleEngine.createTextClip({ trackId: text.id, startTime: 0, duration: 4, text: 'Shape', style: { fontSize: 400, color: '#ffff00' }, transform: { position: { x: 0.5, y: 0.5 } } as never });
      project.timeline.duration = 4;
      const engine = video.getVideoEngine();
      await engine.initialize();
      const box = async (W: number, H: number) => {
        await engine.renderExportFrame(project, 1, W, H).then((f) => f.image.close?.());
        const frame = await engine.renderExportFrame(project, 1, W, H);
        const data = scene.pixels(frame.image, W, H);
        frame.image.close?.();
        let [x0, y0, x1, y1] = [W, H, -1, -1];
        for (let y = 0; y < H; y++)
          for (let x = 0; x < W; x++) {
            const i = (y * W + x) * 4;
            if (data[i]! > 128 && data[i + 1]! > 128 && data[i + 2]! < 100) [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
          }
        return { width: x1 - x0 + 1, height: y1 - y0 + 1 };
      };
      return { wide: await box(1920, 1080), tall: await box(1080, 1920) };
    });
    const aspect = (b: { width: number; height: number }) => b.width / b.height;
    expect(boxes.tall.width).toBeGreaterThan(100);
    expect(Math.abs(aspect(boxes.tall) / aspect(boxes.wide) - 1), JSON.stringify(boxes)).toBeLessThan(0.01);
  });
});
