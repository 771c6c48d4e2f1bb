// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import type { FullProject, MediaItem } from '@/project/types';
import { readSavedProjectText } from './project-serializer';
import { AUTOSAVE_PARTS_STORE, AutoSave, FOLD_AFTER_CHANGES, MAIN_THREAD_SAVE_CHARS, createRecoveryThumbnail, restoreRecoveredMediaItem } from './auto-save';

function fullProject(id: string, modifiedAt: number, name = 'First'): FullProject {
  return {
    id, name, createdAt: 1, modifiedAt,
    settings: { width: 1920, height: 1080, frameRate: 30, sampleRate: 48000, channels: 2 },
    mediaLibrary: { items: [] },
    timeline: { tracks: [], subtitles: [], duration: 0, markers: [] },
    textClips: [], shapeClips: [], svgClips: [], stickerClips: [],
  };
}

/** Lets fake-indexeddb finish its queued work (it schedules on setImmediate, which stays real). */
async function idle(): Promise<void> {
  for (let i = 0; i < 40; i++) await new Promise((resolve) => setImmediate(resolve));
}

type SaveFn = (project: FullProject) => Promise<void>;

/** Holds the service's first write open until `release` is called. */
function holdFirstWrite(service: AutoSave): { release: () => void } {
  const target = service as unknown as { save: SaveFn };
  const realSave = target.save.bind(service);
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  let calls = 0;
  vi.spyOn(target, 'save').mockImplementation(async (project: FullProject) => {
    calls++;
    if (calls === 1) await gate;
    return realSave(project);
  });
  return { release };
}

/** When each save of the service began, and the modification time of the project it writes. */
function watchSaveStarts(service: AutoSave): { at: number; modifiedAt: number }[] {
  const target = service as unknown as { save: SaveFn };
  const realSave = target.save.bind(service);
  const started: { at: number; modifiedAt: number }[] = [];
  vi.spyOn(target, 'save').mockImplementation((project: FullProject) => {
    started.push({ at: Date.now(), modifiedAt: project.modifiedAt });
    return realSave(project);
  });
  return started;
}

describe('AutoSave', () => {
  let service: AutoSave;
  let current: FullProject;
  let saves: { projectId: string; slot: number }[];

  beforeEach(async () => {
    globalThis.indexedDB = new IDBFactory();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    service = new AutoSave();
    await service.initialize();
    saves = [];
    service.on('saved', ({ projectId, slot }) => saves.push({ projectId, slot }));
    current = fullProject('p1', 1000);
  });

  afterEach(() => {
    service.destroy();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const change = (name?: string) => {
    current = { ...current, modifiedAt: current.modifiedAt + 1, name: name ?? current.name };
    service.markDirty();
  };

  it('writes nothing before the first change, then one slot-0 record 0.1 s after it', async () => {
    service.start(() => current);
    await vi.advanceTimersByTimeAsync(30000);
    await idle();
    expect(await service.checkForRecovery()).toEqual([]);

    change();
    await vi.advanceTimersByTimeAsync(90);
    await idle();
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    await idle();
    const list = await service.checkForRecovery('p1');
    expect(list.map((e) => e.id)).toEqual(['p1-slot-0']);
    expect(list[0]).toMatchObject({ projectId: 'p1', projectName: 'First', slot: 0, isRecovery: true });
  });

  it('writes no new project that was never touched (a start without restoring makes one), and writes its first edit', async () => {
    current = { ...fullProject('fresh', 500), createdAt: 500 };
    service.start(() => current);
    service.markDirty(); // the store published it
    await vi.advanceTimersByTimeAsync(30000);
    await idle();
    expect(await service.checkForRecovery()).toEqual([]);

    change('Renamed');
    await vi.advanceTimersByTimeAsync(1000);
    await idle();
    expect((await service.checkForRecovery()).map((e) => e.projectName)).toEqual(['Renamed']);
  });

  it('rotates through three slots per project and shares the counter between projects', async () => {
    for (let i = 0; i < 4; i++) {
      await service.forceSave(fullProject('p1', 2000 + i));
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(saves.map((s) => s.slot)).toEqual([0, 1, 2, 0]);
    expect((await service.checkForRecovery('p1')).length).toBe(3);
    // Newest first: the fourth save overwrote slot 0.
    expect((await service.checkForRecovery('p1')).map((e) => e.slot)).toEqual([0, 2, 1]);

    await service.forceSave(fullProject('p2', 1));
    expect(saves.at(-1)).toEqual({ projectId: 'p2', slot: 1 });
    expect((await service.checkForRecovery('p2')).map((e) => e.id)).toEqual(['p2-slot-1']);
  });

  it('does not write a project whose change hash has not moved', async () => {
    await service.forceSave(fullProject('p1', 5));
    await service.forceSave({ ...fullProject('p1', 5), name: 'Renamed without a new modifiedAt' });
    expect(saves).toHaveLength(1);
  });

  it('writes a change made while a save is in flight afterwards', async () => {
    const held = holdFirstWrite(service);
    service.start(() => current);
    change();
    await vi.advanceTimersByTimeAsync(2000); // the first save starts and is held open
    change('Second');
    held.release();
    await idle();
    expect(saves.map((s) => s.slot)).toEqual([0]);

    await vi.advanceTimersByTimeAsync(2000);
    await idle();
    expect(saves.map((s) => s.slot)).toEqual([0, 1]);
    expect((await service.recover('p1-slot-1'))?.name).toBe('Second');
  });

  it('runs overlapping saves one after the other in different slots', async () => {
    const held = holdFirstWrite(service);
    service.start(() => current);
    change();
    await vi.advanceTimersByTimeAsync(2000);
    const forced = service.forceSave(fullProject('p1', 9999, 'Forced'));
    held.release();
    await forced;
    expect(saves.map((s) => s.slot)).toEqual([0, 1]);
    expect((await service.recover('p1-slot-0'))?.name).toBe('First');
    expect((await service.recover('p1-slot-1'))?.name).toBe('Forced');
  });

  it('keeps the project dirty after a failed write and saves it on the next tick', async () => {
    const target = service as unknown as { save: SaveFn };
    const realSave = target.save.bind(service);
    vi.spyOn(target, 'save').mockRejectedValueOnce(new Error('disk full')).mockImplementation(realSave);
    const errors: string[] = [];
    service.on('error', ({ message }) => errors.push(message));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);

    service.start(() => current);
    change();
    await vi.advanceTimersByTimeAsync(2000);
    await idle();
    expect(errors).toEqual(['Auto-save failed']);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(30000);
    await idle();
    expect(saves.map((s) => s.slot)).toEqual([0]);
  });

  // A keystroke storm (every 20 ms) is taken a window at a time: about one save per 0.1 s, not one per edit.
  it.each([
    [20, 2000, 25],
    [300, 6000, 21],
    [500, 11000, 23],
    [1000, 11000, 12],
  ])('takes every edit made every %i ms into a save started within 0.1 s of it', async (every, until, mostSaves) => {
    const edits: { at: number; modifiedAt: number }[] = [];
    const started = watchSaveStarts(service);
    service.start(() => current);
    // The 2 s quiet period never comes.
    for (let t = 0; t < until; t += every) {
      change();
      edits.push({ at: Date.now(), modifiedAt: current.modifiedAt });
      await vi.advanceTimersByTimeAsync(every);
      await idle();
    }
    await vi.advanceTimersByTimeAsync(1000);
    await idle();
    for (const edit of edits) {
      const holding = started.find((save) => save.modifiedAt >= edit.modifiedAt);
      expect(holding, `edit at ${edit.at}`).toBeDefined();
      expect(holding!.at - edit.at).toBeLessThanOrEqual(100);
    }
    expect(saves.length).toBe(started.length);
    expect(saves.length).toBeLessThanOrEqual(mostSaves);
  });

  // A project of thousands of clips: its base is written a slice at a time and waits half a second
  // (and up to the longer wait for idle time); its change records, a few ms each, begin within 0.1 s,
  // until the changes are due to be folded into a new base.
  it('begins a change record within 0.1 s of its edit, and a large project\'s new base only after 0.5 s', async () => {
    const idleWaits: number[] = [];
    vi.stubGlobal('requestIdleCallback', (run: () => void, { timeout }: { timeout: number }) => (idleWaits.push(timeout), run()));
    // A small project is open first: the large one opened after it is judged by its own size.
    let project = current;
    const started = watchSaveStarts(service);
    service.start(() => project);
    /** How long after the edit its save began. */
    const edit = async (n: number) => {
      project = n === 1 ? clipsProject('edit 0') : moved(project, n % 8, n % 250, `edit ${n}`);
      service.markDirty();
      const at = Date.now();
      const before = saves.length;
      await vi.advanceTimersByTimeAsync(600);
      await idle();
      expect(started.at(-1)?.modifiedAt).toBe(project.modifiedAt);
      const began = started.at(-1)!.at - at;
      // A base takes a while to write: each edit is made with no save under way.
      await vi.waitFor(() => expect(saves).toHaveLength(before + 1));
      return began;
    };
    try {
      project = { ...project, modifiedAt: project.modifiedAt + 1 };
      service.markDirty();
      await vi.advanceTimersByTimeAsync(100);
      await idle();
      expect(saves).toHaveLength(1);
      idleWaits.length = 0;
      expect(await edit(1), 'the first save of the large project: a base').toBe(500);
      expect(idleWaits).toEqual([250]);
      for (let n = 2; n <= FOLD_AFTER_CHANGES + 1; n++) expect(await edit(n), `change ${n - 1} of the base`).toBe(100);
      expect(idleWaits.slice(1)).toEqual(Array(FOLD_AFTER_CHANGES).fill(50));
      expect(await edit(FOLD_AFTER_CHANGES + 2), 'the folding save: a new base').toBe(500);
      expect(await edit(FOLD_AFTER_CHANGES + 3), 'a change of the new base').toBe(100);
      expect(saves).toHaveLength(FOLD_AFTER_CHANGES + 4);
      expect((await service.checkForRecovery('big'))[0]?.projectName).toBe(`edit ${FOLD_AFTER_CHANGES + 3}`);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // Measured by the kill test: with a save started up to 1 s after the first unsaved change, an edit
  // made once a second reached the disk 1.0 to 1.3 s after it was made, after the next edit (the save
  // timer and the next edit fall due together, and the write takes its time), so a kill landing
  // between the two left the project two edits, 2 s, behind the last one. The edits here come from a
  // timer set before the first change, as a user's rhythm does not wait for the save: at an equal due
  // time it runs first.
  it('has each edit of a once-a-second rhythm on disk before the next edit is made', async () => {
    service.start(() => current);
    let n = 0;
    const rhythm = setInterval(() => change(`edit ${++n}`), 1000);
    const newest = async () => (await service.checkForRecovery('p1'))[0]?.projectName;
    try {
      await vi.advanceTimersByTimeAsync(1000);
      for (let edit = 1; edit <= 6; edit++) {
        // The write, off the timers, takes a few turns of the event loop: `idle` lets them run.
        await vi.advanceTimersByTimeAsync(999);
        await idle();
        expect(await newest(), `just before edit ${edit + 1}`).toBe(`edit ${edit}`);
        await vi.advanceTimersByTimeAsync(1);
      }
    } finally {
      clearInterval(rhythm);
    }
  });

  it('saves now on request and settles only when that save and the one in flight are written', async () => {
    const held = holdFirstWrite(service);
    service.start(() => current);
    change();
    await vi.advanceTimersByTimeAsync(2000); // the first save is held open
    change('Closing');
    let settled = false;
    const now = service.saveNow().then(() => (settled = true));
    await idle();
    expect(settled).toBe(false);
    held.release();
    await now;
    expect(saves.map((s) => s.slot)).toEqual([0, 1]);
    expect((await service.recover('p1-slot-1'))?.name).toBe('Closing');
    // Nothing changed since: saving now writes nothing and settles at once.
    await service.saveNow();
    expect(saves).toHaveLength(2);
  });

  it('names the browser\'s reason when a write is refused, in the log and in the event', async () => {
    const quota = new DOMException('', 'QuotaExceededError');
    const put = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(() => {
      throw quota;
    });
    const causes: (string | undefined)[] = [];
    service.on('error', ({ message, cause }) => causes.push(`${message}: ${cause}`));
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await service.forceSave(fullProject('p1', 7));
    expect(causes).toEqual(["Auto-save failed: Failed to save: QuotaExceededError — the browser's storage for this app is full"]);
    expect(log.mock.calls[0]![0]).toBe("[AutoSave] Save failed: Failed to save: QuotaExceededError — the browser's storage for this app is full");
    put.mockRestore();
    await service.forceSave(fullProject('p1', 8));
    expect(saves).toHaveLength(1);
  });

  it('offers only the stored records that read as projects and reports the others', async () => {
    await service.forceSave(fullProject('good', 1, 'Good'));
    const deep = '['.repeat(100_000) + ']'.repeat(100_000);
    const bad = [
      { id: 'a-slot-0', projectId: 'a', projectName: { first: 'x' }, timestamp: 5, slot: 0, data: JSON.stringify({ ...fullProject('a', 1), name: { first: 'x' } }) },
      { id: 'b-slot-0', projectId: 'b', projectName: 'B', timestamp: 6, slot: 0, data: JSON.stringify({ ...fullProject('b', 1), name: { first: 'x' } }) },
      { id: 'c-slot-0', projectId: 'c', projectName: 'C', timestamp: 7, slot: 0, data: '{broken' },
      { id: 'd-slot-0', projectId: 'd', projectName: 'D', timestamp: 8, slot: 0, data: deep },
      { id: 'e-slot-0', projectId: 'e', projectName: 'E', timestamp: 'late', slot: 0, data: JSON.stringify(fullProject('e', 1)) },
    ];
    // Out of a project file's ranges, but of the right types: work the editor let through is kept.
    const wideProject = fullProject('f', 1, 'Wide');
    wideProject.settings = { ...wideProject.settings, width: 10000, frameRate: 0 };
    const wide = { id: 'f-slot-0', projectId: 'f', projectName: 'Wide', timestamp: 9, slot: 0, data: JSON.stringify(wideProject) };
    await new Promise<void>((resolve, reject) => {
      const open = indexedDB.open('vexmoor-autosave');
      open.onsuccess = () => {
        const tx = open.result.transaction('autosaves', 'readwrite');
        for (const record of [...bad, wide]) tx.objectStore('autosaves').put(record);
        tx.oncomplete = () => {
          open.result.close();
          resolve();
        };
        tx.onerror = () => reject(tx.error);
      };
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect((await service.checkForRecovery()).map((e) => e.projectName)).toEqual(['Good', 'Wide']);
    expect((await service.recover('f-slot-0'))?.settings.width).toBe(10000);
    const reported = warn.mock.calls.map((call) => String(call[0]));
    expect(reported).toHaveLength(5);
    expect(reported[0]).toMatch(/^\[AutoSave\] Skipped a stored save that does not read as a project \(id a-slot-0\): projectName is not text/);
    expect(reported.find((line) => line.includes('b-slot-0'))).toMatch(/project\.name must be text/);
    expect(reported.find((line) => line.includes('d-slot-0'))).toMatch(/nested too deeply/);
    for (const record of bad) expect(await service.recover(record.id)).toBeNull();
  });

  it('never lets an unreadable or future-dated record push out a readable save, and sets it aside once', async () => {
    const now = Date.now();
    const unreadable = [
      { id: 'p1-slot-7', projectId: 'p1', projectName: 'Broken', timestamp: now - 1000, slot: 7, data: '{broken' },
      { id: 'p1-slot-8', projectId: 'p1', projectName: 42, timestamp: now - 500, slot: 8, data: JSON.stringify(fullProject('p1', 1)) },
      { id: 'p1-slot-9', projectId: 'p1', projectName: 'Tomorrow', timestamp: now + 86_400_000, slot: 9, data: JSON.stringify(fullProject('p1', 1, 'Tomorrow')) },
    ];
    const earlier = { id: 'q-slot-0', projectId: 'q', projectName: 'Earlier', timestamp: now - 60_000, slot: 0, data: JSON.stringify(fullProject('q', 1, 'Earlier')) };
    await new Promise<void>((resolve, reject) => {
      const open = indexedDB.open('vexmoor-autosave');
      open.onsuccess = () => {
        const tx = open.result.transaction('autosaves', 'readwrite');
        for (const record of [...unreadable, earlier]) tx.objectStore('autosaves').put(record);
        tx.oncomplete = () => (open.result.close(), resolve());
        tx.onerror = () => reject(tx.error);
      };
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (let k = 1; k <= 4; k++) {
      vi.setSystemTime(now + k * 1000);
      await service.forceSave(fullProject('p1', k, `Edit ${k}`));
    }
    const offered = await service.checkForRecovery();
    expect(offered.map((e) => e.projectName)).toEqual(['Edit 4', 'Edit 3', 'Edit 2', 'Earlier']);
    expect((await service.recover(offered[0]!.id))?.name).toBe('Edit 4');
    // Kept where a user may still want them, and reported once however often the store is read.
    await service.checkForRecovery();
    const keys = await new Promise<IDBValidKey[]>((resolve) => {
      const open = indexedDB.open('vexmoor-autosave');
      open.onsuccess = () => {
        const request = open.result.transaction('autosaves').objectStore('autosaves').getAllKeys();
        request.onsuccess = () => (open.result.close(), resolve(request.result));
      };
    });
    expect(keys.filter((key) => String(key).startsWith('set-aside-')).sort()).toEqual(['set-aside-p1-slot-7', 'set-aside-p1-slot-8', 'set-aside-p1-slot-9']);
    const reports = warn.mock.calls.map((call) => String(call[0]));
    expect(reports).toHaveLength(3);
    expect(reports.find((line) => line.includes('p1-slot-9'))).toMatch(/dated in the future/);
  });

  it('reads the stored saves one at a time, sets aside one whose name is too long, and exports what it set aside', async () => {
    await service.forceSave(fullProject('good', 1, 'Good'));
    // A save large enough to be read off the page's thread (in a worker where there is one), still readable.
    const large = fullProject('large', 1, 'Large');
    large.mediaLibrary.items = [{ id: 'm', name: 'still.png', type: 'image', thumbnailUrl: 'data:image/png;base64,' + 'A'.repeat(MAIN_THREAD_SAVE_CHARS) } as unknown as MediaItem];
    const named = { ...fullProject('named', 1), name: 'n'.repeat(100_001) };
    const stored = [
      { id: 'large-slot-0', projectId: 'large', projectName: 'Large', timestamp: 5, slot: 0, data: JSON.stringify(large) },
      { id: 'named-slot-0', projectId: 'named', projectName: 'Named', timestamp: 6, slot: 0, data: JSON.stringify(named) },
    ];
    await new Promise<void>((resolve, reject) => {
      const open = indexedDB.open('vexmoor-autosave');
      open.onsuccess = () => {
        const tx = open.result.transaction('autosaves', 'readwrite');
        for (const record of stored) tx.objectStore('autosaves').put(record);
        tx.oncomplete = () => (open.result.close(), resolve());
        tx.onerror = () => reject(tx.error);
      };
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect((await service.checkForRecovery()).map((e) => e.projectName).sort()).toEqual(['Good', 'Large']);
    expect(warn.mock.calls.map((call) => String(call[0]))).toEqual([
      expect.stringMatching(/\(id named-slot-0\): The project name is 100,001 characters; at most 100,000 are allowed; kept as set-aside-named-slot-0$/),
    ]);
    expect(await service.setAsideIds()).toEqual(['set-aside-named-slot-0']);
    // Saves found readable are not read again, nor are the records set aside.
    const reads = vi.spyOn(IDBObjectStore.prototype, 'get');
    expect(await service.checkForRecovery()).toHaveLength(2);
    expect(reads).not.toHaveBeenCalled();
    reads.mockRestore();
    expect((await service.recover('large-slot-0'))?.mediaLibrary.items).toHaveLength(1);
    const report = JSON.parse(await (await service.exportSetAside()).text()) as { records: { id: string; data: string }[] };
    expect(report.records.map((r) => r.id)).toEqual(['set-aside-named-slot-0']);
    expect(report.records[0]!.data).toBe(stored[1]!.data);
  });

  it('recovers a saved project, and answers null with a warning for an unknown id', async () => {
    await service.forceSave({ ...fullProject('p1', 3), textClips: [{ id: 'text-1', trackId: 't', startTime: 0, duration: 1 } as FullProject['textClips'][number]] });
    const restored: unknown[] = [];
    service.on('restored', ({ project }) => restored.push(project));
    expect((await service.recover('p1-slot-0'))?.textClips).toEqual([{ id: 'text-1', trackId: 't', startTime: 0, duration: 1 }]);
    expect(restored).toHaveLength(1);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await service.recover('nope-slot-0')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[AutoSave] No save found with id: nope-slot-0');
  });

  it('writes nothing while switched off, not even when the page goes away, and saves the edits made meanwhile once on', async () => {
    const newest = async () => (await service.checkForRecovery('p1'))[0]?.projectName;
    service.updateConfig({ enabled: false });
    service.start(() => current);
    // A minute of edits, with the interval's ticks and a save on leaving among them.
    for (let second = 0; second < 60; second += 10) {
      change(`off ${second}`);
      await vi.advanceTimersByTimeAsync(10_000);
      await idle();
    }
    await service.saveNow();
    expect(saves).toEqual([]);

    service.updateConfig({ enabled: true });
    await vi.advanceTimersByTimeAsync(500);
    await idle();
    expect(await newest()).toBe('off 50');

    service.updateConfig({ enabled: false });
    change('off again');
    await vi.advanceTimersByTimeAsync(60_000);
    await idle();
    await service.saveNow();
    expect(saves).toHaveLength(1);
    // Saving asked for by name (before another project is opened) still writes.
    await service.forceSave({ ...current, modifiedAt: current.modifiedAt + 1, name: 'forced' });
    expect(await newest()).toBe('forced');
  });

  it('with records two minutes apart, keeps rewriting the newest one: ten minutes of edits leave records two minutes apart', async () => {
    service.updateConfig({ recordInterval: 120_000 });
    service.start(() => current);
    for (let second = 0; second < 600; second += 10) {
      change(`at ${second}`);
      await vi.advanceTimersByTimeAsync(10_000);
      await idle();
    }
    const list = await service.checkForRecovery('p1');
    expect(list.map((entry) => entry.projectName)).toEqual(['at 590', 'at 470', 'at 350']);
    expect(list.slice(1).map((entry, i) => list[i]!.timestamp - entry.timestamp)).toEqual([120_000, 120_000]);
    // Every edit was on disk half a second after it was made: the newest record took each one.
    expect(saves).toHaveLength(60);
  });

  it('lists one project or all, newest first, and clears them', async () => {
    await service.forceSave(fullProject('a', 1));
    await vi.advanceTimersByTimeAsync(5);
    await service.forceSave(fullProject('b', 1));
    await vi.advanceTimersByTimeAsync(5);
    await service.forceSave(fullProject('a', 2));
    expect((await service.checkForRecovery()).map((e) => e.projectId)).toEqual(['a', 'b', 'a']);
    expect((await service.checkForRecovery('a')).map((e) => e.id)).toEqual(['a-slot-2', 'a-slot-0']);
    await service.clearProjectSaves('a');
    expect((await service.checkForRecovery()).map((e) => e.projectId)).toEqual(['b']);
    await service.clearAllSaves();
    expect(await service.checkForRecovery()).toEqual([]);
  });

  it('lists and saves over one connection however often it is asked, and opens a new one only after the database closed it', async () => {
    const opened = vi.spyOn(globalThis.indexedDB, 'open');
    const fresh = new AutoSave();
    try {
      await Promise.all([fresh.initialize(), fresh.initialize(), fresh.checkForRecovery()]);
      await fresh.forceSave(fullProject('a', 1));
      for (let n = 0; n < 5; n++) {
        await fresh.initialize();
        expect((await fresh.checkForRecovery()).map((e) => e.projectId)).toEqual(['a']);
      }
      expect(opened).toHaveBeenCalledTimes(1);
      // Another page deletes the database: this page's connection is closed for it, and the next listing opens one.
      await new Promise<void>((resolve, reject) => {
        const deletion = indexedDB.deleteDatabase('vexmoor-autosave');
        deletion.onsuccess = () => resolve();
        deletion.onerror = () => reject(deletion.error);
      });
      expect(await fresh.checkForRecovery()).toEqual([]);
      expect(opened).toHaveBeenCalledTimes(2);
    } finally {
      fresh.destroy();
    }
  });
});

/** A project of `tracks` tracks of `clips` clips each. */
function clipsProject(name: string, tracks = 8, clips = 250): FullProject {
  const project = fullProject('big', 1, name);
  project.mediaLibrary.items = [{ id: 'm1', name: 'long.mp4', type: 'video', metadata: { duration: 7200 } } as unknown as MediaItem];
  project.timeline.tracks = Array.from({ length: tracks }, (_, t) => ({
    id: `t${t}`, type: 'video', name: `V${t + 1}`, muted: false, locked: false, visible: true,
    clips: Array.from({ length: clips }, (_, c) => ({
      id: `t${t}-c${c}`, mediaId: 'm1', trackId: `t${t}`, startTime: c * 3, duration: 3, inPoint: c * 3, outPoint: c * 3 + 3,
      effects: [], audioEffects: [], transform: { x: 0, y: 0, scale: 1, rotation: 0, opacity: 1 }, volume: 1, keyframes: [],
    })),
  })) as unknown as FullProject['timeline']['tracks'];
  return project;
}

/** The project with clip `c` of track `t` moved and the project renamed, new records along the path only. */
function moved(project: FullProject, t: number, c: number, name: string): FullProject {
  const tracks = project.timeline.tracks.map((track, k) =>
    k === t ? { ...track, clips: track.clips.map((clip, i) => (i === c ? { ...clip, startTime: clip.startTime + 0.5 } : clip)) } : track,
  );
  return { ...project, name, modifiedAt: project.modifiedAt + 1, timeline: { ...project.timeline, tracks } };
}

/** The text of a project as a save reads it back (optional lists filled in). */
const asRead = (project: FullProject | undefined) => JSON.stringify(readSavedProjectText(JSON.stringify(project)).project);
const same = (recovered: FullProject | null, project: FullProject | undefined) => JSON.stringify(recovered) === asRead(project);

/** Runs `work` on the autosave database's stores as another page would. */
function onStores<T>(work: (saves: IDBObjectStore, parts: IDBObjectStore) => IDBRequest<T> | void): Promise<T | undefined> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('vexmoor-autosave');
    open.onsuccess = () => {
      const tx = open.result.transaction(['autosaves', AUTOSAVE_PARTS_STORE], 'readwrite');
      const request = work(tx.objectStore('autosaves'), tx.objectStore(AUTOSAVE_PARTS_STORE));
      tx.oncomplete = () => (open.result.close(), resolve(request?.result));
      tx.onerror = () => reject(tx.error);
    };
  });
}

describe('incremental autosave', () => {
  let service: AutoSave;
  let written: number[];

  beforeEach(async () => {
    globalThis.indexedDB = new IDBFactory();
    // Only the clock: a base of thousands of clips is written a slice at a time, with real pauses.
    vi.useFakeTimers({ toFake: ['Date'] });
    service = new AutoSave();
    await service.initialize();
    written = [];
    service.on('saved', (saved) => written.push(saved.written));
  });

  afterEach(() => {
    service.destroy();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  /** Four saves of a 2,000-clip project: a base, then three changes of one clip each (slots 0, 1, 2, 0). */
  async function fourSaves(): Promise<FullProject[]> {
    let project = clipsProject('edit 0');
    const states = [project];
    await service.forceSave(project);
    for (let n = 1; n <= 3; n++) {
      await vi.advanceTimersByTimeAsync(10);
      project = moved(project, n, n * 10, `edit ${n}`);
      states.push(project);
      await service.forceSave(project);
    }
    return states;
  }

  it('writes the whole project once, then only the changed clip, and each slot recovers its own state', async () => {
    const states = await fourSaves();
    const whole = JSON.stringify(states[0]).length;
    expect(written[0]).toBe(whole);
    for (const change of written.slice(1)) expect(change).toBeLessThan(whole / 200);
    const offered = await service.checkForRecovery('big');
    expect(offered.map((e) => [e.id, e.projectName])).toEqual([['big-slot-0', 'edit 3'], ['big-slot-2', 'edit 2'], ['big-slot-1', 'edit 1']]);
    for (const entry of offered) {
      const state = states.find((s) => s.name === entry.projectName)!;
      expect(same(await service.recover(entry.id), state), entry.id).toBe(true);
    }
  });

  it(`writes a new base after ${FOLD_AFTER_CHANGES} changes, or changes half the base's size, and deletes the parts no save names`, async () => {
    let project = clipsProject('edit 0');
    await service.forceSave(project);
    for (let n = 1; n <= FOLD_AFTER_CHANGES + 1; n++) {
      await vi.advanceTimersByTimeAsync(10);
      project = moved(project, n % 8, n % 250, `edit ${n}`);
      await service.forceSave(project);
    }
    const whole = JSON.stringify(project).length;
    expect(written.filter((w) => w > whole / 2)).toHaveLength(2);
    expect(written[FOLD_AFTER_CHANGES + 1]).toBeGreaterThan(whole / 2);
    // Three more saves and no slot names the first base: its parts are gone.
    for (let n = 0; n < 3; n++) {
      await vi.advanceTimersByTimeAsync(10);
      project = moved(project, 0, n, `after ${n}`);
      await service.forceSave(project);
    }
    const keys = (await onStores((_, parts) => parts.getAllKeys())) as string[];
    expect(new Set(keys.map((key) => key.split('/')[1])).size).toBe(1);
    expect(keys).toHaveLength(4);
    expect(same(await service.recover((await service.getMostRecentSave('big'))!.id), project)).toBe(true);

    // Changes of three tracks' clips (3/8 of the project) each: the second would bring the changes past
    // half the base's size, so it writes a new base instead.
    written = [];
    let wide = project;
    for (let n = 0; n < 3; n++) {
      await vi.advanceTimersByTimeAsync(10);
      wide = { ...wide, name: `wide ${n}`, modifiedAt: wide.modifiedAt + 1, timeline: { ...wide.timeline, tracks: wide.timeline.tracks.map((track, k) => (k < 3 ? { ...track, clips: track.clips.map((clip) => ({ ...clip, volume: n })) } : track)) } };
      await service.forceSave(wide);
    }
    expect(written.map((w) => w > whole / 2)).toEqual([false, true, false]);
  });

  type Tamper = (saves: IDBObjectStore, parts: IDBObjectStore, baseId: string) => void;
  const change = (baseId: string, n: number) => `${baseId}/${String(n).padStart(6, '0')}`;
  const changed = (parts: IDBObjectStore, id: string, edit: (part: Record<string, unknown>) => Record<string, unknown>) => {
    const request = parts.get(id);
    request.onsuccess = () => parts.put(edit(request.result as Record<string, unknown>));
  };
  // What a kill, a cut-off write or a damaged profile can leave; a fresh service reads it as a restart does.
  it.each<[string, Tamper, string[], string[]]>([
    ['as the saves left it', () => {}, ['edit 3', 'edit 2', 'edit 1'], []],
    ['with a change no slot record names yet (the save that wrote it cut off before naming it)', (_s, parts, baseId) => {
      changed(parts, change(baseId, 3), (part) => ({ ...part, id: change(baseId, 4), seq: 4, data: '{"v":1,"outline":{"id":"big","name":"never named"}}' }));
    }, ['edit 3', 'edit 2', 'edit 1'], []],
    ['without the newest save\'s last change', (_s, parts, baseId) => parts.delete(change(baseId, 3)), ['edit 2', 'edit 1'], ['set-aside-big-slot-0']],
    ['with a change cut short', (_s, parts, baseId) => changed(parts, change(baseId, 2), (part) => ({ ...part, data: (part.data as string).slice(0, 40) })), ['edit 1'], ['set-aside-big-slot-0', 'set-aside-big-slot-2']],
    ['with a change whose text is not text', (_s, parts, baseId) => changed(parts, change(baseId, 1), (part) => ({ ...part, data: 42 })), [], ['set-aside-big-slot-0', 'set-aside-big-slot-1', 'set-aside-big-slot-2']],
    ['with a change of another base in the place of one', (_s, parts, baseId) => changed(parts, change(baseId, 3), (part) => ({ ...part, base: 'big/base-other' })), ['edit 2', 'edit 1'], ['set-aside-big-slot-0']],
    ['without the base', (_s, parts, baseId) => parts.delete(baseId), [], ['set-aside-big-slot-0', 'set-aside-big-slot-1', 'set-aside-big-slot-2']],
    ['with a slot record whose count of changes is not a count', (saves) => {
      const request = saves.get('big-slot-2');
      request.onsuccess = () => saves.put({ ...(request.result as object), changes: -1 });
    }, ['edit 3', 'edit 1'], ['set-aside-big-slot-2']],
  ])('%s, offers only saves that read whole and sets the others aside with their parts', async (_what, tamper, offered, setAside) => {
    const states = await fourSaves();
    const baseId = ((await onStores((saves) => saves.get('big-slot-0'))) as { base: string }).base;
    await onStores((saves, parts) => tamper(saves, parts, baseId));
    // An old whole record of another project beside them reads as it always did.
    await onStores((saves) => void saves.put({ id: 'old-slot-0', projectId: 'old', projectName: 'Old', timestamp: 1, slot: 0, data: JSON.stringify(fullProject('old', 1, 'Old')) }));
    service.destroy();
    const restarted = new AutoSave();
    await restarted.initialize();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const list = await restarted.checkForRecovery();
      expect(list.map((e) => e.projectName)).toEqual([...offered, 'Old']);
      for (const entry of list.filter((e) => e.projectId === 'big')) {
        expect(same(await restarted.recover(entry.id), states.find((s) => s.name === entry.projectName)), entry.id).toBe(true);
      }
      expect((await restarted.recover('old-slot-0'))?.name).toBe('Old');
      expect(await restarted.setAsideIds()).toEqual(setAside);
      expect(warn).toHaveBeenCalledTimes(setAside.length);
      if (setAside.length > 0) {
        // Set aside with the parts it names: a report holds what there is of it; they are not deleted.
        const report = JSON.parse(await (await restarted.exportSetAside()).text()) as { records: { base: string; parts: { id: string; base: string }[] }[] };
        expect(report.records[0]!.base).toBe(baseId);
        await restarted.forceSave(moved(states[3]!, 0, 0, 'edit 4'));
        const keys = (await onStores((_, parts) => parts.getAllKeys())) as string[];
        expect(keys.filter((key) => key.startsWith(baseId)).length).toBe(report.records[0]!.parts.filter((part) => part.base === baseId).length);
      }
    } finally {
      restarted.destroy();
    }
  });

  it('writes a new base when the base of its changes was deleted meanwhile (by another page)', async () => {
    const states = await fourSaves();
    await onStores((_, parts) => void parts.clear());
    const next = moved(states[3]!, 6, 6, 'edit 4');
    await vi.advanceTimersByTimeAsync(10);
    await service.forceSave(next);
    expect(written.at(-1)).toBe(JSON.stringify(next).length);
    expect(same(await service.recover((await service.getMostRecentSave('big'))!.id), next)).toBe(true);
  });

  it('a save cut off inside its transaction leaves the saves before it as they were, and the next save writes its edit', async () => {
    const states = await fourSaves();
    const put = IDBObjectStore.prototype.put;
    const spy = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      // The change is put, then the slot record is refused: the transaction is aborted.
      if (this.name === 'autosaves') throw new DOMException('cut off', 'AbortError');
      return put.call(this, value, key);
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const lost = moved(states[3]!, 4, 4, 'edit 4');
    await service.forceSave(lost);
    spy.mockRestore();
    expect(written).toHaveLength(4);
    const keys = (await onStores((_, parts) => parts.getAllKeys())) as string[];
    expect(keys).toHaveLength(4);
    expect((await service.getMostRecentSave('big'))?.projectName).toBe('edit 3');
    const next = moved(lost, 5, 5, 'edit 5');
    await vi.advanceTimersByTimeAsync(10);
    await service.forceSave(next);
    expect(same(await service.recover((await service.getMostRecentSave('big'))!.id), next)).toBe(true);
  });
});

describe('restoring media of a recovered project', () => {
  const base: MediaItem = {
    id: 'm1', name: 'a.png', type: 'image', fileHandle: null, blob: null,
    metadata: { duration: 0, width: 1, height: 1, frameRate: 0, codec: '', sampleRate: 0, channels: 0, fileSize: 1 },
    thumbnailUrl: 'blob:http://old/1', waveformData: null,
    filmstripThumbnails: [{ timestamp: 0, url: 'blob:http://old/2' }],
  };

  afterEach(() => vi.useRealTimers());

  it('puts the stored blob back, remakes object-address thumbnails and drops the filmstrip', async () => {
    const blob = new Blob(['x'], { type: 'image/png' });
    const image = await restoreRecoveredMediaItem(base, blob);
    expect(image.blob).toBe(blob);
    expect(image.thumbnailUrl).toMatch(/^blob:/);
    expect(image.thumbnailUrl).not.toBe('blob:http://old/1');
    expect('filmstripThumbnails' in image).toBe(false);

    const audio = await restoreRecoveredMediaItem({ ...base, type: 'audio' }, blob);
    expect(audio.thumbnailUrl).toBeNull();

    const kept = await restoreRecoveredMediaItem({ ...base, thumbnailUrl: 'data:image/jpeg;base64,AA' }, blob);
    expect(kept.thumbnailUrl).toBe('data:image/jpeg;base64,AA');
  });

  it('keeps a video filmstrip of data addresses and makes one again for object addresses', async () => {
    const blob = new Blob(['x'], { type: 'video/mp4' });
    const made = [{ timestamp: 1, url: 'blob:http://new/1' }];
    const maker = vi.fn(async () => made);
    const dataStrip = [{ timestamp: 0, url: 'data:image/jpeg;base64,AA' }];
    const video = { ...base, type: 'video' as const, thumbnailUrl: dataStrip[0]!.url };

    const kept = await restoreRecoveredMediaItem({ ...video, filmstripThumbnails: dataStrip }, blob, maker);
    expect(kept).toMatchObject({ thumbnailUrl: dataStrip[0]!.url, filmstripThumbnails: dataStrip });
    expect(maker).not.toHaveBeenCalled();

    const remade = await restoreRecoveredMediaItem({ ...video, thumbnailUrl: 'blob:http://old/1' }, blob, maker);
    expect(maker).toHaveBeenCalledWith(blob);
    expect(remade).toMatchObject({ thumbnailUrl: 'blob:http://new/1', filmstripThumbnails: made });
  });

  it('makes an item without file data missing media, otherwise as it was (the JSON form leaves an empty record)', async () => {
    const fromJson = { ...base, blob: {} as unknown as Blob };
    expect(await restoreRecoveredMediaItem(fromJson, null)).toEqual({ ...fromJson, isPlaceholder: true });
    expect(await restoreRecoveredMediaItem(fromJson)).toEqual({ ...fromJson, isPlaceholder: true });
    const pending = { ...fromJson, isPending: true };
    expect(await restoreRecoveredMediaItem(pending)).toBe(pending);
  });

  it('gives no thumbnail for a video that never loads, after 5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const pending = createRecoveryThumbnail(new Blob(['not a video'], { type: 'video/mp4' }), 'video');
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(4900);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(await pending).toBeNull();
  });
});
