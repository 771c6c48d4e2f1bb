// Undo and redo in the running editor, in Chromium and in the shell lane alike: keys go through the
// shortcut manager as dispatched key events. After every step the lanes show what the project holds,
// the selection names only clips that are on the timeline, and one Ctrl+Z undoes one gesture.
import { beforeAll, describe, expect, it } from 'vitest';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';

type PageWindow = Window & { __stores: TimelineStores };

/** A clip as the project holds it and as its lane draws it (seconds, at the view's zoom). */
interface Seen {
  project: Record<string, [track: string, start: number, end: number, inPoint: number]>;
  drawn: Record<string, [track: string, start: number, end: number]>;
  selected: string[];
  splitEnabled: boolean;
}

describe('undo and redo on the timeline (running editor)', () => {
  const run = useBrowserAndServer();
  let page: AppPage;

  beforeAll(async () => {
    page = await run.browser.newPage();
    await installPageHelpers(page);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, TIMELINE_STORES);
  });

  const seen = (): Promise<Seen> =>
    page.evaluate(
      () =>
        new Promise<Seen>((resolve) =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              const { project, ui, view } = (window as unknown as PageWindow).__stores;
              const pps = view.getState().pixelsPerSecond;
              const round = (value: number) => Math.round(value * 1000) / 1000;
              const held: Seen['project'] = {};
              for (const track of project.getState().project.timeline.tracks) {
                for (const clip of track.clips) held[clip.id] = [track.id, round(clip.startTime), round(clip.startTime + clip.duration), round(clip.inPoint)];
              }
              const drawn: Seen['drawn'] = {};
              for (const node of document.querySelectorAll<HTMLElement>('[data-clip-id]')) {
                const x = Number(/translate\(([-\d.]+)px/.exec(node.style.transform)?.[1]);
                const lane = node.closest('[data-testid^="lane-"]')!.getAttribute('data-testid')!.slice('lane-'.length);
                drawn[node.dataset.clipId!] = [lane, round(x / pps), round((x + parseFloat(node.style.width)) / pps)];
              }
              const split = document.querySelector<HTMLButtonElement>('button[title="Split (S)"]');
              resolve({ project: held, drawn, selected: ui.getState().getSelectedClipIds(), splitEnabled: split !== null && !split.disabled });
            }, 0),
          ),
        ),
    );

  const key = (name: string, modifiers: KeyboardEventInit = {}) =>
    page.evaluate(
      ({ name, modifiers }) => {
        (document.activeElement as HTMLElement | null)?.blur?.();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...modifiers }));
      },
      { name, modifiers },
    );
  const undo = () => key('z', { ctrlKey: true });
  const redo = () => key('z', { ctrlKey: true, shiftKey: true });

  /** The project and the lanes agree, and the selection names only clips the timeline holds. */
  async function settled(): Promise<Seen> {
    const now = await seen();
    expect(now.drawn).toEqual(Object.fromEntries(Object.entries(now.project).map(([id, [track, start, end]]) => [id, [track, start, end]])));
    for (const id of now.selected) expect(Object.keys(now.project)).toContain(id);
    return now;
  }

  it('one Ctrl+Z per gesture takes the timeline back step by step, with a sane selection; redo replays them all', async () => {
    // Two video tracks and an audio track over one 30 s media item, at 50 px/s with snapping off.
    const tracks = [
      { id: 'v1', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 2 }] },
      { id: 'v2', clips: [{ id: 'c', start: 1, duration: 3 }] },
      { id: 'a1', type: 'audio' as const, clips: [{ id: 'd', start: 0, duration: 6 }] },
    ];
    await page.evaluate((tracks) => {
      const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
      const engineItems = { textClips: [], shapeClips: [], svgClips: [], stickerClips: [] };
      project.getState().loadProject({ ...fixtures.makeProject(tracks, [fixtures.makeMedia('media-1', 30)]), ...engineItems });
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: 50, trackHeights: new Map(), playheadPosition: 0 });
    }, tracks);
    await page.waitForFunction(() => document.querySelector('[data-testid="clip-d"]') !== null);
    // A locked track's clips show their trim handles too (a press on one trims nothing); locking and
    // unlocking is no undo step here.
    const handles = () => page.evaluate(() => document.querySelectorAll('[data-testid$="-c"][data-testid^="trim-"]').length);
    const lock = (locked: boolean) => page.evaluate((locked) => (window as unknown as PageWindow).__stores.project.getState().lockTrack('v2', locked), locked);
    await lock(true);
    await expect.poll(handles).toBe(2);
    await lock(false);
    await expect.poll(handles).toBe(2);
    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().actionHistory.clear());
    const history: Seen[] = [await settled()];
    const step = async (act: () => Promise<unknown>) => {
      await act();
      await expect.poll(async () => JSON.stringify((await seen()).project)).not.toBe(JSON.stringify(history[history.length - 1]!.project));
      history.push(await settled());
    };
    const select = (ids: string[]) =>
      page.evaluate((ids) => {
        const { project, ui } = (window as unknown as PageWindow).__stores;
        ui.getState().selectMultiple(ids.map((id) => ({ type: 'clip' as const, id, trackId: project.getState().getClip(id)!.trackId })));
      }, ids);
    const playheadAt = (time: number) => page.evaluate((time) => (window as unknown as PageWindow).__stores.view.getState().setPlayheadPosition(time), time);

    // Q trims the start of the selected clip to the playhead, W its end.
    await select(['d']);
    await playheadAt(1);
    await step(() => key('q'));
    await playheadAt(5);
    await step(() => key('w'));
    expect(history[2]!.project.d).toEqual(['a1', 1, 5, 1]);
    // Trimming to the playhead has no undo step of its own: the steps undone below start after it.
    history.splice(0, 2);
    // S splits at the playhead; the new right part appears on the same lane.
    await select(['a']);
    await playheadAt(2);
    await step(() => key('s'));
    // Delete of two clips on two tracks, then Shift+Delete of one: the selection empties each time.
    await select(['b', 'c']);
    await step(() => key('Delete'));
    expect(history[2]!.selected).toEqual([]);
    await select(['a']);
    await step(() => key('Delete', { shiftKey: true }));
    // The duplicate of the right part of the split, selected, is then undone away.
    const right = Object.keys(history[1]!.project).find((id) => !(id in history[0]!.project))!;
    await select([right]);
    await step(() => key('d', { ctrlKey: true }));
    const copy = Object.keys(history[4]!.project).find((id) => !(id in history[3]!.project))!;
    await select([copy]);
    // The split button goes with the split key: off while the playhead is on the copy's edge, on inside it.
    const [, copyStart, copyEnd] = history[4]!.project[copy]!;
    await playheadAt(copyStart);
    await expect.poll(async () => (await seen()).splitEnabled).toBe(false);
    await playheadAt((copyStart + copyEnd) / 2);
    await expect.poll(async () => (await seen()).splitEnabled).toBe(true);

    for (let back = history.length - 2; back >= 0; back--) {
      await undo();
      await expect.poll(async () => (await seen()).project).toEqual(history[back]!.project);
      const now = await settled();
      if (back === 3) {
        // The undone duplicate left the selection, and the split button with it.
        expect(now.selected).toEqual([]);
        expect(now.splitEnabled).toBe(false);
      }
    }
    for (let forward = 1; forward < history.length; forward++) {
      await redo();
      await expect.poll(async () => (await seen()).project).toEqual(history[forward]!.project);
      await settled();
    }
    expect(page.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
  });
});
