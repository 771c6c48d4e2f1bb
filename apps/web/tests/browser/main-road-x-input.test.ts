// The main road in the desktop shell with the real X pointer and keyboard (xdotool under xvfb-run):
// a WebM with sound imported through the GTK file chooser, its card dragged onto the timeline in one
// fast move, both edges trimmed, the clip moved fast, Space to play and pause, then "MP4 Standard"
// from the top bar, saved through the shell's own export plug-in and read back with Debian's ffprobe
// and ffmpeg; a second export whose save dialog is dismissed ends silently, the button as it was. The test
// server's pages get the shell's command channel here as the editor's own pages do, so the export
// takes the editor's path; the save dialog is answered by the test build's answer folder. Each
// gesture goes through GTK and WebKit as a user's mouse does, and fast, as a quick hand makes it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, openShellPage, useBrowserAndServer, waitForEditor, type AppPage } from './harness';
import { elementReady, testIdReady } from './page-ready';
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

function probe(file: string) {
  const out = execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=codec_type,nb_read_frames:format=duration', '-of', 'json', file]);
  return JSON.parse(out.toString()) as { streams: { codec_type: string; nb_read_frames?: string }[]; format: { duration: string } };
}

/** The mean luma (0–255) of the file's picture at `seconds`, decoded by Debian's ffmpeg. */
function meanLuma(file: string, seconds: number): number {
  const pixels = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', seconds.toFixed(3), '-i', file, '-frames:v', '1', '-vf', 'scale=32:24', '-f', 'rawvideo', '-pix_fmt', 'gray', '-']);
  return pixels.reduce((sum, v) => sum + v, 0) / Math.max(1, pixels.length);
}

describe.skipIf(unavailable !== null)(`the main road with the real X pointer${unavailable ? ` (${unavailable})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let x: XInput;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-x-road-'));
  // The test build answers the export plug-in's save dialog with this folder.
  process.env.VEXMOOR_AUTOMATION_SAVE_DIR = work;

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openShellPage({ ownOrigin: new URL(run.server.url).origin });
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
  }, 600_000);

  afterAll(async () => {
    await page?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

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
    await testIdReady(page, testId);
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

  it('imports through the file chooser, drags fast, trims both edges, moves, plays, pauses and exports', async () => {
    await page.evaluate((pps) => {
      const { project, ui, view } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject('Main Road X');
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: pps, scrollX: 0, playheadPosition: 0 });
    }, PIXELS_PER_SECOND);

    // Import: the panel's button opens the GTK file chooser; the path is typed into its location field.
    await testIdReady(page, 'assets-import-button');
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

    // "MP4 Standard" from the top bar: the page says where it saved only once the shell wrote the file.
    const timeline = await page.evaluate(() => {
      const { project } = (window as unknown as PageWindow).__stores.project.getState();
      return { name: project.name, duration: project.timeline.duration, fps: project.settings.frameRate };
    });
    const moved = await onlyClip();
    const first = await exportFromTopBar();
    const saved = `${timeline.name}.mp4`;
    expect(first).toMatchObject({ saved: [`Saved to ${saved}`], errors: [] });
    expect(fs.readdirSync(work)).toEqual([saved]);
    const file = path.join(work, saved);
    const streams = probe(file);
    const video = streams.streams.find((s) => s.codec_type === 'video');
    expect(streams.streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
    expect(Number(streams.format.duration)).toBeCloseTo(timeline.duration, 1);
    expect(Math.abs(Number(video?.nb_read_frames) - Math.round(timeline.duration * timeline.fps))).toBeLessThanOrEqual(1);
    // The clip's pictures (a test pattern) are in the file, none black, from its first frame to its last.
    const inside = [0.05, 0.5, 0.95].map((f) => moved.startTime + f * moved.duration);
    for (const at of inside) expect(meanLuma(file, at), `mean luma at ${at.toFixed(2)} s`).toBeGreaterThan(40);

    // The save dialog dismissed: nothing written, no error, no progress, never a word of saving.
    fs.writeFileSync(path.join(work, '.dismiss-next-save'), '');
    const dismissed = await exportFromTopBar(true);
    expect(dismissed).toMatchObject({ saved: [], errors: [], progress: false });
    expect(dismissed.toasts.filter((t) => /saved to|saved!/i.test(t))).toEqual([]);
    expect(fs.readdirSync(work)).toEqual([saved]);
  }, 900_000);

  /**
   * Clicks "MP4 Standard" in the top bar's export menu with the pointer and waits until the export
   * ends (with `dismissing`, until the button, which waits while the save dialog is open, is back);
   * gives every saved and error text, whether progress showed, and every toast shown meanwhile
   * ("Saved to …" stays only briefly, so an observer collects them as they appear).
   */
  async function exportFromTopBar(dismissing = false): Promise<{ saved: string[]; errors: string[]; toasts: string[]; progress: boolean }> {
    await page.evaluate(() => {
      const seen = { saved: [] as string[], errors: [] as string[], toasts: [] as string[], progress: false, asked: false, answered: false };
      const note = (list: string[], text: string | null | undefined) => {
        if (text && !list.includes(text)) list.push(text);
      };
      const look = () => {
        note(seen.saved, document.querySelector('[data-testid="export-saved"]')?.textContent);
        const error = document.querySelector('[data-testid="export-error"]');
        note(seen.errors, (error?.querySelector('summary') ?? error)?.textContent);
        for (const toast of document.querySelectorAll('[data-notification-type]')) note(seen.toasts, toast.textContent);
        seen.progress ||= document.querySelector('[data-testid="export-progress"]') !== null;
        if (document.querySelector('[data-testid="export-button"][aria-busy="true"]')) seen.asked = true;
        else if (seen.asked && document.querySelector('[data-testid="export-button"]')) seen.answered = true;
      };
      const observer = new MutationObserver(look);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['aria-busy'] });
      (window as unknown as { __exportSeen: typeof seen & { stop(): void } }).__exportSeen = Object.assign(seen, { stop: () => observer.disconnect() });
    });
    await testIdReady(page, 'export-button');
    await x.clickElement({ testId: 'export-button' });
    await elementReady(page, '[data-quick-export="mp4"]');
    await x.clickElement({ selector: '[data-quick-export="mp4"]' });
    await page.waitForFunction(
      (answered) => {
        const seen = (window as unknown as { __exportSeen: { saved: string[]; errors: string[]; answered: boolean } }).__exportSeen;
        return answered ? seen.answered : seen.saved.length > 0 || seen.errors.length > 0;
      },
      dismissing,
      { timeout: 600_000 },
    );
    // Two drawn frames after that: whatever the page would show of the action is there by then.
    if (dismissing) await page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    const seen = await page.evaluate(() => {
      const found = (window as unknown as { __exportSeen: { saved: string[]; errors: string[]; toasts: string[]; progress: boolean; stop(): void } }).__exportSeen;
      found.stop();
      return { saved: found.saved, errors: found.errors, toasts: found.toasts, progress: found.progress };
    });
    // An error stays until dismissed: close it, so that the button is back for the next export.
    await page.evaluate(() => (document.querySelector('[data-testid="export-error"] button') as HTMLElement | null)?.click());
    return seen;
  }
});
