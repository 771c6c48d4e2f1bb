// The main road in the desktop shell with the real X pointer and keyboard (xdotool under xvfb-run):
// a WebM with sound imported through the GTK file chooser, its card dragged onto the timeline in one
// fast move, both edges trimmed, the clip moved fast, Space to play and pause. Each gesture goes
// through GTK and WebKit as a user's mouse does; the page-event route stays for the other tests (the
// export of the same road is main-road.test.ts's).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, type AppPage } from './harness';
import { XInput, xInputUnavailable, type Point } from './x-input';
import { FIXTURES_DIR, FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures } from '../fixtures/media-fixtures';

const SOURCE = 'main-road-4s.webm';
const SOURCE_SECONDS = 4;
const PIXELS_PER_SECOND = 100;
/** A gesture a quick hand makes: press, move and release within this time. */
const FAST_MS = 80;

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
};
type PageWindow = Window & { __stores: Stores; __import(path: string): Promise<unknown> };

interface ClipState {
  id: string;
  startTime: number;
  duration: number;
  inPoint: number;
}

const unavailable = xInputUnavailable();

describe.skipIf(unavailable !== null)(`the main road with the real X pointer${unavailable ? ` (${unavailable})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let x: XInput;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-x-road-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page, 180_000);
    await page.waitForFunction(() => typeof (window as unknown as Partial<PageWindow>).__import === 'function');
    // The first use of the media and export modules makes the development server optimise their
    // dependencies and reload the page: load them once beforehand, then start from a fresh page.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts']);
    await page.reload();
    await waitForEditor(page, 180_000);
    await page.waitForFunction(() => document.querySelector('[data-testid="splash-screen"]') === null && typeof (window as unknown as Partial<PageWindow>).__import === 'function', undefined, { timeout: 60_000 });
    await loadPageStores(page, {
      project: ['/src/state/project-store.ts', 'useProjectStore'],
      ui: ['/src/state/ui-store.ts', 'useUIStore'],
      view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
    });
    x = await XInput.attach(page);
  }, 300_000);

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  const clips = () =>
    page.evaluate(() =>
      (window as unknown as PageWindow).__stores.project
        .getState()
        .project.timeline.tracks.flatMap((track) => track.clips.map((clip) => ({ id: clip.id, startTime: clip.startTime, duration: clip.duration, inPoint: clip.inPoint }))),
    ) as Promise<ClipState[]>;
  const onlyClip = async () => {
    const all = await clips();
    expect(all, JSON.stringify(all)).toHaveLength(1);
    return all[0]!;
  };
  /** The page-pixel box of an element, scrolled into view. */
  const box = async (testId: string) => {
    const found = await page.evaluate((id) => {
      const node = document.querySelector(`[data-testid="${id}"]`);
      if (!node) return null;
      const { left, top, width, height } = node.getBoundingClientRect();
      return { left, top, width, height };
    }, testId);
    if (!found) throw new Error(`${testId} is not on screen`);
    return found;
  };
  const centre = (b: { left: number; top: number; width: number; height: number }): Point => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });

  it('imports through the file chooser, drags fast, trims both edges, moves, plays and pauses', async () => {
    await page.evaluate((pps) => {
      const { project, ui, view } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject('Main Road X');
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: pps, scrollX: 0, playheadPosition: 0 });
    }, PIXELS_PER_SECOND);

    // Import: the panel's button opens the GTK file chooser; the path is typed into its location field.
    await x.clickElement({ testId: 'assets-import-button' });
    await x.chooseFile(path.join(FIXTURES_DIR, SOURCE));
    await page.waitForFunction(() => {
      const items = (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items;
      return items.length === 1 && document.querySelector(`[data-testid="media-card-${items[0]!.id}"]`) !== null && !document.querySelector('[data-testid="assets-busy"]');
    }, undefined, { timeout: 120_000 });
    const mediaId = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items[0]!.id);

    // A fast drag of the card onto the empty area under the lanes: the whole move within 80 ms.
    const card = centre(await box(`media-card-${mediaId}`));
    const empty = await box('timeline-empty-area');
    const scroller = await box('timeline-scroll');
    const dropAt = { x: scroller.left + 150, y: empty.top + 10 };
    await x.drag(card, dropAt, { steps: 3, durationMs: FAST_MS });
    await expect.poll(clips, { timeout: 20_000 }).toHaveLength(1);
    const dropped = await onlyClip();
    expect(dropped.startTime).toBeCloseTo(1.5, 1);
    expect(dropped.duration).toBeCloseTo(SOURCE_SECONDS, 1);

    // A left trim of 125 px moves the clip's start and in point by 1.25 s: still one clip.
    const left = centre(await box(`trim-left-${dropped.id}`));
    await x.drag(left, { x: left.x + 125, y: left.y }, { steps: 6 });
    await expect.poll(async () => (await clips())[0]?.inPoint, { timeout: 10_000 }).toBeCloseTo(1.25, 2);
    expect(await onlyClip()).toMatchObject({ startTime: expect.closeTo(dropped.startTime + 1.25, 2), duration: expect.closeTo(dropped.duration - 1.25, 2) });

    // A right trim of 50 px takes 0.5 s off its end.
    const right = centre(await box(`trim-right-${dropped.id}`));
    await x.drag(right, { x: right.x - 50, y: right.y }, { steps: 4 });
    const trimmedDuration = dropped.duration - 1.25 - 0.5;
    await expect.poll(async () => (await clips())[0]?.duration, { timeout: 10_000 }).toBeCloseTo(trimmedDuration, 2);

    // A fast move lands where the pointer was released: 220 px left in 80 ms.
    const body = await box(`clip-${dropped.id}`);
    const grab = { x: body.left + body.width / 2, y: body.top + body.height / 2 };
    const before = await onlyClip();
    await x.drag(grab, { x: grab.x - 220, y: grab.y }, { steps: 2, durationMs: FAST_MS });
    await expect.poll(async () => (await clips())[0]?.startTime, { timeout: 10_000 }).toBeCloseTo(before.startTime - 2.2, 2);
    expect(await onlyClip()).toMatchObject({ inPoint: expect.closeTo(1.25, 2), duration: expect.closeTo(trimmedDuration, 2) });

    // Space plays (keys to the window, as typed), the playhead advances; Space again pauses.
    await x.click(centre(empty));
    await x.focusMain();
    await x.key('space');
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playbackState), { timeout: 10_000 }).toBe('playing');
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playheadPosition), { timeout: 20_000 }).toBeGreaterThan(0.5);
    await x.key('space');
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playbackState), { timeout: 10_000 }).toBe('paused');
  }, 900_000);
});
