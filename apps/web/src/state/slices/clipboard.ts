/**
 * Project store slice: the clipboard (clips and video effects, duplicating a clip) and
 * undo and redo across the store's three histories — the action history, the stack of
 * engine-held clip creations and the editing-template stack.
 *
 * Undo takes the newest entry of the three by time stamp (on a tie the action history
 * goes first, then templates, then clips). Every undo records where it came from, and redo
 * walks those records back in reverse order, so a sequence of undos is always redone in
 * the reverse sequence, whichever histories it touched.
 */
import type { ActionResult, Clip, Effect, HistoryEntry, Project, StickerClip } from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import { findClip, findTrack } from '@/project/actions/lookups';
import { syncClipEffects } from '@/bridges/bridge-sync';
import type { ProjectSliceCreator } from '../project-store';
import { publishProject, withFreshModifiedAt, type ClipUndoEntry, type TemplateUndoEntry } from './lifecycle';
import {
  collectEngineItems,
  deleteEngineItems,
  ENGINE_ITEMS_PARAM,
  fail,
  getStoreGraphicsEngine,
  getStoreTitleEngine,
  isTrackInUse,
  replaceTrack,
  restoreEngineItems,
  runActionOn,
  withHistoryGroup,
  type EngineItems,
} from './timeline';
import {
  applicationOf,
  asTemplateEntries,
  reapplicationStep,
  removalStep,
  restoreEngines,
  snapshotEngines,
  undoEntryStamp,
} from './template-applications';

export type UndoSource =
  | { stack: 'action'; entry: HistoryEntry }
  | { stack: 'clip'; entry: ClipUndoEntry }
  | { stack: 'template'; entry: TemplateUndoEntry };

export interface ClipboardSlice {
  clipboard: Clip[];
  copiedEffects: Effect[];
  /** Where each undo came from, newest last; redo follows it back. */
  undoSources: UndoSource[];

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

/** A clip redo entry also keeps the name of the track its undo took back. */
type ClipRedoEntry = ClipUndoEntry & { trackName?: string };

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

function clipEntryTrackType(entry: ClipUndoEntry): 'text' | 'graphics' {
  return entry.type === 'text' ? 'text' : 'graphics';
}

export const createClipboardSlice: ProjectSliceCreator<ClipboardSlice> = (set, get) => {
  const history = () => get().actionExecutor.getHistory();
  /** The undo-source list with one more record. */
  const withSource = (source: UndoSource): UndoSource[] => [...get().undoSources, source];

  // ---- undo, one history at a time ----

  const undoTemplate = (): ActionResult => {
    const stack = get().templateUndoStack;
    const raw = stack[stack.length - 1]!;
    const entry = asTemplateEntries([raw])[0]!;
    const engines = snapshotEngines();
    let next = removalStep(
      get().project,
      entry.ownerClipId,
      entry.applicationId,
      entry.trackSnapshots.map((s) => s.track.id),
    );
    if (entry.previousState) {
      const restored = reapplicationStep(next, entry.previousState);
      if (!restored) {
        restoreEngines(engines);
        return fail('INVALID_PARAMS', 'Failed to undo editing template update');
      }
      next = restored;
    }
    const moved = { ...raw, timestamp: Date.now() } as TemplateUndoEntry;
    set({
      project: next,
      templateUndoStack: stack.slice(0, -1),
      templateRedoStack: [...get().templateRedoStack, moved],
      undoSources: withSource({ stack: 'template', entry: moved }),
    });
    return { success: true };
  };

  /** Undefined when the clip was not found (the caller falls through to the action history). */
  const undoClip = (): ActionResult | undefined => {
    const stack = get().clipUndoStack;
    const entry = stack[stack.length - 1]!;
    const title = getStoreTitleEngine();
    const graphics = getStoreGraphicsEngine();
    let deleted = false;
    if (entry.type === 'text') deleted = title?.deleteTextClip(entry.clipId) ?? false;
    else if (entry.type === 'shape') deleted = graphics?.deleteShapeClip(entry.clipId) ?? false;
    else if (entry.type === 'svg') deleted = graphics?.deleteSVGClip(entry.clipId) ?? false;
    else deleted = graphics?.deleteStickerClip(entry.clipId) ?? false;
    if (!deleted) return undefined;

    const moved: ClipRedoEntry = { ...entry, timestamp: Date.now(), hadEmptyTrackUndo: false };
    const draft: Project = { ...get().project };
    const track = findTrack(draft, entry.trackId);
    const trackType = clipEntryTrackType(entry);
    const top = history().peekUndo();
    const topParams = top?.action.params as Record<string, unknown> | undefined;
    if (track && !isTrackInUse(draft, track.id) && top?.action.type === 'track/add' && topParams?.trackType === trackType) {
      // The clip's track was made for it: take the track back in the same step.
      if (get().actionExecutor.undoSync(draft).success) {
        moved.hadEmptyTrackUndo = true;
        moved.trackType = trackType;
        moved.trackName = track.name;
      }
    }
    set({
      project: withFreshModifiedAt(draft),
      clipUndoStack: stack.slice(0, -1),
      clipRedoStack: [...get().clipRedoStack, moved],
      undoSources: withSource({ stack: 'clip', entry: moved }),
    });
    return { success: true };
  };

  const undoAction = (): ActionResult => {
    const group = topGroup(history().getHistoryEntries());
    const previous = get().project;
    const draft: Project = { ...previous };
    const result = get().actionExecutor.undoSync(draft);
    if (!result.success) return result;
    for (const entry of group) {
      const items = entry.inverseAction?.type === 'track/restore' ? engineItemsOf(entry.inverseAction) : undefined;
      if (items) restoreEngineItems(items);
    }
    // An undone step may take effects or transitions back: the store's publication brings the
    // preview's bridges in step.
    const redone = history().peekRedo();
    set({
      project: withFreshModifiedAt(draft),
      undoSources: redone ? withSource({ stack: 'action', entry: redone }) : get().undoSources,
    });
    return result;
  };

  // ---- redo, one history at a time ----

  const redoTemplate = (): ActionResult => {
    const stack = get().templateRedoStack;
    const raw = stack[stack.length - 1]!;
    const entry = asTemplateEntries([raw])[0]!;
    const engines = snapshotEngines();
    let doc = get().project;
    if (entry.previousState) {
      const prev = entry.previousState;
      doc = removalStep(doc, prev.ownerClipId, prev.applicationId, prev.trackSnapshots.map((s) => s.track.id));
    }
    const restored = reapplicationStep(doc, applicationOf(entry));
    if (!restored) {
      restoreEngines(engines);
      return fail('INVALID_PARAMS', 'Failed to restore editing template application');
    }
    const moved = { ...raw, timestamp: undoEntryStamp(get) } as TemplateUndoEntry;
    set({
      project: restored,
      templateRedoStack: stack.slice(0, -1),
      templateUndoStack: [...get().templateUndoStack, moved],
    });
    return { success: true };
  };

  /** Undefined when the clip's engine is missing (the caller falls through to the action history). */
  const redoClip = (): ActionResult | undefined => {
    const stack = get().clipRedoStack;
    const entry = stack[stack.length - 1]!;
    const title = getStoreTitleEngine();
    const graphics = getStoreGraphicsEngine();
    const engineThere = entry.type === 'text' ? !!title : !!graphics;
    if (!engineThere) return undefined;

    const draft: Project = { ...get().project };
    let trackId = entry.trackId;
    if (entry.hadEmptyTrackUndo && entry.trackType) {
      const redone = get().actionExecutor.redoSync(draft);
      if (!redone.success) return redone;
      const ofType = draft.timeline.tracks.filter((t) => t.type === entry.trackType);
      const last = ofType[ofType.length - 1];
      if (last) {
        trackId = last.id;
        // The track comes back under the name it had (a "Captions" track stays one).
        const name = (entry as ClipRedoEntry).trackName;
        if (name && last.name !== name) draft.timeline = replaceTrack(draft, last.id, (t) => ({ ...t, name })).timeline;
      }
    }

    const data = entry.clipData as Record<string, unknown>;
    const startTime = data.startTime as number;
    const duration = data.duration as number;
    if (entry.type === 'text') {
      title!.createTextClip({
        id: entry.clipId,
        trackId,
        startTime,
        text: data.text as string,
        duration,
        style: data.style as Record<string, unknown>,
      });
    } else if (entry.type === 'shape') {
      graphics!.createShape(
        { id: entry.clipId, shapeType: data.shapeType as string, width: 200, height: 200, style: data.style as never },
        trackId,
        startTime,
        duration,
      );
    } else if (entry.type === 'svg') {
      try {
        graphics!.importSVG(data.svgContent as string, trackId, startTime, duration, { id: entry.clipId });
      } catch (error) {
        console.error('Failed to import SVG:', error);
      }
    } else {
      graphics!.addStickerClip({ ...(deepCopy(data) as unknown as StickerClip), trackId });
    }

    const moved: ClipRedoEntry = {
      ...entry,
      timestamp: undoEntryStamp(get),
      trackId,
      clipData: { ...entry.clipData, trackId },
    };
    delete moved.hadEmptyTrackUndo;
    delete moved.trackType;
    delete moved.trackName;
    set({
      project: withFreshModifiedAt(draft),
      clipRedoStack: stack.slice(0, -1),
      clipUndoStack: [...get().clipUndoStack, moved],
    });
    return { success: true };
  };

  const redoAction = (): ActionResult => {
    const group = topGroup(history().getRedoEntries());
    const removals = group
      .filter((e) => e.action.type === 'track/remove')
      .map((e) => ({ entry: e, items: collectEngineItems((e.action.params as { trackId: string }).trackId) }));
    const previous = get().project;
    const draft: Project = { ...previous };
    const result = get().actionExecutor.redoSync(draft);
    if (!result.success) return result;
    // The redone step is the newest again: it must come first for the next undo, also before a clip
    // or template entry that was redone just before it (on a tie the action history goes first).
    const clipTop = get().clipUndoStack[get().clipUndoStack.length - 1]?.timestamp ?? -1;
    const templateTop = get().templateUndoStack[get().templateUndoStack.length - 1]?.timestamp ?? -1;
    const stamp = Math.max(Date.now(), clipTop, templateTop);
    for (const entry of group) entry.timestamp = Math.max(entry.timestamp, stamp);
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

  /** The newest undo record whose entry is still on top of its redo stack, and the records below it. */
  const nextRedoSource = (): { stack: UndoSource['stack'] | undefined; rest: UndoSource[] } => {
    const sources = get().undoSources.slice();
    while (sources.length > 0) {
      const source = sources.pop()!;
      const live =
        (source.stack === 'action' && history().peekRedo() === source.entry) ||
        (source.stack === 'clip' && get().clipRedoStack[get().clipRedoStack.length - 1] === source.entry) ||
        (source.stack === 'template' && get().templateRedoStack[get().templateRedoStack.length - 1] === source.entry);
      if (live) return { stack: source.stack, rest: sources };
    }
    return { stack: undefined, rest: [] };
  };

  const redoFrom = (stack: UndoSource['stack'] | undefined): ActionResult => {
    if (stack === 'template') return redoTemplate();
    if (stack === 'clip') return redoClip() ?? redoAction();
    if (stack === 'action') return redoAction();
    // No recorded undo is waiting: the fixed order of the histories decides.
    if (get().templateRedoStack.length > 0) return redoTemplate();
    if (get().clipRedoStack.length > 0) {
      const result = redoClip();
      if (result) return result;
    }
    return redoAction();
  };

  return {
    clipboard: [],
    copiedEffects: [],
    undoSources: [],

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
      const params: Record<string, unknown> = {
        trackId: track.id,
        mediaId: clip.mediaId,
        startTime: findDuplicateStart(clip, track.clips),
        duration: clip.duration,
        inPoint: clip.inPoint,
        outPoint: clip.outPoint,
        volume: clip.volume,
        effects: deepCopy(clip.effects),
      };
      if (clip.audioEffects) params.audioEffects = deepCopy(clip.audioEffects);
      if (clip.keyframes) params.keyframes = deepCopy(clip.keyframes);
      if (clip.transform) params.transform = deepCopy(clip.transform);
      if (clip.fade) params.fade = { ...clip.fade };
      if (clip.speed !== undefined) params.speed = clip.speed;
      if (clip.reversed !== undefined) params.reversed = clip.reversed;
      if (clip.audioTrackIndex !== undefined) params.audioTrackIndex = clip.audioTrackIndex;
      const draft: Project = { ...project };
      const { result } = runActionOn(get, draft, 'clip/add', params);
      if (result.success) publishProject(set, draft);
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
      const tAction = history().peekUndo()?.timestamp ?? -1;
      const clipStack = get().clipUndoStack;
      const templateStack = get().templateUndoStack;
      const tClip = clipStack[clipStack.length - 1]?.timestamp ?? -1;
      const tTemplate = templateStack[templateStack.length - 1]?.timestamp ?? -1;

      if (tTemplate >= 0 && tTemplate >= tClip && tTemplate > tAction) return undoTemplate();
      if (tClip >= 0 && tClip > tAction) {
        const result = undoClip();
        if (result) return result;
      }
      return undoAction();
    },

    async redo() {
      const { stack, rest } = nextRedoSource();
      const result = redoFrom(stack);
      // A failed redo keeps its record, so the next redo tries the same entry again.
      if (result.success) set({ undoSources: rest });
      return result;
    },

    canUndo() {
      return get().templateUndoStack.length > 0 || get().clipUndoStack.length > 0 || history().canUndo();
    },

    canRedo() {
      return get().templateRedoStack.length > 0 || get().clipRedoStack.length > 0 || history().canRedo();
    },
  };
};
