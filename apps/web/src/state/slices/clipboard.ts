/**
 * Project store slice: the clipboard (clips and video effects, duplicating a clip) and undo and
 * redo. Every edit, engine-held items and editing-template applications included, is an action of
 * the one history, so undo takes back the newest step and redo walks the undone steps back in order.
 */
import type { ActionResult, Clip, Effect, HistoryEntry, Project } from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import { findClip, findTrack } from '@/project/actions/lookups';
import { copyParamsOf } from '@/project/actions/appliers/clip';
import { syncClipEffects } from '@/bridges/bridge-sync';
import { addedClipIds, carryHeldClipSettings } from '../held-clip-settings';
import type { ProjectSliceCreator } from '../project-store';
import { publishProject, withFreshModifiedAt } from './lifecycle';
import {
  collectEngineItems,
  deleteEngineItems,
  ENGINE_ITEMS_PARAM,
  fail,
  restoreEngineItems,
  runActionOn,
  withHistoryGroup,
  type EngineItems,
} from './timeline';

export interface ClipboardSlice {
  clipboard: Clip[];
  copiedEffects: Effect[];

  copyClips(clipIds: string[]): void;
  pasteClips(trackId: string, time: number): Promise<ActionResult[]>;
  duplicateClip(clipId: string): Promise<ActionResult>;
  copyEffects(clipId: string): void;
  pasteEffects(clipId: string): Promise<ActionResult>;

  undo(): Promise<ActionResult>;
  redo(): Promise<ActionResult>;
  canUndo(): boolean;
  canRedo(): boolean;
}

const DUPLICATE_EPSILON = 0.0001;

/** The start of the first gap after the clip on its track that holds the clip's duration. */
export function findDuplicateStart(clip: Clip, trackClips: readonly Clip[]): number {
  let c = clip.startTime + clip.duration;
  const others = trackClips.filter((o) => o.id !== clip.id).sort((a, b) => a.startTime - b.startTime);
  for (const other of others) {
    const end = other.startTime + other.duration;
    if (end <= c + DUPLICATE_EPSILON) continue;
    if (other.startTime >= c + clip.duration - DUPLICATE_EPSILON) break;
    c = end;
  }
  return c;
}

function engineItemsOf(action: { params: unknown } | null): EngineItems | undefined {
  const params = action?.params as Record<string, unknown> | undefined;
  return params?.[ENGINE_ITEMS_PARAM] as EngineItems | undefined;
}

/** The entries of the top group of a stack (entries of one group sit together at the top). */
function topGroup(entries: HistoryEntry[]): HistoryEntry[] {
  const top = entries[entries.length - 1];
  if (!top) return [];
  if (top.groupId === undefined) return [top];
  const group: HistoryEntry[] = [];
  for (let i = entries.length - 1; i >= 0 && entries[i]!.groupId === top.groupId; i--) group.push(entries[i]!);
  return group;
}

export const createClipboardSlice: ProjectSliceCreator<ClipboardSlice> = (set, get) => {
  const history = () => get().actionExecutor.getHistory();

  const undoAction = (): ActionResult => {
    const group = topGroup(history().getHistoryEntries());
    const draft: Project = { ...get().project };
    const result = get().actionExecutor.undoSync(draft);
    if (!result.success) return result;
    for (const entry of group) {
      const items = entry.inverseAction?.type === 'track/restore' ? engineItemsOf(entry.inverseAction) : undefined;
      if (items) restoreEngineItems(items);
    }
    // An undone step may take effects or transitions back: the store's publication brings the
    // preview's bridges in step.
    set({ project: withFreshModifiedAt(draft) });
    return result;
  };

  const redoAction = (): ActionResult => {
    const group = topGroup(history().getRedoEntries());
    const removals = group
      .filter((e) => e.action.type === 'track/remove')
      .map((e) => ({ entry: e, items: collectEngineItems((e.action.params as { trackId: string }).trackId) }));
    const draft: Project = { ...get().project };
    const result = get().actionExecutor.redoSync(draft);
    if (!result.success) return result;
    for (const { entry, items } of removals) {
      // The track leaves again with the items it holds now; the inverse brings those back.
      if (entry.inverseAction) {
        entry.inverseAction = {
          ...entry.inverseAction,
          params: { ...(entry.inverseAction.params as Record<string, unknown>), [ENGINE_ITEMS_PARAM]: items },
        };
      }
      deleteEngineItems(items);
    }
    publishProject(set, draft);
    return result;
  };

  /** A copy plays at the speed, direction, curve and freezes of its original. */
  const speedParams = (clip: Clip): Record<string, unknown> => {
    const params: Record<string, unknown> = {};
    if (clip.speed !== undefined) params.speed = clip.speed;
    if (clip.reversed !== undefined) params.reversed = clip.reversed;
    if (clip.speedKeyframes) params.speedKeyframes = deepCopy(clip.speedKeyframes);
    if (clip.freezeFrames) params.freezeFrames = deepCopy(clip.freezeFrames);
    return params;
  };

  return {
    clipboard: [],
    copiedEffects: [],

    copyClips(clipIds) {
      const project = get().project;
      const copies: Clip[] = [];
      for (const id of clipIds) {
        const clip = findClip(project, id);
        if (clip) copies.push(deepCopy(clip));
      }
      set({ clipboard: copies });
    },

    async pasteClips(trackId, time) {
      const clips = get().clipboard;
      if (clips.length === 0) return [fail('INVALID_PARAMS', 'Clipboard is empty')];
      const base = Math.min(...clips.map((c) => c.startTime));
      const draft: Project = { ...get().project };
      // One undo step takes every pasted clip away again.
      const results = withHistoryGroup(get, 'Paste clips', () =>
        clips.map(
          (clip) =>
            runActionOn(get, draft, 'clip/add', {
              trackId,
              mediaId: clip.mediaId,
              startTime: time + (clip.startTime - base),
              duration: clip.duration,
              inPoint: clip.inPoint,
              outPoint: clip.outPoint,
              volume: clip.volume,
              effects: deepCopy(clip.effects),
              ...speedParams(clip),
            }).result,
        ),
      );
      if (results.some((r) => r.success)) publishProject(set, draft);
      return results;
    },

    async duplicateClip(clipId) {
      const project = get().project;
      const clip = findClip(project, clipId);
      if (!clip) return fail('INVALID_PARAMS', 'Clip not found');
      const track = findTrack(project, clip.trackId);
      if (!track) return fail('INVALID_PARAMS', 'Track not found');
      // Every field of the clip, its masks with ids of their own.
      const params: Record<string, unknown> = { ...copyParamsOf(clip), trackId: track.id, startTime: findDuplicateStart(clip, track.clips) };
      const draft: Project = { ...project };
      const { result } = runActionOn(get, draft, 'clip/add', params);
      if (result.success) {
        for (const id of addedClipIds(project, draft)) carryHeldClipSettings(clip.id, id);
        publishProject(set, draft);
      }
      return result;
    },

    copyEffects(clipId) {
      const clip = findClip(get().project, clipId);
      if (!clip) return;
      set({ copiedEffects: deepCopy(clip.effects) });
    },

    async pasteEffects(clipId) {
      const effects = get().copiedEffects;
      if (effects.length === 0) return fail('INVALID_PARAMS', 'No effects in clipboard');
      const draft: Project = { ...get().project };
      const results = withHistoryGroup(get, 'Paste effects', () =>
        effects.map((effect) => runActionOn(get, draft, 'effect/add', { clipId, effectType: effect.type, params: deepCopy(effect.params) }).result),
      );
      if (results.some((r) => r.success)) {
        // The preview reads effects from the bridge: bring it in step with the pasted ones.
        syncClipEffects(draft, clipId);
        publishProject(set, draft);
      }
      return results[0]!;
    },

    async undo() {
      return undoAction();
    },

    async redo() {
      return redoAction();
    },

    canUndo() {
      return history().canUndo();
    },

    canRedo() {
      return history().canRedo();
    },
  };
};
