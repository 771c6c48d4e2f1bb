// What the preview stage shows, read from its canvas. While playing, clips keep the place and the
// look they have while paused: a 2 s orange WebM on the lower track under a picture with a pure red
// left half, once plain (the red shows over the video) and once keyed on red (the video shows
// through it); two darkened clips of the video stay dark through the crossfade between them, and the
// picture stays over that crossfade. While paused, a still frame whose video picture is overtaken
// (a jump of the playhead empties the grab cache) leaves the stage as it was instead of showing the
// frame without its video, and a transition keeps the layers of other tracks on screen. One page (in
// the shell one shell process) serves every case, each case in a fresh document of it: no case
// depends on another's state, and a shell start per case only added its start-up.
import { beforeAll, describe, expect, it } from 'vitest';
import { FIXTURES_URL_PATH, ensureMediaFixtures } from '../fixtures/media-fixtures';
import { useBrowserAndServer, type AppPage } from './harness';
import { reusedPage } from './reused-page';

const VIDEO = 'image-layers-orange-2s.webm';


type PageWindow = {
  __import(p: string): Promise<unknown>;
  __stores: {
    useProjectStore: { getState(): { loadProject(p: unknown): void; project: unknown } };
    useTimelineViewStore: { getState(): { play(): void; pause(): void; playbackState: string; playheadPosition: number; setPlayheadPosition(t: number): void } };
  };
  __fixtures: { makeProject(tracks: unknown[], media: unknown[]): Record<string, unknown>; makeMedia(id: string, duration: number, extra: unknown): Record<string, unknown> };
  fixtureUrl: string;
};

/** A colour as the stage should show it: the least and the most of red, green and blue (inclusive). */
type Looks = readonly [r: readonly [number, number], g: readonly [number, number], b: readonly [number, number]];
const red: Looks = [[231, 255], [0, 29], [0, 29]];
const orange: Looks = [[171, 255], [56, 114], [0, 79]];
const dark: Looks = [[41, 129], [0, 69], [0, 59]];
const shows = (px: number[], looks: Looks) => looks.every(([least, most], i) => px[i]! >= least && px[i]! <= most);

type StillWindow = {
  __still: {
    still: typeof import('@/editor/preview/still-frame');
    scene: typeof import('../fixtures/render-scene');
    blob: Blob;
    /** The video as one 2 s clip of a 320 × 240 project, and a visible canvas of that size. */
    videoStage(): { stillScene: Parameters<typeof import('@/editor/preview/still-frame').renderStillFrame>[2]; visible: HTMLCanvasElement };
  };
};

interface Shot {
  tracks: unknown[];
  transitions?: Record<string, unknown[]>;
  at: number;
  during: [number, number];
}

interface Played {
  path: string | null;
  paused: number[];
  playing: number[][];
}

describe('the preview stage', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });
  beforeAll(() => ensureMediaFixtures());

  // One page serves every case (see reused-page.ts): each case loads a fresh blank document into it.
  // The profile the cases share holds one setting the stage reads, the playback resolution, which
  // every case that mounts the stage sets alike.
  const reused = reusedPage(async () => {
    const page = await env.browser.newPage();
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    return page;
  });

  /** A blank page of the development server with the module loader and the fixtures' address. */
  async function blankPage(): Promise<AppPage> {
    const page = await reused();
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    return page;
  }

  describe('image layers while the preview plays', () => {
    async function openStage(): Promise<AppPage> {
      const page = await blankPage();
      await page.evaluate(() => {
      // The pictures are read at known places of the stage: it plays at the frame's full size.
      (window as unknown as { __stageResolution: string }).__stageResolution = 'full';
      return (window as unknown as PageWindow).__import('/tests/fixtures/preview-stage.tsx');
    });
      await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 30_000 });
      return page;
    }

    /**
     * Loads a project of the tracks (clips of the video "v" and the picture "p"), samples the stage
     * at (80, 120) paused at `at`, then plays from `at` and samples while the playhead is in `during`.
     */
    function play(page: AppPage, shot: Shot, looks: Looks): Promise<Played> {
      return page.evaluate(
        async ({ file, shot, looks }) => {
          const w = window as unknown as PageWindow;
          const { getEffectsBridge } = (await w.__import('/src/bridges/effects-bridge.ts')) as typeof import('@/bridges/effects-bridge');
          const { syncProjectIntoBridges } = (await w.__import('/src/bridges/bridge-sync.ts')) as typeof import('@/bridges/bridge-sync');
          const { initializeTransitionBridge } = (await w.__import('/src/bridges/transition-bridge.ts')) as typeof import('@/bridges/transition-bridge');
          const { getMountedPlaybackDriver } = (await w.__import('/src/editor/preview/playback/playback-driver.ts')) as typeof import('@/editor/preview/playback/playback-driver');
          const video = new Blob([await (await fetch(`${w.fixtureUrl}/${file}`)).arrayBuffer()], { type: 'video/webm' });
          const canvas = new OffscreenCanvas(320, 240);
          const draw = canvas.getContext('2d')!;
          draw.fillStyle = '#808080';
          draw.fillRect(0, 0, 320, 240);
          draw.fillStyle = '#ff0000';
          draw.fillRect(0, 0, 160, 240);
          const picture = await canvas.convertToBlob({ type: 'image/png' });
          const media = [
            w.__fixtures.makeMedia('v', 2, { blob: video, type: 'video', metadata: { duration: 2, width: 320, height: 240, frameRate: 30, hasVideo: true, hasAudio: true } }),
            w.__fixtures.makeMedia('p', 0, { blob: picture, type: 'image', metadata: { duration: 0, width: 320, height: 240 } }),
          ];
          const project = w.__fixtures.makeProject(shot.tracks, media) as { settings: Record<string, number>; timeline: { tracks: Array<{ id: string; transitions: unknown[] }> } };
          for (const track of project.timeline.tracks) track.transitions = shot.transitions?.[track.id] ?? [];
          project.settings = { ...project.settings, width: 320, height: 240 };
          w.__stores.useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
          await getEffectsBridge().initialize(320, 240);
          initializeTransitionBridge(320, 240);
          syncProjectIntoBridges(w.__stores.useProjectStore.getState().project as never);

          const stage = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
          const read = () => Array.from(stage.getContext('2d')!.getImageData(80, 120, 1, 1).data.slice(0, 3));
          const view = w.__stores.useTimelineViewStore;
          const frame = () => new Promise((r) => requestAnimationFrame(r));
          const shows = (px: number[]) => looks.every(([least, most], i) => px[i]! >= least && px[i]! <= most);
          // Paused: the stage is drawn when its picture is ready, however long that takes here; what it
          // shows by then is the answer (a minute without the right picture is reported with what it showed).
          view.getState().setPlayheadPosition(shot.at);
          let paused = read();
          for (const since = performance.now(); !shows(paused) && performance.now() - since < 60_000; paused = read()) await frame();
          // Playing: every picture drawn while the playhead is inside `during`, over as many runs through
          // that stretch as it takes to see six (a busy machine draws fewer pictures a second, not other ones).
          const playing: number[][] = [];
          let driverPath: string | null = null;
          for (let run = 0; run < 20 && playing.length < 6; run++) {
            view.getState().setPlayheadPosition(shot.at);
            view.getState().play();
            const started = performance.now();
            for (;;) {
              await frame();
              const t = view.getState().playheadPosition;
              const playingNow = view.getState().playbackState === 'playing';
              if (playingNow && t > shot.during[0] && t < shot.during[1]) playing.push(read());
              if (t >= shot.during[1] || !playingNow || performance.now() - started > 30_000) break;
            }
            driverPath ??= getMountedPlaybackDriver()?.path ?? null;
            view.getState().pause();
          }
          return { path: driverPath, paused, playing };
        },
        { file: VIDEO, shot, looks },
      );
    }

    const keyRed = { id: 'key', type: 'chromaKey', enabled: true, params: { keyColor: { r: 1, g: 0, b: 0 }, tolerance: 0.2 } };
    const darker = { id: 'dark', type: 'brightness', enabled: true, params: { value: -60 } };
    const overVideo = (effects: unknown[]): Shot => ({
      tracks: [
        { id: 'pictures', type: 'image', clips: [{ id: 'picture', start: 0, duration: 2, mediaId: 'p', extra: { effects } }] },
        { id: 'videos', type: 'video', clips: [{ id: 'video', start: 0, duration: 2, mediaId: 'v' }] },
      ],
      at: 0.3,
      during: [0.6, 1.8],
    });
    // Two darkened clips of the video with a 1 s crossfade about the cut at 2 s, sampled inside it.
    const darkCrossfade: Shot = {
      tracks: [
        {
          id: 'videos',
          type: 'video',
          clips: [
            { id: 'a', start: 0, duration: 2, mediaId: 'v', extra: { effects: [darker] } },
            { id: 'b', start: 2, duration: 2, mediaId: 'v', extra: { effects: [{ ...darker, id: 'dark-b' }] } },
          ],
        },
      ],
      transitions: { videos: [{ id: 'fade', clipAId: 'a', clipBId: 'b', type: 'crossfade', duration: 1, params: {} }] },
      at: 1.2,
      during: [1.55, 2.45],
    };

    // The same two clips under the picture: it stays over the crossfade.
    const pictureOverCrossfade: Shot = {
      ...darkCrossfade,
      tracks: [{ id: 'pictures', type: 'image', clips: [{ id: 'picture', start: 0, duration: 4, mediaId: 'p' }] }, ...darkCrossfade.tracks],
    };

    it.each([
      ['plain: the red half covers the video', overVideo([]), red],
      ['the red half stays over a crossfade below it', pictureOverCrossfade, red],
      ['keyed on red: the video shows through', overVideo([keyRed]), orange],
      ['a crossfade of two darkened clips stays dark', darkCrossfade, dark],
    ] as const)('%s', async (_name, shot, looks) => {
      const page = await openStage();
      const result = await play(page, shot, looks);
      expect(shows(result.paused, looks), `paused: ${result.paused.join(',')}`).toBe(true);
      expect(result.playing.length, page.logs.slice(-20).join('\n')).toBeGreaterThan(5);
      const wrong = result.playing.filter((px) => !shows(px, looks));
      expect({ path: result.path, wrong: wrong.slice(0, 5) }).toEqual({ path: 'frame-loop', wrong: [] });
      expect(page.logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    });
  });

  describe('the paused still frame', () => {
    /** A blank page holding the still-frame module, the scene helpers and the video as a blob. */
    async function stillPage(): Promise<AppPage> {
      const page = await blankPage();
      await page.evaluate(async (file) => {
        const w = window as unknown as PageWindow & StillWindow;
        const scene = (await w.__import('/tests/fixtures/render-scene.ts')) as StillWindow['__still']['scene'];
        const blob = new Blob([await (await fetch(`${w.fixtureUrl}/${file}`)).arrayBuffer()], { type: 'video/webm' });
        w.__still = {
          still: (await w.__import('/src/editor/preview/still-frame.ts')) as StillWindow['__still']['still'],
          scene,
          blob,
          videoStage: () => {
            const media = scene.mediaItem('video', blob, 320, 240, 2);
            const project = scene.project(320, 240, [scene.track('video', [scene.clip(media, 0, 2)])], [media]);
            const visible = document.createElement('canvas');
            visible.width = 320;
            visible.height = 240;
            return { stillScene: { tracks: project.timeline.tracks, texts: [], graphics: [], subtitles: [], getMediaItem: () => media, dark: true, screenColor: '#000000' }, visible };
          },
        };
      }, VIDEO);
      return page;
    }

    it('leaves the stage as it was when its video picture is overtaken or playback began meanwhile, and draws the video when not', async () => {
      const page = await stillPage();
      const result = await page.evaluate(async () => {
        const { still, videoStage } = (window as unknown as StillWindow).__still;
        const { stillScene, visible } = videoStage();
        const ctx = visible.getContext('2d', { willReadFrequently: true })!;
        ctx.fillStyle = '#00ff00';
        ctx.fillRect(0, 0, 320, 240);
        const centre = () => Array.from(ctx.getImageData(160, 120, 1, 1).data.slice(0, 3));
        const grabber = new still.FrameGrabber();
        const offscreen = new OffscreenCanvas(320, 240);
        const rendering = still.renderStillFrame(visible, offscreen, stillScene, grabber, 1);
        await new Promise((r) => setTimeout(r, 10));
        grabber.release();
        const overtaken = { drawn: await rendering, centre: centre() };
        const whole = { drawn: await still.renderStillFrame(visible, offscreen, stillScene, grabber, 1), centre: centre() };
        ctx.fillStyle = '#00ff00';
        ctx.fillRect(0, 0, 320, 240);
        let playing = false;
        const late = still.renderStillFrame(visible, offscreen, stillScene, grabber, 1, () => !playing);
        playing = true;
        const afterPlay = { drawn: await late, centre: centre() };
        grabber.release();
        return { overtaken, whole, afterPlay };
      });
      expect(result.overtaken).toEqual({ drawn: true, centre: [0, 255, 0] });
      expect(result.afterPlay).toEqual({ drawn: true, centre: [0, 255, 0] });
      expect(result.whole.drawn).toBe(true);
      expect(shows(result.whole.centre, orange), result.whole.centre.join(',')).toBe(true);
    });

    it('decodes the frame once more when its draw left nothing, so the stage shows the video and not black', async () => {
      const page = await stillPage();
      const result = await page.evaluate(async () => {
        const { still, videoStage } = (window as unknown as StillWindow).__still;
        const { stillScene, visible } = videoStage();
        const grabber = new still.FrameGrabber();
        // The first decoded picture draws as nothing, as WebKit's draw of a decoded frame now and then does.
        const decoders = grabber.decoders as unknown as { frameAt(...args: unknown[]): Promise<unknown> };
        const frameAt = decoders.frameAt.bind(decoders);
        let calls = 0;
        decoders.frameAt = async (...args: unknown[]) => {
          const found = (await frameAt(...args)) as { width: number; height: number; draw(): void; close(): void } | null;
          if (calls++ > 0 || !found) return found;
          return { width: found.width, height: found.height, draw: () => undefined, close: () => found.close() };
        };
        const drawn = await still.renderStillFrame(visible, new OffscreenCanvas(320, 240), stillScene, grabber, 1);
        grabber.release();
        const centre = Array.from(visible.getContext('2d', { willReadFrequently: true })!.getImageData(160, 120, 1, 1).data.slice(0, 3));
        return { drawn, centre, calls };
      });
      expect(result.drawn).toBe(true);
      expect(result.calls).toBeGreaterThanOrEqual(2);
      expect(shows(result.centre, orange), result.centre.join(',')).toBe(true);
    });

    it('keeps a picture on a track above a transition in its place while the transition is drawn', async () => {
      const page = await stillPage();
      const result = await page.evaluate(async () => {
        const { still, scene, blob } = (window as unknown as StillWindow).__still;
        const { initializeTransitionBridge } = (await (window as unknown as PageWindow).__import('/src/bridges/transition-bridge.ts')) as typeof import('@/bridges/transition-bridge');
        const video = scene.mediaItem('video', blob, 320, 240, 2);
        const picture = await scene.solidImage(320, 240, '#ff0000');
        const below = scene.track('video', [scene.clip(video, 0, 2), scene.clip(video, 2, 2)]);
        const [a, b] = below.clips;
        below.transitions = [{ id: 'fade', clipAId: a!.id, clipBId: b!.id, type: 'dipToBlack', duration: 1, params: {} }];
        const above = scene.track('image', [scene.clip(picture, 0, 4, { transform: { ...a!.transform, scale: { x: 0.25, y: 0.25 }, position: { x: -100, y: 0 } } })]);
        const tracks = [above, below];
        initializeTransitionBridge(320, 240).setTransitionsForTrack(below.id, below.transitions);
        const items = [video, picture];
        const stillScene = { tracks, texts: [], graphics: [], subtitles: [], getMediaItem: (id: string) => items.find((m) => m.id === id), dark: true, screenColor: '#000000' };
        const visible = document.createElement('canvas');
        visible.width = 320;
        visible.height = 240;
        const grabber = new still.FrameGrabber();
        const drawn = await still.renderStillFrame(visible, new OffscreenCanvas(320, 240), stillScene, grabber, 1.75);
        grabber.release();
        const ctx = visible.getContext('2d', { willReadFrequently: true })!;
        const at = (x: number, y: number) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
        return { drawn, picture: at(60, 120), transition: at(260, 120) };
      });
      expect(result.drawn).toBe(true);
      expect(shows(result.picture, red), `picture: ${result.picture.join(',')}`).toBe(true);
      // A quarter into the dip to black: the orange, darkened by half.
      expect(result.transition.map((v) => Math.round(v / 10))).toEqual([10, 4, 2]);
    });
  });
});
