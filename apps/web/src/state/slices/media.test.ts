import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createHash } from 'node:crypto';
import type { BridgeImportResult } from '@/bridges/media-bridge';

const bridge = vi.hoisted(() => ({
  importFile: vi.fn(),
  videoFilmstrip: vi.fn(async (_blob: Blob) => [] as { timestamp: number; url: string }[]),
}));

const handles = vi.hoisted(() => ({
  file: vi.fn(async (_name: string, _size: number): Promise<unknown> => null),
  folder: vi.fn(async (_projectId: string): Promise<unknown> => null),
}));

vi.mock('@/project/storage/storage-engine', async (original) => ({
  ...(await original<typeof import('@/project/storage/storage-engine')>()),
  loadPersistedFileHandle: handles.file,
  loadPersistedDirectoryHandle: handles.folder,
}));

vi.mock('@/bridges/media-bridge', () => ({
  readyMediaBridge: async () => ({ isInitialized: () => true, ...bridge }),
  videoFilmstrip: bridge.videoFilmstrip,
}));

const { projectStore } = await import('@/state/project-store');
const { makeMedia, makeProject, savedFormOf } = await import('@/project/actions/test-fixtures');
const { loadMediaBlob, sharedStorageEngine } = await import('@/project/storage/storage-engine');

const probe = { duration: 2, width: 64, height: 36, frameRate: 30, codec: 'vp8', sampleRate: 48000, channels: 2, fileSize: 10, hasVideo: true, hasAudio: true };

function imported(overrides: Partial<NonNullable<BridgeImportResult['media']>> = {}): BridgeImportResult {
  return {
    success: true,
    hasWaveform: true,
    media: {
      id: 'service-id',
      name: 'clip.webm',
      type: 'video',
      metadata: { ...probe },
      thumbnails: [{ timestamp: 0, canvas: {} as OffscreenCanvas, dataUrl: 'data:image/jpeg;base64,AAA' }],
      waveformData: { peaks: new Float32Array([0.5]), rms: new Float32Array([0.3]), sampleRate: 100, samplesPerSecond: 100, duration: 2 },
      ...overrides,
    },
  };
}

const fileOfSize = (size: number, name = 'clip.webm', type = 'video/webm') => {
  const file = new File(['0123456789'], name, { type, lastModified: 1234 });
  Object.defineProperty(file, 'size', { value: size });
  return file;
};

const library = () => projectStore.getState().project.mediaLibrary.items;
const audioTrackId = () => projectStore.getState().project.timeline.tracks.find((t) => t.type === 'audio')!.id;
const storedMedia = () => sharedStorageEngine.getMediaByProject(projectStore.getState().project.id);

beforeEach(async () => {
  bridge.importFile.mockReset();
  projectStore.getState().createNewProject('Media test');
  await sharedStorageEngine.clearAllData().catch(() => undefined);
});

describe('project store media library', () => {
  it.each([
    [52_428_800, false],
    [52_428_801, true],
  ])('a file of %i bytes imports with quick mode %s', async (size, quick) => {
    bridge.importFile.mockResolvedValue(imported());
    const result = await projectStore.getState().importMedia(fileOfSize(size));
    expect(result.success).toBe(true);
    expect(bridge.importFile).toHaveBeenCalledWith(expect.any(File), true, quick);
  });

  it('builds the item from the probe, keeps the eight core fields and whether it has sound, and stores the blob', async () => {
    bridge.importFile.mockResolvedValue(imported());
    const file = fileOfSize(10);
    const result = await projectStore.getState().importMedia(file);
    const item = library()[0]!;
    expect(result).toEqual({ success: true, actionId: item.id });
    expect(item).toMatchObject({
      name: 'clip.webm',
      type: 'video',
      blob: file,
      thumbnailUrl: 'data:image/jpeg;base64,AAA',
      filmstripThumbnails: [{ timestamp: 0, url: 'data:image/jpeg;base64,AAA' }],
      sourceFile: { name: 'clip.webm', size: 10, lastModified: 1234 },
    });
    // The fingerprint a relink recognises the file by: SHA-256 of its first mebibyte.
    expect(item.sourceFile!.fingerprint).toBe(createHash('sha256').update('0123456789').digest('hex'));
    expect(item.metadata).toEqual({ duration: 2, width: 64, height: 36, frameRate: 30, codec: 'vp8', sampleRate: 48000, channels: 2, fileSize: 10, hasAudio: true });
    expect(Array.from(item.waveformData!)).toEqual([0.5]);
    expect(await loadMediaBlob(item.id)).toMatchObject({ type: 'video/webm' });
  });

  it('leaves the library and the media store unchanged when an import fails', async () => {
    bridge.importFile.mockResolvedValueOnce({ success: false, error: 'Unsupported format: video/x-flv', hasWaveform: false });
    const failed = await projectStore.getState().importMedia(fileOfSize(10, 'a.flv', 'video/x-flv'));
    expect(failed).toEqual({ success: false, error: { code: 'DECODE_ERROR', message: 'Unsupported format: video/x-flv' } });
    bridge.importFile.mockRejectedValueOnce(new Error('worker crashed'));
    const thrown = await projectStore.getState().importMedia(fileOfSize(10));
    expect(thrown.error).toEqual({ code: 'DECODE_ERROR', message: 'worker crashed' });
    bridge.importFile.mockResolvedValueOnce({ success: true, hasWaveform: false });
    expect((await projectStore.getState().importMedia(fileOfSize(10))).error?.message).toBe('Failed to import media');
    expect(library()).toEqual([]);
    expect(await storedMedia()).toEqual([]);
  });

  it('carries the import warnings, and tries no video-element stills for a damaged file', async () => {
    bridge.videoFilmstrip.mockClear();
    const warning = 'The file is damaged: its media data end after 1.0 s of the 2.0 s its header announces. Only the readable part was imported.';
    bridge.importFile.mockResolvedValueOnce({ ...imported({ thumbnails: [] }), warnings: [warning], damaged: true });
    const result = await projectStore.getState().importMedia(fileOfSize(10));
    expect(result).toEqual({ success: true, actionId: library()[0]!.id, warnings: [warning] });
    expect(bridge.videoFilmstrip).not.toHaveBeenCalled();
    bridge.importFile.mockResolvedValueOnce({ success: false, error: 'This file is empty.', warnings: ['x'], hasWaveform: false });
    expect(await projectStore.getState().importMedia(fileOfSize(0))).toEqual({ success: false, error: { code: 'DECODE_ERROR', message: 'This file is empty.' }, warnings: ['x'] });
    expect(library()).toHaveLength(1);
  });

  it('keeps the stored data of deleted media that an undo brings back', async () => {
    bridge.importFile.mockResolvedValue(imported());
    const { actionId } = await projectStore.getState().importMedia(fileOfSize(10));
    const deleted = await projectStore.getState().deleteMedia(actionId!);
    expect(deleted.success).toBe(true);
    expect(library()).toEqual([]);
    await vi.waitFor(async () => expect(await loadMediaBlob(actionId!)).toBeNull());
    const undone = await projectStore.getState().undo();
    expect(undone.success).toBe(true);
    expect(library().map((m) => m.id)).toEqual([actionId]);
    // A reload re-attaches blobs from the media store by id (this test database keeps blobs as plain records).
    await vi.waitFor(async () => expect(await loadMediaBlob(actionId!)).toMatchObject({ type: 'video/webm' }));
    expect((await storedMedia()).map((r) => r.id)).toEqual([actionId]);
  });

  it.each([
    ['onto a new track', (file: File) => projectStore.getState().importMediaToNewTrack(file)],
    ['onto a track that holds clips', (file: File) => projectStore.getState().importMediaToTrack(file, audioTrackId(), 1)],
  ])('an import straight %s is one step: undo takes away the clip (and track) and the item; redo brings them back', async (_where, importAndAdd) => {
    bridge.importFile.mockResolvedValue(imported({ type: 'audio', metadata: { ...probe, hasVideo: false, width: 0, height: 0 } }));
    const store = () => projectStore.getState();
    store().loadProject({ ...makeProject([{ id: 'music', type: 'audio', clips: [{ id: 'held', start: 0, duration: 2 }] }], [makeMedia('media-1')]), textClips: [] });
    const saved = () => savedFormOf(store().getFullProject());
    const before = saved();
    const result = await importAndAdd(fileOfSize(10, 'Chill Loop.wav', 'audio/wav'));
    expect(result.success).toBe(true);
    const after = saved();
    expect(library().map((m) => m.id)).toEqual(['media-1', result.actionId]);
    expect(store().project.timeline.tracks.flatMap((t) => t.clips.filter((c) => c.mediaId === result.actionId).map(() => t.type))).toEqual(['audio']);
    expect((await storedMedia()).map((m) => m.id)).toContain(result.actionId);

    await store().undo();
    expect(saved()).toEqual(before);
    expect(store().canUndo()).toBe(false);
    await store().redo();
    expect(saved()).toEqual(after);
    expect(library().find((m) => m.id === result.actionId)?.blob).toBeTruthy();
  });

  it('an import onto a new track that the bridge refuses changes nothing and leaves no step', async () => {
    bridge.importFile.mockResolvedValue({ success: false, error: 'unreadable' });
    const result = await projectStore.getState().importMediaToNewTrack(fileOfSize(10, 'bad.wav', 'audio/wav'));
    expect(result).toMatchObject({ success: false, error: { message: 'unreadable' } });
    expect(library()).toEqual([]);
    expect(projectStore.getState().canUndo()).toBe(false);
  });

  it('deleting an unknown id fails and deletes nothing from the store', async () => {
    bridge.importFile.mockResolvedValue(imported());
    const { actionId } = await projectStore.getState().importMedia(fileOfSize(10));
    expect((await projectStore.getState().deleteMedia('nope')).success).toBe(false);
    expect(await loadMediaBlob(actionId!)).not.toBeNull();
  });

  it('stores a replacement file in place of the old one, keeping the id and library order', async () => {
    bridge.importFile.mockResolvedValue(imported());
    const first = await projectStore.getState().importMedia(fileOfSize(10, 'one.webm'));
    await projectStore.getState().importMedia(fileOfSize(10, 'two.webm'));
    const converted = new File(['webm bytes'], 'three.webm', { type: 'video/webm' });
    bridge.importFile.mockResolvedValue(imported({ blob: converted, metadata: { ...probe, hasVideo: false } }));
    const replaced = await projectStore.getState().replaceMediaAsset(first.actionId!, fileOfSize(10, 'three.avi', 'video/x-msvideo'), 'Footage');
    expect(replaced).toEqual({ success: true });
    expect(bridge.importFile).toHaveBeenLastCalledWith(expect.any(File), true, false);
    expect(library().map((m) => m.name)).toEqual(['three.avi', 'two.webm']);
    expect(library()[0]).toMatchObject({ id: first.actionId, type: 'audio', blob: converted, isPlaceholder: false, sourceFile: { folder: 'Footage' } });
    // The converted file is what is stored (the picked AVI was typed video/x-msvideo).
    expect(await loadMediaBlob(first.actionId!)).toMatchObject({ type: 'video/webm' });
  });

  it('relinks placeholders from a stored file handle, then from the project folder ignoring letter case', async () => {
    vi.stubGlobal('FileSystemFileHandle', class {});
    const placeholder = (id: string, name: string, size: number) => ({
      id,
      name,
      type: 'video' as const,
      fileHandle: null,
      blob: null,
      metadata: { ...probe, fileSize: size },
      thumbnailUrl: null,
      waveformData: null,
      isPlaceholder: true,
      sourceFile: { name, size, lastModified: 1 },
    });
    const state = projectStore.getState();
    state.addPlaceholderMedia(placeholder('p1', 'a.webm', 10));
    state.addPlaceholderMedia(placeholder('p2', 'clip.webm', 10));
    state.addPlaceholderMedia(placeholder('p3', 'missing.webm', 99));
    const handleFile = fileOfSize(10, 'a.webm');
    const folderFile = fileOfSize(10, 'CLIP.WEBM');
    handles.file.mockImplementation(async (name: string) => (name === 'a.webm' ? { getFile: async () => handleFile } : null));
    handles.folder.mockResolvedValue({
      folderName: 'Shoot',
      handle: {
        async *values() {
          yield { kind: 'directory' };
          yield { kind: 'file', getFile: async () => folderFile };
        },
      },
    });
    bridge.importFile.mockResolvedValue(imported());
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    expect(await projectStore.getState().relinkPlaceholderMedia()).toBe(2);
    expect(info).toHaveBeenCalledWith('[ProjectStore] Auto-restored 2 asset(s)');
    const byId = Object.fromEntries(library().map((m) => [m.id, m]));
    expect(byId.p1).toMatchObject({ isPlaceholder: false, blob: handleFile });
    expect(byId.p2).toMatchObject({ isPlaceholder: false, blob: folderFile, sourceFile: { name: 'CLIP.WEBM', folder: 'Shoot' } });
    expect(byId.p3).toMatchObject({ isPlaceholder: true });
    vi.unstubAllGlobals();
  });

  it('a reopened project finds the media the local database still holds by id, without asking and without file handles', async () => {
    bridge.importFile.mockResolvedValue(imported());
    handles.file.mockClear();
    handles.folder.mockResolvedValue(null);
    const state = projectStore.getState();
    await state.importMedia(fileOfSize(10));
    const saved = state.getFullProject();
    const kept = saved.mediaLibrary.items[0]!;
    const stored = { ...kept, blob: null, waveformData: null, isPlaceholder: true };
    const gone = { ...kept, id: 'gone', blob: null, isPlaceholder: true };
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    projectStore.getState().loadProject({ ...saved, mediaLibrary: { items: [stored, gone] } });
    await projectStore.getState().mediaRestored();
    const byId = Object.fromEntries(library().map((m) => [m.id, m]));
    expect(byId[kept.id]).toMatchObject({ isPlaceholder: false, name: 'clip.webm', sourceFile: { name: 'clip.webm' } });
    expect(bridge.importFile).toHaveBeenLastCalledWith(expect.objectContaining({ name: 'clip.webm', type: 'video/webm' }), true, false);
    expect(handles.folder).toHaveBeenCalledWith(saved.id);
    expect(byId.gone).toMatchObject({ isPlaceholder: true });
    expect(handles.file).not.toHaveBeenCalled();
  });

  it('turns an empty KieAI result into an image item without size or thumbnail', async () => {
    projectStore.getState().addPlaceholderMedia({ id: 'k1', name: 'gen', type: 'image', fileHandle: null, blob: null, metadata: { ...probe }, thumbnailUrl: null, waveformData: null, isPending: true });
    projectStore.getState().setKieAIItemState('k1', false, 'quota');
    expect(library()[0]).toMatchObject({ isPending: false, kieaiError: 'quota' });
    await projectStore.getState().replacePlaceholderMedia('k1', new Blob([]), 'gen.png');
    expect(library()[0]).toMatchObject({ id: 'k1', type: 'image', name: 'gen.png', thumbnailUrl: null, isPlaceholder: false, isPending: false });
    expect(library()[0]!.metadata).toMatchObject({ width: 0, height: 0 });
    expect(library()[0]!.blob?.type).toBe('image/png');
  });

  it('a generated image that arrives after a project switch lands in the project that asked, and nowhere else', async () => {
    const asking = projectStore.getState().project.id;
    projectStore.getState().addPlaceholderMedia({ id: 'k2', name: 'gen', type: 'image', fileHandle: null, blob: null, metadata: { ...probe }, thumbnailUrl: null, waveformData: null, isPlaceholder: true, isPending: true });
    const saved = projectStore.getState().getFullProject();
    // The image decodes while the user opens another project.
    let decoded!: (bitmap: unknown) => void;
    vi.stubGlobal('createImageBitmap', () => new Promise((resolve) => (decoded = resolve)));
    try {
      const png = new Blob(['png bytes'], { type: 'image/png' });
      const arrived = projectStore.getState().replacePlaceholderMedia('k2', png, 'gen.png', asking);
      projectStore.getState().createNewProject('Other');
      const other = projectStore.getState().project.id;
      decoded({ width: 0, height: 0, close: () => undefined });
      await arrived;
      expect(library().map((m) => m.id)).toEqual([]);
      expect((await sharedStorageEngine.getMediaByProject(other)).map((r) => r.id)).toEqual([]);
      expect((await sharedStorageEngine.getMediaByProject(asking)).map((r) => r.id)).toEqual(['k2']);
    } finally {
      vi.unstubAllGlobals();
    }
    // Reopening the asking project (as after a reload, from its saved form) shows the image in place of the placeholder.
    bridge.importFile.mockResolvedValue(imported({ name: 'gen.png', type: 'image', metadata: { ...probe, duration: 0, hasVideo: false, hasAudio: false } }));
    handles.folder.mockResolvedValue(null);
    projectStore.getState().loadProject({ ...saved, mediaLibrary: { items: saved.mediaLibrary.items.map((m) => ({ ...m, blob: null })) } });
    await projectStore.getState().mediaRestored();
    expect(library()).toEqual([expect.objectContaining({ id: 'k2', type: 'image', isPlaceholder: false })]);
    expect(bridge.importFile).toHaveBeenLastCalledWith(expect.objectContaining({ name: 'gen', type: 'image/png' }), true, false);
  });
});
