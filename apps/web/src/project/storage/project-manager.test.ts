// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { AutoSave } from './auto-save';
import { ProjectManager, clearAllStoredData } from './project-manager';
import { sharedStorageEngine } from './storage-engine';

type PickerWindow = { showSaveFilePicker?: unknown; showOpenFilePicker?: unknown };

describe('ProjectManager', () => {
  let manager: ProjectManager;
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    manager = new ProjectManager();
  });
  afterEach(() => {
    delete (globalThis as PickerWindow).showSaveFilePicker;
    delete (globalThis as PickerWindow).showOpenFilePicker;
    vi.restoreAllMocks();
  });

  it('creates projects from its start templates', () => {
    const podcast = manager.createProject({ templateId: 'podcast' });
    expect(podcast.settings).toMatchObject({ width: 1920, height: 1080, frameRate: 30 });
    expect(podcast.timeline.tracks).toHaveLength(4);
    expect(podcast.timeline.tracks[3]).toMatchObject({ type: 'graphics', name: 'Waveform', clips: [], locked: false });
    expect(podcast.name).toBe('Untitled Project');

    expect(manager.createProject({ templateId: 'nope' }).timeline.tracks).toEqual([]);
    const tiktok = manager.createProject({ templateId: 'tiktok', settings: { frameRate: 25 }, name: 'Clip' });
    expect(tiktok.settings).toEqual({ width: 1080, height: 1920, frameRate: 25, sampleRate: 48000, channels: 2 });
    expect([...manager.getTemplatesByCategory().keys()]).toEqual(['General', 'Social Media', 'Professional', 'Audio', 'Educational']);
  });

  it('numbers a template project\'s tracks "track-<ms>-<position>", and keeps the ids through a save', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123);
    const project = manager.createProject({ templateId: 'youtube-landscape' });
    vi.mocked(Date.now).mockRestore();
    const ids = ['track-1700000000123-0', 'track-1700000000123-1', 'track-1700000000123-2'];
    expect(project.timeline.tracks.map((t) => t.id)).toEqual(ids);
    const written: string[] = [];
    const handle = { createWritable: async () => ({ write: async (t: string) => void written.push(t), close: async () => undefined }) };
    (globalThis as PickerWindow).showSaveFilePicker = vi.fn().mockResolvedValue(handle);
    expect(await manager.saveProject(project)).toBe(true);
    const saved = JSON.parse(written[0]!) as { project: { timeline: { tracks: { id: string }[] } } };
    expect(saved.project.timeline.tracks.map((t) => t.id)).toEqual(ids);
  });

  it('suggests <name>.vxmr to the save picker and stays quiet when it is cancelled', async () => {
    const written: string[] = [];
    const handle = { createWritable: async () => ({ write: async (t: string) => void written.push(t), close: async () => undefined }) };
    const picker = vi.fn().mockResolvedValueOnce(handle).mockRejectedValueOnce(Object.assign(new Error('x'), { name: 'AbortError' }));
    (globalThis as PickerWindow).showSaveFilePicker = picker;
    const project = manager.createProject({ name: 'Demo' });
    const error = vi.spyOn(console, 'error');

    expect(await manager.saveProjectAs(project)).toBe(true);
    expect(picker.mock.calls[0]![0]).toMatchObject({ suggestedName: 'Demo.vxmr', types: [{ description: 'Vexmoor Project', accept: { 'application/json': ['.vxmr', '.json'] } }] });
    expect(JSON.parse(written[0]!)).toMatchObject({ version: '1.0.0', project: { id: project.id, name: 'Demo' } });
    expect(manager.getCurrentFileHandle()).toBe(handle);
    manager.createProject();
    expect(await manager.saveProjectAs(project)).toBe(false);
    expect(error).not.toHaveBeenCalled();
  });

  it('downloads when the platform has no save picker', async () => {
    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });
    expect(await manager.saveProject(manager.createProject({ name: 'Demo' }))).toBe(true);
    expect(clicks).toEqual(['Demo.vxmr']);
  });

  it('opens a project file and gives it empty engine lists when it has none', async () => {
    const file = { text: async () => JSON.stringify(manager.createProject({ name: 'On disk' })) };
    (globalThis as PickerWindow).showOpenFilePicker = async () => [{ getFile: async () => file }];
    const opened = await manager.openProject();
    expect(opened).toMatchObject({ name: 'On disk', textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });

    file.text = async () => '{broken';
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await manager.openProject()).toBeNull();
  });

  it('keeps the recent list only once initialised, ten entries at most, newest first', async () => {
    const events: string[] = [];
    manager.on('recentUpdated', () => events.push('recent'));
    await manager.addToRecent(manager.createProject({ name: 'Too early' }));
    expect(events).toEqual([]);

    await manager.initialize();
    for (let i = 0; i < 11; i++) {
      vi.spyOn(Date, 'now').mockReturnValue(1000 + i);
      await manager.addToRecent(manager.createProject({ name: `P${i}` }));
    }
    const recent = await manager.getRecentProjects();
    expect(recent.map((r) => r.name)).toEqual(['P10', 'P9', 'P8', 'P7', 'P6', 'P5', 'P4', 'P3', 'P2', 'P1']);
    expect(events).toHaveLength(11);
  });
});

describe('clearAllStoredData', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    sharedStorageEngine.close();
  });

  it('empties vexmoor-db and deletes the autosaves even while the autosave service is connected', async () => {
    await sharedStorageEngine.saveMedia({ id: 'm1', projectId: 'p1', blob: null, metadata: { duration: 0, width: 0, height: 0, frameRate: 0, codec: '', sampleRate: 0, channels: 0, fileSize: 0 } });
    const running = new AutoSave();
    await running.initialize();
    const project = (modifiedAt: number) => ({
      id: 'p1', name: 'P', createdAt: 1, modifiedAt, settings: { width: 1, height: 1, frameRate: 1, sampleRate: 1, channels: 1 },
      mediaLibrary: { items: [] }, timeline: { tracks: [], subtitles: [], duration: 0, markers: [] },
      textClips: [], shapeClips: [], svgClips: [], stickerClips: [],
    });
    await running.forceSave(project(2));

    await clearAllStoredData();
    expect(await sharedStorageEngine.loadMedia('m1')).toBeNull();
    const fresh = new AutoSave();
    await fresh.initialize();
    expect(await fresh.checkForRecovery()).toEqual([]);
    // The running service let the deletion through and writes its next save into the new database.
    await running.forceSave(project(3));
    expect((await fresh.checkForRecovery()).map((e) => e.projectId)).toEqual(['p1']);
    fresh.destroy();
    running.destroy();
  });
});
