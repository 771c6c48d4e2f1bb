import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { NestedSequenceEngine } from '@/project/compound-clips';
import { AdjustmentLayerEngine } from '@/engines/effects/adjustment-layer-engine';
import { compoundsAt, adjustmentLayersAt } from '@/engines/compose/timeline-layers';
import { projectFileText, readProjectFile } from '@/project/storage/project-serializer';
import { publishAdjustmentLayers, publishCompoundLibrary, syncCompoundEngine } from './compounds';
import type { FullProject } from '@/project/types';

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
