// In the shell a converted import is kept by the shell's worker in the media folder: the page gets a file it
// references, not the result's bytes. The converted item is in the media list, plays, and comes back after a
// restart; none of its bytes are read back through the channel or written to the folder through it. At the
// next start the folder is cleared of a conversion no project uses any more, and a copy an earlier profile
// kept in the page's storage is moved to the folder and referenced, without losing it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, installPageHelpers, openApp, openShellPage, startViteServer, waitForEditor, waitForSplashGone, type AppPage, type RunningServer } from './harness';
import { FIXTURES_URL_PATH, ensureMediaFixtures, makeFixture, warmUpMediaModules } from '../fixtures/media-fixtures';

const NAME = 'kept-3s.avi';
const OLD_COPY = [...'an earlier profile kept this in the page storage'].map((c) => c.charCodeAt(0));

type ShellPage = Awaited<ReturnType<typeof openShellPage>>;
type PageWindow = Window & { __import(p: string): Promise<never>; fixture(n: string, t: string, as?: string): Promise<File> };

/** The mean brightness of the item's picture at `at` s, drawn through a media element; null when none. */
async function brightnessAt(page: AppPage, id: string, at: number): Promise<number | null> {
  return page.evaluate(
    async ([id, at]) => {
      const w = window as unknown as PageWindow;
      const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const { grabVideoStills } = (await w.__import('/src/project/video-stills.ts')) as typeof import('@/project/video-stills');
      const blob = projectStore.getState().project.mediaLibrary.items.find((m) => m.id === id)?.blob;
      if (!blob) return null;
      const [still] = await grabVideoStills(blob, { at: [at], width: 64, encoding: 'data-url', quality: 0.9, stallMs: 60_000 });
      if (!still) return null;
      const image = new Image();
      image.src = still.url;
      await image.decode();
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [image.width, image.height];
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(image, 0, 0);
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 0; i < data.length; i += 4) sum += (data[i]! + data[i + 1]! + data[i + 2]!) / 3;
      return sum / (data.length / 4);
    },
    [id, at] as const,
  );
}

describe.skipIf(ENGINE !== 'shell')('conversions kept in the media folder, in the shell', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-kept-'));
  const profile = path.join(work, 'profile');
  const mediaFolder = path.join(profile, 'com.vexmoor.editor', 'Media');
  let server: RunningServer;
  let page: ShellPage | null = null;
  const ids = { kept: '', dropped: '', autoSave: '' };
  let keptFile = '';
  let droppedFile = '';

  const mediaFiles = () => (fs.existsSync(mediaFolder) ? fs.readdirSync(mediaFolder).sort() : []);

  async function start(): Promise<ShellPage> {
    page = await openShellPage({ profile, ownOrigin: new URL(server.url).origin });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, server, '#/editor');
    await warmUpMediaModules(page, ['/src/project/video-stills.ts', '/src/project/storage/auto-save.ts', '/src/services/media/media-references.ts']);
    await waitForEditor(page);
    await waitForSplashGone(page);
    return page;
  }

  async function stop(): Promise<void> {
    await page?.close();
    page = null;
  }

  beforeAll(async () => {
    ensureMediaFixtures();
    makeFixture(NAME, [
      '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=3',
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=3',
      '-ac', '2', '-c:v', 'mpeg4', '-q:v', '4', '-c:a', 'pcm_s16le',
    ]);
    fs.mkdirSync(profile, { recursive: true });
    server = await startViteServer();
  }, 180_000);

  afterAll(async () => {
    await stop();
    await server?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it('keeps a converted import as a file of the media folder that the item plays from, none of its bytes through the page', async () => {
    const shell = await start();
    const result = await shell
      .evaluate(async ([name, oldCopy]) => {
        const w = window as unknown as PageWindow;
        const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        const { importMediaWithNotices } = (await w.__import('/src/editor/media/import-media.ts')) as typeof import('@/editor/media/import-media');
        const { getNativeMediaConverter } = (await w.__import('/src/engines/media/ffmpeg/native-converter.ts')) as typeof import('@/engines/media/ffmpeg/native-converter');
        const references = (await w.__import('/src/services/media/media-references.ts')) as typeof import('@/services/media/media-references');
        const { sharedStorageEngine } = (await w.__import('/src/project/storage/storage-engine.ts')) as typeof import('@/project/storage/storage-engine');
        const { autoSaveService } = (await w.__import('/src/project/storage/auto-save.ts')) as typeof import('@/project/storage/auto-save');
        await references.mediaFolderSettled();
        const converter = getNativeMediaConverter()!;
        const [readBefore, writtenBefore] = [converter.readBackBytes, references.channelWrites.bytes];
        const kept = await importMediaWithNotices(await w.fixture(name, 'video/x-msvideo'));
        const dropped = await importMediaWithNotices(await w.fixture(name, 'video/x-msvideo', 'dropped.avi'));
        const items = projectStore.getState().project.mediaLibrary.items;
        const item = items.find((m) => m.id === kept.actionId);
        const droppedItem = items.find((m) => m.id === dropped.actionId);
        // Both records are stored by then (the import persists in the background).
        const stored = async (id: string) => {
          for (;;) {
            const record = await sharedStorageEngine.loadMedia(id);
            if (record) return record;
            await new Promise((r) => setTimeout(r, 50));
          }
        };
        const record = await stored(kept.actionId!);
        await stored(dropped.actionId!);
        const names = [item?.blob, droppedItem?.blob].map((b) => (b instanceof File ? b.name : ''));
        // The deleted one stays on disk in this run (an undo may bring it back).
        await projectStore.getState().deleteMedia(dropped.actionId!);
        // As an earlier profile kept media: the bytes in the page's storage.
        const project = projectStore.getState().project.id;
        await sharedStorageEngine.saveMedia({ id: 'old-copy', projectId: project, blob: new Blob([new Uint8Array(oldCopy)], { type: 'audio/wav' }), metadata: record.metadata });
        await autoSaveService.initialize();
        await autoSaveService.forceSave(projectStore.getState().getFullProject());
        const [saved] = await autoSaveService.checkForRecovery(project);
        return {
          errors: [kept.error?.message, dropped.error?.message],
          ids: [kept.actionId ?? '', dropped.actionId ?? ''],
          type: item?.blob?.type,
          size: item?.blob?.size ?? 0,
          names,
          record: { blob: record.blob === null, referenced: typeof record.file?.reference === 'string' },
          readBack: converter.readBackBytes - readBefore,
          written: references.channelWrites.bytes - writtenBefore,
          autoSave: saved?.id ?? '',
        };
      }, [NAME, OLD_COPY] as const)
      .catch((error: unknown) => {
        throw new Error(`${String(error)}\n${shell.logs.slice(-30).join('\n')}`);
      });
    expect(result.errors).toEqual([undefined, undefined]);
    [ids.kept = '', ids.dropped = ''] = result.ids;
    ids.autoSave = result.autoSave;
    expect(ids.autoSave).not.toBe('');
    expect(result.type).toBe('video/mp4');
    expect(result.record).toEqual({ blob: true, referenced: true });
    // Nothing of the results came back through the channel, and nothing went to the folder through it.
    expect(result.readBack).toBe(0);
    expect(result.written).toBe(0);
    // The item's file is the one the worker left in the media folder.
    [keptFile = '', droppedFile = ''] = result.names;
    expect(mediaFiles()).toEqual([keptFile, droppedFile].sort());
    expect(fs.statSync(path.join(mediaFolder, keptFile)).size).toBe(result.size);
    await shell.waitForFunction((id) => document.querySelector(`[data-testid="media-card-${id}"]`) !== null, ids.kept, { timeout: 60_000 });
    expect(await brightnessAt(shell, ids.kept, 2)).toBeGreaterThan(20);
  }, 600_000);

  it('comes back after a restart, and the next start clears the unused conversion and moves the stored copy to the folder', async () => {
    expect(ids.kept).not.toBe('');
    await stop();
    const shell = await start();
    const back = await shell.evaluate(
      async ([id, autoSaveId]) => {
        const w = window as unknown as PageWindow;
        const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        const references = (await w.__import('/src/services/media/media-references.ts')) as typeof import('@/services/media/media-references');
        const { sharedStorageEngine, loadMediaBlob } = (await w.__import('/src/project/storage/storage-engine.ts')) as typeof import('@/project/storage/storage-engine');
        // The start's settling: the clearing runs once a run (a reload's page finds it done).
        const settled = await references.mediaFolderSettled();
        const recovered = await projectStore.getState().recoverFromAutoSave(autoSaveId);
        const item = projectStore.getState().project.mediaLibrary.items.find((m) => m.id === id);
        const old = await sharedStorageEngine.loadMedia('old-copy');
        const oldBlob = await loadMediaBlob('old-copy');
        return {
          settled,
          recovered,
          item: { type: item?.blob?.type, name: item?.blob instanceof File ? item.blob.name : '', placeholder: item?.isPlaceholder === true },
          old: { stored: old?.blob === null, name: old?.file?.name, bytes: oldBlob ? Array.from(new Uint8Array(await oldBlob.arrayBuffer())) : null },
        };
      },
      [ids.kept, ids.autoSave] as const,
    );
    expect(back.recovered).toBe(true);
    expect(back.item).toEqual({ type: 'video/mp4', name: keptFile, placeholder: false });
    // The start's first page load may have done it before the reload: this one found nothing left to do.
    expect(back.settled).not.toBeNull();
    expect(back.old).toEqual({ stored: true, name: 'media.wav', bytes: OLD_COPY });
    const files = mediaFiles();
    expect(files).toContain(keptFile);
    expect(files).not.toContain(droppedFile);
    expect(files.some((f) => f.endsWith('-media.wav') && fs.statSync(path.join(mediaFolder, f)).size === OLD_COPY.length)).toBe(true);
    await shell.waitForFunction((id) => document.querySelector(`[data-testid="media-card-${id}"]`) !== null, ids.kept, { timeout: 60_000 });
    expect(await brightnessAt(shell, ids.kept, 2)).toBeGreaterThan(20);
  }, 600_000);
});
