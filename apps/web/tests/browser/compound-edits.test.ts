// A placed compound clip taken apart in the running editor of both engines, with the real pointer and
// keyboard: dragged onto another video track, split at the playhead with the Split key, its right part
// flattened from its menu back into the clips it was made of (one Ctrl+Z takes that back), and all of
// it there again after the page is reloaded and the saved work recovered.
import { beforeAll, describe, expect, it } from 'vitest';
import { loadPageStores, openEditorPage, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { centreWhenDrawn, helperReady, testIdReady } from './page-ready';
import { elementBox, pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import type { Point } from './x-input';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures } from '../fixtures/media-fixtures';

type PageWindow = Window & { __import(path: string): Promise<unknown>; __stores: TimelineStores; __VEXMOOR_SAVE_NOW__(): Promise<void> };

/** 2 s of video. */
const SOURCE = 'beat-red-2s.webm';
const PPS = 50;

// In the shell the gestures need the real X pointer (xdotool under Xvfb); a page driven by
// WebKitWebDriver has none, nor a profile that keeps the save over a reload.
const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`compound clips taken apart (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;

  const openStores = async () => {
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, TIMELINE_STORES);
  };

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openEditorPage(run.browser, run.server);
    // The development server optimises the media modules' dependencies on first use and reloads.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/project/compound-clips.ts', '/src/state/slices/compounds.ts']);
    await page.reload();
    await openStores();
    pointer = await pagePointer(page);
  }, 300_000);

  /** What the document holds: the placements [id, track, start, duration, in, out] and every clip [track, start, duration, in]. */
  const state = () =>
    page.evaluate(() => {
      const project = (window as unknown as PageWindow).__stores.project.getState().project;
      const round = (v: number) => Math.round(v * 1000) / 1000;
      return {
        placed: (project.compoundInstances ?? []).map((i) => [i.id, i.trackId, ...[i.startTime, i.duration, i.inPoint, i.outPoint].map(round)] as [string, string, ...number[]]),
        clips: project.timeline.tracks.flatMap((t) => t.clips.map((c) => [c.id, t.id, ...[c.startTime, c.duration, c.inPoint].map(round)] as [string, string, ...number[]])),
        tracks: project.timeline.tracks.map((t) => [t.id, t.type]),
      };
    });
  const centre = async (testId: string): Promise<Point> => {
    const box = await elementBox(page, testId);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };

  it('drags a compound clip onto another video track, splits it with S, flattens its right part from its menu, and keeps all three through a reload', async () => {
    // Clip a at 0–2 s on one video track, b at 1–3 s on a second, grouped into a 3 s compound clip placed at 4 s
    // (on the first track, free there); a third video track is empty.
    const setup = await page.evaluate(async (url) => {
      const w = window as unknown as PageWindow;
      const { project, ui, view } = w.__stores;
      project.getState().createNewProject('Compound edits');
      const blob = await (await fetch(url)).blob();
      const imported = await project.getState().importMedia(new File([blob], url.split('/').pop()!, { type: 'video/webm' }));
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const media = project.getState().project.mediaLibrary.items.at(-1)!;
      for (const start of [0, 1]) {
        const added = await project.getState().addClipToNewTrack(media.id, start);
        if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      }
      await project.getState().addTrack('video');
      const { NestedSequenceEngine } = (await w.__import('/src/project/compound-clips.ts')) as typeof import('@/project/compound-clips');
      const slice = (await w.__import('/src/state/slices/compounds.ts')) as typeof import('@/state/slices/compounds');
      const engine = new NestedSequenceEngine();
      slice.syncCompoundEngine(engine, project.getState().project);
      const tracks = project.getState().project.timeline.tracks;
      const compound = engine.createCompoundClip(tracks.flatMap((t) => t.clips.map((c) => ({ ...c, duration: 2, outPoint: c.inPoint + 2 }))), tracks);
      slice.publishCompoundLibrary(project.setState, project.getState, engine);
      const instance = await project.getState().placeCompoundClip(compound.id, 4);
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: 50, scrollX: 0, trackHeight: 60, trackHeights: new Map(), playheadPosition: 0 });
      return { instance: instance!.id, tracks: project.getState().project.timeline.tracks.map((t) => t.id), sources: tracks.flatMap((t) => t.clips.map((c) => c.id)) };
    }, `${FIXTURES_URL_PATH}/${SOURCE}`);
    const [first, second, empty] = setup.tracks as [string, string, string];
    expect((await state()).placed).toEqual([[setup.instance, first, 4, 3, 0, 3]]);

    // Dragged straight down onto the empty video track's lane.
    const from = await centre(`compound-${setup.instance}`);
    const lane = await centre(`lane-${empty}`);
    await pointer.drag(from, { x: from.x, y: lane.y }, 6);
    await expect.poll(async () => (await state()).placed).toEqual([[setup.instance, empty, 4, 3, 0, 3]]);
    await testIdReady(page, `compound-${setup.instance}`);

    // The drag selected it; S cuts it at the playhead, 1.5 s into it.
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.setState({ playheadPosition: 5.5 }));
    await pointer.press('s');
    await expect.poll(async () => (await state()).placed.length).toBe(2);
    const [left, right] = (await state()).placed;
    expect([left, right!.slice(1)]).toEqual([[setup.instance, empty, 4, 1.5, 0, 1.5], [empty, 5.5, 1.5, 1.5, 3]]);
    const rightId = right![0];

    // "Flatten into Clips" from the right part's menu: what it showed of a (1.5–2 s) lands on its track,
    // what it showed of b (1.5–3 s, from 0.5 s of the source) on a new video track right below.
    const before = await state();
    await pointer.click(await centre(`compound-${rightId}`), 'right');
    await pointer.click(await centreWhenDrawn(page, '[role="menuitem"]', 'Flatten into Clips'));
    await expect.poll(async () => (await state()).placed.length).toBe(1);
    const flattened = await state();
    const added = flattened.tracks.find(([id]) => !setup.tracks.includes(id as string))!;
    expect(flattened.tracks.map(([id]) => id)).toEqual([first, second, empty, added[0]]);
    expect(added[1]).toBe('video');
    const fresh = flattened.clips.filter(([id]) => !setup.sources.includes(id));
    expect(fresh.map((c) => c.slice(1))).toEqual([[empty, 5.5, 0.5, 1.5], [added[0], 5.5, 1.5, 0.5]]);
    // The clips it gave back are selected, and shown on their lanes.
    const selected = await page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().getSelectedClipIds());
    expect([...selected].sort()).toEqual(fresh.map(([id]) => id).sort());
    for (const [id] of fresh) await testIdReady(page, `clip-${id}`);

    // One Ctrl+Z puts the right part back and takes the clips and the new track away; redo flattens it again.
    await pointer.undo();
    await expect.poll(state).toEqual(before);
    await pointer.press('Control+Shift+z');
    await expect.poll(state).toEqual(flattened);

    // Saved, reloaded and recovered: the moved left part, the flattened clips and their track are there.
    await helperReady(page, '__VEXMOOR_SAVE_NOW__');
    await page.evaluate(() => (window as unknown as PageWindow).__VEXMOOR_SAVE_NOW__());
    await page.reload();
    await waitForEditor(page);
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Recover Project'), undefined, { timeout: 120_000 });
    // The dialog is under the splash screen until that has gone.
    await waitForSplashGone(page);
    await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project')!.click());
    await openStores();
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.name === 'Compound edits', undefined, { timeout: 60_000 });
    expect(await state()).toEqual(flattened);
    await page.evaluate((pps) => (window as unknown as PageWindow).__stores.view.setState({ pixelsPerSecond: pps, scrollX: 0 }), PPS);
    await testIdReady(page, `compound-${setup.instance}`);
    expect(await page.evaluate(([lane, id]) => document.querySelector(`[data-testid="lane-${lane}"] [data-testid="compound-${id}"]`) !== null, [empty, setup.instance])).toBe(true);
  }, 600_000);
});
