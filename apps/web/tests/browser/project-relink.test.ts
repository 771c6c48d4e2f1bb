// A project saved to a file comes back whole on a machine that has only the files: in Chromium and
// in the shell lane alike, a project with a video and a sound is saved as a project file, the local
// database is cleared, the file is opened again through the project JSON dialog (its media missing),
// and one "Relink from Folder…" over the fixture folder (the video renamed in it) relinks both; the
// project then plays and exports, and the exported file is checked with ffprobe and its pictures.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { centreWhenDrawn, handFiles, type PageFixture } from './page-ready';
import { FIXTURES_URL_PATH, ensureMediaFixtures, warmUpMediaModules } from '../fixtures/media-fixtures';
import { centreOf, pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
  engines: typeof import('@/state/engine-store').useEngineStore;
  files: typeof import('@/project/storage/project-serializer');
  manager: typeof import('@/project/storage/project-manager');
};
type PageWindow = Window & { __import(path: string): Promise<unknown>; __stores: Stores; fixture(name: string, type: string, as?: string): Promise<File> };

const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  ui: ['/src/state/ui-store.ts', 'useUIStore'],
  view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
  engines: ['/src/state/engine-store.ts', 'useEngineStore'],
  files: ['/src/project/storage/project-serializer.ts'],
  manager: ['/src/project/storage/project-manager.ts'],
} as const;

const VIDEO = 'vp8-opus.webm';
const SOUND = 'tone-2_5s.wav';

/** Sets files on an input of the page as a picker hands them over, and announces the change. */
const chooseFiles = (page: AppPage, testId: string, files: PageFixture[]) => handFiles(page, `[data-testid="${testId}"]`, files);

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`a project file relinked from a folder${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-relink-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await warmUpMediaModules(page, ['/src/engines/export/export-engine.ts', '/src/project/storage/project-manager.ts']);
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
    pointer = await pagePointer(page);
  });

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  const library = () =>
    page.evaluate(() =>
      (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.map((m) => ({ id: m.id, name: m.name, missing: m.isPlaceholder === true, hasData: m.blob instanceof Blob })),
    );

  it('saves, clears the database, reopens, relinks every file at once, plays and exports', async () => {
    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().createNewProject('Relink Trip'));
    await chooseFiles(page, 'assets-file-input', [
      { name: VIDEO, type: 'video/webm' },
      { name: SOUND, type: 'audio/wav' },
    ]);
    await expect.poll(async () => (await library()).filter((m) => m.hasData).length, { timeout: 60_000 }).toBe(2);
    const saved = await page.evaluate(async () => {
      const { project, files, manager } = (window as unknown as PageWindow).__stores;
      for (const item of project.getState().project.mediaLibrary.items) {
        const result = await project.getState().addClipToNewTrack(item.id, 0);
        if (!result.success) throw new Error(result.error?.message);
      }
      const text = files.projectFileText(project.getState().getFullProject());
      // The local database is cleared, and the open document with it.
      await manager.clearAllStoredData();
      project.getState().createNewProject('Something else');
      return { text, clips: project.getState().project.timeline.tracks.flatMap((t) => t.clips).length };
    });
    const file = JSON.parse(saved.text) as { project: { mediaLibrary: { items: { name: string; sourceFile: { fingerprint?: string; size: number } }[] } } };
    expect(file.project.mediaLibrary.items.map((m) => [m.name, m.sourceFile.fingerprint?.length, m.sourceFile.size > 0])).toEqual([
      [VIDEO, 64, true],
      [SOUND, 64, true],
    ]);
    fs.writeFileSync(path.join(work, 'trip.json'), saved.text);

    // Reopen the file through the project JSON dialog.
    await page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().openModal('scriptView'));
    await pointer.click(await centreWhenDrawn(page, '[role="tab"]', 'Import'));
    await page.evaluate((text) => void ((window as unknown as { __chosen: File[] }).__chosen = [new File([text], 'trip.json', { type: 'application/json' })]), saved.text);
    await handFiles(page, '[data-testid="project-json-file-input"]', { fromWindow: '__chosen' });
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Import Project' && !b.disabled));
    await pointer.click(await centreOf(page, 'button', 'Import Project'));
    // The notice offers the relink; nothing came back by itself (the database is empty).
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Relink from Folder…'), undefined, { timeout: 20_000 });
    expect(await library()).toMatchObject([
      { name: VIDEO, missing: true },
      { name: SOUND, missing: true },
    ]);

    // The fixture folder, the video in it under another name: one choice relinks both.
    await chooseFiles(page, 'relink-folder-input', [
      { name: 'vp9-opus.webm', type: 'video/webm' },
      { name: VIDEO, type: 'video/webm', as: 'take-1.webm' },
      { name: SOUND, type: 'audio/wav' },
      { name: 'still.png', type: 'image/png' },
    ]);
    await expect.poll(async () => (await library()).map((m) => [m.missing, m.hasData]), { timeout: 60_000 }).toEqual([
      [false, true],
      [false, true],
    ]);
    expect((await library()).map((m) => m.name)).toEqual(['take-1.webm', SOUND]);

    // It plays.
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().play());
    await expect
      .poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playheadPosition), { timeout: 60_000 })
      .toBeGreaterThan(0.5);
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().pause());

    // And it exports: both streams, the sound's length, the video's pictures.
    const exported = await page.evaluate(async () => {
      const { project, engines } = (window as unknown as PageWindow).__stores;
      const engine = engines.getState().getExportEngine();
      if (!engine) throw new Error('no export engine');
      if (!engine.isInitialized()) await engine.initialize();
      // The file the user picked, as chunks written at their positions.
      const chunks: { at: number; data: Uint8Array }[] = [];
      let position = 0;
      const destination = {
        seek: async (at: number) => void (position = at),
        write: async (data: ArrayBuffer | ArrayBufferView) => {
          const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
          chunks.push({ at: position, data: bytes.slice() });
          position += bytes.byteLength;
        },
        close: async () => undefined,
        abort: async () => undefined,
      };
      type Run = AsyncGenerator<unknown, { success: boolean; error?: { message?: string } }>;
      const exporter = engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run };
      const steps = exporter.exportVideo(project.getState().project, { format: 'webm', codec: 'vp9', width: 320, height: 240, frameRate: 30 }, destination);
      let step = await steps.next();
      while (!step.done) step = await steps.next();
      if (!step.value.success) throw new Error(`export failed: ${step.value.error?.message ?? 'unknown'}`);
      const bytes = new Uint8Array(Math.max(...chunks.map((c) => c.at + c.data.byteLength)));
      for (const chunk of chunks) bytes.set(chunk.data, chunk.at);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    });
    const out = path.join(work, 'trip.webm');
    fs.writeFileSync(out, Buffer.from(exported, 'base64'));
    const probe = JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', out]).toString()) as {
      format: { duration: string };
      streams: { codec_type: string }[];
    };
    expect(probe.streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
    expect(Math.abs(Number(probe.format.duration) - 2.5)).toBeLessThan(0.2);
    // The frame at 0.5 s is the test pattern (many levels), not a black or flat picture.
    const rgb = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', '0.5', '-i', out, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-']);
    const levels = new Set(rgb);
    expect(rgb.length).toBe(320 * 240);
    expect(levels.size).toBeGreaterThan(32);
  });
});
