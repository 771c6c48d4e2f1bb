/**
 * Compound clips and adjustment layers in the document. The library (`compoundClips`), the placed
 * compound clips (`compoundInstances`) and the adjustment layers (`adjustmentLayers`) are lists of
 * the project, so they are saved, autosaved and reloaded with it, and the one drawing path reads
 * them from the published document.
 *
 * The inspector sections edit the library and the layers through their engines: an engine is loaded
 * from the document whenever the document's list is not the one it last loaded or handed back, and
 * after each edit its list is published (outside the undo history, as before). Placing, moving,
 * trimming and removing a placed compound clip are actions of the history, one undo step each:
 *
 * - "compound/place" {instance}: adds the placement (refused when its compound clip is not in the library);
 * - "compound/remove" {instance}: takes it out (the inverse puts it back as it was);
 * - "compound/update" {id, changes, previous}: changes its timing; the inverse gives the previous values.
 */
import type { Action, Project, ProjectAdjustmentLayer } from '@/project/types';
import type { CompoundClip, CompoundClipInstance, NestedSequenceEngine } from '@/project/compound-clips';
import type { ActionExecutor } from '@/project/actions/executor';
import type { AdjustmentLayerEngine } from '@/engines/effects/adjustment-layer-engine';
import { createAction } from '@/project/actions/create-action';
import { deepCopy } from '@/project/actions/clone';
import { timedRandomId } from '@/project/random-id';
import { createDefaultTransform } from '@/project/factory';
import { setAdjustmentLayerSource, setCompoundClipSource } from '@/engines/compose/timeline-layers';
import { publishProject } from './lifecycle';
import type { ProjectSliceCreator, ProjectStoreGet, ProjectStoreSet } from '../project-store';

/** The fields of a placement that the timeline changes. */
export type CompoundTiming = Partial<Pick<CompoundClipInstance, 'startTime' | 'duration' | 'inPoint' | 'outPoint'>>;

export interface CompoundSlice {
  /**
   * Places the library's compound clip at the time: on the first unlocked video track that is free
   * for its length, else on a new video track at the top (one undo step). Answers the placement.
   */
  placeCompoundClip(compoundClipId: string, startTime: number): Promise<CompoundClipInstance | undefined>;
  /** Changes a placement's timing as one undo step; false when there is no such placement or nothing changes. */
  updateCompoundInstance(id: string, changes: CompoundTiming): boolean;
  removeCompoundInstance(id: string): boolean;
  getCompoundInstance(id: string): CompoundClipInstance | undefined;
}

const NONE: readonly never[] = Object.freeze([]);
const paramsOf = <P>(action: Action) => action.params as unknown as P;

interface InstanceParams {
  instance: CompoundClipInstance;
}
interface UpdateParams {
  id: string;
  changes: CompoundTiming;
  previous: CompoundTiming;
}

const instancesOf = (project: Project) => project.compoundInstances ?? [];

/** Makes the executor apply the placement actions to the draft. */
export function installCompoundActions(executor: ActionExecutor): void {
  executor.registerHandler('compound/place', {
    apply(action, draft) {
      const { instance } = paramsOf<InstanceParams>(action);
      if (!(draft.compoundClips ?? []).some((c) => c.id === instance.compoundClipId)) throw new Error('The compound clip is no longer in the library');
      if (!draft.timeline.tracks.some((t) => t.id === instance.trackId)) throw new Error(`Track ${instance.trackId} not found`);
      if (instancesOf(draft).some((i) => i.id === instance.id)) return;
      draft.compoundInstances = [...instancesOf(draft), deepCopy(instance)];
    },
    inverse: (action) => createAction('compound/remove', { ...paramsOf<InstanceParams>(action) } as unknown as Record<string, unknown>),
  });
  executor.registerHandler('compound/remove', {
    apply(action, draft) {
      const params = paramsOf<InstanceParams>(action);
      const held = instancesOf(draft).find((i) => i.id === params.instance.id);
      if (!held) throw new Error(`Compound clip ${params.instance.id} not found`);
      params.instance = deepCopy(held);
      draft.compoundInstances = instancesOf(draft).filter((i) => i.id !== held.id);
    },
    inverse: (action) => createAction('compound/place', { ...paramsOf<InstanceParams>(action) } as unknown as Record<string, unknown>),
  });
  executor.registerHandler('compound/update', {
    apply(action, draft) {
      const { id, changes } = paramsOf<UpdateParams>(action);
      if (!instancesOf(draft).some((i) => i.id === id)) throw new Error(`Compound clip ${id} not found`);
      draft.compoundInstances = instancesOf(draft).map((i) => (i.id === id ? { ...i, ...changes, id: i.id, compoundClipId: i.compoundClipId } : i));
    },
    inverse(action) {
      const { id, changes, previous } = paramsOf<UpdateParams>(action);
      return createAction('compound/update', { id, changes: previous, previous: changes } as unknown as Record<string, unknown>);
    },
  });
}

/** A placement's timing kept within its compound clip: in and out points inside its content, at least 0.1 s long. */
export function settledTiming(instance: CompoundClipInstance, contentDuration: number, changes: CompoundTiming): CompoundTiming {
  const next = { ...instance, ...changes };
  const inPoint = Math.min(Math.max(0, next.inPoint), Math.max(0, contentDuration - 0.1));
  const duration = Math.max(0.1, Math.min(next.duration, contentDuration - inPoint));
  return { startTime: Math.max(0, next.startTime), inPoint, duration, outPoint: inPoint + duration };
}

function run(get: ProjectStoreGet, set: ProjectStoreSet, action: Action): boolean {
  const draft: Project = { ...get().project };
  const result = get().actionExecutor.executeSync(action, draft);
  if (!result.success) {
    console.error(`[ProjectStore] ${action.type} failed:`, result.error?.message);
    return false;
  }
  publishProject(set, draft);
  return true;
}

/** Whether nothing on the track (its clips, its placed compound clips) overlaps [start, end). */
function trackFree(project: Project, trackId: string, start: number, end: number): boolean {
  const track = project.timeline.tracks.find((t) => t.id === trackId);
  const overlaps = (item: { startTime: number; duration: number }) => item.startTime < end && start < item.startTime + item.duration;
  return !!track && !track.clips.some(overlaps) && !instancesOf(project).some((i) => i.trackId === trackId && overlaps(i));
}

export const createCompoundSlice: ProjectSliceCreator<CompoundSlice> = (set, get) => ({
  async placeCompoundClip(compoundClipId, startTime) {
    const compound = (get().project.compoundClips ?? []).find((c) => c.id === compoundClipId);
    if (!compound) return undefined;
    const start = Math.max(0, startTime);
    const end = start + compound.content.duration;
    const history = get().actionExecutor.getHistory();
    const own = !history.isGroupOpen();
    if (own) history.beginGroup('Place compound clip');
    try {
      let track = get().project.timeline.tracks.find((t) => t.type === 'video' && !t.locked && trackFree(get().project, t.id, start, end));
      if (!track) {
        const before = new Set(get().project.timeline.tracks.map((t) => t.id));
        const added = await get().addTrack('video', 0);
        track = added.success ? get().project.timeline.tracks.find((t) => !before.has(t.id)) : undefined;
        if (!track) return undefined;
      }
      const duration = compound.content.duration;
      const instance: CompoundClipInstance = {
        id: timedRandomId('instance_', '_'),
        compoundClipId,
        trackId: track.id,
        startTime: start,
        duration,
        inPoint: 0,
        outPoint: duration,
        transform: createDefaultTransform(),
        volume: 1,
      };
      return run(get, set, createAction('compound/place', { instance } as unknown as Record<string, unknown>)) ? instance : undefined;
    } finally {
      if (own) history.endGroup();
    }
  },

  updateCompoundInstance(id, changes) {
    const instance = get().getCompoundInstance(id);
    if (!instance) return false;
    const keys = Object.keys(changes) as (keyof CompoundTiming)[];
    if (keys.every((key) => changes[key] === instance[key])) return false;
    const previous = Object.fromEntries(keys.map((key) => [key, instance[key]]));
    return run(get, set, createAction('compound/update', { id, changes: { ...changes }, previous } as unknown as Record<string, unknown>));
  },

  removeCompoundInstance(id) {
    const instance = get().getCompoundInstance(id);
    return !!instance && run(get, set, createAction('compound/remove', { instance: deepCopy(instance) } as unknown as Record<string, unknown>));
  },

  getCompoundInstance: (id) => instancesOf(get().project).find((i) => i.id === id),
});

// ---------------------------------------------------------------------------------------------------------
// The drawing path and the sections' engines
// ---------------------------------------------------------------------------------------------------------

/** Makes the drawing path read the placed compound clips and the adjustment layers of the published document. */
export function drawFromDocument(get: ProjectStoreGet): void {
  setCompoundClipSource({
    getAllInstances: () => get().project.compoundInstances ?? NONE,
    getCompoundClip: (id) => (get().project.compoundClips ?? NONE).find((c: CompoundClip) => c.id === id),
  });
  setAdjustmentLayerSource({ getAllLayers: () => get().project.adjustmentLayers ?? NONE });
}

// What each engine last loaded from the document or handed back to it.
const loaded = new WeakMap<object, readonly unknown[]>();

/** Loads the engine from the document's library and placements unless it holds them already. */
export function syncCompoundEngine(engine: NestedSequenceEngine, project: Project): void {
  const last = loaded.get(engine);
  if (last && last[0] === project.compoundClips && last[1] === project.compoundInstances) return;
  engine.load(project.compoundClips ?? [], instancesOf(project));
  loaded.set(engine, [project.compoundClips, project.compoundInstances]);
}

/** Publishes the engine's library into the document (not an undo step). */
export function publishCompoundLibrary(set: ProjectStoreSet, get: ProjectStoreGet, engine: NestedSequenceEngine): void {
  const compoundClips = deepCopy(engine.getAllCompoundClips());
  const project = get().project;
  loaded.set(engine, [compoundClips, project.compoundInstances]);
  publishProject(set, { ...project, compoundClips });
}

/** Loads the engine from the document's adjustment layers unless it holds them already. */
export function syncAdjustmentEngine(engine: AdjustmentLayerEngine, project: Project): void {
  if (loaded.get(engine)?.[0] === project.adjustmentLayers) return;
  engine.loadLayers(project.adjustmentLayers ?? []);
  loaded.set(engine, [project.adjustmentLayers]);
}

/** Publishes the engine's adjustment layers into the document (not an undo step). */
export function publishAdjustmentLayers(set: ProjectStoreSet, get: ProjectStoreGet, engine: AdjustmentLayerEngine): void {
  const adjustmentLayers: ProjectAdjustmentLayer[] = deepCopy(engine.getAllLayers());
  loaded.set(engine, [adjustmentLayers]);
  publishProject(set, { ...get().project, adjustmentLayers });
}
