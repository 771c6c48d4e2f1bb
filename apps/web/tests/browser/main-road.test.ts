// The main road, end to end in the running editor, in Chromium and in the shell lane alike: a new
// project, a WebM with sound imported through the assets panel, its card dropped on the timeline,
// 1 s trimmed off its start, the clip moved back to 0, 2 s of playback, an export, and the exported
// file checked with ffprobe. The drop, the trim and the move are made with the page's pointer and
// Space with its keyboard: Playwright's in Chromium, the real X pointer and keyboard in the shell
// (WebKitWebDriver has no pointer actions), so each goes through the engine's own input and drag
// and drop machinery as a user's does.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { handFiles, testIdReady } from './page-ready';
import { elementBox, pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures } from '../fixtures/media-fixtures';

const SOURCE = 'main-road-4s.webm';
const SOURCE_SECONDS = 4;
const PIXELS_PER_SECOND = 100;
const noPointer = pointerUnavailable();

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
  engines: typeof import('@/state/engine-store').useEngineStore;
};
type PageWindow = Window & { __import(path: string): Promise<unknown>; __stores: Stores; fixture(name: string, type: string): Promise<File> };

const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  ui: ['/src/state/ui-store.ts', 'useUIStore'],
  view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
  engines: ['/src/state/engine-store.ts', 'useEngineStore'],
} as const;

interface ClipState {
  id: string;
  startTime: number;
  duration: number;
  inPoint: number;
}

describe.skipIf(noPointer !== null)(`the main road (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-main-road-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    // The first use of the media and export modules makes the development server optimise their
    // dependencies and reload the page: load them once beforehand, then start from a fresh page.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts']);
    await page.reload();
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
    pointer = await pagePointer(page);
  });

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  const clips = () =>
    page.evaluate(() =>
      (window as unknown as PageWindow).__stores.project
        .getState()
        .project.timeline.tracks.flatMap((track) => track.clips.map((clip) => ({ id: clip.id, startTime: clip.startTime, duration: clip.duration, inPoint: clip.inPoint }))),
    );

  const box = async (testId: string) => {
    await testIdReady(page, testId);
    return elementBox(page, testId);
  };
  const centre = async (testId: string) => {
    const b = await box(testId);
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };

  it('new project, import, drop, trim, move, play and export a WebM with sound', async () => {
    // A new, empty project; exact distances on the timeline.
    await page.evaluate((pps) => {
      const { project, ui, view } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject('Main Road');
      ui.getState().setSnapEnabled(false);
      ui.getState().clearSelection();
      view.setState({ pixelsPerSecond: pps, scrollX: 0, playheadPosition: 0 });
    }, PIXELS_PER_SECOND);

    // Import through the assets panel's file input, as its "Import" button hands the chosen files over.
    await handFiles(page, '[data-testid="assets-file-input"]', [{ name: SOURCE, type: 'video/webm' }]);
    await page.waitForFunction(() => {
      const items = (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items;
      return items.length === 1 && document.querySelector(`[data-testid="media-card-${items[0]!.id}"]`) !== null;
    }, undefined, { timeout: 60_000 });
    const media = await page.evaluate(() => {
      const item = (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items[0]!;
      return { id: item.id, duration: item.metadata.duration, channels: item.metadata.channels };
    });
    expect(media.duration).toBeCloseTo(SOURCE_SECONDS, 1);
    expect(media.channels).toBeGreaterThan(0);

    // Drag the card onto the empty area under the lanes, at the start of the timeline: released on
    // the scroller's first whole pixel, which is 0 s at this scale.
    const card = await centre(`media-card-${media.id}`);
    const empty = await box('timeline-empty-area');
    const scroller = await box('timeline-scroll');
    await pointer.drag(card, { x: Math.ceil(scroller.x), y: empty.y + 10 }, 8);
    await expect.poll(clips, { timeout: 20_000 }).toHaveLength(1);
    const [dropped] = (await clips()) as ClipState[];
    expect(dropped!.startTime).toBeCloseTo(0, 3);
    expect(dropped!.duration).toBeCloseTo(SOURCE_SECONDS, 1);

    // Trim 1 s off its start with the left handle, then move the clip back to 0.
    const drag = async (testId: string, seconds: number) => {
      const dx = seconds * (await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().pixelsPerSecond));
      const from = await centre(testId);
      await pointer.drag(from, { x: from.x + dx, y: from.y }, 4);
    };
    await drag(`trim-left-${dropped!.id}`, 1);
    const trimmed = dropped!.duration - 1;
    await expect.poll(async () => ((await clips()) as ClipState[])[0]!.inPoint, { timeout: 10_000 }).toBeCloseTo(1, 2);
    expect((await clips())[0]).toMatchObject({ startTime: expect.closeTo(dropped!.startTime + 1, 2), duration: expect.closeTo(trimmed, 2) });
    await drag(`clip-${dropped!.id}`, -1);
    await expect.poll(async () => ((await clips()) as ClipState[])[0]!.startTime, { timeout: 10_000 }).toBeCloseTo(0, 3);

    // Space plays; the playhead advances past 0.5 s; Space pauses.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur?.());
    await pointer.press('Space');
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playbackState)).toBe('playing');
    await expect
      .poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playheadPosition), { timeout: 60_000 })
      .toBeGreaterThan(0.5);
    await pointer.press('Space');
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playbackState)).toBe('paused');
    const played = await page.evaluate(() => {
      const view = (window as unknown as PageWindow).__stores.view;
      return { playhead: view.getState().playheadPosition, state: view.getState().playbackState };
    });
    expect(played.playhead, page.logs.slice(-30).join('\n')).toBeGreaterThan(0.5);
    expect(played.state).toBe('paused');

    // Export through the export engine, in a container this engine can encode; the file comes back as base64.
    const exported = await page.evaluate(async () => {
      const { project, engines } = (window as unknown as PageWindow).__stores;
      const engine = engines.getState().getExportEngine();
      if (!engine) throw new Error('no export engine');
      if (!engine.isInitialized()) await engine.initialize();
      const avc = await VideoEncoder.isConfigSupported({ codec: 'avc1.42001f', width: 640, height: 360 }).then((r) => r.supported === true, () => false);
      const settings = avc ? { format: 'mp4' as const, codec: 'h264' as const } : { format: 'webm' as const, codec: 'vp9' as const };
      // A file destination in memory: seekable writes into a growing buffer.
      let buffer = new Uint8Array(1 << 20);
      let position = 0;
      let length = 0;
      const destination = {
        seek: async (at: number) => {
          position = at;
        },
        write: async (data: ArrayBuffer | ArrayBufferView) => {
          const chunk = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
          const end = position + chunk.byteLength;
          if (end > buffer.byteLength) {
            const grown = new Uint8Array(Math.max(end, buffer.byteLength * 2));
            grown.set(buffer.subarray(0, length));
            buffer = grown;
          }
          buffer.set(chunk, position);
          position = end;
          length = Math.max(length, end);
        },
        close: async () => undefined,
        abort: async () => undefined,
      };
      type Run = AsyncGenerator<unknown, { success: boolean; blob?: Blob; error?: { message?: string } }>;
      const exporter = engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run };
      const run = exporter.exportVideo(project.getState().project, { ...settings, width: 640, height: 360, frameRate: 30 }, destination);
      let step = await run.next();
      while (!step.done) step = await run.next();
      const result = step.value;
      if (!result.success) throw new Error(`export failed: ${result.error?.message ?? 'unknown'}`);
      const written = result.blob ?? new Blob([buffer.subarray(0, length)]);
      const bytes = new Uint8Array(await written.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { base64: btoa(text), extension: settings.format };
    });
    const file = path.join(work, `main-road.${exported.extension}`);
    fs.writeFileSync(file, Buffer.from(exported.base64, 'base64'));
    const probe = JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file]).toString()) as {
      format: { duration: string };
      streams: { codec_type: string }[];
    };
    expect(Math.abs(Number(probe.format.duration) - trimmed)).toBeLessThan(0.2);
    expect(probe.streams.map((stream) => stream.codec_type).sort()).toEqual(['audio', 'video']);
  });
});
