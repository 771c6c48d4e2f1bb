// Speed through the interface, in Chromium and in the shell lane alike: a clip of a counter video
// (each frame shows its own number in eight black-or-white columns) set to 2× and reversed in the
// Speed tab, saved, the page reloaded and the project reopened: the preview shows and the export
// writes the source frames 2× reversed gives (read back with Debian's ffmpeg); a freeze frame added at
// the playhead holds its frame in the export. Clicks are the page's pointer's (in the shell the real X
// pointer: WebKitWebDriver has no pointer actions).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures } from '../fixtures/media-fixtures';
import { exportProjectInPage } from './export-in-page';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import { centreWhenDrawn, elementReady, handFiles } from './page-ready';

const SOURCE = 'counter-30fps-4s.webm';
const RATE = 30;

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
  services: typeof import('@/state/app-services');
};
type PageWindow = Window & { __import(path: string): Promise<unknown>; __stores: Stores; fixture(name: string, type: string): Promise<File> };

const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  ui: ['/src/state/ui-store.ts', 'useUIStore'],
  view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
  services: ['/src/state/app-services.ts'],
} as const;

/** The counter each frame of a video file shows, read with Debian's ffmpeg. */
function fileCounters(file: string): number[] {
  const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vf', 'scale=8:1:flags=area,format=gray', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 26 });
  const counters: number[] = [];
  for (let i = 0; i + 8 <= raw.length; i += 8) {
    let n = 0;
    for (let bit = 0; bit < 8; bit++) if (raw[i + bit]! > 128) n += 1 << bit;
    counters.push(n);
  }
  return counters;
}

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`speed (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-speed-'));

  const openEditor = async () => {
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
  };

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    // The development server optimises the media and export modules' dependencies on first use and reloads.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts', '/src/engines/motion/frame-interpolation.ts']);
    await page.reload();
    await openEditor();
    pointer = await pagePointer(page);
  });

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  /** A new project with the counter clip at 0 on a track of its own, selected, and the Speed tab open. */
  const placeCounterClip = async (name: string): Promise<string> => {
    await page.evaluate((name) => {
      const { project, ui, view } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject(name);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: 100, scrollX: 0, playheadPosition: 0 });
    }, name);
    await handFiles(page, '[data-testid="assets-file-input"]', [{ name: SOURCE, type: 'video/webm' }]);
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 1, undefined, { timeout: 60_000 });
    const clipId = await page.evaluate(async () => {
      const { project } = (window as unknown as PageWindow).__stores;
      const media = project.getState().project.mediaLibrary.items[0]!;
      await project.getState().addClipToNewTrack(media.id, 0);
      return project.getState().project.timeline.tracks.flatMap((t) => t.clips)[0]!.id;
    });
    // A press on the clip selects it; the inspector then offers the Speed tab.
    const clip = await centreWhenDrawn(page, `[data-testid="clip-${clipId}"]`);
    const width = await page.evaluate((id) => document.querySelector(`[data-testid="clip-${id}"]`)!.getBoundingClientRect().width, clipId);
    await pointer.click({ x: clip.x - width / 2 + 10, y: clip.y });
    await pointer.click(await centreWhenDrawn(page, '[data-testid="inspector-tab-speed"]'));
    await elementReady(page, '[data-section-id="speed"] button[aria-pressed]');
    return clipId;
  };

  /** Clicks the button of the section whose text (or aria label) is `label`. */
  const click = async (section: string, label: string) => pointer.click(await centreWhenDrawn(page, `[data-section-id="${section}"] button`, label));

  const clipState = () =>
    page.evaluate(() => {
      const clip = (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.flatMap((t) => t.clips)[0]!;
      return { duration: clip.duration, speed: clip.speed, reversed: clip.reversed, freezeFrames: clip.freezeFrames ?? [] };
    });

  /** The counter the preview's stage shows with the playhead at t (paused). */
  const previewCounter = (t: number) =>
    page.evaluate(async (t) => {
      (window as unknown as PageWindow).__stores.view.getState().seekTo(t);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      const data = canvas.getContext('2d')!.getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
      let n = 0;
      for (let bit = 0; bit < 8; bit++) {
        const x = Math.floor(((bit + 0.5) * canvas.width) / 8);
        if (data[x * 4 + 1]! > 128) n += 1 << bit;
      }
      return n;
    }, t);

  /** Exports the project at 640 × 360, 30 fps and gives the file's counters. */
  const exportCounters = async (name: string): Promise<number[]> => fileCounters(await exportProjectInPage(page, { width: 640, height: 360 }, work, name));

  it('a clip set to 2× and reversed plays and exports so after save and reload', async () => {
    await placeCounterClip('Speed');
    await click('speed', '2×');
    await click('speed', 'Reverse Clip');
    await expect.poll(clipState).toMatchObject({ duration: expect.closeTo(2, 2), speed: 2, reversed: true });

    // Saved, the page reloaded and the project opened again as the recent-projects list opens it.
    await page.evaluate(async () => {
      const { project } = (window as unknown as PageWindow).__stores;
      await project.getState().forceSave();
    });
    const projectId = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.id);
    await page.reload();
    await openEditor();
    // The reloaded editor offers to recover the saved work: started fresh there, it is opened from the list.
    const startFresh = () => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Start Fresh');
    await page.waitForFunction(startFresh, undefined, { timeout: 120_000 });
    await pointer.click(await centreWhenDrawn(page, 'button', 'Start Fresh'));
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Start Fresh'), undefined, { timeout: 20_000 });
    const reopened = await page.evaluate(async (id) => {
      const { services, project } = (window as unknown as PageWindow).__stores;
      const save = (await services.listAutoSaves()).find((s) => s.projectId === id);
      if (!save || !(await services.recoverProject(save.id))) return false;
      await project.getState().mediaRestored();
      return true;
    }, projectId);
    expect(reopened).toBe(true);
    expect(await clipState()).toMatchObject({ duration: expect.closeTo(2, 2), speed: 2, reversed: true });

    // At timeline time T the clip shows source time 4 − 2T: frame 120 − 60 T (the last frame at T = 0).
    const times = [0.1, 0.5, 0.9, 1.3, 1.7];
    const expected = times.map((t) => Math.min(119, Math.round((4 - 2 * t) * RATE)));
    for (const [i, t] of times.entries()) {
      await expect.poll(() => previewCounter(t), { timeout: 60_000 }).toSatisfy((n: number) => Math.abs(n - expected[i]!) <= 1);
    }
    const counters = await exportCounters('reversed');
    expect(counters.length).toBeGreaterThanOrEqual(2 * RATE - 1);
    const read = times.map((t) => counters[Math.round(t * RATE)]!);
    expect(read.map((n, i) => Math.abs(n - expected[i]!) <= 1), `exported ${read.join(', ')}, expected ${expected.join(', ')}`).toEqual(times.map(() => true));
  }, 300_000);

  it('a freeze frame added at the playhead holds its frame in the export', async () => {
    await placeCounterClip('Freeze');
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().seekTo(1));
    // "Speed Curves" starts closed, and so does its "Freeze Frames" panel.
    await pointer.click(await centreWhenDrawn(page, '[data-section-id="speed-curves"] > button'));
    await click('speed-curves', 'Freeze Frames');
    await click('speed-curves', 'Add Freeze Frame at Playhead');
    await expect.poll(clipState).toMatchObject({ duration: expect.closeTo(6, 2), freezeFrames: [{ startTime: 1, duration: 2, sourceTime: 1 }] });
    const counters = await exportCounters('freeze');
    expect(counters.length).toBeGreaterThanOrEqual(6 * RATE - 1);
    // Before the hold the counter runs; through it (1 s to 3 s) it shows frame 30; after it it runs on from there.
    const at = (t: number) => counters[Math.round(t * RATE)]!;
    expect([at(0.5), at(1.1), at(2), at(2.9), at(3.5), at(5)]).toEqual([15, 30, 30, 30, 45, 90]);
  }, 300_000);
});
