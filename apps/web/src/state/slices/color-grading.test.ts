// Colour grading lives on the clip: saved and loaded with the project, undone through the store,
// and written into the effects bridge only for the clips that changed, after every edit.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { getEffectsBridge } from '@/bridges/effects-bridge';
import { createProjectSerializer } from '@/project/storage/project-serializer';
import type { StorageEngine } from '@/project/storage/storage-engine';

const store = () => useProjectStore.getState();
const lut = { data: [0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 0, 0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255], size: 2, intensity: 0.5 };

function load(clips = 2) {
  store().loadProject({
    ...makeProject([{ id: 'v', clips: Array.from({ length: clips }, (_, i) => ({ id: `c${i}`, start: i * 2, duration: 2 })) }]),
    textClips: [],
    shapeClips: [],
    svgClips: [],
    stickerClips: [],
  });
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(3_000_000);
  await getEffectsBridge().initialize();
  load();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  getEffectsBridge().reset();
});

describe('colour grading in the document', () => {
  it('keeps a graded clip graded after save and reload, and hydrates the bridge from it', () => {
    expect(store().updateColorGrading('c0', { temperature: 30, lut: { ...lut, data: Uint8Array.from(lut.data) } })).toBe(true);
    expect(store().getClip('c0')!.colorGrading).toEqual({ temperature: 30, lut });
    const serializer = createProjectSerializer({} as StorageEngine);
    const text = serializer.exportToJson(store().getFullProject());
    getEffectsBridge().reset();
    void getEffectsBridge().initialize();
    store().createNewProject();
    expect(getEffectsBridge().getColorGrading('c0')).toEqual({});
    store().loadProject(serializer.importFromJson(text));
    expect(store().getColorGrading('c0')).toEqual({ temperature: 30, lut });
    const held = getEffectsBridge().getColorGrading('c0');
    expect(held.temperature).toBe(30);
    expect(held.lut!.data).toBeInstanceOf(Uint8Array);
    expect(Array.from(held.lut!.data)).toEqual(lut.data);
  });

  it('undoes and redoes grading, the bridge following', async () => {
    store().updateColorGrading('c1', { hsl: { hue: [180, 0, 0, 0, 0, 0, 0, 0], saturation: Array(8).fill(0), luminance: Array(8).fill(0) } });
    vi.setSystemTime(3_010_000);
    store().updateColorGrading('c1', { tint: 12 });
    expect(getEffectsBridge().getColorGrading('c1').tint).toBe(12);
    await store().undo();
    expect(store().getClip('c1')!.colorGrading).toEqual({ hsl: expect.any(Object) });
    expect(getEffectsBridge().getColorGrading('c1').tint).toBeUndefined();
    await store().undo();
    expect(store().getClip('c1')!.colorGrading).toBeUndefined();
    expect(getEffectsBridge().getColorGrading('c1')).toEqual({});
    await store().redo();
    await store().redo();
    expect(getEffectsBridge().getColorGrading('c1')).toMatchObject({ tint: 12, hsl: { hue: [180, 0, 0, 0, 0, 0, 0, 0] } });
    expect(store().resetColorGrading('c1')).toBe(true);
    expect(store().getColorGrading('c1')).toMatchObject({ temperature: 0, tint: 0, colorWheels: { midtonesGamma: 1 } });
    expect(store().updateColorGrading('missing', { tint: 1 })).toBe(false);
  });

  it('writes only the changed clips into the bridge on undo', async () => {
    load(200);
    await store().executeAction({ type: 'clip/move', params: { clipId: 'c5', startTime: 1000 } } as never);
    // A clip is written with what it holds, or cleared when it holds nothing.
    const write = vi.spyOn(getEffectsBridge(), 'deserializeEffects');
    const clear = vi.spyOn(getEffectsBridge(), 'clearEffects');
    const touched = () => [...write.mock.calls, ...clear.mock.calls].map((c) => c[0]);
    await store().undo();
    await store().redo();
    expect(touched()).toEqual([]);
    store().updateColorGrading('c7', { tint: 5 });
    write.mockClear();
    clear.mockClear();
    await store().undo();
    expect(touched()).toEqual(['c7']);
    expect(getEffectsBridge().getColorGrading('c7').tint).toBeUndefined();
  });
});

describe('the effects bridge follows every edit', () => {
  it("holds the looks of a split's right part, forgets a removed clip and takes it back on undo", async () => {
    store().addVideoEffect('c0', 'brightness', { value: -40 });
    store().updateColorGrading('c0', { temperature: 30 });
    expect((await store().splitClip('c0', 1)).success).toBe(true);
    const right = store().project.timeline.tracks[0]!.clips.find((c) => c.startTime === 1)!;
    expect(getEffectsBridge().getEffects(right.id).map((e) => [e.type, e.params.value])).toEqual([['brightness', -40]]);
    expect(getEffectsBridge().getColorGrading(right.id).temperature).toBe(30);

    await store().removeClip(right.id);
    expect(getEffectsBridge().getEffects(right.id)).toEqual([]);
    await store().undo();
    expect(getEffectsBridge().getEffects(right.id)).toHaveLength(1);
  });
});
