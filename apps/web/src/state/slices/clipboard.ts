/**
 * Project store slice: the clipboard (clips and video effects, duplicating a clip) and undo and
 * redo. Every edit, engine-held items and editing-template applications included, is an action of
 * the one history, so undo takes back the newest step and redo walks the undone steps back in order.
 */
import type { ActionResult, Clip, HistoryEntry, Project } from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import { findClip, findTrack } from '@/project/actions/lookups';
import { copyParamsOf } from '@/project/actions/appliers/clip';
import { syncClipEffects } from '@/bridges/bridge-sync';
import { addedClipIds, carryHeldClipSettings } from '../held-clip-settings';
import type { ClipboardSlice, ProjectSliceCreator } from '../project-store-types';
import { publishProject, withFreshModifiedAt } from './publication';
import {
  collectEngineItems,
  deleteEngineItems,
  ENGINE_ITEMS_PARAM,
  fail,
  restoreEngineItems,
  runActionOn,
  settleClipsOn,
  withHistoryGroup,
  type EngineItems,
} from './timeline';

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
      const project = get().project;
      const draft: Project = { ...project };
      // One undo step takes every pasted clip away again, and puts back what they pushed along. Each
      // paste is a copy of every field of its clip (its masks with ids of their own), and takes over
      // what engines hold for it by its id.
      const results = withHistoryGroup(get, 'Paste clips', () => {
        const added = clips.map((clip) => {
          const before = { timeline: draft.timeline };
          const { result } = runActionOn(get, draft, 'clip/add', { ...copyParamsOf(clip), trackId, startTime: time + (clip.startTime - base) });
          if (result.success) for (const id of addedClipIds(before, draft)) carryHeldClipSettings(clip.id, id);
          return result;
        });
        // Pasted clips make room for themselves, as a drop does; the earliest first.
        const existing = new Set(project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
        const pasted = draft.timeline.tracks
          .flatMap((t) => t.clips.filter((c) => !existing.has(c.id)))
          .sort((a, b) => a.startTime - b.startTime)
          .map((c) => c.id);
        settleClipsOn(get, draft, pasted);
        return added;
      });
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
