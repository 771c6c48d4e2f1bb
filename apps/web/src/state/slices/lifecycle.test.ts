import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { Blob as NodeBlob } from 'node:buffer';
import type { Clip, FullProject, MediaItem, Project, TextClip } from '@/project/types';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import { titleEngine } from '@/engines/titles/title-engine';
import { AutoSave, autoSaveService } from '@/project/storage/auto-save';
import { persistMediaBlob, sharedStorageEngine } from '@/project/storage/storage-engine';
import { getMediaBridge } from '@/bridges/media-bridge';
import { useProjectStore } from '../project-store';

const TRANSFORM = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
const META = { duration: 12, width: 640, height: 360, frameRate: 30, codec: 'avc', sampleRate: 0, channels: 0, fileSize: 4 };

function clip(id: string, startTime: number, duration: number): Clip {
  return {
    id, mediaId: 'm1', trackId: 'v1', startTime, duration, inPoint: 0, outPoint: duration,
    effects: [], audioEffects: [], transform: TRANSFORM, volume: 1, keyframes: [],
  };
}

function title(id: string): TextClip {
  return { id, trackId: 't1', startTime: 0, duration: 2, text: id, style: {}, transform: TRANSFORM, keyframes: [] };
}

const MEDIA: MediaItem = {
  id: 'm1', name: 'clip.mp4', type: 'audio', fileHandle: null, blob: null, metadata: META,
  thumbnailUrl: null, waveformData: null,
};

function saved(overrides: Partial<Project> = {}): Project {
  return {
    id: 'loaded', name: 'Loaded', createdAt: 1, modifiedAt: 2,
    settings: { width: 1280, height: 720, frameRate: 25, sampleRate: 48000, channels: 2 },
    mediaLibrary: { items: [MEDIA] },
    timeline: {
      tracks: [{ id: 'v1', type: 'video', name: 'Video 1', clips: [clip('c1', 0, 4), clip('c2', 4, 8)], transitions: [], locked: false, hidden: false, muted: false, solo: false }],
      subtitles: [], duration: 0, markers: [],
    },
    ...overrides,
  };
}

const store = () => useProjectStore.getState();

describe('project store lifecycle', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    autoSaveService.destroy();
    sharedStorageEngine.close();
    titleEngine.clear();
    graphicsEngine.clearCache();
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('holds a default project from the first moment', () => {
    const { project } = store();
    expect(project.name).toMatch(/^\S+ .+$/);
    expect(project.settings).toMatchObject({ width: 1920, height: 1080, frameRate: 30 });
  });

  it('loads a project, fixing a stored duration of 0 and starting a new history', async () => {
    await store().renameProject('Before');
    const history = store().actionHistory;
    store().loadProject({ ...saved(), textClips: [title('text-a')] });
    const { project, actionHistory, actionExecutor } = store();
    expect(project.timeline.duration).toBe(12);
    expect(project.name).toBe('Loaded');
    expect('textClips' in project).toBe(false);
    expect(actionHistory).not.toBe(history);
    expect(actionExecutor.getHistory()).toBe(actionHistory);
    expect(actionHistory.canUndo()).toBe(false);
    expect(titleEngine.getAllTextClips().map((t) => t.id)).toEqual(['text-a']);
  });

  it('replaces engine clips only with the lists the caller gives', () => {
    titleEngine.loadTextClips([title('text-kept')]);
    store().loadProject(saved());
    expect(titleEngine.getAllTextClips().map((t) => t.id)).toEqual(['text-kept']);
    store().loadProject({ ...saved(), textClips: [] });
    expect(titleEngine.getAllTextClips()).toEqual([]);
  });

  it('empties the title and graphics engines for a new project', () => {
    titleEngine.loadTextClips([title('text-1')]);
    graphicsEngine.loadStickerClips([{ ...title('sticker-1'), type: 'sticker', imageUrl: 'x', name: 'x' }]);
    store().createNewProject('Fresh', { width: 1080, height: 1920 });
    expect(store().project).toMatchObject({ name: 'Fresh', settings: { width: 1080, height: 1920, frameRate: 30 } });
    expect(titleEngine.getAllTextClips()).toEqual([]);
    expect(graphicsEngine.getAllStickerClips()).toEqual([]);
    expect(store().getFullProject()).toMatchObject({ textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  });

  it('renames through one recorded action with a later modifiedAt', async () => {
    store().createNewProject('Old');
    const before = store().project;
    const result = await store().renameProject('New name');
    expect(result.success).toBe(true);
    const after = store().project;
    expect(after).not.toBe(before);
    expect(after.name).toBe('New name');
    expect(after.modifiedAt).toBeGreaterThan(before.modifiedAt);
    expect(store().actionHistory.getHistoryEntries().map((e) => e.action.type)).toEqual(['project/rename']);
  });

  it('keeps every change of actions started without awaiting each other', async () => {
    store().createNewProject('Old');
    const pending = [store().renameProject('First'), store().updateSettings({ frameRate: 25 })];
    await Promise.all(pending);
    const { project, actionHistory } = store();
    expect(project.name).toBe('First');
    expect(project.settings.frameRate).toBe(25);
    expect(actionHistory.getUndoStackSize()).toBe(2);
  });

  it('publishes nothing when an action fails', async () => {
    const before = store().project;
    const result = await store().executeAction({ id: 'x', type: 'clip/remove', params: { clipId: 'nope' }, timestamp: 0 });
    expect(result.success).toBe(false);
    expect(store().project).toBe(before);
  });

  it('answers false for an autosave id without a record and keeps the document', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const before = store().project;
    expect(await store().recoverFromAutoSave('missing-slot-0')).toBe(false);
    expect(store().project).toBe(before);
  });

  it('restores an autosave with its stored blobs and engine clips', async () => {
    const record: FullProject = { ...saved({ id: 'rec', name: 'Recovered' }), textClips: [title('text-r')], shapeClips: [], svgClips: [], stickerClips: [] };
    const writer = new AutoSave();
    await writer.initialize();
    await writer.forceSave(record);
    writer.destroy();
    await persistMediaBlob('rec', 'm1', new NodeBlob(['abcd']) as unknown as Blob, META);
    titleEngine.loadTextClips([title('text-old')]);

    expect(await store().recoverFromAutoSave('rec-slot-0')).toBe(true);
    const { project } = store();
    expect(project.name).toBe('Recovered');
    expect(project.mediaLibrary.items[0]!.blob?.size).toBe(4);
    expect(project.timeline.tracks[0]!.clips.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(titleEngine.getAllTextClips().map((t) => t.id)).toEqual(['text-r']);
  });

  it('makes the filmstrip and thumbnail of a recovered video again from its stored file', async () => {
    // The saved addresses were the object addresses of the page that made them: dead after a reload.
    const video: MediaItem = {
      ...MEDIA, type: 'video', thumbnailUrl: 'blob:http://old/t',
      filmstripThumbnails: [{ timestamp: 0, url: 'blob:http://old/t' }, { timestamp: 6, url: 'blob:http://old/u' }],
    };
    const writer = new AutoSave();
    await writer.initialize();
    await writer.forceSave({ ...saved({ id: 'vid', mediaLibrary: { items: [video] } }), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    writer.destroy();
    await persistMediaBlob('vid', 'm1', new NodeBlob(['mp4!'], { type: 'video/mp4' }) as unknown as Blob, META);
    const bridge = getMediaBridge();
    vi.spyOn(bridge, 'isInitialized').mockReturnValue(true);
    const stills = vi.spyOn(bridge, 'generateThumbnailsForMedia').mockResolvedValue([
      { timestamp: 0.6, dataUrl: 'blob:http://new/a' },
      { timestamp: 6.6, dataUrl: 'blob:http://new/b' },
    ]);

    expect(await store().recoverFromAutoSave('vid-slot-0')).toBe(true);
    // The document opens with the file at once; the stills follow once they are made.
    expect(store().project.mediaLibrary.items[0]!.blob?.size).toBe(4);
    await vi.waitFor(() => expect(store().project.mediaLibrary.items[0]!.thumbnailUrl).toBe('blob:http://new/a'), { interval: 5 });
    const [item] = store().project.mediaLibrary.items;
    expect(stills).toHaveBeenCalledWith(item!.blob, 'video');
    expect(item!.blob?.size).toBe(4);
    expect(item!.thumbnailUrl).toBe('blob:http://new/a');
    expect(item!.filmstripThumbnails).toEqual([{ timestamp: 0.6, url: 'blob:http://new/a' }, { timestamp: 6.6, url: 'blob:http://new/b' }]);
  });

  it('writes no save of a recovered project until it is edited: its older records stay as they were', async () => {
    const video: MediaItem = { ...MEDIA, type: 'video', thumbnailUrl: 'blob:http://old/t', filmstripThumbnails: [{ timestamp: 0, url: 'blob:http://old/t' }] };
    const writer = new AutoSave();
    await writer.initialize();
    for (const [n, name] of ['First', 'Second', 'Third'].entries()) {
      await writer.forceSave({ ...saved({ id: 'kept', name, modifiedAt: 100 + n, mediaLibrary: { items: [video] } }), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    }
    writer.destroy();
    await persistMediaBlob('kept', 'm1', new NodeBlob(['mp4!'], { type: 'video/mp4' }) as unknown as Blob, META);
    const bridge = getMediaBridge();
    vi.spyOn(bridge, 'isInitialized').mockReturnValue(true);
    vi.spyOn(bridge, 'generateThumbnailsForMedia').mockResolvedValue([{ timestamp: 0.6, dataUrl: 'blob:http://new/a' }]);
    const names = async () => (await autoSaveService.checkForRecovery('kept')).map((entry) => `${entry.id} ${entry.projectName}`).sort();
    const before = await names();
    expect(before).toEqual(['kept-slot-0 First', 'kept-slot-1 Second', 'kept-slot-2 Third']);

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    await store().initializeAutoSave();
    const written = vi.spyOn(autoSaveService as unknown as { save: (p: FullProject) => Promise<void> }, 'save');
    expect(await store().recoverFromAutoSave('kept-slot-2')).toBe(true);
    // The video's stills made again from its file are no edit either.
    await vi.waitFor(() => expect(store().project.mediaLibrary.items[0]!.thumbnailUrl).toBe('blob:http://new/a'), { interval: 5 });
    await vi.advanceTimersByTimeAsync(3000);
    expect(written).not.toHaveBeenCalled();
    expect(await names()).toEqual(before);

    await store().renameProject('Fourth');
    await vi.advanceTimersByTimeAsync(3000);
    await vi.waitFor(async () => expect((await names()).filter((entry) => entry.endsWith(' Fourth'))).toHaveLength(1), { interval: 5 });
    expect(written).toHaveBeenCalledTimes(1);
    autoSaveService.stop();
  });

  it('autosaves the full project 2 s after a change once autosave is running', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    store().createNewProject('Autosaved');
    titleEngine.loadTextClips([title('text-s')]);
    await store().initializeAutoSave();
    await store().renameProject('Autosaved 2');
    await vi.advanceTimersByTimeAsync(2000);
    await vi.waitFor(async () => expect(await store().checkForRecovery()).toHaveLength(1), { interval: 5 });
    const [entry] = await store().checkForRecovery();
    const restored = await autoSaveService.recover(entry!.id);
    expect(restored?.name).toBe('Autosaved 2');
    expect(restored?.textClips.map((t) => t.id)).toEqual(['text-s']);
    autoSaveService.stop();
  });

  it('counts an edit made while the autosave database was still opening', async () => {
    store().createNewProject('Opening');
    const starting = store().initializeAutoSave();
    await store().renameProject('Renamed while opening');
    const markDirty = vi.spyOn(autoSaveService, 'markDirty');
    await starting;
    expect(markDirty).toHaveBeenCalledTimes(1);
    await autoSaveService.saveNow();
    const [entry] = await store().checkForRecovery();
    expect((await autoSaveService.recover(entry!.id))?.name).toBe('Renamed while opening');
    autoSaveService.stop();
  });

  it('marks the project changed once per edit however often autosave was started', async () => {
    store().createNewProject('Remounted');
    await store().initializeAutoSave();
    await store().initializeAutoSave();
    await store().initializeAutoSave();
    const markDirty = vi.spyOn(autoSaveService, 'markDirty');
    await store().renameProject('Remounted 2');
    expect(markDirty).toHaveBeenCalledTimes(1);
    autoSaveService.stop();
  });
});
