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
});
