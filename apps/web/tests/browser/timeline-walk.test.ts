// What a new user meets first on the timeline, the stage and the inspector, with the engine's own
// pointer (the real X pointer in the shell): no gesture leaves two clips overlapping on a track; a
// freeze from the clip menu pushes what follows and shows on the clip; a transition is drawn across
// its cut, and a transition card dragged onto a cut places one there in one undo step; the keys in
// the clip menu are the platform's; a title lands at the playhead; a shape drags on the stage in one
// undo step with no "Locked"; the inspector's tab labels are whole; the player and the timeline show
// one timecode.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, loadPageStores, openApp, startViteServer, waitForEditor, waitForSplashGone, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { centreOf, elementBox, pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import type { Point } from './x-input';
import { testIdReady } from './page-ready';
import { ensureMediaFixtures } from '../fixtures/media-fixtures';

type Stores = TimelineStores & {
  placement: typeof import('@/state/track-placement');
  speed: typeof import('@/editor/inspector/sections/speed-model');
  bridge: typeof import('@/bridges/transition-bridge');
  graphics: typeof import('@/editor/assets/graphics-items');
};
type PageWindow = { __import(path: string): Promise<unknown>; __stores: Stores };

const noPointer = pointerUnavailable();
const PPS = 50;

describe('the timeline, stage and inspector a new user meets (running editor)', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  let pointer: PagePointer;

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await browser.newPage();
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.addInitScript('window.__import = (path) => import(path);');
    await openApp(page, server, '#/editor');
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, {
      ...TIMELINE_STORES,
      placement: ['/src/state/track-placement.ts'],
      speed: ['/src/editor/inspector/sections/speed-model.ts'],
      bridge: ['/src/bridges/transition-bridge.ts'],
      graphics: ['/src/editor/assets/graphics-items.ts'],
    });
    if (!noPointer) pointer = await pagePointer(page);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** v1: a 0–4, b 4–7, c 9–11 (from 5 s of its source); v2: d 1–4. Snapping off, 50 px a second. */
  async function loadProject() {
    await page.evaluate((pps) => {
      const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
      const built = fixtures.makeProject(
        [
          { id: 'v1', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 3 }, { id: 'c', start: 9, duration: 2, inPoint: 5 }] },
          { id: 'v2', clips: [{ id: 'd', start: 1, duration: 3 }] },
        ],
        [fixtures.makeMedia('media-1', 30)],
      );
      project.getState().loadProject({ ...built, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      project.getState().actionHistory.clear();
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: pps, trackHeight: 60, trackHeights: new Map(), playheadPosition: 0, scrollX: 0 });
    }, PPS);
    await testIdReady(page, 'clip-c');
  }

  /** Each track's clips as [id, start, end], in time order, and the first overlapping pair on any track. */
  const layout = () =>
    page.evaluate(() => {
      const { project, placement } = (window as unknown as PageWindow).__stores;
      const tracks = project.getState().project.timeline.tracks;
      const known = new Set(['a', 'b', 'c', 'd']);
      return {
        spans: Object.fromEntries(
          tracks.map((t) => [
            t.id,
            t.clips
              .map((c) => [known.has(c.id) ? c.id : 'new', Math.round(c.startTime * 100) / 100, Math.round((c.startTime + c.duration) * 100) / 100] as const)
              .sort((x, y) => x[1] - y[1]),
          ]),
        ),
        overlap: tracks.map((t) => placement.overlappingPair(t.clips)).find((pair) => pair !== null) ?? null,
      };
    });
  const centre = async (testId: string): Promise<Point> => {
    await testIdReady(page, testId);
    const b = await elementBox(page, testId);
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const dragBy = async (testId: string, dx: number, dy = 0) => {
    const at = await centre(testId);
    await pointer.drag(at, { x: at.x + dx, y: at.y + dy }, 8);
  };
  const setPlayhead = (time: number) => page.evaluate((t) => (window as unknown as PageWindow).__stores.view.getState().setPlayheadPosition(t), time);
  const gestures = it.skipIf(noPointer !== null);

  const rows: [string, () => Promise<void>, Record<string, (readonly [string, number, number])[]>][] = [
    ['a clip dragged onto the one before it lands after it', () => dragBy('clip-c', -3 * PPS), { v1: [['a', 0, 4], ['b', 4, 7], ['c', 7, 9]] }],
    ['a clip dragged into the middle of the first lands after it and pushes the next', () => dragBy('clip-c', -7 * PPS), { v1: [['a', 0, 4], ['c', 4, 6], ['b', 6, 9]] }],
    ['a clip dragged to the other track over its clip lands after it', () => dragBy('clip-b', -2 * PPS, 60), { v1: [['a', 0, 4], ['c', 9, 11]], v2: [['d', 1, 4], ['b', 4, 7]] }],
    ['a right edge drawn out over the next clip pushes it', () => dragBy('trim-right-b', 3 * PPS), { v1: [['a', 0, 4], ['b', 4, 10], ['c', 10, 12]] }],
    ['a left edge drawn out over the clip before stops at its end', () => dragBy('trim-left-c', -6 * PPS), { v1: [['a', 0, 4], ['b', 4, 7], ['c', 7, 11]] }],
    [
      'media dropped on the middle of a clip lands after it',
      async () => void (await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().addClip('v1', 'media-1', 1))),
      { v1: [['a', 0, 4], ['new', 4, 34], ['b', 34, 37], ['c', 37, 39]] },
    ],
    [
      'a paste at the playhead in the middle of a clip lands after it',
      async () => {
        await pointer.click(await centre('clip-c'));
        await pointer.press('Control+c');
        await setPlayhead(1);
        await pointer.press('Control+v');
      },
      { v1: [['a', 0, 4], ['new', 4, 6], ['b', 6, 9], ['c', 9, 11]] },
    ],
    [
      'a slower speed pushes the next clip',
      async () => void (await page.evaluate(() => (window as unknown as PageWindow).__stores.speed.editClipSpeed('b', (e) => e.setClipSpeed('b', 0.5, 3)))),
      { v1: [['a', 0, 4], ['b', 4, 10], ['c', 10, 12]] },
    ],
    [
      'a freeze frame from the clip menu pushes the next clip',
      async () => {
        await setPlayhead(5);
        await pointer.click(await centre('clip-b'), 'right');
        await pointer.click(await centreOf(page, '[role="menuitem"]', 'Freeze Frame at Playhead'));
      },
      { v1: [['a', 0, 4], ['b', 4, 9], ['c', 9, 11]] },
    ],
  ];

  gestures.each(rows)('%s, and no two clips overlap on a track', async (_, gesture, expected) => {
    await loadProject();
    await gesture();
    await expect.poll(async () => (await layout()).spans).toMatchObject(expected);
    expect((await layout()).overlap).toBeNull();
  });

  gestures('a freeze shows on its clip where it holds', async () => {
    await loadProject();
    await setPlayhead(5);
    await pointer.click(await centre('clip-b'), 'right');
    await pointer.click(await centreOf(page, '[role="menuitem"]', 'Freeze Frame at Playhead'));
    await testIdReady(page, 'clip-freeze');
    const freeze = await elementBox(page, 'clip-freeze');
    // Held from 1 s into the clip (at 5 s) for 2 s: 100 px wide.
    expect(Math.round(freeze.width)).toBe(2 * PPS);
  });

  gestures('the clip menu writes the keys as Linux does', async () => {
    await loadProject();
    await pointer.click(await centre('clip-a'), 'right');
    await testIdReady(page, 'clip-context-menu');
    const rows = await page.evaluate(() => [...document.querySelectorAll('[data-testid="clip-context-menu"] [role="menuitem"]')].map((row) => row.textContent!.trim()));
    expect(rows).toEqual(expect.arrayContaining(['Copy Clip Ctrl+C', 'Duplicate Ctrl+D', 'Ripple Delete Shift+Del', 'Delete']));
    expect(rows.join(' ')).not.toMatch(/[⌘⇧⌥]/);
    await pointer.press('Escape');
  });

  it('a transition on a cut is drawn across it, and a click opens it in the clip it leaves', async () => {
    await loadProject();
    const id = await page.evaluate(() => {
      const { project, bridge } = (window as unknown as PageWindow).__stores;
      const b = bridge.getTransitionBridge();
      if (!b.isInitialized()) b.initialize();
      const state = project.getState();
      const created = b.createTransition(state.getClip('a')!, state.getClip('b')!, 'crossfade', 1);
      state.addClipTransition(b.getTransition(created.transitionId!)!);
      return created.transitionId!;
    });
    await testIdReady(page, `transition-${id}`);
    const band = await elementBox(page, `transition-${id}`);
    const lane = await elementBox(page, 'lane-v1');
    // 3.5 s to 4.5 s.
    expect([Math.round(band.x - lane.x), Math.round(band.width)]).toEqual([3.5 * PPS, PPS]);
    await page.evaluate((tid) => document.querySelector<HTMLElement>(`[data-testid="transition-${tid}"]`)!.click(), id);
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().getSelectedClipIds())).toEqual(['a']);
  });

  gestures('a transition card dragged onto a cut places the transition there, in one undo step', async () => {
    await loadProject();
    const placed = () =>
      page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.flatMap((t) => t.transitions.map((tr) => [t.id, tr.clipAId, tr.clipBId, tr.type])));
    await pointer.click(await centreOf(page, '[data-testid="assets-tab-transitions"]'));
    const card = await centreOf(page, '[data-testid="transition-card-dipToBlack"]');
    const lane = await elementBox(page, 'lane-v1');
    // Onto the cut between a and b (4 s), over the lane's empty stretch (8 s), then from the left.
    const cut = { x: lane.x + 4 * PPS, y: lane.y + lane.height / 2 };
    // The release comes on the move that enters clip b, with no pause there.
    await pointer.dragThrough([card, { x: card.x + 20, y: card.y }, { x: lane.x + 8 * PPS, y: cut.y }, { x: lane.x + PPS, y: cut.y }, cut], 6);
    await expect.poll(placed).toEqual([['v1', 'a', 'b', 'dipToBlack']]);
    // The lane the card crossed on its way to the clip no longer offers a drop.
    expect(await page.evaluate(() => document.querySelector('[data-testid="lane-v1"]')?.textContent?.includes('Drop to add clip'))).toBe(false);
    await pointer.undo();
    await expect.poll(placed).toEqual([]);
    // The drop was the one step the history held.
    expect(await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().canUndo())).toBe(false);
  });

  it('a title lands at the playhead, and the player and the timeline show one timecode', async () => {
    await loadProject();
    await setPlayhead(1.98);
    const start = await page.evaluate(async () => (await (window as unknown as PageWindow).__stores.graphics.addTitle())?.startTime);
    expect(start).toBeCloseTo(1.98, 6);
    const times = await page.evaluate(() => [document.querySelector('[data-testid="stage-time"]')?.textContent?.split(' / ')[0], document.querySelector('[data-testid="timeline-timecode"]')?.textContent]);
    expect(times).toEqual(['00:00:01:29', '00:00:01:29']);
  });

  gestures('a shape drags on the stage in one undo step, and nothing says Locked', async () => {
    await loadProject();
    const id = await page.evaluate(async () => {
      const { ui, graphics } = (window as unknown as PageWindow).__stores;
      const shape = await graphics.addShape('rectangle');
      ui.getState().select({ type: 'shape-clip', id: shape!.id });
      return shape!.id;
    });
    const position = () =>
      page.evaluate((sid) => (window as unknown as PageWindow).__stores.project.getState().getFullProject().shapeClips.find((s) => s.id === sid)!.transform.position, id);
    const before = await position();
    await testIdReady(page, 'stage-box-shape-clip');
    const box = await elementBox(page, 'stage-box-shape-clip');
    // A press on the shape's body, off its centre handle.
    const from = { x: box.x + box.width * 0.25, y: box.y + box.height * 0.75 };
    await pointer.drag(from, { x: from.x + 60, y: from.y + 30 }, 10);
    await expect.poll(async () => (await position()).x).toBeGreaterThan(before.x);
    expect(await page.evaluate(() => [document.querySelector('[data-testid="stage-track-locked"]'), document.body.innerText.includes('🔒 Locked')])).toEqual([null, false]);
    await pointer.undo();
    await expect.poll(position).toEqual(before);
  });

  const playing = () => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playbackState === 'playing');
  const playheadNow = () => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playheadPosition);
  /** Waits for `count` frames of the page, in which a playback that went on would move the playhead. */
  const frames = (count: number) =>
    page.evaluate(async (n) => {
      for (let i = 0; i < n; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    }, count);

  gestures('one click on Pause stops playback, and it stays stopped', async () => {
    await loadProject();
    await pointer.click(await centreOf(page, '[data-testid="stage-play"]'));
    await expect.poll(playheadNow, { timeout: 60_000 }).toBeGreaterThan(0.5);
    await pointer.click(await centreOf(page, '[data-testid="stage-play"]'));
    await expect.poll(playing).toBe(false);
    const stopped = await playheadNow();
    await frames(90);
    expect([await playing(), await playheadNow()]).toEqual([false, stopped]);
  });

  /** Whether the player's transport lies inside the window, and the stage's flag. */
  const transport = () =>
    page.evaluate(() => {
      const bar = document.querySelector('[data-testid="stage-progress"]')!.parentElement!.getBoundingClientRect();
      const play = document.querySelector('[data-testid="stage-play"]')!.getBoundingClientRect();
      const inside = (r: DOMRect) => r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
      const panel = document.querySelector('[data-testid="stage-panel"]')!.getBoundingClientRect();
      return {
        shown: inside(bar) && inside(play) && bar.bottom <= panel.bottom + 1 && bar.top >= panel.top - 1,
        maximised: document.querySelector('[aria-label="Restore Size"]') !== null,
      };
    });

  gestures('the player expands and comes back with its button and with Escape, its controls on screen', async () => {
    await loadProject();
    await pointer.click(await centreOf(page, '[aria-label="Maximize Preview"]'));
    await expect.poll(transport).toEqual({ shown: true, maximised: true });
    await pointer.click(await centreOf(page, '[aria-label="Restore Size"]'));
    await expect.poll(transport).toEqual({ shown: true, maximised: false });
    await pointer.click(await centreOf(page, '[aria-label="Maximize Preview"]'));
    await expect.poll(transport).toEqual({ shown: true, maximised: true });
    await pointer.press('Escape');
    await expect.poll(transport).toEqual({ shown: true, maximised: false });
  });

  it.each([1600, 1280])('every inspector tab label is whole at %i px', async (width) => {
    await page.setViewportSize({ width, height: 1000 });
    await loadProject();
    await page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().select({ type: 'clip', id: 'a', trackId: 'v1' }));
    await testIdReady(page, 'inspector-tab-speed');
    const cut = await page.evaluate(() => {
      const list = document.querySelector('[aria-label="Inspector tabs"]')!.getBoundingClientRect();
      return [...document.querySelectorAll<HTMLElement>('[aria-label="Inspector tabs"] [role="tab"]')]
        .filter((tab) => {
          const r = tab.getBoundingClientRect();
          return tab.scrollWidth > tab.clientWidth + 1 || r.left < list.left - 1 || r.right > list.right + 1;
        })
        .map((tab) => tab.textContent);
    });
    expect(cut).toEqual([]);
    await page.setViewportSize({ width: 1600, height: 1000 });
  });
});
