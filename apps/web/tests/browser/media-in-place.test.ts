// In the shell a file imported through the file input stays where it lies: a ten-minute clip of about
// 300 MB (made in the test's own folder) grows neither the profile nor the temporary folder by its size,
// shows its card, plays at 9:00, and after a restart comes back with the recovered project without its
// bytes being read; moved away, it is missing media until the moved file is relinked, and then plays again.
// The shell runs on a temporary folder of the test's own, so that what it stages there is seen.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, installPageHelpers, openApp, openShellPage, startViteServer, waitForEditor, waitForSplashGone, type AppPage, type RunningServer } from './harness';
import { FIXTURES_URL_PATH, chooseThroughFileInput, warmUpMediaModules, type PickWindow } from '../fixtures/media-fixtures';
import { XInput, xInputUnavailable } from './x-input';

const MIB = 1024 * 1024;
const LATE = 540; // 9:00
const NAME = 'long-take.mp4';
const MADE_BYTES = 3 * MIB + 5;

type ShellPage = Awaited<ReturnType<typeof openShellPage>>;
type PageWindow = PickWindow & { __import(p: string): Promise<never> };

/** Bytes in a folder and everything below it. */
function folderBytes(folder: string): number {
  if (!fs.existsSync(folder)) return 0;
  return Number(execFileSync('du', ['-sb', folder], { encoding: 'utf8' }).split(/\s/)[0]);
}

/** The shell and every process below it (the web view's own processes). */
function processTree(pid: number): number[] {
  const parents = new Map<number, number>();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const tree = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of parents)
      if (tree.has(parent) && !tree.has(child)) {
        tree.add(child);
        grew = true;
      }
  }
  return [...tree];
}

/** A figure of /proc/<pid>/<file> (`pattern` captures it), summed over the shell's processes. */
function summed(pid: number, file: string, pattern: RegExp): number {
  let total = 0;
  for (const p of processTree(pid)) {
    try {
      total += Number(pattern.exec(fs.readFileSync(`/proc/${p}/${file}`, 'utf8'))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

/** Bytes read so far by the shell's processes. */
const bytesRead = (pid: number) => summed(pid, 'io', /rchar: (\d+)/);
/** Their resident memory, in bytes. */
const residentBytes = (pid: number) => summed(pid, 'status', /VmRSS:\s+(\d+) kB/) * 1024;

/** In the page: the item's picture at `at` s drawn through a media element, as its mean brightness. */
async function pictureAt(page: AppPage, id: string, at: number): Promise<{ timestamp: number; brightness: number } | null> {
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
      canvas.width = image.width;
      canvas.height = image.height;
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(image, 0, 0);
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 0; i < data.length; i += 4) sum += (data[i]! + data[i + 1]! + data[i + 2]!) / 3;
      return { timestamp: still.timestamp, brightness: sum / (data.length / 4) };
    },
    [id, at] as const,
  );
}

describe.skipIf(ENGINE !== 'shell' || xInputUnavailable() !== null)('media that stay where they lie, in the shell', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-in-place-'));
  const profile = path.join(work, 'profile');
  const temporary = path.join(work, 'tmp');
  const footage = path.join(work, 'footage');
  const source = path.join(footage, NAME);
  let server: RunningServer;
  let page: ShellPage | null = null;
  let mediaId = '';
  let autoSaveId = '';

  /** A shell on the kept profile and the test's temporary folder, with the editor open. */
  async function start(): Promise<ShellPage> {
    const before = process.env.TMPDIR;
    process.env.TMPDIR = temporary;
    try {
      page = await openShellPage({ profile, ownOrigin: new URL(server.url).origin });
    } finally {
      if (before === undefined) delete process.env.TMPDIR;
      else process.env.TMPDIR = before;
    }
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, server, '#/editor');
    await warmUpMediaModules(page, ['/src/project/video-stills.ts', '/src/project/storage/auto-save.ts', '/src/project/storage/relink-match.ts']);
    await waitForEditor(page);
    await waitForSplashGone(page);
    return page;
  }

  async function stop(): Promise<void> {
    await page?.close();
    page = null;
  }

  beforeAll(async () => {
    for (const folder of [profile, temporary, footage]) fs.mkdirSync(folder, { recursive: true });
    // Ten minutes of a busy picture at a high rate: about 300 MB. Forty seconds of it are encoded and
    // repeated fifteen times without encoding again (the same size, length and key frames as encoding all
    // ten minutes, in a third of the time); the sound is made for the whole length.
    const piece = path.join(work, 'piece.mp4');
    const run = promisify(execFile);
    const made = (async () => {
      await run('ffmpeg', [
        '-v', 'error', '-y',
        '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25:duration=40',
        '-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '4', '-g', '50', '-pix_fmt', 'yuv420p', piece,
      ]);
      await run('ffmpeg', [
        '-v', 'error', '-y',
        '-stream_loop', '14', '-i', piece,
        '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=600',
        '-map', '0:v', '-map', '1:a', '-c:v', 'copy', '-c:a', 'aac', '-b:a', '64k', '-t', '600',
        '-movflags', '+faststart', source,
      ]);
      fs.rmSync(piece);
    })();
    // The server starts meanwhile.
    [server] = await Promise.all([startViteServer(), made]);
  }, 300_000);

  afterAll(async () => {
    await stop();
    await server?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it('imports a large file with no copy in the profile or the temporary folder, shows its card and plays late in it', async () => {
    const size = fs.statSync(source).size;
    expect(size).toBeGreaterThan(200 * MIB);
    const shell = await start();
    // The web view's profile: its database and storage (the media folder lies beside it).
    const webProfile = path.join(profile, 'com.vexmoor.editor', 'EBWebView');
    const [profileBefore, temporaryBefore] = [folderBytes(webProfile), folderBytes(temporary)];
    let x: XInput | null = null;
    await chooseThroughFileInput(shell, source, async () => (x ??= await XInput.attach(shell)));
    const imported = await shell.evaluate(async ([name, MADE_BYTES]) => {
      const w = window as unknown as PageWindow;
      const { importMediaWithNotices } = (await w.__import('/src/editor/media/import-media.ts')) as typeof import('@/editor/media/import-media');
      const { autoSaveService } = (await w.__import('/src/project/storage/auto-save.ts')) as typeof import('@/project/storage/auto-save');
      const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const started = performance.now();
      const result = await importMediaWithNotices(w.__picked![name]!);
      const seconds = (performance.now() - started) / 1000;
      // A sound made in the editor goes to the media folder as a file.
      const { persistMediaBlob } = (await w.__import('/src/project/storage/storage-engine.ts')) as typeof import('@/project/storage/storage-engine');
      const made = new Blob([new Uint8Array(MADE_BYTES).fill(7)], { type: 'audio/wav' });
      await persistMediaBlob(projectStore.getState().project.id, 'made-sound', made, { duration: 1, width: 0, height: 0, frameRate: 0, codec: 'pcm', sampleRate: 48000, channels: 1, fileSize: made.size });
      await autoSaveService.initialize();
      await autoSaveService.forceSave(projectStore.getState().getFullProject());
      const [saved] = await autoSaveService.checkForRecovery(projectStore.getState().project.id);
      return { id: result.actionId ?? '', error: result.error?.message, seconds, autoSaveId: saved?.id ?? '' };
    }, [NAME, MADE_BYTES] as const);
    console.log(`[in place] ${(size / MIB).toFixed(0)} MB imported in ${imported.seconds.toFixed(1)} s`);
    expect(imported.error).toBeUndefined();
    mediaId = imported.id;
    autoSaveId = imported.autoSaveId;
    expect(autoSaveId).not.toBe('');
    await shell.waitForFunction((id) => document.querySelector(`[data-testid="media-card-${id}"]`) !== null, mediaId, { timeout: 60_000 });

    const grown = { profile: folderBytes(webProfile) - profileBefore, temporary: folderBytes(temporary) - temporaryBefore };
    console.log(`[in place] the profile grew by ${(grown.profile / MIB).toFixed(1)} MB, the temporary folder by ${(grown.temporary / MIB).toFixed(1)} MB`);
    expect(grown.profile).toBeLessThan(10 * MIB);
    expect(grown.temporary).toBeLessThan(10 * MIB);
    expect(fs.readdirSync(temporary).filter((n) => n.startsWith('vexmoor-media-'))).toEqual([]);
    const mediaFolder = path.join(profile, 'com.vexmoor.editor', 'Media');
    expect(fs.readdirSync(mediaFolder).map((n) => fs.statSync(path.join(mediaFolder, n)).size)).toEqual([MADE_BYTES]);

    const late = await pictureAt(shell, mediaId, LATE);
    expect(late?.timestamp).toBeCloseTo(LATE, 0);
    expect(late!.brightness).toBeGreaterThan(20);
  }, 600_000);

  it('comes back after a restart with the recovered project, none of its bytes read until its picture is asked for', async () => {
    expect(mediaId).not.toBe('');
    await stop();
    const shell = await start();
    const [readBefore, residentBefore] = [bytesRead(shell.shell.pid), residentBytes(shell.shell.pid)];
    const back = await shell.evaluate(
      async ([id, autoSaveId]) => {
        const w = window as unknown as PageWindow;
        const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        const recovered = await projectStore.getState().recoverFromAutoSave(autoSaveId);
        const item = projectStore.getState().project.mediaLibrary.items.find((m) => m.id === id);
        const { loadMediaBlob } = (await w.__import('/src/project/storage/storage-engine.ts')) as typeof import('@/project/storage/storage-engine');
        const made = await loadMediaBlob('made-sound');
        const madeBytes = made ? new Uint8Array(await made.slice(-4).arrayBuffer()) : null;
        return {
          recovered,
          blobSize: item?.blob?.size ?? 0,
          placeholder: item?.isPlaceholder === true,
          made: made ? { size: made.size, type: made.type, tail: Array.from(madeBytes!) } : null,
        };
      },
      [mediaId, autoSaveId] as const,
    );
    const read = bytesRead(shell.shell.pid) - readBefore;
    const resident = residentBytes(shell.shell.pid) - residentBefore;
    console.log(`[in place] reopening read ${(read / MIB).toFixed(1)} MB; the processes' memory grew by ${(resident / MIB).toFixed(1)} MB`);
    expect(back).toEqual({
      recovered: true,
      blobSize: fs.statSync(source).size,
      placeholder: false,
      made: { size: MADE_BYTES, type: 'audio/wav', tail: [7, 7, 7, 7] },
    });
    expect(read).toBeLessThan(fs.statSync(source).size / 10);
    // A copy of the file in memory would be its size.
    expect(resident).toBeLessThan(fs.statSync(source).size / 2);
    await shell.waitForFunction((id) => document.querySelector(`[data-testid="media-card-${id}"]`) !== null, mediaId, { timeout: 60_000 });
    const late = await pictureAt(shell, mediaId, LATE);
    expect(late!.brightness).toBeGreaterThan(20);
  }, 600_000);

  it('moved away, it is missing media until the moved file is relinked, and then plays again', async () => {
    expect(mediaId).not.toBe('');
    await stop();
    const moved = path.join(work, 'moved', 'renamed-take.mp4');
    fs.mkdirSync(path.dirname(moved), { recursive: true });
    fs.renameSync(source, moved);
    const shell = await start();
    // The project comes back as a user brings it back: "Recover Project" in the dialog the editor opens.
    let x: XInput | null = null;
    const pointer = async () => (x ??= await XInput.attach(shell));
    await shell.waitForFunction(() => {
      const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === 'Recover Project');
      if (button) button.dataset.recoverProject = '';
      return button !== undefined;
    }, undefined, { timeout: 120_000 });
    await (await pointer()).clickElement({ selector: '[data-recover-project]' });
    await shell.waitForFunction((id) => {
      return document.querySelector('[data-recover-project]') === null && document.querySelector(`[data-testid="media-card-${id}"]`) !== null;
    }, mediaId, { timeout: 120_000 });
    const missing = await shell.evaluate(async (id) => {
      const w = window as unknown as PageWindow;
      const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const item = projectStore.getState().project.mediaLibrary.items.find((m) => m.id === id);
      return { data: item?.blob instanceof Blob, placeholder: item?.isPlaceholder === true };
    }, mediaId);
    expect(missing).toEqual({ data: false, placeholder: true });

    // The input the file is chosen in, above what the editor shows of the missing item.
    await shell.evaluate(() => {
      const w = window as unknown as PickWindow;
      w.__picked ??= {};
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'picked-input';
      input.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:80px;z-index:2147483647';
      input.addEventListener('change', () => {
        for (const file of Array.from(input.files ?? [])) w.__picked![file.name] = file;
      });
      document.body.append(input);
    });
    await chooseThroughFileInput(shell, moved, pointer);
    const relinked = await shell.evaluate(
      async ([id, name]) => {
        const w = window as unknown as PageWindow;
        const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        const { matchRelinkCandidates } = (await w.__import('/src/project/storage/relink-match.ts')) as typeof import('@/project/storage/relink-match');
        const items = projectStore.getState().project.mediaLibrary.items;
        const matches = await matchRelinkCandidates(items, [{ file: w.__picked![name]! }]);
        const match = matches.get(id);
        if (!match) return { matched: false, success: false };
        const result = await projectStore.getState().replaceMediaAsset(id, match.file);
        const item = projectStore.getState().project.mediaLibrary.items.find((m) => m.id === id);
        return { matched: true, success: result.success && item?.isPlaceholder !== true };
      },
      [mediaId, path.basename(moved)] as const,
    );
    expect(relinked).toEqual({ matched: true, success: true });
    const late = await pictureAt(shell, mediaId, LATE);
    expect(late?.timestamp).toBeCloseTo(LATE, 0);
    expect(late!.brightness).toBeGreaterThan(20);
  }, 600_000);
});
