// Everyday edits in the running editor, in both engines: a title added after the video shows over it
// in the preview and in an exported frame; paste with a locked first track lands on the selected
// track; a refused edit on a locked track shows a toast; a 10 px wide clip moves when dragged from its
// middle. Keys are dispatched to the page and the drag is made of page events at the pointer's
// element, so each case runs the same in the shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dragElement, launchBrowser, loadPageStores, startViteServer, openEditorPage, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { testIdReady } from './page-ready';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

type Extra = {
  titles: typeof import('@/engines/titles/title-engine');
  exporting: typeof import('@/engines/export/export-engine');
};
type PageWindow = { __import(path: string): Promise<unknown>; __stores: TimelineStores & Extra };

describe('everyday editing (running editor)', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await openEditorPage(browser, server);
    await loadPageStores(page, {
      ...TIMELINE_STORES,
      titles: ['/src/engines/titles/title-engine.ts'],
      exporting: ['/src/engines/export/export-engine.ts'],
    });
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** A project of the given tracks (the fixtures' shapes), snapping off, 50 px a second, nothing selected. */
  async function load(tracks: import('@/project/actions/test-fixtures').TrackShape[]) {
    await page.evaluate((shapes) => {
      const { project, ui, view, fixtures, titles } = (window as unknown as PageWindow).__stores;
      titles.titleEngine.loadTextClips([]);
      project.getState().loadProject({ ...fixtures.makeProject(shapes, [fixtures.makeMedia('media-1', 30)]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: 50, trackHeight: 60, trackHeights: new Map(), playheadPosition: 0 });
    }, tracks);
  }

  const press = (key: string, init: KeyboardEventInit = {}) =>
    page.evaluate(([k, i]) => void window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...i })), [key, init] as const);

  const toasts = () => page.evaluate(() => [...document.querySelectorAll('[role="region"][aria-label="Notifications"] [role="status"]')].map((n) => n.textContent ?? ''));

  it('a title added after the video is on top: its track comes first, and it shows over the video in the preview and in an exported frame', async () => {
    await load([]);
    await testIdReady(page, 'assets-tab-text');
    await page.evaluate(async (url) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const blob = await (await fetch(url)).blob();
      const imported = await project.getState().importMedia(new File([blob], 'red-first.webm', { type: 'video/webm' }));
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const media = project.getState().project.mediaLibrary.items.find((item) => item.name === 'red-first.webm')!;
      const added = await project.getState().addClipToNewTrack(media.id, 0);
      if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      (document.querySelector('[data-testid="assets-tab-text"]') as HTMLElement).click();
    }, `${FIXTURES_URL_PATH}/colour-steps-4s.webm`);
    await testIdReady(page, 'add-title');
    await page.evaluate(() => (document.querySelector('[data-testid="add-title"]') as HTMLElement).click());

    const layout = () =>
      page.evaluate(() => {
        const { project, titles } = (window as unknown as PageWindow).__stores;
        const tracks = project.getState().project.timeline.tracks;
        return { types: tracks.map((t) => t.type), titles: titles.titleEngine.getAllTextClips().map((c) => [c.text, tracks.findIndex((t) => t.id === c.trackId)]) };
      });
    await expect.poll(layout).toEqual({ types: ['text', 'video'], titles: [['New Title', 0]] });

    // White title pixels over the red first second: a title drawn under the video would leave none.
    const counts = `(data) => { let white = 0, red = 0; for (let i = 0; i < data.length; i += 4) { const [r, g, b] = [data[i], data[i + 1], data[i + 2]]; if (r > 220 && g > 220 && b > 220) white++; else if (r > 150 && g < 80 && b < 80) red++; } return { white, red }; }`;
    const exported = await page.evaluate(async (countText) => {
      const { project, exporting } = (window as unknown as PageWindow).__stores;
      const count = (0, eval)(countText) as (data: Uint8ClampedArray) => { white: number; red: number };
      const engine = new exporting.ExportEngine(exporting.DEFAULT_EXPORT_DEPS);
      await engine.initialize();
      const still = await engine.exportFrame(project.getState().project, 0.5, { format: 'png', width: 640, height: 360 });
      const bitmap = await createImageBitmap(still.blob!);
      const canvas = new OffscreenCanvas(640, 360);
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      return count(ctx.getImageData(0, 0, 640, 360).data);
    }, counts);
    expect(exported.red).toBeGreaterThan(640 * 360 * 0.5);
    expect(exported.white).toBeGreaterThan(200);

    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().seekTo(0.5));
    const preview = () =>
      page.evaluate((countText) => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
        if (!canvas) return { white: 0, red: 0 };
        const count = (0, eval)(countText) as (data: Uint8ClampedArray) => { white: number; red: number };
        return count(canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data);
      }, counts);
    await expect
      .poll(async () => {
        const { white, red } = await preview();
        return white > 50 && red > 1000;
      }, { timeout: 200_000 })
      .toBe(true);
  }, 300_000);

  it('paste with a locked first track lands on the selected unlocked track; a refused edit on a locked track shows a toast', async () => {
    await load([
      { id: 'v1', locked: true, clips: [{ id: 'a', start: 0, duration: 4 }] },
      { id: 'v2', clips: [{ id: 'b', start: 10, duration: 2 }] },
    ]);
    await page.evaluate(() => {
      const { ui, view } = (window as unknown as PageWindow).__stores;
      ui.getState().select({ id: 'b', type: 'clip', trackId: 'v2' });
      view.getState().setPlayheadPosition(20);
    });
    await press('c', { ctrlKey: true });
    await press('v', { ctrlKey: true });
    const starts = () =>
      page.evaluate(() =>
        (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.map((t) => t.clips.map((c) => c.startTime).sort((x, y) => x - y)),
      );
    await expect.poll(starts).toEqual([[0], [10, 20]]);

    // Delete on a clip of the locked track: nothing goes, and the toast names the track.
    await page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().select({ id: 'a', type: 'clip', trackId: 'v1' }));
    await press('Delete');
    await expect.poll(async () => (await toasts()).some((text) => text.includes('Track is locked') && text.includes('"Track 1" is locked'))).toBe(true);
    expect(await starts()).toEqual([[0], [10, 20]]);
  });

  it('a 10 px wide clip is moved by a drag from its middle, not trimmed', async () => {
    await load([{ id: 'v1', clips: [{ id: 'n', start: 2, duration: 0.2 }] }]);
    await testIdReady(page, 'clip-n');
    const box = await page.evaluate(() => {
      const { x, y, width, height } = document.querySelector('[data-testid="clip-n"]')!.getBoundingClientRect();
      return { x, y, width, height };
    });
    expect(Math.round(box.width), 'the clip\'s width').toBe(10);
    // Pressed at the element under its middle, as a real pointer is: a covering trim handle would take it.
    await dragElement(page, 'clip-n', { x: box.x + box.width / 2 + 100, y: box.y + box.height / 2 });
    const clip = () => page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().getClip('n'));
    await expect.poll(async () => (await clip())?.startTime).toBeCloseTo(4, 5);
    expect(await clip()).toMatchObject({ duration: 0.2, inPoint: 0 });
  });
});
