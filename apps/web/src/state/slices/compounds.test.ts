import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { NestedSequenceEngine } from '@/project/compound-clips';
import { AdjustmentLayerEngine } from '@/engines/effects/adjustment-layer-engine';
import { compoundsAt, adjustmentLayersAt } from '@/engines/compose/timeline-layers';
import { projectFileText, readProjectFile } from '@/project/storage/project-serializer';
import { publishAdjustmentLayers, publishCompoundLibrary, syncCompoundEngine } from './compounds';
import type { FullProject, Project } from '@/project/types';
import { timelineViewStore } from '../timeline-view-store';
import { runCommand } from '../commands';

const store = () => useProjectStore.getState();
const { setState, getState } = useProjectStore;

/** Two clips on track v (2–5 s and 4–10 s), an empty video track w, and the compound clip made of them (its media has a picture, so a file needs no relinking). */
function start() {
  const project = makeProject([
    { id: 'v', clips: [{ id: 'a', start: 2, duration: 3 }, { id: 'b', start: 4, duration: 6, inPoint: 1 }] },
    { id: 'w' },
  ], [makeMedia('media-1', 10, { thumbnailUrl: 'data:,' })]);
  store().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  const engine = new NestedSequenceEngine();
  syncCompoundEngine(engine, store().project);
  const compound = engine.createCompoundClip(store().project.timeline.tracks[0]!.clips, store().project.timeline.tracks);
  publishCompoundLibrary(setState, getState, engine);
  return { engine, compound };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe('placed compound clips', () => {
  it('places on the first free video track, moves, trims and removes, each one undo step, and the drawing path follows', async () => {
    const { engine, compound } = start();
    // [0, 8) overlaps the clips on v: w is the first free track.
    const placed = (await store().placeCompoundClip(compound.id, 0))!;
    expect([placed.trackId, placed.duration, store().project.timeline.duration]).toEqual(['w', 8, 10]);
    expect(compoundsAt('w', 1).map((p) => p.innerTime)).toEqual([1]);
    syncCompoundEngine(engine, store().project);
    expect(engine.getInstanceCount(compound.id)).toBe(1);
    expect(engine.deleteCompoundClip(compound.id)).toBe(false);

    expect(store().updateCompoundInstance(placed.id, { startTime: 12 })).toBe(true);
    expect(store().project.timeline.duration).toBe(20);
    expect(compoundsAt('w', 13).map((p) => p.innerTime)).toEqual([1]);
    // A left trim by 2 s: in point 2, the end stays at 20.
    store().updateCompoundInstance(placed.id, { startTime: 14, inPoint: 2, duration: 6, outPoint: 8 });
    expect(compoundsAt('w', 14).map((p) => p.innerTime)).toEqual([2]);

    expect(store().removeCompoundInstance(placed.id)).toBe(true);
    expect(store().project.compoundInstances).toEqual([]);
    const steps: unknown[] = [];
    for (let i = 0; i < 3; i++) {
      await store().undo();
      steps.push(store().project.compoundInstances?.map((p) => [p.startTime, p.inPoint, p.duration]));
    }
    expect(steps).toEqual([[[14, 2, 6]], [[12, 0, 8]], [[0, 0, 8]]]);
    await store().undo();
    expect(store().project.compoundInstances).toEqual([]);
  });

  it('places on a new top track when no video track is free, and the track comes out with the same undo', async () => {
    const { compound } = start();
    await store().placeCompoundClip(compound.id, 0);
    const second = (await store().placeCompoundClip(compound.id, 3))!;
    const tracks = store().project.timeline.tracks;
    expect([tracks.length, tracks[0]!.id]).toEqual([3, second.trackId]);
    await store().undo();
    expect([store().project.timeline.tracks.length, store().project.compoundInstances?.length]).toEqual([2, 1]);
  });
});

describe('taking placed compound clips apart', () => {
  /**
   * Clips on two video tracks and an audio track grouped into a 4 s compound clip: on v1 a (0–2 s) and
   * a2 (2–3 s) with a transition between them, on v2 b (1–4 s, from 1 s of its source), on m the sound
   * s (0–3 s). It is placed at 10 s, which lands on v1; w is an empty video track, x a locked one.
   */
  async function placed() {
    const project = makeProject([
      { id: 'v1', clips: [{ id: 'a', start: 0, duration: 2 }, { id: 'a2', start: 2, duration: 1 }] },
      { id: 'v2', clips: [{ id: 'b', start: 1, duration: 3, inPoint: 1 }] },
      { id: 'm', type: 'audio', clips: [{ id: 's', start: 0, duration: 3 }] },
      { id: 'w' },
      { id: 'x', locked: true },
    ], [makeMedia('media-1', 10, { thumbnailUrl: 'data:,' })]);
    const tracks = project.timeline.tracks.map((t) => (t.id === 'v1' ? { ...t, transitions: [{ id: 't1', clipAId: 'a', clipBId: 'a2', type: 'fade', duration: 0.5, params: {} }] } : t));
    store().loadProject({ ...project, timeline: { ...project.timeline, tracks }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    const engine = new NestedSequenceEngine();
    syncCompoundEngine(engine, store().project);
    const all = store().project.timeline.tracks;
    engine.createCompoundClip(all.flatMap((t) => t.clips), all);
    publishCompoundLibrary(setState, getState, engine);
    const instance = (await store().placeCompoundClip(store().project.compoundClips![0]!.id, 10))!;
    expect(instance.trackId).toBe('v1');
    return instance;
  }
  const timing = (p: Project) => (p.compoundInstances ?? []).map((i) => [i.trackId, i.startTime, i.duration, i.inPoint, i.outPoint]);
  /** Each track (the fixture's by id, a new one by its type) with the flattened clips on it: [start, duration, in point]. */
  const layout = (p: Project, flat: readonly string[]) =>
    p.timeline.tracks.map((t) => [
      ['v1', 'v2', 'm', 'w', 'x'].includes(t.id) ? t.id : `new ${t.type}`,
      t.clips.filter((c) => flat.includes(c.id)).map((c) => [c.startTime, c.duration, c.inPoint]),
    ]);

  it.each([
    {
      name: 'a whole placement on its free track: its track takes the first video track, the others come back below it and at the end',
      before: () => undefined,
      tracks: [
        ['v1', [[10, 2, 0], [12, 1, 0]]],
        ['new video', [[11, 3, 1]]],
        ['v2', []], ['m', []], ['w', []], ['x', []],
        ['new audio', [[10, 3, 0]]],
      ],
    },
    {
      name: 'a placement trimmed to 1.5–3.5 s of its content: the clips are cut at its in and out points',
      before: (id: string) => store().updateCompoundInstance(id, { inPoint: 1.5, duration: 2, outPoint: 3.5 }),
      tracks: [
        ['v1', [[10, 0.5, 1.5], [10.5, 1, 0]]],
        ['new video', [[10, 2, 1.5]]],
        ['v2', []], ['m', []], ['w', []], ['x', []],
        ['new audio', [[10, 1.5, 1.5]]],
      ],
    },
    {
      name: 'a placement over clips of its track: every video track of the content comes back as a new track above it',
      before: (id: string) => store().updateCompoundInstance(id, { startTime: 1 }),
      tracks: [
        ['new video', [[1, 2, 0], [3, 1, 0]]],
        ['new video', [[2, 3, 1]]],
        ['v1', []], ['v2', []], ['m', []], ['w', []], ['x', []],
        ['new audio', [[1, 3, 0]]],
      ],
    },
  ])('flattens $name, as one undo step', async ({ before, tracks }) => {
    const instance = await placed();
    before(instance.id);
    const unflattened = store().project;
    const flat = store().flattenCompoundInstance(instance.id);
    const after = store().project;
    expect(layout(after, flat)).toEqual(tracks);
    expect(after.compoundInstances).toEqual([]);
    // The new tracks are like the content's (an audio track for the sound), and the transition comes along between the copies.
    const host = after.timeline.tracks.find((t) => t.clips.some((c) => c.id === flat[0]))!;
    const [first, second] = host.clips.filter((c) => flat.includes(c.id));
    expect(host.transitions.filter((x) => x.clipAId === first!.id).map((x) => [x.clipBId, x.type])).toEqual([[second!.id, 'fade']]);
    expect(after.timeline.tracks.filter((t) => t.clips.some((c) => flat.includes(c.id))).every((t) => t.clips.every((c) => c.trackId === t.id))).toBe(true);

    await store().undo();
    expect(store().project.timeline.tracks).toEqual(unflattened.timeline.tracks);
    expect(store().project.compoundInstances).toEqual(unflattened.compoundInstances);
    await store().redo();
    expect(store().project.timeline.tracks).toEqual(after.timeline.tracks);
  });

  it('splits at a time inside it into two placements whose out and in points meet, as one undo step; refuses at its edges and on a locked track', async () => {
    const instance = await placed();
    store().updateCompoundInstance(instance.id, { inPoint: 1, duration: 2, outPoint: 3 });
    for (const at of [10, 12, 9, 13]) expect(store().splitCompoundInstance(instance.id, at)).toBeUndefined();
    const right = store().splitCompoundInstance(instance.id, 10.5)!;
    expect(timing(store().project)).toEqual([['v1', 10, 0.5, 1, 1.5], ['v1', 10.5, 1.5, 1.5, 3]]);
    expect([right.id === instance.id, right.compoundClipId]).toEqual([false, instance.compoundClipId]);
    await store().undo();
    expect(timing(store().project)).toEqual([['v1', 10, 2, 1, 3]]);
    await store().redo();
    expect(store().project.compoundInstances!.map((i) => i.id)).toEqual([instance.id, right.id]);

    // The Split command cuts a selected compound clip at the playhead.
    timelineViewStore.setState({ playheadPosition: 11 });
    expect(runCommand('editing.split', [{ id: right.id, type: 'compound-clip', trackId: 'v1' }])).toBe(true);
    expect(timing(store().project).slice(1)).toEqual([['v1', 10.5, 0.5, 1.5, 2], ['v1', 11, 1, 2, 3]]);

    store().updateCompoundInstance(instance.id, { trackId: 'w' });
    setState({ project: { ...store().project, timeline: { ...store().project.timeline, tracks: store().project.timeline.tracks.map((t) => (t.id === 'w' ? { ...t, locked: true } : t)) } } });
    expect([store().splitCompoundInstance(instance.id, 10.25), store().flattenCompoundInstance(instance.id)]).toEqual([undefined, []]);
  });

  it.each([
    ['another video track', 'w', 'w'],
    ['an audio track', 'm', 'v1'],
    ['a locked video track', 'x', 'v1'],
    ['a missing track', 'gone', 'v1'],
  ])('moves to %s only when it is an unlocked video track', async (_, to, on) => {
    const instance = await placed();
    expect(store().updateCompoundInstance(instance.id, { trackId: to, startTime: 11 })).toBe(on === to);
    expect(timing(store().project)).toEqual([[on, on === to ? 11 : 10, 4, 0, 4]]);
    if (on !== to) return;
    expect(compoundsAt('w', 11.5).map((p) => p.innerTime)).toEqual([0.5]);
    await store().undo();
    expect(timing(store().project)).toEqual([['v1', 10, 4, 0, 4]]);
  });

  it('keeps a split, a moved part and a flattened part through the project file', async () => {
    const instance = await placed();
    const right = store().splitCompoundInstance(instance.id, 12)!;
    store().updateCompoundInstance(right.id, { trackId: 'w' });
    const flat = store().flattenCompoundInstance(instance.id);
    const file = readProjectFile(projectFileText(store().getFullProject()));
    expect(file.validation.warnings).toEqual([]);
    store().loadProject(file.project!);
    expect(timing(store().project)).toEqual([['w', 12, 2, 2, 4]]);
    expect(layout(store().project, flat)).toEqual([
      ['v1', [[10, 2, 0]]],
      ['new video', [[11, 1, 1]]],
      ['v2', []], ['m', []], ['w', []], ['x', []],
      ['new audio', [[10, 2, 0]]],
    ]);
  });
});

describe('saved with the project', () => {
  function saved(): FullProject {
    const { compound } = start();
    const layers = new AdjustmentLayerEngine();
    layers.createAdjustmentLayer('v', 1, { duration: 2, effects: [{ id: 'e', type: 'brightness', params: { value: 60 }, enabled: true }], blendMode: 'screen' });
    publishAdjustmentLayers(setState, getState, layers);
    return { ...store().getFullProject(), compoundInstances: [{ id: 'i1', compoundClipId: compound.id, trackId: 'w', startTime: 3, duration: 8, inPoint: 0, outPoint: 8, transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 }, volume: 1 }] };
  }
  const read = (project: unknown) => readProjectFile(JSON.stringify({ version: '1.0.0', project }));

  it('keeps the library, the placements and the adjustment layers through the file and a reload, and the picture draws them', () => {
    const file = readProjectFile(projectFileText(saved()));
    expect(file.validation.warnings).toEqual([]);
    const project = file.project!;
    expect(project.compoundClips!.map((c) => [c.name, c.content.duration, c.content.clips.map((x) => x.startTime)])).toEqual([['Compound Clip 1', 8, [0, 2]]]);
    store().loadProject(project);
    expect(compoundsAt('w', 4).map((p) => [p.instance.id, p.innerTime])).toEqual([['i1', 1]]);
    expect(adjustmentLayersAt('v', 1.5).map((l) => [l.blendMode, l.effects[0]!.params.value])).toEqual([['screen', 60]]);
    // A file from before these lists opens without them.
    const old = read({ ...saved(), compoundClips: undefined, compoundInstances: undefined, adjustmentLayers: undefined });
    expect([old.validation.valid, 'compoundClips' in old.project!, 'adjustmentLayers' in old.project!]).toEqual([true, false, false]);
  });

  const base = saved();
  const compound = base.compoundClips![0]!;
  const instance = base.compoundInstances![0]!;
  const layer = base.adjustmentLayers![0]!;
  it.each([
    ['a compound clip without content', { compoundClips: [{ ...compound, content: undefined }] }, ['project.compoundClips[0] was left out: project.compoundClips[0].content is missing', 'project.compoundInstances[0] was left out: project.compoundInstances[0] places a compound clip that is not in the library']],
    ['an inner clip on a track the compound clip lacks', { compoundClips: [{ ...compound, content: { ...compound.content, tracks: [] } }] }, ['project.compoundClips[0] was left out: project.compoundClips[0].content.clips[0].trackId names no track of the compound clip; project.compoundClips[0].content.clips[1].trackId names no track of the compound clip', 'project.compoundInstances[0] was left out: project.compoundInstances[0] places a compound clip that is not in the library']],
    ['a placement on a missing track', { compoundInstances: [{ ...instance, trackId: 'gone' }] }, ['project.compoundInstances[0] was left out: project.compoundInstances[0] sits on a track that is not in the project']],
    ['a placement with text for a time', { compoundInstances: [{ ...instance, startTime: '3' }, { ...instance, id: 'i2' }] }, ['project.compoundInstances[0] was left out: project.compoundInstances[0].startTime must be a number']],
    ['a placement that ends before it starts', { compoundInstances: [{ ...instance, inPoint: 5, outPoint: 5 }] }, ['project.compoundInstances[0] was left out: project.compoundInstances[0] ends (outPoint) before it starts (inPoint)']],
    ['two placements with one id', { compoundInstances: [instance, instance] }, ['project.compoundInstances entry "i1" was left out: an earlier entry has its id']],
    ['an adjustment layer with opacity 2', { adjustmentLayers: [{ ...layer, opacity: 2 }] }, ['project.adjustmentLayers[0] was left out: project.adjustmentLayers[0].opacity must be at most 1']],
    ['an adjustment layer whose effects are not a list', { adjustmentLayers: [{ ...layer, effects: 'bright' }] }, ['project.adjustmentLayers[0] was left out: project.adjustmentLayers[0].effects must be a list']],
    ['adjustment layers that are not a list', { adjustmentLayers: { 0: layer } }, ['project.adjustmentLayers was left out: it must be a list']],
    ['a placement that is not an object', { compoundInstances: [null, instance] }, ['project.compoundInstances[0] was left out: project.compoundInstances[0] must be an object']],
  ])('opens a file with %s, leaving out only what is malformed with a message', (_, change, warnings) => {
    const { project, validation } = read({ ...base, ...change });
    expect(validation.valid).toBe(true);
    expect(validation.warnings).toEqual(warnings);
    store().loadProject(project!);
    // Whatever was left, the drawing path reads it without failing.
    expect(() => [compoundsAt('w', 4), adjustmentLayersAt('v', 1.5)]).not.toThrow();
  });
});
