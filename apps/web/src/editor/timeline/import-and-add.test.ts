// Media made or dropped and added to the timeline in one go: each file is one undo step.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeImportResult } from '@/bridges/media-bridge';

const bridge = vi.hoisted(() => ({ importFile: vi.fn() }));

vi.mock('@/bridges/media-bridge', () => ({
  readyMediaBridge: async () => ({ isInitialized: () => true, ...bridge }),
  videoFilmstrip: async () => [],
}));

const { useProjectStore } = await import('@/state/project-store');
const { makeMedia, makeProject, savedFormOf } = await import('@/project/actions/test-fixtures');
const { dropFiles } = await import('./timeline-actions');
const { importBackground } = await import('@/editor/assets/graphics-items');
const { BACKGROUND_PRESETS } = await import('@/editor/assets/background-presets');

const store = () => useProjectStore.getState();
const saved = () => savedFormOf(store().getFullProject());

function imported(type: 'image' | 'video'): BridgeImportResult {
  const metadata = { duration: type === 'image' ? 0 : 2, width: 64, height: 36, frameRate: 30, codec: 'vp8', sampleRate: 0, channels: 0, fileSize: 3, hasVideo: type === 'video', hasAudio: false };
  return { success: true, hasWaveform: false, media: { id: 'service-id', name: 'x', type, metadata, thumbnails: [], waveformData: null } };
}

const file = (name: string, type: string) => new File(['abc'], name, { type });

beforeEach(() => {
  bridge.importFile.mockReset();
  store().loadProject({ ...makeProject([{ id: 'v', clips: [{ id: 'held', start: 0, duration: 4 }] }], [makeMedia('media-1')]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
});

describe('importing and adding in one undo step', () => {
  it.each([
    ['a background', 'image', () => importBackground(BACKGROUND_PRESETS[0]!, async () => new Blob(['png'], { type: 'image/png' }))],
    ['files dropped below the tracks', 'video', () => dropFiles([file('one.webm', 'video/webm'), file('two.webm', 'video/webm')], 1, undefined, 'test')],
    ['a file dropped on a track', 'video', () => dropFiles([file('one.webm', 'video/webm')], 1, 'v', 'test')],
  ] as const)('%s: the library and the timeline come back as they were with one undo per file, and again with redo', async (_what, type, add) => {
    bridge.importFile.mockResolvedValue(imported(type));
    const before = saved();
    const steps = store().actionHistory.getUndoStackSize();
    await add();
    const after = saved();
    const added = store().project.mediaLibrary.items.filter((item) => item.id !== 'media-1');
    expect(added.length).toBeGreaterThan(0);
    const placed = store().project.timeline.tracks.flatMap((t) => t.clips).filter((c) => c.mediaId !== 'media-1');
    expect(placed.map((c) => c.mediaId).sort()).toEqual(added.map((item) => item.id).sort());
    for (let i = 0; i < added.length; i++) await store().undo();
    expect(saved()).toEqual(before);
    expect(store().actionHistory.getUndoStackSize()).toBe(steps);
    for (let i = 0; i < added.length; i++) await store().redo();
    expect(saved()).toEqual(after);
  });
});
