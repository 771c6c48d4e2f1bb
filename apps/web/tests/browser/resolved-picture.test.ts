// What moves by the frame's time lands where it should in every view: a track matte whose source
// clip is keyframed across the frame, or that cuts a stabilised clip or one turned about Y, a mask
// whose outline is keyframed, and an SVG whose emphasis waits while its entry and exit fades run
// and plays between them. Each fixture is drawn as the paused stage draws it, as playback draws a
// frame, and exported through the export engine into a file that Debian's ffmpeg reads back; in
// each the bright region's centre and width are measured against where the animation puts it.
// Written with the harness's shared functions only, so it runs in either engine.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';

type Place = { x: number; width: number };
type Views = { paused: Place[]; playing: Place[]; file: string; extension: string };
type W = Window &
  typeof globalThis & {
    video: typeof import('@/engines/video/video-engine');
    still: typeof import('@/editor/preview/still-frame');
    loop: typeof import('@/editor/preview/playback/frame-loop');
    titles: typeof import('@/engines/titles/title-engine');
    graphics: typeof import('@/engines/graphics/graphics-engine');
    exporting: typeof import('@/engines/export/export-engine');
    scene: typeof import('../fixtures/render-scene');
    memory: typeof import('../fixtures/export-in-memory');
    /** The fixture's picture at each time, paused and playing, and its export as a file (base64). */
    views(fixture: string, times: number[]): Promise<Views>;
  };

const [WIDTH, HEIGHT, RATE] = [320, 180, 30];

/** Where the bright pixels of a row band lie: their mean x and the span of the middle row's, in pixels (x −1: none). */
const PLACE_OF = `(data, width, height, step) => {
  let sum = 0, count = 0, first = -1, last = -1;
  const mid = Math.floor(height / 2);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
    const v = data[(y * width + x) * step];
    if (v <= 60) continue;
    sum += x; count++;
    if (y === mid) { if (first < 0) first = x; last = x; }
  }
  return { x: count ? sum / count : -1, width: first < 0 ? 0 : last - first + 1 };
}`;

describe('the animated picture resolved once, in every view', () => {
  let page: ModulePage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-resolved-'));

  beforeAll(async () => {
    page = await openModulePage(
      {
        video: '/src/engines/video/video-engine.ts',
        still: '/src/editor/preview/still-frame.ts',
        loop: '/src/editor/preview/playback/frame-loop.ts',
        titles: '/src/engines/titles/title-engine.ts',
        graphics: '/src/engines/graphics/graphics-engine.ts',
        exporting: '/src/engines/export/export-engine.ts',
        scene: '/tests/fixtures/render-scene.ts',
        memory: '/tests/fixtures/export-in-memory.ts',
      },
      () => {
        const w = window as unknown as W;
        w.views = async (fixture, times) => {
          const { scene, titles, graphics, still, loop, exporting, memory } = w;
          const [Wd, Ht] = [320, 180];
          const white = await scene.solidImage(Wd, Ht, '#ffffff');
          const black = await scene.solidImage(Wd, Ht, '#000000');
          titles.titleEngine.loadTextClips([]);
          graphics.graphicsEngine.loadShapeClips([]);
          graphics.graphicsEngine.loadStickerClips([]);
          graphics.graphicsEngine.loadSVGClips([]);
          const rect = (x0: number, x1: number) => ({ closed: true, points: [{ x: x0, y: 0 }, { x: x1, y: 0 }, { x: x1, y: 1 }, { x: x0, y: 1 }] });
          const base = scene.clip(white, 0, 2).transform;
          let tracks: ReturnType<typeof scene.track>[];
          let duration = 2;
          const svgs: never[] = [];
          const texts: never[] = [];
          if (fixture === 'text alone' || fixture.startsWith('turned text matte')) {
            // White capitals at the frame's centre over black; or a full-frame white clip turned 60° about Y, matted by their alpha or brightness from a hidden track.
            const textTrack = scene.track('text', [], { hidden: fixture !== 'text alone' });
            const title = titles.titleEngine.createTextClip({ trackId: textTrack.id, startTime: 0, duration: 2, text: 'HHH', style: { fontSize: 48, color: '#ffffff' }, transform: { position: { x: 0.5, y: 0.5 } } as never });
            texts.push(title as never);
            if (fixture === 'text alone') tracks = [textTrack, scene.track('image', [scene.clip(black, 0, 2)])];
            else {
              const matted = scene.clip(white, 0, 2, { transform: { ...base, rotate3d: { x: 0, y: 60, z: 0 } } as never });
              matted.masks = [{ id: 'matte', clipId: matted.id, type: 'track-matte', path: rect(0, 1), feathering: 0, inverted: false, expansion: 0, opacity: 1, keyframes: [], sourceClipId: title.id, matteSource: fixture.endsWith('luminance') ? 'luminance' : 'alpha' }];
              tracks = [textTrack, scene.track('image', [matted])];
            }
          } else if (fixture === 'stabilised matte' || fixture === 'turned matte') {
            // The source, a quarter of the frame wide, stands still at the centre over a full-frame clip whose stabilisation moves it 60 px
            // right, or that is turned 60° about Y (seen from 1000 px, its left side nearer).
            const source = scene.clip(black, 0, 2, { transform: { ...base, scale: { x: 0.25, y: 0.25 } } });
            const stabilization = {
              enabled: true,
              analyzed: true,
              analysisVersion: 3,
              profile: { clipId: '', samples: [], corrections: [{ dx: 60, dy: 0, rotation: 0, scale: 1 }], maxDisplacement: 60, frameInterval: 1 / 30, duration: 2, sourceStartTime: 0, analysisDimensions: { width: Wd, height: Ht } },
            };
            const matted = scene.clip(white, 0, 2, fixture === 'stabilised matte' ? { stabilization } : { transform: { ...base, rotate3d: { x: 0, y: 60, z: 0 } } as never });
            matted.masks = [{ id: 'matte', clipId: matted.id, type: 'track-matte', path: rect(0, 1), feathering: 0, inverted: false, expansion: 0, opacity: 1, keyframes: [], sourceClipId: source.id, matteSource: 'bounds' }];
            tracks = [scene.track('image', [matted]), scene.track('image', [source], { hidden: true })];
          } else if (fixture === 'track matte' || fixture === 'placed matte') {
            // The source, a quarter of the frame wide, moves from 100 px left of the centre to 100 px right over 2 s, on a hidden track;
            // or stands still at the centre over a clip moved 50 px right at half size.
            const moving = fixture === 'track matte';
            const source = scene.clip(black, 0, 2, {
              transform: { ...base, scale: { x: 0.25, y: 0.25 } },
              keyframes: moving
                ? [
                    { id: 's0', property: 'position.x', time: 0, value: -100, easing: 'linear' },
                    { id: 's1', property: 'position.x', time: 2, value: 100, easing: 'linear' },
                  ]
                : [],
            });
            const matted = scene.clip(white, 0, 2, moving ? {} : { transform: { ...base, position: { x: 50, y: 0 }, scale: { x: 0.5, y: 0.5 } } });
            matted.masks = [{ id: 'matte', clipId: matted.id, type: 'track-matte', path: rect(0, 1), feathering: 0, inverted: false, expansion: 0, opacity: 1, keyframes: [], sourceClipId: source.id, matteSource: 'bounds' }];
            tracks = [scene.track('image', [matted]), scene.track('image', [source], { hidden: true })];
          } else if (fixture === 'mask path') {
            // A band a quarter of the frame wide, keyframed from the left edge to the right one over 2 s.
            const masked = scene.clip(white, 0, 2);
            masked.masks = [
              {
                id: 'band',
                clipId: masked.id,
                type: 'shape',
                path: rect(0.05, 0.3),
                feathering: 0,
                inverted: false,
                expansion: 0,
                opacity: 1,
                keyframes: [
                  { id: 'm0', time: 0, path: rect(0.05, 0.3), easing: 'linear' },
                  { id: 'm1', time: 2, path: rect(0.7, 0.95), easing: 'linear' },
                ],
              },
            ];
            tracks = [scene.track('image', [masked])];
          } else {
            // A white square fading in over its first second and out over its last, panning right by its emphasis between.
            duration = 3;
            const graphicsTrack = scene.track('graphics', []);
            tracks = [graphicsTrack, scene.track('image', [scene.clip(black, 0, 3)])];
            const svg = graphics.graphicsEngine.importSVG('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><rect width="100" height="100" fill="#ffffff"/></svg>', graphicsTrack.id, 0, 3);
            const emphasised = fixture === 'svg emphasis' || fixture === 'svg emphasis screen';
            const changed = {
              ...svg,
              ...(fixture.endsWith('screen') ? { blendMode: 'screen' } : {}),
              transform: { ...svg.transform, scale: { x: 0.3, y: 0.3 } },
              entryAnimation: { type: 'fade', duration: 1, easing: 'linear' },
              exitAnimation: { type: 'fade', duration: 1, easing: 'linear' },
              ...(emphasised ? { emphasisAnimation: { type: 'pan-right', speed: 0.5, intensity: 1, loop: false } } : {}),
            };
            graphics.graphicsEngine.loadSVGClips([changed as never]);
            svgs.push(changed as never);
          }
          const project = scene.project(Wd, Ht, tracks, [white, black]);
          project.timeline.duration = duration;
          const stillScene = {
            tracks: project.timeline.tracks,
            texts,
            graphics: svgs,
            subtitles: [],
            getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id),
            dark: true,
            screenColor: '#000000',
            frame: { width: Wd, height: Ht },
          };
          const place = (canvas: HTMLCanvasElement) => ((0, eval)((window as unknown as { PLACE_OF_SOURCE: string }).PLACE_OF_SOURCE) as (d: Uint8ClampedArray, w: number, h: number, s: number) => Place)(scene.pixels(canvas, Wd, Ht), Wd, Ht, 4);
          const visible = Object.assign(document.createElement('canvas'), { width: Wd, height: Ht });
          const stage = Object.assign(document.createElement('canvas'), { width: Wd, height: Ht });
          const grabber = new still.FrameGrabber();
          const host = { scene: () => ({ ...stillScene, timeline: project.timeline, contentEnd: duration, muted: true }), canvas: () => stage, offscreen: () => new OffscreenCanvas(Wd, Ht), clock: () => ({ currentTime: 0 }) };
          const frames = new loop.FrameLoop(host as never, {} as never) as unknown as { run: { active: boolean }; drawFrame(scene: unknown, t: number): Promise<boolean> };
          frames.run = { active: true };
          const paused: Place[] = [];
          const playing: Place[] = [];
          for (const time of times) {
            // Pictures settle on a first draw; each view then draws again.
            for (let pass = 0; pass < 2; pass++) await still.renderStillFrame(visible, new OffscreenCanvas(Wd, Ht), stillScene, grabber, time);
            paused.push(place(visible));
            for (let pass = 0; pass < 2; pass++) await frames.drawFrame(host.scene(), time);
            playing.push(place(stage));
          }
          grabber.release();
          // The export, into memory at its write positions.
          const settings = await memory.webVideoSettings(Wd, Ht);
          const destination = memory.memoryDestination();
          const engine = new exporting.ExportEngine();
          await engine.initialize();
          const result = await memory.finished(engine.exportVideo(project, { ...settings, width: Wd, height: Ht, frameRate: 30, bitrate: 4000 }, destination));
          if (!result.success) throw new Error(`export failed: ${result.error?.message ?? 'unknown'}`);
          return { paused, playing, file: memory.base64Of(destination.bytes()), extension: settings.format };
        };
      },
    );
    await page.page.evaluate((source) => void ((window as unknown as { PLACE_OF_SOURCE: string }).PLACE_OF_SOURCE = source), PLACE_OF);
  });
  afterAll(async () => {
    await page?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  /** The three views of the fixture at each time: paused, playing and the exported file's frame. */
  async function views(fixture: string, times: number[]): Promise<Array<{ time: number; paused: Place; playing: Place; exported: Place }>> {
    const got = await page.page.evaluate(([f, t]) => (window as W).views(f as string, t as number[]), [fixture, times] as const);
    const file = path.join(dir, `${fixture.replace(/\W+/g, '-')}.${got.extension}`);
    fs.writeFileSync(file, Buffer.from(got.file, 'base64'));
    const placeOf = (0, eval)(PLACE_OF) as (d: Uint8Array, w: number, h: number, s: number) => Place;
    return times.map((time, i) => {
      const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${Math.round(time * RATE)}),format=gray`, '-frames:v', '1', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 24 });
      return { time, paused: got.paused[i]!, playing: got.playing[i]!, exported: placeOf(raw, WIDTH, HEIGHT, 1) };
    });
  }

  /** Each view within `dx` px of the expected centre and 3 px of the expected width. */
  function expectPlaced(measured: Awaited<ReturnType<typeof views>>, expected: (t: number) => Place, dx = 3) {
    const near = (p: Place, want: Place) => Math.abs(p.x - want.x) <= dx && Math.abs(p.width - want.width) <= 3;
    for (const m of measured) {
      const want = expected(m.time);
      expect({ time: m.time, paused: near(m.paused, want), playing: near(m.playing, want), exported: near(m.exported, want) }, JSON.stringify({ ...m, want })).toEqual({ time: m.time, paused: true, playing: true, exported: true });
    }
  }

  it('cuts a track matte by where its keyframed source is at each frame', async () => {
    // The source's centre: 100 px left of the frame's at 0 s, 100 px right at 2 s; 80 px wide.
    expectPlaced(await views('track matte', [0.5, 1, 1.5]), (t) => ({ x: 159.5 + (-100 + 100 * t), width: 80 }));
  }, 240_000);

  it("cuts a placed clip by where its track matte's source lies on the frame, not on the clip's own picture", async () => {
    // The clip spans 130–290 px, the source 120–200 px: the clip shows over 130–200.
    expectPlaced(await views('placed matte', [1]), () => ({ x: 164.5, width: 70 }));
  }, 240_000);

  it("cuts a stabilised clip and one turned about Y by where their track matte's source lies on the frame, as they are drawn", async () => {
    // The source spans 120–200 px; the stabilised clip is drawn over 60–380 px, the turned one over about 67–230 px.
    for (const fixture of ['stabilised matte', 'turned matte']) expectPlaced(await views(fixture, [1]), () => ({ x: 159.5, width: 80 }));
    // A text source's glyphs cut the turned clip where they lie on the frame, by their alpha or their brightness: where the text alone shows.
    const [alone] = await views('text alone', [1]);
    expect(alone!.paused.width, 'the text is drawn').toBeGreaterThan(60);
    for (const fixture of ['turned text matte', 'turned text matte luminance']) expectPlaced(await views(fixture, [1]), () => alone!.paused);
  }, 480_000);

  it('draws a keyframed mask outline interpolated at each frame', async () => {
    // The band's left edge runs from 0.05 to 0.7 of the width over 2 s; it is a quarter of it wide.
    expectPlaced(await views('mask path', [0.5, 1, 1.5]), (t) => ({ x: (0.05 + (0.65 * t) / 2 + 0.125) * WIDTH - 0.5, width: 80 }));
  }, 240_000);

  it.each([['normal', ''], ['screen', ' screen']])("plays an SVG's emphasis between its entry and exit and not while their fades run, blended %s", async (_blend, suffix) => {
    const times = [0.5, 1.5, 2.5];
    const [plain, panned] = [await views('svg', times), await views(`svg emphasis${suffix}`, times)];
    // "pan-right" at half speed, not looping: 0.2 of the width × min(t / 2, 1) once the 1 s entry has
    // ended and until the 1 s exit begins; nothing while either runs.
    const offset = (t: number) => (t < 1 || t >= 2 ? 0 : 0.2 * WIDTH * Math.min(t * 0.5, 1));
    for (const [i, p] of plain.entries()) {
      const q = panned[i]!;
      const moved = { paused: q.paused.x - p.paused.x, playing: q.playing.x - p.playing.x, exported: q.exported.x - p.exported.x };
      // Moved by the emphasis alone: the same size as without it.
      const near = (v: number, a: Place, b: Place) => Math.abs(v - offset(p.time)) <= 2 && Math.abs(a.width - b.width) <= 2;
      expect(
        { time: p.time, paused: near(moved.paused, p.paused, q.paused), playing: near(moved.playing, p.playing, q.playing), exported: near(moved.exported, p.exported, q.exported), lit: p.paused.width > 10 },
        JSON.stringify({ p, q, moved }),
      ).toEqual({ time: p.time, paused: true, playing: true, exported: true, lit: true });
    }
  }, 240_000);

  it('draws a shape through a blend mode with the outline, stroke and shadow it has in "normal", paused and exported', async () => {
    const result = await page.run(async () => {
      const { video, still, scene, graphics, titles } = window as W;
      const [Wd, Ht] = [320, 180];
      const white = await scene.solidImage(Wd, Ht, '#ffffff');
      const tracks = [scene.track('graphics', []), scene.track('image', [scene.clip(white, 0, 4)])];
      const project = scene.project(Wd, Ht, tracks, [white]);
      titles.titleEngine.loadTextClips([]);
      // A stroke of 24 px of a 1080-line frame (4 px here) with no colour of its own; a shadow colour with no blur or offset, so none is drawn.
      const shape = graphics.graphicsEngine.createRectangle(tracks[0]!.id, 0, 4, 100, 100, { fill: { type: 'solid', color: '#30e0e0', opacity: 1 }, stroke: { width: 24 }, shadow: { color: '#ff0000', blur: 0 } } as never);
      shape.transform = { ...shape.transform, scale: { x: 5, y: 5 } };
      const engine = video.getVideoEngine();
      await engine.initialize();
      const views: Record<string, { paused: Uint8ClampedArray; exported: Uint8ClampedArray }> = {};
      for (const blendMode of ['normal', 'multiply'] as const) {
        const item = { ...shape, blendMode };
        graphics.graphicsEngine.loadShapeClips([item as never]);
        const stillScene = { tracks: project.timeline.tracks, texts: [], graphics: [item as never], subtitles: [], getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id), dark: true, screenColor: '#000000', frame: { width: Wd, height: Ht } };
        const visible = Object.assign(document.createElement('canvas'), { width: Wd, height: Ht });
        const grabber = new still.FrameGrabber();
        for (let pass = 0; pass < 2; pass++) await still.renderStillFrame(visible, new OffscreenCanvas(Wd, Ht), stillScene, grabber, 1);
        grabber.release();
        const frame = await engine.renderExportFrame(project, 1, Wd, Ht);
        views[blendMode] = { paused: scene.pixels(visible, Wd, Ht), exported: scene.pixels(frame.image, Wd, Ht) };
        frame.image.close?.();
      }
      graphics.graphicsEngine.loadShapeClips([]);
      const psnr = (v: number) => (Number.isFinite(v) ? v : null);
      return { paused: psnr(scene.psnr(views.normal!.paused, views.multiply!.paused)), exported: psnr(scene.psnr(views.normal!.exported, views.multiply!.exported)) };
    });
    // Multiplied over white, a shape is its own colours: the two agree but for the edges' smoothing (equal pictures score Infinity, carried as null).
    const ok = (v: number | null) => v === null || v >= 35;
    expect({ paused: ok(result.paused), exported: ok(result.exported) }, JSON.stringify(result)).toEqual({ paused: true, exported: true });
  }, 240_000);
});
