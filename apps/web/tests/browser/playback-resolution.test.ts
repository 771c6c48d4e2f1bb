// The stage's playback resolution, in a real web view: the setting chosen in the transport bar's
// menu (and kept with the preferences) bounds the size playing composes at, the badge names the
// fraction in use, and the paused frame is drawn whole again. A 640×360 project on a stage shown
// larger, so that the setting and not the window is the bound; once on the native path and once on
// the frame loop (a clip with an effect). Each check waits on what the stage drew, for as long as
// the machine takes: a run that ends before a frame at the fraction is seen is played again.
import { beforeAll, describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { useBrowserAndServer, type AppPage } from './harness';
import { untilReady } from './page-ready';
import type { StagePageWindow, StageShows } from '../fixtures/preview-stage';

const FRAME = { width: 640, height: 360 };
/**
 * Each run plays from PLAY_FROM, with the paused frame at SHOWN_BEFORE drawn on the stage before
 * it. A run stops at PLAY_FROM or later when paused, or at 0 at the clip's end, never at
 * SHOWN_BEFORE: the paused frame drawn after it differs by its time from the one before, however
 * soon after the start the pause comes (the clock holds the start time for a moment).
 */
const PLAY_FROM = 1;
const SHOWN_BEFORE = 0.5;
/** Runs that may reach the end of the 20 s clip before a frame at the fraction is seen (on a starved machine). */
const MOST_RUNS = 3;

type StageTestWindow = StagePageWindow & { __seen?: StageShows | null };
const shown = () => (window as unknown as StagePageWindow).__stageShows();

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
    await untilReady(page, 'drew the stage canvas', () => document.querySelector('[data-testid="stage-canvas"]') !== null && typeof (window as unknown as StagePageWindow).__stageShows === 'function');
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
    await untilReady(
      page,
      "drew the loaded project's paused frame, whole",
      (frame) => {
        const s = (window as unknown as StagePageWindow).__stageShows();
        return s.canvas === `${frame.width}x${frame.height}` && s.still !== null;
      },
      FRAME,
      { shown },
    );
    return page;
  }

  /** Chooses a setting in the transport bar's menu. */
  async function choose(page: AppPage, label: string) {
    await page.evaluate(() => (document.querySelector('[data-testid="stage-resolution"]') as HTMLButtonElement).click());
    await untilReady(page, `opened the playback resolution menu at "${label}"`, (label) => [...document.querySelectorAll('[role="menuitemradio"]')].some((el) => el.textContent === label), label, { shown });
    await page.evaluate((label) => [...document.querySelectorAll<HTMLButtonElement>('[role="menuitemradio"]')].find((el) => el.textContent === label)!.click(), label);
    await untilReady(page, `named "${label}" on the playback resolution button`, (label) => document.querySelector('[data-testid="stage-resolution"]')?.textContent === label, label, { shown });
  }

  /**
   * Plays until the stage, while playing, shows a frame composed at the size of the fraction the
   * badge names (or `expected.scale`), and gives what it showed then (read in the same look); then
   * pauses and waits for the paused frame where the run stopped, drawn whole. A run that reaches the
   * clip's end first is played again.
   */
  async function playAndPause(page: AppPage, expected: { label: RegExp; scale: number | null }) {
    const fraction = expected.scale === null ? "the badge's fraction" : `${expected.scale}`;
    let playing: StageShows | null = null;
    for (let run = 1; !playing; run++) {
      if (run > MOST_RUNS) throw new Error(`the stage played from ${PLAY_FROM} s to the clip's end ${MOST_RUNS} times without showing a frame composed at ${fraction} of the frame; it showed ${JSON.stringify(await page.evaluate(shown))}`);
      await page.evaluate((t) => (window as unknown as StagePageWindow).__stores.useTimelineViewStore.getState().setPlayheadPosition(t), SHOWN_BEFORE);
      await untilReady(
        page,
        `drew the paused frame at ${SHOWN_BEFORE} s`,
        (t) => {
          const s = (window as unknown as StagePageWindow).__stageShows();
          return s.state !== 'playing' && s.still === `${s.document}@${t}`;
        },
        SHOWN_BEFORE,
        { shown },
      );
      await page.evaluate((t) => {
        const w = window as unknown as StageTestWindow;
        w.__seen = null;
        const view = w.__stores.useTimelineViewStore.getState();
        // One update: the run starts at `t`, and no paused frame is drawn there.
        view.setPlayheadPosition(t);
        view.play();
      }, PLAY_FROM);
      await untilReady(
        page,
        `showed a frame composed at ${fraction} of the frame while playing, or the run's end`,
        ({ frame, fixed }) => {
          const w = window as unknown as StageTestWindow;
          const s = w.__stageShows();
          if (s.state !== 'playing') return true;
          const scale = fixed ?? s.scale ?? Number.NaN;
          const size = `${Math.round(frame.width * scale)}x${Math.round(frame.height * scale)}`;
          if (s.scale !== scale || s.composed !== size || s.canvas !== size) return false;
          w.__seen = s;
          return true;
        },
        { frame: FRAME, fixed: expected.scale },
        { shown },
      );
      playing = await page.evaluate(() => (window as unknown as StageTestWindow).__seen ?? null);
    }
    await page.evaluate(() => (window as unknown as StagePageWindow).__stores.useTimelineViewStore.getState().pause());
    // Drawn after the run: its time is where the run stopped, not SHOWN_BEFORE.
    await untilReady(
      page,
      'drew the paused frame where the run stopped, whole',
      (frame) => {
        const s = (window as unknown as StagePageWindow).__stageShows();
        return s.state !== 'playing' && s.canvas === `${frame.width}x${frame.height}` && s.still === `${s.document}@${s.playhead}`;
      },
      FRAME,
      { shown },
    );
    const paused = await page.evaluate(shown);
    expect(playing.badge).toMatch(expected.label);
    expect(paused.badge).toBe('Full');
    return { playing, paused };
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
      // A path that could not keep up hands over to the frame loop, and says so on the console.
      expect(playing.path, page.logs.filter((line) => line.includes('the frame loop plays it')).join('\n')).toBe(processed ? 'frame-loop' : 'native');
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
