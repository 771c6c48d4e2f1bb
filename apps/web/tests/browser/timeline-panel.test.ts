// The timeline panel in the running editor: multi-clip drags with a locked follower, the drag
// threshold, one undo per gesture, files dropped on the empty area and a left trim.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, loadPageStores, openApp, startViteServer, waitForEditor, waitForSplashGone, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { elementBox, pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import type { Point } from './x-input';
import { testIdReady } from './page-ready';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

type PageWindow = { __import(path: string): Promise<unknown>; __stores: TimelineStores };

// In the shell the gestures need the real X pointer (xdotool under Xvfb); WebKitWebDriver answers
// "unsupported operation" to pointer actions.
const noPointer = pointerUnavailable();

describe('timeline panel (running editor)', () => {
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
    await loadPageStores(page, TIMELINE_STORES);
    if (!noPointer) pointer = await pagePointer(page);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** Three video tracks, the last one locked; snapping off so that distances are exact. */
  async function loadProject() {
    await page.evaluate(() => {
      const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
      const built = fixtures.makeProject(
        [
          { id: 'v1', clips: [{ id: 'a', start: 4, duration: 2 }] },
          { id: 'v2', clips: [{ id: 'b', start: 1, duration: 2 }] },
          { id: 'v3', locked: true, clips: [{ id: 'c', start: 8, duration: 2 }] },
        ],
        [fixtures.makeMedia('media-1', 30)],
      );
      project.getState().loadProject({ ...built, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: 50, trackHeight: 60, trackHeights: new Map(), playheadPosition: 0 });
    });
    await testIdReady(page, 'clip-a');
  }

  const starts = () =>
    page.evaluate(() => {
      const { project } = (window as unknown as PageWindow).__stores;
      return Object.fromEntries(project.getState().project.timeline.tracks.flatMap((t) => t.clips.map((c) => [c.id, c.startTime])));
    });

  const box = async (testId: string) => {
    await testIdReady(page, testId);
    return elementBox(page, testId);
  };
  const centre = async (testId: string): Promise<Point> => {
    const b = await box(testId);
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  /** Drags the centre of an element by dx. */
  const dragBy = async (testId: string, dx: number, steps: number) => {
    const at = await centre(testId);
    await pointer.drag(at, { x: at.x + dx, y: at.y }, steps);
  };
  const selected = () => page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().getSelectedClipIds());
  const gestures = it.skipIf(noPointer !== null);

  gestures('drags three selected clips: the follower moves along (never below 0), the locked one stays; one Ctrl+Z restores all', async () => {
    await loadProject();
    await page.evaluate(() => {
      const { ui } = (window as unknown as PageWindow).__stores;
      ui.getState().selectMultiple(['a', 'b', 'c'].map((id, i) => ({ type: 'clip' as const, id, trackId: `v${i + 1}` })));
    });
    await dragBy('clip-a', 100, 5);
    await expect.poll(starts).toEqual({ a: 6, b: 3, c: 8 });
    // The selection made before the drag is still there.
    expect(await selected()).toEqual(['a', 'b', 'c']);

    await pointer.undo();
    await expect.poll(starts).toEqual({ a: 4, b: 1, c: 8 });

    await dragBy('clip-a', -100, 5);
    await expect.poll(starts).toEqual({ a: 2, b: 0, c: 8 });
  });

  gestures('a 4 px wobble only selects; 5 px starts a drag', async () => {
    await loadProject();
    await dragBy('clip-a', 4, 2);
    // The press selects; the release comes after it, so once the clip is selected the gesture is over.
    await expect.poll(selected).toEqual(['a']);
    expect(await starts()).toMatchObject({ a: 4 });

    await dragBy('clip-a', 5, 2);
    await expect.poll(async () => (await starts()).a).toBeCloseTo(4.1, 5);
  });

  gestures('a left trim by 1 s advances the in point by 1 s and undoes in one step', async () => {
    await loadProject();
    await dragBy('trim-left-a', 50, 6);
    const clipOf = () => page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().getClip('a'));
    await expect.poll(clipOf).toMatchObject({ startTime: 5, duration: 1, inPoint: 1, outPoint: 2 });
    await pointer.undo();
    await expect.poll(clipOf).toMatchObject({ startTime: 4, duration: 2, inPoint: 0, outPoint: 2 });
  });

  it('fast gestures take the release position: a trim, a move and a media card released where no move reported them', async () => {
    await loadProject();
    // Page events as a busy page gets them: the press, at most one move, then the release further on.
    const gesture = async (testId: string, moves: number[], release: { dx: number; to?: string }) => {
      for (const id of [testId, release.to]) if (id) await testIdReady(page, id);
      await page.evaluate(
        async ({ testId, moves, release }) => {
          const pressed = document.querySelector(`[data-testid="${testId}"]`)!;
          const box = pressed.getBoundingClientRect();
          const from = { x: box.left + Math.min(box.width / 2, 4), y: box.top + box.height / 2 };
          const goal = release.to ? document.querySelector(`[data-testid="${release.to}"]`)!.getBoundingClientRect() : null;
          const end = goal ? { x: goal.left + release.dx, y: goal.top + 5 } : { x: from.x + release.dx, y: from.y };
          const init = (x: number, y: number, buttons: number): PointerEventInit => ({ bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons, clientX: x, clientY: y });
          const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
          pressed.dispatchEvent(new PointerEvent('pointerdown', init(from.x, from.y, 1)));
          for (const dx of moves) window.dispatchEvent(new PointerEvent('pointermove', init(from.x + dx, from.y, 1)));
          (document.elementFromPoint(end.x, end.y) ?? window).dispatchEvent(new PointerEvent('pointerup', init(end.x, end.y, 0)));
          await frame();
        },
        { testId, moves, release },
      );
    };
    const clips = () =>
      page.evaluate(() =>
        (window as unknown as PageWindow).__stores.project
          .getState()
          .project.timeline.tracks.map((track) => track.clips.map((clip) => ({ id: clip.id, start: clip.startTime, inPoint: clip.inPoint, duration: clip.duration }))),
      );

    // A left trim of 50 px (1 s) whose only move reported 10 px: one clip, its start and in point 1 s later.
    await gesture('trim-left-a', [10], { dx: 50 });
    await expect.poll(async () => (await clips())[0]).toEqual([{ id: 'a', start: 5, inPoint: 1, duration: 1 }]);
    // A move released 100 px (2 s) on with no move reported at all.
    await gesture('clip-a', [], { dx: 100 });
    await expect.poll(async () => (await clips())[0]?.[0]?.start).toBeCloseTo(7, 5);
    // A media card pressed, moved once onto the empty area at 12 s and released there.
    await testIdReady(page, 'timeline-scroll');
    const emptyLeft = await page.evaluate(() => {
      const area = document.querySelector('[data-testid="timeline-scroll"]')!;
      return area.getBoundingClientRect().left - document.querySelector('[data-testid="timeline-empty-area"]')!.getBoundingClientRect().left - area.scrollLeft;
    });
    await gesture('media-card-media-1', [], { dx: emptyLeft + 12 * 50, to: 'timeline-empty-area' });
    await expect.poll(async () => (await clips()).slice(3)).toEqual([[expect.objectContaining({ start: 12, inPoint: 0 })]]);
  });

  it('three files dropped on the empty area at 12 s give three new tracks, each with one clip at 12 s', async () => {
    await loadProject();
    for (const id of ['timeline-empty-area', 'timeline-scroll']) await testIdReady(page, id);
    const names = await page.evaluate(async (url) => {
      const blob = await (await fetch(url)).blob();
      const files = ['one.webm', 'two.webm', 'three.webm'].map((name) => new File([blob], name, { type: 'video/webm' }));
      const target = document.querySelector('[data-testid="timeline-empty-area"]')!;
      const area = document.querySelector('[data-testid="timeline-scroll"]')!;
      const bounds = target.getBoundingClientRect();
      const x = area.getBoundingClientRect().left + 12 * 50 - area.scrollLeft;
      const transfer = new DataTransfer();
      for (const file of files) transfer.items.add(file);
      const init = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: x, clientY: bounds.top + 5 };
      target.dispatchEvent(new DragEvent('dragover', init));
      target.dispatchEvent(new DragEvent('drop', init));
      return files.map((file) => file.name);
    }, `${FIXTURES_URL_PATH}/vp8-opus.webm`);
    const added = () =>
      page.evaluate(() => {
        const { project } = (window as unknown as PageWindow).__stores;
        const state = project.getState().project;
        return state.timeline.tracks.slice(3).map((track) => ({
          clips: track.clips.map((clip) => ({ start: clip.startTime, name: state.mediaLibrary.items.find((m) => m.id === clip.mediaId)?.name })),
        }));
      });
    await expect.poll(added, { timeout: 30_000 }).toHaveLength(3);
    expect(await added()).toEqual(names.map((name) => ({ clips: [{ start: 12, name }] })));
    // Each file's import, track and clip are one undo step: the last one undone leaves no item of it in the library.
    const library = () => page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.map((m) => m.name));
    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().undo());
    expect([(await added()).length, (await library()).filter((name) => names.includes(name))]).toEqual([2, names.slice(0, 2)]);
  });

  gestures('keyframe rows: a diamond dragged left stops at the clip start, a right click deletes it; the timecode follows the frame rate', async () => {
    await loadProject();
    await page.evaluate(() => {
      const { project, view } = (window as unknown as PageWindow).__stores;
      const state = project.getState();
      state.updateClipKeyframes('a', [
        { id: 'k1', time: 0.5, property: 'opacity', value: 0, easing: 'linear' },
        { id: 'k2', time: 1.5, property: 'opacity', value: 1, easing: 'ease-in' },
      ]);
      project.setState({ project: { ...project.getState().project, settings: { ...project.getState().project.settings, frameRate: 25 } } });
      view.getState().setTrackExpanded('v1', true);
      view.getState().setPlayheadPosition(62.5);
    });
    await expect.poll(() => page.evaluate(() => document.querySelector('[data-testid="timeline-timecode"]')?.textContent)).toBe('00:01:02:12');
    const times = () =>
      page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().getClip('a')!.keyframes.map((k) => [k.id, k.time] as const));
    await dragBy('keyframe-k1', -60, 6);
    await expect.poll(times).toEqual([
      ['k1', 0],
      ['k2', 1.5],
    ]);
    await pointer.click(await centre('keyframe-k2'), 'right');
    await expect.poll(times).toEqual([['k1', 0]]);
  });

  gestures('a marquee over two lanes selects their clips and stays; a plain click on an empty lane clears it', async () => {
    await loadProject();
    const lane = await box('lane-v1');
    // From 0.5 s on the first lane to 5 s on the second (50 px/s, 60 px lanes).
    await pointer.drag({ x: lane.x + 25, y: lane.y + 10 }, { x: lane.x + 250, y: lane.y + 90 }, 4);
    await expect.poll(selected).toEqual(['a', 'b']);
    await pointer.click({ x: lane.x + 700, y: lane.y + 30 });
    await expect.poll(selected).toEqual([]);
  });
});
