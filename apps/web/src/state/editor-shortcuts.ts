/**
 * What each keyboard shortcut of the editor does, on the stores. "Selected" means the UI store's
 * selected clip ids; "media clips" are the clips the tracks hold (text and graphics live in their
 * engines). Store actions are started without waiting; a refused action changes nothing.
 */
import { projectStore } from './project-store';
import { useUIStore } from './ui-store';
import { timelineViewStore } from './timeline-view-store';
import { withHistoryGroup } from './slices/timeline';
import { pasteTargetTrack } from './track-placement';
import { noteLockedRefusal } from './edit-refusals';
import type { Clip } from '@/project/types';

/** One frame at 30 frames per second, whatever the project's rate. */
const FRAME_STEP = 1 / 30;
const EDGE_EPSILON = 0.001;
const MARKER_COLOR = '#3b82f6';

const mediaClips = (): Clip[] => projectStore.getState().project.timeline.tracks.flatMap((track) => track.clips);
const selected = () => useUIStore.getState().getSelectedClipIds();
const playhead = () => timelineViewStore.getState().playheadPosition;
const latestEnd = () => mediaClips().reduce((end, clip) => Math.max(end, clip.startTime + clip.duration), 0);
const edges = () => mediaClips().flatMap((clip) => [clip.startTime, clip.startTime + clip.duration]);
const ignore = (result: Promise<unknown>) => void result.catch(() => undefined);

/** The clip edge the previous-clip key stops at: the latest one above 0 and below the playhead. */
export function previousClipEdge(points: readonly number[], at: number): number {
  return points.filter((t) => t > 0 && t < at - EDGE_EPSILON).reduce((best, t) => Math.max(best, t), 0);
}

/** The clip edge the next-clip key stops at, or undefined when none lies after the playhead. */
export function nextClipEdge(points: readonly number[], at: number): number | undefined {
  const later = points.filter((t) => t > at + EDGE_EPSILON);
  return later.length > 0 ? Math.min(...later) : undefined;
}

/**
 * Removes each clip in one history group, so that one undo brings all of them back. The store's
 * removals apply when called (their promises only carry the result), so all of them land in the group.
 */
function removeEach(ids: readonly string[], name: string, remove: (id: string) => Promise<unknown>): void {
  if (ids.length === 0) return;
  withHistoryGroup(projectStore.getState, name, () => {
    for (const id of ids) ignore(remove(id));
  });
}

/** The track the user works on: a selected track, else the track of the last selected clip. */
export function selectedTrackId(): string | undefined {
  const { selectedItems, lastSelectedItem } = useUIStore.getState();
  const track = [...selectedItems].reverse().find((item) => item.type === 'track');
  if (track) return track.id;
  if (!lastSelectedItem) return undefined;
  return lastSelectedItem.trackId ?? mediaClips().find((clip) => clip.id === lastSelectedItem.id)?.trackId;
}

/**
 * Pastes the clipboard at the playhead onto the selected track, or the track of the pasted kind that is
 * free there, never a locked one; when every such track is locked the refusal is told as any other.
 */
export function pasteAtPlayhead(): void {
  const state = projectStore.getState();
  const target = pasteTargetTrack(state.project.timeline.tracks, state.project.mediaLibrary.items, state.clipboard, selectedTrackId(), playhead());
  if ('trackId' in target) ignore(state.pasteClips(target.trackId, playhead()));
  else if (target.error === 'locked') noteLockedRefusal([target.trackName ?? '']);
}

/** Whether a cut at the time falls inside the clip (never on one of its edges). */
export function splitsClipAt(clip: Pick<Clip, 'startTime' | 'duration'>, at: number): boolean {
  return clip.startTime < at && at < clip.startTime + clip.duration;
}

/** The clip the split key and the split button cut: the one selected clip, while the playhead is inside it. */
export function clipToSplit(): Clip | undefined {
  const ids = selected();
  const clip = ids.length === 1 ? projectStore.getState().getClip(ids[0]!) : undefined;
  return clip && splitsClipAt(clip, playhead()) ? clip : undefined;
}

/** Splits the one selected clip at the playhead; nothing when it cannot be split there. */
export function splitSelectedAtPlayhead(): void {
  const clip = clipToSplit();
  if (clip) ignore(projectStore.getState().splitClip(clip.id, playhead()));
}

export type ShortcutActionHandlers = Record<string, () => void>;

export function createShortcutHandlers(showShortcuts: () => void): ShortcutActionHandlers {
  const view = () => timelineViewStore.getState();
  const project = () => projectStore.getState();
  const ui = () => useUIStore.getState();
  const onlySelected = () => {
    const ids = selected();
    return ids.length === 1 ? ids[0] : undefined;
  };

  return {
    'playback.playPause': () => view().togglePlayback(),
    'playback.frameBack': () => view().seekRelative(-FRAME_STEP),
    'playback.frameForward': () => view().seekRelative(FRAME_STEP),
    'playback.secondBack': () => view().seekRelative(-1),
    'playback.secondForward': () => view().seekRelative(1),
    'playback.jump5Back': () => view().seekRelative(-5),
    'playback.jump5Forward': () => view().seekRelative(5),
    'playback.goToStart': () => view().seekTo(0),
    'playback.goToEnd': () => view().seekTo(latestEnd()),
    'playback.prevClip': () => view().seekTo(previousClipEdge(edges(), playhead())),
    'playback.nextClip': () => {
      const next = nextClipEdge(edges(), playhead());
      if (next !== undefined) view().seekTo(next);
    },
    'editing.undo': () => ignore(project().undo()),
    'editing.redo': () => ignore(project().redo()),
    'editing.cut': () => {
      const ids = selected();
      if (ids.length === 0) return;
      project().copyClips(ids);
      removeEach(ids, 'Cut clips', (id) => project().removeClip(id));
    },
    'editing.copy': () => {
      const ids = selected();
      if (ids.length > 0) project().copyClips(ids);
    },
    'editing.paste': () => pasteAtPlayhead(),
    'editing.duplicate': () => {
      const id = onlySelected();
      if (id) ignore(project().duplicateClip(id));
    },
    'editing.delete': () => {
      // Text and graphics items go from their engines, as the timeline's delete button removes them;
      // one undo brings back everything this key took.
      withHistoryGroup(projectStore.getState, 'Delete clips', () => {
        const overlays = ui().selectedItems.filter((item) => item.type === 'text-clip' || item.type === 'shape-clip');
        for (const item of overlays) {
          const state = project();
          if (item.type === 'text-clip') state.deleteTextClip(item.id);
          else void (state.deleteShapeClip(item.id) || state.deleteSVGClip(item.id) || state.deleteStickerClip(item.id));
        }
        const overlayIds = new Set(overlays.map((item) => item.id));
        removeEach(
          selected().filter((id) => !overlayIds.has(id)),
          'Delete clips',
          (id) => project().removeClip(id),
        );
      });
      ui().clearSelection();
    },
    'editing.rippleDelete': () => {
      removeEach(selected(), 'Ripple delete clips', (id) => project().rippleDeleteClip(id));
      ui().clearSelection();
    },
    'editing.split': splitSelectedAtPlayhead,
    'editing.trimStart': () => {
      const id = onlySelected();
      if (id) ignore(project().trimToPlayhead(id, playhead(), true));
    },
    'editing.trimEnd': () => {
      const id = onlySelected();
      if (id) ignore(project().trimToPlayhead(id, playhead(), false));
    },
    'selection.selectAll': () => ui().selectMultiple(mediaClips().map((clip) => ({ id: clip.id, type: 'clip' as const }))),
    'selection.deselect': () => ui().clearSelection(),
    'timeline.toggleSnap': () => ui().toggleSnap(),
    'timeline.zoomIn': () => view().zoomIn(),
    'timeline.zoomOut': () => view().zoomOut(),
    'timeline.fitTimeline': () => view().zoomToFit(latestEnd() || 60),
    'view.showShortcuts': showShortcuts,
    // Listed and rebindable; they consume their keys and do nothing yet.
    'file.save': () => undefined,
    'file.export': () => undefined,
    'tools.addText': () => undefined,
    'tools.addMarker': () => {
      const count = project().getMarkers().length;
      project().addMarker(playhead(), `Marker ${count + 1}`, MARKER_COLOR);
    },
  };
}
