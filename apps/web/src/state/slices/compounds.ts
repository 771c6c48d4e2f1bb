/**
 * Compound clips and adjustment layers in the document. The library (`compoundClips`), the placed
 * compound clips (`compoundInstances`) and the adjustment layers (`adjustmentLayers`) are lists of
 * the project, so they are saved, autosaved and reloaded with it, and the one drawing path reads
 * them from the published document.
 *
 * The inspector sections edit the library and the layers through their engines: an engine is loaded
 * from the document whenever the document's list is not the one it last loaded or handed back, and
 * after each edit its list is published (outside the undo history, as before). Placing, moving (in
 * time or to another video track), trimming, splitting, flattening and removing a placed compound
 * clip are actions of the history, one undo step each:
 *
 * - "compound/place" {instance}: adds the placement (refused when its compound clip is not in the library);
 * - "compound/remove" {instance}: takes it out (the inverse puts it back as it was);
 * - "compound/update" {id, changes, previous}: changes its timing or its track (a video track); the
 *   inverse gives the previous values;
 * - "compound/split" {id, time, rightId}: cuts it in two at the time (see `splitInstance`); the inverse,
 *   "compound/join", puts the whole placement back;
 * - "compound/flatten" {plan}: puts the clips it shows on the timeline in its place (see `planFlatten`);
 *   the inverse, "compound/unflatten", takes them and their new tracks out and puts the placement back.
 *   The plan carries every id it makes, so a redo makes the same clips and tracks.
 */
import type { Action, Project, ProjectAdjustmentLayer } from '@/project/types';
import { planFlatten, splitInstance, type CompoundClip, type CompoundClipInstance, type FlattenPlan, type NestedSequenceEngine } from '@/project/compound-clips';
import type { ActionExecutor } from '@/project/actions/executor';
import type { AdjustmentLayerEngine } from '@/engines/effects/adjustment-layer-engine';
import { createAction } from '@/project/actions/create-action';
import { deepCopy } from '@/project/actions/clone';
import { makeKindId, timedRandomId } from '@/project/random-id';
import { createDefaultTransform } from '@/project/factory';
import { noteLockedRefusal } from '../edit-refusals';
import { setAdjustmentLayerSource, setCompoundClipSource } from '@/engines/compose/timeline-layers';
import { publishProject } from './lifecycle';
import type { ProjectSliceCreator, ProjectStoreGet, ProjectStoreSet } from '../project-store';

/** The fields of a placement that the timeline changes: its timing and its track. */
export type CompoundTiming = Partial<Pick<CompoundClipInstance, 'startTime' | 'duration' | 'inPoint' | 'outPoint' | 'trackId'>>;

export interface CompoundSlice {
  /**
   * Places the library's compound clip at the time: on the first unlocked video track that is free
   * for its length, else on a new video track at the top (one undo step). Answers the placement.
   */
  placeCompoundClip(compoundClipId: string, startTime: number): Promise<CompoundClipInstance | undefined>;
  /**
   * Changes a placement's timing or moves it to another video track, as one undo step; false when
   * there is no such placement, nothing changes, or the track it would go to is not an unlocked video track.
   */
  updateCompoundInstance(id: string, changes: CompoundTiming): boolean;
  /**
   * Cuts a placement in two at the time, as one undo step: the left part keeps the id, the right part
   * is answered. Undefined when the time is not inside it or its track is locked.
   */
  splitCompoundInstance(id: string, time: number): CompoundClipInstance | undefined;
  /**
   * Puts the clips a placement shows back on the timeline in its place, on tracks like the ones they
   * were grouped from, as one undo step (see `planFlatten`). Answers the new clips' ids, none when
   * refused (no such placement, nothing shown, or its track is locked).
   */
  flattenCompoundInstance(id: string): string[];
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
      if (changes.trackId !== undefined) {
        const track = draft.timeline.tracks.find((t) => t.id === changes.trackId);
        if (!track) throw new Error(`Track ${changes.trackId} not found`);
        if (track.type !== 'video') throw new Error('A compound clip goes on a video track');
      }
      draft.compoundInstances = instancesOf(draft).map((i) => (i.id === id ? { ...i, ...changes, id: i.id, compoundClipId: i.compoundClipId } : i));
    },
    inverse(action) {
      const { id, changes, previous } = paramsOf<UpdateParams>(action);
      return createAction('compound/update', { id, changes: previous, previous: changes } as unknown as Record<string, unknown>);
    },
  });
  installRebuildActions(executor);
}

interface SplitParams {
  id: string;
  time: number;
  rightId: string;
  /** The whole placement, as it was before the cut (set when the cut applies). */
  instance?: CompoundClipInstance;
}
interface FlattenParams {
  plan: FlattenPlan;
  /** Where the placement stood in the list, so that taking the flattening back keeps the drawing order. */
  position?: number;
}

const withoutIds = <T extends { id: string }>(list: readonly T[], ids: ReadonlySet<string>) => list.filter((item) => !ids.has(item.id));

/** Makes the executor apply the split and flatten actions and their inverses to the draft. */
function installRebuildActions(executor: ActionExecutor): void {
  executor.registerHandler('compound/split', {
    apply(action, draft) {
      const params = paramsOf<SplitParams>(action);
      const list = instancesOf(draft);
      const index = list.findIndex((i) => i.id === params.id);
      if (index === -1) throw new Error(`Compound clip ${params.id} not found`);
      const parts = splitInstance(list[index]!, params.time, params.rightId);
      if (!parts) throw new Error('The cut is not inside the compound clip');
      params.instance = deepCopy(list[index]!);
      draft.compoundInstances = [...list.slice(0, index), ...parts, ...list.slice(index + 1)];
    },
    inverse: (action) => createAction('compound/join', { ...paramsOf<SplitParams>(action) } as unknown as Record<string, unknown>),
  });
  executor.registerHandler('compound/join', {
    apply(action, draft) {
      const { id, rightId, instance } = paramsOf<SplitParams>(action);
      const list = instancesOf(draft);
      if (!instance || !list.some((i) => i.id === id)) throw new Error(`Compound clip ${id} not found`);
      draft.compoundInstances = list.filter((i) => i.id !== rightId).map((i) => (i.id === id ? deepCopy(instance) : i));
    },
    inverse: (action) => createAction('compound/split', { ...paramsOf<SplitParams>(action) } as unknown as Record<string, unknown>),
  });
  executor.registerHandler('compound/flatten', {
    apply(action, draft) {
      const params = paramsOf<FlattenParams>(action);
      const { instance, joined, added } = params.plan;
      const list = instancesOf(draft);
      const position = list.findIndex((i) => i.id === instance.id);
      if (position === -1) throw new Error(`Compound clip ${instance.id} not found`);
      const tracks = draft.timeline.tracks.slice();
      for (const join of joined) {
        const index = tracks.findIndex((t) => t.id === join.trackId);
        if (index === -1) throw new Error(`Track ${join.trackId} not found`);
        const track = tracks[index]!;
        tracks[index] = { ...track, clips: [...track.clips, ...deepCopy(join.clips)], transitions: [...(track.transitions ?? []), ...deepCopy(join.transitions)] };
      }
      for (const { track, index } of added) {
        if (tracks.some((t) => t.id === track.id)) throw new Error(`Track ${track.id} is already in the project`);
        tracks.splice(Math.min(index, tracks.length), 0, deepCopy(track));
      }
      params.position = position;
      draft.timeline = { ...draft.timeline, tracks };
      draft.compoundInstances = list.filter((i) => i.id !== instance.id);
    },
    inverse: (action) => createAction('compound/unflatten', { ...paramsOf<FlattenParams>(action) } as unknown as Record<string, unknown>),
  });
  executor.registerHandler('compound/unflatten', {
    apply(action, draft) {
      const { plan, position } = paramsOf<FlattenParams>(action);
      const list = instancesOf(draft);
      if (list.some((i) => i.id === plan.instance.id)) throw new Error(`Compound clip ${plan.instance.id} is already placed`);
      const addedIds = new Set(plan.added.map((a) => a.track.id));
      const tracks = draft.timeline.tracks
        .filter((t) => !addedIds.has(t.id))
        .map((track) => {
          const join = plan.joined.find((j) => j.trackId === track.id);
          if (!join) return track;
          return { ...track, clips: withoutIds(track.clips, new Set(join.clips.map((c) => c.id))), transitions: withoutIds(track.transitions ?? [], new Set(join.transitions.map((x) => x.id))) };
        });
      const at = Math.min(position ?? list.length, list.length);
      draft.timeline = { ...draft.timeline, tracks };
      draft.compoundInstances = [...list.slice(0, at), deepCopy(plan.instance), ...list.slice(at)];
    },
    inverse: (action) => createAction('compound/flatten', { ...paramsOf<FlattenParams>(action) } as unknown as Record<string, unknown>),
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

/** Whether one of the tracks is locked, told as any refusal on a locked track is. */
function refusedOnLocked(get: ProjectStoreGet, trackIds: readonly string[]): boolean {
  const locked = get().project.timeline.tracks.filter((t) => t.locked && trackIds.includes(t.id));
  noteLockedRefusal(locked.map((t) => t.name));
  return locked.length > 0;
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
    if (changes.trackId !== undefined && changes.trackId !== instance.trackId) {
      const track = get().project.timeline.tracks.find((t) => t.id === changes.trackId);
      if (!track || track.type !== 'video') return false;
      if (refusedOnLocked(get, [instance.trackId, track.id])) return false;
    }
    const previous = Object.fromEntries(keys.map((key) => [key, instance[key]]));
    return run(get, set, createAction('compound/update', { id, changes: { ...changes }, previous } as unknown as Record<string, unknown>));
  },

  splitCompoundInstance(id, time) {
    const instance = get().getCompoundInstance(id);
    if (!instance || !splitInstance(instance, time, id) || refusedOnLocked(get, [instance.trackId])) return undefined;
    const rightId = timedRandomId('instance_', '_');
    if (!run(get, set, createAction('compound/split', { id, time, rightId } as unknown as Record<string, unknown>))) return undefined;
    return get().getCompoundInstance(rightId);
  },

  flattenCompoundInstance(id) {
    const instance = get().getCompoundInstance(id);
    if (!instance || refusedOnLocked(get, [instance.trackId])) return [];
    const plan = planFlatten(get().project, id, { clip: () => timedRandomId('flat_', '_'), track: () => makeKindId('track'), transition: () => timedRandomId('transition-') });
    if (!plan || !run(get, set, createAction('compound/flatten', { plan } as unknown as Record<string, unknown>))) return [];
    return [...plan.joined.flatMap((j) => j.clips), ...plan.added.flatMap((a) => a.track.clips)].sort((a, b) => a.startTime - b.startTime).map((c) => c.id);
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
