// The frame loop's composition in a real web view: decoded frames are drawn straight into the
// composed picture, and layers hidden under an opaque full-frame layer are left out. A red and a
// blue clip lie on two tracks at the same time (slowed down, which sends playback through the frame
// loop); the stage shows the blue one on top, and both mixed when the top one is half transparent
// (WebKit draws a VideoFrame at full opacity whatever the global alpha, so such a layer goes through
// a canvas). A graded clip drawn small is reduced and graded once, before its picture is put on a
// canvas.
import { beforeAll, describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import type { StagePageWindow } from '../fixtures/preview-stage';
import { useBrowserAndServer } from './harness';

type PageWindow = StagePageWindow;

describe('frame loop layers', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });

  beforeAll(() => {
    ensureMediaFixtures();
  });

  it.each([
    ['an opaque top layer shows alone', { topOpacity: 1 }, [0, 0, 255]],
    ['a half-transparent top layer shows the one below through it', { topOpacity: 0.5 }, [128, 0, 128]],
    // Drawn at under half its size, the picture is made reduced and graded before it is put on its
    // canvas: the red curve that halves red shows once, neither left out nor applied twice.
    ['a graded clip drawn small is graded once', { gradedInset: true }, [128, 0, 0]],
  ] as const)('%s', async (_name, layout, expected) => {
    const page = await env.browser.newPage();
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => {
      // The pictures are read at known places of the stage: it plays at the frame's full size.
      (window as unknown as { __stageResolution: string }).__stageResolution = 'full';
      return (window as unknown as PageWindow).__import('/tests/fixtures/preview-stage.tsx');
    });
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 30_000 });
    const result = await page.evaluate(async ({ topOpacity = 1, gradedInset = false }: { topOpacity?: number; gradedInset?: boolean }) => {
      const w = window as unknown as PageWindow;
      const media = await Promise.all(
        ['red', 'blue'].map(async (c) => {
          const blob = new Blob([await (await fetch(`${w.fixtureUrl}/same-size-${c}.mp4`)).arrayBuffer()], { type: 'video/mp4' });
          return w.__fixtures.makeMedia(c, 0.5, { blob, type: 'video', metadata: { duration: 0.5, width: 320, height: 240, frameRate: 30, hasVideo: true, hasAudio: false } });
        }),
      );
      const transform = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: topOpacity };
      // At speed 0.25 the half second of each file lasts 2 s.
      const clip = (id: string, mediaId: string, extra = {}) => ({ id, start: 0, duration: 2, mediaId, extra: { speed: 0.25, outPoint: 0.5, ...extra } });
      const inset = { ...transform, scale: { x: 0.3, y: 0.3 }, opacity: 1 };
      const halfRed = { curves: { rgb: [], red: [{ x: 0, y: 0 }, { x: 1, y: 0.5 }], green: [], blue: [] } };
      const project = w.__fixtures.makeProject(
        gradedInset
          ? [{ id: 'graded', clips: [clip('r', 'red', { transform: inset, colorGrading: halfRed })] }]
          : [
              { id: 'top', clips: [clip('b', 'blue', { transform })] },
              { id: 'below', clips: [clip('r', 'red')] },
            ],
        media,
      ) as { settings: Record<string, number> };
      project.settings = { ...project.settings, width: 320, height: 240 };
      w.__stores.useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      const { getMountedPlaybackDriver } = (await w.__import('/src/editor/preview/playback/playback-driver.ts')) as typeof import('@/editor/preview/playback/playback-driver');
      const until = async (what: string | (() => string), ok: () => boolean) => {
        for (const end = performance.now() + 60_000; !ok(); await new Promise((r) => setTimeout(r, 20)))
          if (performance.now() > end) throw new Error(`${typeof what === 'string' ? what : what()} did not happen within 60 s`);
      };
      // The stage plays through the driver it mounted for the loaded project.
      await until('the playback driver mounting', () => getMountedPlaybackDriver() !== null);
      // The stage takes the loaded project at its next render.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const view = w.__stores.useTimelineViewStore;
      const { getMasterClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
      // The picture the loop puts on the stage, read as it is drawn: the first one while playing
      // from 0.8 s of the clock on (the clock does not wait for the decoders to open).
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      const stage = canvas.getContext('2d')!;
      const draw = stage.drawImage.bind(stage) as (...args: unknown[]) => void;
      let seen: { pixel: number[]; playing: string } | null = null;
      stage.drawImage = ((...args: unknown[]) => {
        draw(...args);
        const playing = view.getState().playbackState;
        if (seen || playing !== 'playing' || getMasterClock().currentTime < 0.8) return;
        seen = { pixel: [...stage.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data.slice(0, 3)], playing };
      }) as typeof stage.drawImage;
      // On a busy machine the decoders may open only after the 2 s have played; playback then
      // starts again from 0 (the decoders open by now) until a picture is seen.
      let plays = 0;
      const playFromStart = () => {
        plays += 1;
        view.getState().setPlayheadPosition(0);
        view.getState().play();
      };
      playFromStart();
      const where = () => `a picture drawn while playing from 0.8 s on in ${plays} plays (the playhead at ${view.getState().playheadPosition} s, ${view.getState().playbackState}, audio ${getMasterClock().getAudioContext().state})`;
      await until(where, () => {
        if (seen === null && view.getState().playbackState !== 'playing') playFromStart();
        return seen !== null;
      });
      view.getState().pause();
      const { pixel, playing } = seen!;
      return { path: getMountedPlaybackDriver()?.path ?? null, playing, pixel };
    }, layout);
    expect(result.path).toBe('frame-loop');
    expect(result.playing).toBe('playing');
    expect(result.pixel.map((value, i) => Math.abs(value - expected[i]!) < 24), `pixel ${result.pixel.join(",")}`).toEqual([true, true, true]);
    await page.close();
  });
});
