/**
 * Project store slice: tracks, media clips, transitions and markers.
 *
 * Structural edits run as actions through the store's executor, so they are validated,
 * recorded with their inverses and undoable, transitions included; markers are direct writes.
 * Each operation publishes at most once.
 */
import { v4 as uuidv4 } from 'uuid';
import { timedRandomId } from '@/project/random-id';
import type {
  Action,
  ActionResult,
  Marker,
  MediaItem,
  Project,
  ShapeClip,
  StickerClip,
  SVGClip,
  TextClip,
  Track,
} from '@/project/types';
import { createAction } from '@/project/actions/create-action';
import { ActionExecutor } from '@/project/actions/executor';
import { ActionHistory } from '@/project/actions/history';
import { findClip, findTrack } from '@/project/actions/lookups';
import { calculateTimelineDuration } from '@/project/factory';
import { syncAllTransitions, syncTrackTransitions } from '@/bridges/bridge-sync';
import type { TitleEngine } from '@/engines/titles/title-engine';
import type { GraphicsEngine } from '@/engines/graphics/graphics-engine';
import type { PhotoEngine } from '@/engines/photo/photo-engine';
import type { SubtitleEngine } from '@/engines/subtitles/subtitle-engine';
import type { ProjectSliceCreator, ProjectStoreGet, ProjectStoreSet, TimelineSlice } from '../project-store-types';
import { useEngineStore } from '../engine-store';
import { publishProject } from './publication';
import { overlapFreeStarts, overlayTrackPosition, trackTypeForMedia } from '../track-placement';
import { lockedTrackNames, noteLockedRefusal } from '../edit-refusals';
import { refusedTransitionDuration } from './value-guards';

// ---------------------------------------------------------------------------------------------------------
// Helpers shared by the editing slices
// ---------------------------------------------------------------------------------------------------------

export function fail(code: string, message: string): ActionResult {
  return { success: false, error: { code, message } };
}

/** The title engine the store edits text clips in; undefined when none is available. */
export function getStoreTitleEngine(): TitleEngine | undefined {
  return useEngineStore.getState().getTitleEngine() ?? undefined;
}

/** The graphics engine the store edits shapes, SVG and sticker clips in; undefined when none is available. */
export function getStoreGraphicsEngine(): GraphicsEngine | undefined {
  return useEngineStore.getState().getGraphicsEngine() ?? undefined;
}

/** The photo engine, there once the engine store has started its engines. */
export function getStorePhotoEngine(): PhotoEngine | undefined {
  return useEngineStore.getState().getPhotoEngine() ?? undefined;
}

/** The engine store's subtitle engine, made on first request. */
export function getStoreSubtitleEngine(): Promise<SubtitleEngine> {
  return useEngineStore.getState().getSubtitleEngine();
}

/**
 * Runs one action on a shallow copy of the current document (the executor replaces only the
 * copy's top-level fields) and publishes the copy on success. A failure publishes nothing.
 */
export function runAction(set: ProjectStoreSet, get: ProjectStoreGet, type: string, params: Record<string, unknown>): ActionResult {
  const draft: Project = { ...get().project };
  const result = get().actionExecutor.executeSync(createAction(type, params), draft);
  if (result.success) publishProject(set, draft);
  return result;
}

/** Runs one action on the given draft without publishing. */
export function runActionOn(get: ProjectStoreGet, draft: Project, type: string, params: Record<string, unknown>): { result: ActionResult; action: Action } {
  const action = createAction(type, params);
  return { result: get().actionExecutor.executeSync(action, draft), action };
}

/** A new document value with the track replaced by `change(track)`. */
export function replaceTrack(project: Project, trackId: string, change: (track: Track) => Track): Project {
  return {
    ...project,
    timeline: { ...project.timeline, tracks: project.timeline.tracks.map((t) => (t.id === trackId ? change(t) : t)) },
  };
}

/** The engine-held items (text, shape, SVG, sticker) that name a track. */
export interface EngineItems {
  textClips: TextClip[];
  shapeClips: ShapeClip[];
  svgClips: SVGClip[];
  stickerClips: StickerClip[];
}

export function collectEngineItems(trackId: string): EngineItems {
  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  return {
    textClips: (title?.getAllTextClips() ?? []).filter((c) => c.trackId === trackId),
    shapeClips: (graphics?.getAllShapeClips() ?? []).filter((c) => c.trackId === trackId),
    svgClips: (graphics?.getAllSVGClips() ?? []).filter((c) => c.trackId === trackId),
    stickerClips: (graphics?.getAllStickerClips() ?? []).filter((c) => c.trackId === trackId),
  };
}

export function hasEngineItems(items: EngineItems): boolean {
  return items.textClips.length + items.shapeClips.length + items.svgClips.length + items.stickerClips.length > 0;
}

export function deleteEngineItems(items: EngineItems): void {
  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  for (const c of items.textClips) title?.deleteTextClip(c.id);
  for (const c of items.shapeClips) graphics?.deleteShapeClip(c.id);
  for (const c of items.svgClips) graphics?.deleteSVGClip(c.id);
  for (const c of items.stickerClips) graphics?.deleteStickerClip(c.id);
}

/** Puts items back into their engines, keeping each record as it was. */
export function restoreEngineItems(items: EngineItems): void {
  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  const merge = <T extends { id: string }>(held: T[], back: T[]): T[] => {
    const ids = new Set(back.map((c) => c.id));
    return [...held.filter((c) => !ids.has(c.id)), ...back];
  };
  if (title && items.textClips.length) title.loadTextClips(merge(title.getAllTextClips(), items.textClips));
  if (graphics) {
    if (items.shapeClips.length) graphics.loadShapeClips(merge(graphics.getAllShapeClips(), items.shapeClips));
    if (items.svgClips.length) graphics.loadSVGClips(merge(graphics.getAllSVGClips(), items.svgClips));
    if (items.stickerClips.length) graphics.loadStickerClips(merge(graphics.getAllStickerClips(), items.stickerClips));
  }
}

/** The key under which a removed track's engine items travel in the history. */
export const ENGINE_ITEMS_PARAM = 'engineItems';

/** Whether a track holds anything: media clips, or engine items that name it. */
export function isTrackInUse(project: Project, trackId: string): boolean {
  const track = findTrack(project, trackId);
  if (!track) return false;
  if (track.clips.length > 0) return true;
  if (track.type === 'text') return (getStoreTitleEngine()?.getAllTextClips() ?? []).some((c) => c.trackId === trackId);
  if (track.type === 'graphics') {
    const g = getStoreGraphicsEngine();
    if (!g) return false;
    return (
      g.getAllShapeClips().some((c) => c.trackId === trackId) ||
      g.getAllSVGClips().some((c) => c.trackId === trackId) ||
      g.getAllStickerClips().some((c) => c.trackId === trackId)
    );
  }
  return false;
}

/** Runs `fn` inside one history group, unless a group is open already (then it joins that one). */
export function withHistoryGroup<T>(get: ProjectStoreGet, name: string, fn: () => T): T {
  const history = get().actionExecutor.getHistory();
  if (history.isGroupOpen()) return fn();
  history.beginGroup(name);
  try {
    return fn();
  } finally {
    history.endGroup();
  }
}

/**
 * Adds a track of the media's kind to the draft and the media's clip at `start` (on the first track of
 * that kind that holds no clips: an empty "Video 1" already there takes it before the track just made),
 * as history entries of the group open now; `changed`: the draft differs (publish it).
 */
export function placeOnNewTrack(get: ProjectStoreGet, draft: Project, media: Pick<MediaItem, 'id' | 'type'>, start: number): { result: ActionResult; changed: boolean } {
  const trackType = trackTypeForMedia(media.type);
  const added = runActionOn(get, draft, 'track/add', { trackType }).result;
  if (!added.success) return { result: added, changed: false };
  const target = draft.timeline.tracks.filter((t) => t.type === trackType).find((t) => t.clips.length === 0);
  if (!target) return { result: fail('TRACK_NOT_FOUND', 'Could not find newly created track'), changed: true };
  return { result: runActionOn(get, draft, 'clip/add', { trackId: target.id, mediaId: media.id, startTime: start }).result, changed: true };
}

/**
 * Adds the media's clip to the track at `start` in the draft, as history entries of the group open now:
 * a clip dropped over others lands in the gap after the one it falls on and pushes the rest.
 */
export function placeOnTrack(get: ProjectStoreGet, draft: Project, trackId: string, mediaId: string, start: number): ActionResult {
  const before = new Set(draft.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  const { result } = runActionOn(get, draft, 'clip/add', { trackId, mediaId, startTime: start });
  if (!result.success) return result;
  const added = draft.timeline.tracks.flatMap((t) => t.clips.filter((c) => !before.has(c.id)).map((c) => c.id));
  settleClipsOn(get, draft, added);
  return result;
}

/**
 * Makes room on their tracks for clips just placed, moved, lengthened or pasted: each clip lands in
 * the gap after a clip its start falls inside, and the clips after it are pushed along so that no
 * two clips of a track overlap. Runs "clip/move" actions on the draft (in the open history group, so
 * the gesture stays one undo step) and answers whether anything moved.
 */
export function settleClipsOn(get: ProjectStoreGet, draft: Project, clipIds: readonly string[]): boolean {
  let moved = false;
  for (const id of clipIds) {
    const clip = findClip(draft, id);
    const track = clip ? findTrack(draft, clip.trackId) : undefined;
    if (!clip || !track) continue;
    const starts = overlapFreeStarts(track.clips, id);
    if (starts.size === 0) continue;
    withHistoryGroup(get, 'Move clip', () => {
      for (const [clipId, startTime] of starts) {
        if (runActionOn(get, draft, 'clip/move', { clipId, startTime }).result.success) moved = true;
      }
    });
  }
  return moved;
}

// ---------------------------------------------------------------------------------------------------------
// The slice
// ---------------------------------------------------------------------------------------------------------

export const createTimelineSlice: ProjectSliceCreator<TimelineSlice> = (set, get) => {
  const run = (type: string, params: Record<string, unknown>) => runAction(set, get, type, params);

  const publishTransitions = (project: Project, trackId: string) => {
    syncTrackTransitions(project, trackId);
    publishProject(set, project);
  };

  return {
    async addTrack(trackType, position) {
      const params: Record<string, unknown> = { trackType };
      // Text and graphics go above the video unless a place is asked for; the rest go last.
      if (position !== undefined) params.position = position;
      else if (trackType === 'text' || trackType === 'graphics') params.position = overlayTrackPosition(get().project.timeline.tracks);
      return run('track/add', params);
    },

    async removeTrack(trackId) {
      const items = collectEngineItems(trackId);
      const draft: Project = { ...get().project };
      const { result, action } = runActionOn(get, draft, 'track/remove', { trackId });
      if (!result.success) return result;
      if (hasEngineItems(items)) {
        // The items leave with their track; the history entry's inverse carries them back.
        const entry = get().actionExecutor.getHistory().peekUndo();
        if (entry && entry.action.id === action.id && entry.inverseAction) {
          entry.inverseAction = {
            ...entry.inverseAction,
            params: { ...(entry.inverseAction.params as Record<string, unknown>), [ENGINE_ITEMS_PARAM]: items },
          };
        }
        deleteEngineItems(items);
      }
      publishProject(set, draft);
      return result;
    },

    renameTrack(trackId, name) {
      const trimmed = name.trim();
      if (!trimmed || !findTrack(get().project, trackId)) return;
      publishProject(set, replaceTrack(get().project, trackId, (t) => ({ ...t, name: trimmed })));
    },

    async reorderTrack(trackId, newPosition) {
      return run('track/reorder', { trackId, newPosition });
    },
    async lockTrack(trackId, locked) {
      return run('track/lock', { trackId, locked });
    },
    async hideTrack(trackId, hidden) {
      return run('track/hide', { trackId, hidden });
    },
    async muteTrack(trackId, muted) {
      return run('track/mute', { trackId, muted });
    },
    async soloTrack(trackId, solo) {
      return run('track/solo', { trackId, solo });
    },
    setTrackVolume(trackId, volume) {
      return run('track/setVolume', { trackId, volume });
    },
    setTrackPan(trackId, pan) {
      return run('track/setPan', { trackId, pan });
    },
    setMasterVolume(volume) {
      return run('audio/setMasterVolume', { volume });
    },
    async consolidateTrack(trackId) {
      return run('track/consolidate', { trackId });
    },
    getTrack(trackId) {
      return findTrack(get().project, trackId);
    },

    async addClip(trackId, mediaId, startTime) {
      const draft: Project = { ...get().project };
      return withHistoryGroup(get, 'Add clip', () => {
        const result = placeOnTrack(get, draft, trackId, mediaId, startTime);
        if (result.success) publishProject(set, draft);
        return result;
      });
    },

    async addClipToNewTrack(mediaId, startTime) {
      const media = get().project.mediaLibrary.items.find((m) => m.id === mediaId);
      if (!media) return fail('MEDIA_NOT_FOUND', 'Media item not found');
      const start = startTime ?? calculateTimelineDuration(get().project);
      // Two history entries (track, then clip) in one group, so that one undo takes both away; one publication.
      const draft: Project = { ...get().project };
      return withHistoryGroup(get, 'Add clip', () => {
        const placed = placeOnNewTrack(get, draft, media, start);
        if (placed.changed) publishProject(set, draft);
        return placed.result;
      });
    },

    async separateAudio(clipId) {
      const clip = findClip(get().project, clipId);
      if (!clip) return fail('CLIP_NOT_FOUND', 'Clip not found');
      const media = get().project.mediaLibrary.items.find((m) => m.id === clip.mediaId);
      if (!media || media.type !== 'video' || !(media.metadata.channels > 0)) {
        return fail('MEDIA_NOT_FOUND', 'Media has no audio to separate');
      }
      let streams = media.metadata.audioTrackCount ?? 1;
      if (streams <= 1 && media.blob) {
        try {
          const { getFFmpegFallback } = await import('@/engines/media/ffmpeg/ffmpeg-fallback');
          const probe = await getFFmpegFallback().probeAudioStreams(media.blob);
          if (probe.audioStreamCount > 1) streams = probe.audioStreamCount;
        } catch {
          // a failed probe keeps the count from the metadata
        }
      }

      // Read the document again after the wait; edits made meanwhile survive.
      const video = findClip(get().project, clipId);
      if (!video) return fail('CLIP_NOT_FOUND', 'Clip not found');

      // Plan every step, then try them on a scratch copy with a scratch history, so that a step
      // that would fail leaves neither the document nor the undo history touched.
      const plan = (project: Project): Array<[string, Record<string, unknown>, string?]> => {
        const steps: Array<[string, Record<string, unknown>, string?]> = [];
        const audioIds = project.timeline.tracks.filter((t) => t.type === 'audio').map((t) => t.id);
        while (audioIds.length < streams) {
          const trackId = uuidv4();
          audioIds.push(trackId);
          steps.push(['track/add', { trackType: 'audio', trackId }, 'Failed to create audio track']);
        }
        for (let i = 0; i < streams && i < audioIds.length; i++) {
          const params: Record<string, unknown> = {
            trackId: audioIds[i],
            mediaId: video.mediaId,
            startTime: video.startTime,
            duration: video.duration,
            inPoint: video.inPoint,
            outPoint: video.outPoint,
            audioTrackIndex: i,
          };
          if (video.speed !== undefined) params.speed = video.speed;
          if (video.reversed !== undefined) params.reversed = video.reversed;
          if (video.speedKeyframes) params.speedKeyframes = video.speedKeyframes;
          if (video.freezeFrames) params.freezeFrames = video.freezeFrames;
          steps.push(['clip/add', params]);
        }
        // The video clip falls silent; its picture keeps playing. As an action, one undo gives its sound back.
        steps.push(['audio/setVolume', { clipId, volume: 0 }]);
        return steps;
      };
      const steps = plan(get().project);
      if (!steps.some(([type]) => type === 'clip/add')) return fail('TRACK_NOT_FOUND', 'Could not find or create audio track');

      const runSteps = (executor: ActionExecutor, draft: Project): ActionResult => {
        let last: ActionResult = { success: true };
        for (const [type, params, message] of steps) {
          const result = executor.executeSync(createAction(type, params), draft);
          if (!result.success) return message ? fail('TRACK_NOT_FOUND', message) : result;
          if (type === 'clip/add') last = result;
        }
        return last;
      };
      const trialExecutor = new ActionExecutor(new ActionHistory());
      const stopNoting = trialExecutor.subscribeRefusals((action, errors, project) => noteLockedRefusal(lockedTrackNames(action, errors, project)));
      const trial = runSteps(trialExecutor, { ...get().project });
      stopNoting();
      if (!trial.success) return trial;

      const draft: Project = { ...get().project };
      const result = withHistoryGroup(get, 'Separate audio', () => runSteps(get().actionExecutor, draft));
      if (result.success) publishProject(set, draft);
      return result;
    },

    async removeClip(clipId) {
      return run('clip/remove', { clipId });
    },
    async moveClip(clipId, startTime, trackId) {
      return run('clip/move', { clipId, startTime, trackId });
    },

    async moveClips(moves) {
      if (moves.length === 0) return { success: true };
      if (moves.length === 1) return get().moveClip(moves[0]!.clipId, moves[0]!.startTime, moves[0]!.trackId);
      // One undo step and one publication for the whole gesture; moves made before a failure stay.
      const draft: Project = { ...get().project };
      let moved = false;
      const last = withHistoryGroup(get, 'Move clips', () => {
        let result: ActionResult = { success: true };
        for (const move of moves) {
          result = runActionOn(get, draft, 'clip/move', { clipId: move.clipId, startTime: move.startTime, trackId: move.trackId }).result;
          if (!result.success) break;
          moved = true;
        }
        return result;
      });
      if (moved) publishProject(set, draft);
      return last;
    },

    async closeGapBeforeClip(clipId) {
      return run('clip/closeGapBefore', { clipId });
    },
    async trimClip(clipId, inPoint, outPoint) {
      return run('clip/trim', { clipId, inPoint, outPoint });
    },
    async splitClip(clipId, time) {
      const previous = get().project;
      const result = run('clip/split', { clipId, time });
      // A transition out of the clip moves to its right part: the preview's bridge follows.
      if (result.success) syncAllTransitions(get().project, previous);
      return result;
    },
    async rippleDeleteClip(clipId) {
      return run('clip/rippleDelete', { clipId });
    },
    async slipClip(clipId, delta) {
      return run('clip/slip', { clipId, delta });
    },

    async slideClip(clipId, delta) {
      const project = get().project;
      const clip = findClip(project, clipId);
      if (!clip) return fail('INVALID_PARAMS', 'Clip not found');
      const track = findTrack(project, clip.trackId);
      if (!track) return fail('INVALID_PARAMS', 'Track not found');
      const sorted = [...track.clips].sort((a, b) => a.startTime - b.startTime);
      const index = sorted.findIndex((c) => c.id === clipId);
      const params: Record<string, unknown> = { clipId, delta };
      if (index > 0) params.prevClipId = sorted[index - 1]!.id;
      if (index >= 0 && index < sorted.length - 1) params.nextClipId = sorted[index + 1]!.id;
      return run('clip/slide', params);
    },

    async rollEdit(leftClipId, rightClipId, delta) {
      return run('clip/roll', { leftClipId, rightClipId, delta });
    },
    async trimToPlayhead(clipId, playheadTime, trimStart) {
      return run('clip/trimToPlayhead', { clipId, playheadTime, trimStart });
    },
    getClip(clipId) {
      return findClip(get().project, clipId);
    },
    settleClips(clipIds) {
      const draft: Project = { ...get().project };
      if (settleClipsOn(get, draft, clipIds)) publishProject(set, draft);
      return { success: true };
    },
    beginHistoryGroup(name) {
      get().actionExecutor.getHistory().beginGroup(name);
    },
    endHistoryGroup() {
      get().actionExecutor.getHistory().endGroup();
    },

    addClipTransition(transition) {
      if (refusedTransitionDuration(transition.duration)) return undefined;
      const project = get().project;
      const clipA = findClip(project, transition.clipAId);
      const track = clipA ? findTrack(project, clipA.trackId) : undefined;
      if (!track) return undefined;
      const replaced = (track.transitions ?? []).filter((t) => t.id === transition.id || (t.clipAId === transition.clipAId && t.clipBId === transition.clipBId));
      // One undo step: the transition it replaces on the same cut leaves, the new one comes.
      const draft: Project = { ...project };
      withHistoryGroup(get, `Add ${transition.type} transition`, () => {
        for (const old of replaced) runActionOn(get, draft, 'transition/remove', { transitionId: old.id });
        runActionOn(get, draft, 'transition/restore', { transition });
      });
      publishTransitions(draft, track.id);
      return transition;
    },

    updateClipTransition(transitionId, changes) {
      if (changes.duration !== undefined && refusedTransitionDuration(changes.duration)) return undefined;
      const track = get().project.timeline.tracks.find((t) => (t.transitions ?? []).some((tr) => tr.id === transitionId));
      if (!track) return undefined;
      const params: Record<string, unknown> = { transitionId };
      if (changes.type !== undefined) params.transitionType = changes.type;
      if (changes.duration !== undefined) params.duration = changes.duration;
      if (changes.params) params.params = changes.params;
      const draft: Project = { ...get().project };
      if (!runActionOn(get, draft, 'transition/update', params).result.success) return undefined;
      publishTransitions(draft, track.id);
      return findTrack(draft, track.id)?.transitions.find((tr) => tr.id === transitionId);
    },

    removeClipTransition(transitionId) {
      const track = get().project.timeline.tracks.find((t) => (t.transitions ?? []).some((tr) => tr.id === transitionId));
      if (!track) return false;
      const draft: Project = { ...get().project };
      if (!runActionOn(get, draft, 'transition/remove', { transitionId }).result.success) return false;
      publishTransitions(draft, track.id);
      return true;
    },

    getClipTransition(transitionId) {
      for (const track of get().project.timeline.tracks) {
        const found = (track.transitions ?? []).find((t) => t.id === transitionId);
        if (found) return found;
      }
      return undefined;
    },

    getClipTransitionBetweenClips(clipAId, clipBId) {
      for (const track of get().project.timeline.tracks) {
        const found = (track.transitions ?? []).find((t) => t.clipAId === clipAId && t.clipBId === clipBId);
        if (found) return found;
      }
      return undefined;
    },

    addMarker(time, label = 'Marker', color = '#3b82f6') {
      const project = get().project;
      const marker: Marker = { id: timedRandomId('marker-'), time, label, color };
      publishProject(set, { ...project, timeline: { ...project.timeline, markers: [...(project.timeline.markers ?? []), marker] } });
    },

    removeMarker(markerId) {
      const project = get().project;
      const markers = project.timeline.markers ?? [];
      if (!markers.some((m) => m.id === markerId)) return;
      publishProject(set, { ...project, timeline: { ...project.timeline, markers: markers.filter((m) => m.id !== markerId) } });
    },

    updateMarker(markerId, changes) {
      const project = get().project;
      const markers = project.timeline.markers ?? [];
      if (!markers.some((m) => m.id === markerId)) return;
      publishProject(set, {
        ...project,
        timeline: { ...project.timeline, markers: markers.map((m) => (m.id === markerId ? { ...m, ...changes, id: m.id } : m)) },
      });
    },

    getMarker(markerId) {
      return (get().project.timeline.markers ?? []).find((m) => m.id === markerId);
    },

    getMarkers() {
      return get().project.timeline.markers ?? [];
    },
  };
};
