// The stage's playback resolution, in a real web view: the setting chosen in the transport bar's
// menu (and kept with the preferences) bounds the size playing composes at, the badge names the
// fraction in use, and the paused frame is drawn whole again. A 640×360 project on a stage shown
// larger, so that the setting and not the window is the bound; once on the native path and once on
// the frame loop (a clip with an effect).
import { beforeAll, describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { useBrowserAndServer, type AppPage } from './harness';
import type { StagePageWindow } from '../fixtures/preview-stage';

const FRAME = { width: 640, height: 360 };

describe('playback resolution', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });

  beforeAll(() => {
    ensureMediaFixtures();
  });

  async function openStage(processed: boolean): Promise<AppPage> {
    const page = await env.browser.newPage();
    const got = await page.setViewportSize({ width: 1280, height: 800 });
    expect(got.width, 'a window wide enough to show the frame whole').toBeGreaterThan(FRAME.width + 60);
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => (window as unknown as StagePageWindow).__import('/tests/fixtures/preview-stage.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 60_000 });
    await page.evaluate(
      async ({ frame, processed }) => {
        const w = window as unknown as StagePageWindow;
        const blob = new Blob([await (await fetch(`${w.fixtureUrl}/av-sync-20s.webm`)).arrayBuffer()], { type: 'video/webm' });
        const media = w.__fixtures.makeMedia('m', 20, { blob, type: 'video', metadata: { duration: 20, width: 640, height: 360, frameRate: 30, hasVideo: true, hasAudio: true } });
        const extra = processed ? { effects: [{ id: 'e', type: 'brightness', enabled: true, params: { value: 0 } }] } : {};
        const project = w.__fixtures.makeProject([{ id: 'v', type: 'video', clips: [{ id: 'c', start: 0, duration: 20, mediaId: 'm', extra }] }], [media]) as { settings: Record<string, number> };
        project.settings = { ...project.settings, ...frame };
        w.__stores.useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      },
      { frame: FRAME, processed },
    );
    // The paused frame of the loaded project, whole.
    await page.waitForFunction((frame) => {
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      return canvas.width === frame.width && canvas.height === frame.height && canvas.dataset.stillFrame !== undefined;
    }, FRAME);
    return page;
  }

  /** Chooses a setting in the transport bar's menu. */
  const choose = (page: AppPage, label: string) =>
    page.evaluate(async (label) => {
      const button = document.querySelector('[data-testid="stage-resolution"]') as HTMLButtonElement;
      button.click();
      // The menu opens at the next render.
      let item: HTMLButtonElement | undefined;
      while (!(item = [...document.querySelectorAll<HTMLButtonElement>('[role="menuitemradio"]')].find((el) => el.textContent === label))) await new Promise((r) => requestAnimationFrame(r));
      item.click();
      while (button.textContent !== label) await new Promise((r) => requestAnimationFrame(r));
    }, label);

  /**
   * Plays, waits until a frame has been composed at the size the badge names (or `expected`) and
   * reads what the page shows; then pauses and waits for the paused frame, whole.
   */
  async function playAndPause(page: AppPage, expected: { label: RegExp; scale: number | null }) {
    const read = () =>
      page.evaluate(() => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        const badge = document.querySelector('[data-testid="resolution-badge"]') as HTMLElement;
        return { composed: canvas.dataset.composed ?? null, canvas: `${canvas.width}x${canvas.height}`, badge: badge.textContent, scale: Number(badge.dataset.scale), still: canvas.dataset.stillFrame ?? null };
      });
    const before = await read();
    await page.evaluate(() => {
      const view = (window as unknown as StagePageWindow).__stores.useTimelineViewStore.getState();
      view.setPlayheadPosition(0);
      view.play();
    });
    // A frame composed at the size of the fraction the badge names.
    await page.waitForFunction(
      ({ frame, fixed }) => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        const badge = document.querySelector('[data-testid="resolution-badge"]') as HTMLElement;
        const scale = fixed ?? Number(badge.dataset.scale);
        const size = `${Math.round(frame.width * scale)}x${Math.round(frame.height * scale)}`;
        return Number(badge.dataset.scale) === scale && canvas.dataset.composed === size && `${canvas.width}x${canvas.height}` === size;
      },
      { frame: FRAME, fixed: expected.scale },
      { timeout: 60_000 },
    );
    const playing = await read();
    const path = await page.evaluate(async () => {
      const { getMountedPlaybackDriver } = (await (window as unknown as StagePageWindow).__import('/src/editor/preview/playback/playback-driver.ts')) as typeof import('@/editor/preview/playback/playback-driver');
      return getMountedPlaybackDriver()?.path ?? null;
    });
    await page.evaluate(() => (window as unknown as StagePageWindow).__stores.useTimelineViewStore.getState().pause());
    await page.waitForFunction(
      ({ frame, still }) => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        return canvas.width === frame.width && canvas.height === frame.height && canvas.dataset.stillFrame !== still;
      },
      { frame: FRAME, still: playing.still },
      { timeout: 60_000 },
    );
    const paused = await read();
    expect(playing.badge).toMatch(expected.label);
    expect(paused.badge).toBe('Full');
    expect(paused.canvas).toBe(`${FRAME.width}x${FRAME.height}`);
    return { before, playing: { ...playing, path }, paused };
  }

  it.each([
    ['the native path', false],
    ['the frame loop', true],
  ])('on %s, Full, 1/2 and 1/4 compose at their fraction of the frame, and the paused frame is whole', async (_name, processed) => {
    const page = await openStage(processed);
    const cases: Array<[string, number, RegExp]> = [
      ['Full', 1, /^Full$/],
      ['1/2', 0.5, /^1\/2$/],
      ['1/4', 0.25, /^1\/4$/],
    ];
    for (const [label, scale, badge] of cases) {
      await choose(page, label);
      const { playing } = await playAndPause(page, { label: badge, scale });
      expect(playing.path).toBe(processed ? 'frame-loop' : 'native');
      expect(playing.composed, label).toBe(`${FRAME.width * scale}x${FRAME.height * scale}`);
    }
    // Kept with the preferences.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vexmoor-settings') ?? '{}') as { state?: { playbackResolution?: string } });
    expect(stored.state?.playbackResolution).toBe('quarter');
    await page.close();
  });

  it('Auto, the default, names the fraction it composes at on the badge', async () => {
    const page = await openStage(true);
    const setting = await page.evaluate(() => (document.querySelector('[data-testid="stage-resolution"]') as HTMLElement).textContent);
    expect(setting).toBe('Auto');
    const { playing } = await playAndPause(page, { label: /^Auto (Full|1\/2|1\/4)$/, scale: null });
    expect(playing.badge).toBe(`Auto ${playing.scale === 1 ? 'Full' : playing.scale === 0.5 ? '1/2' : '1/4'}`);
    await page.close();
  });
});
