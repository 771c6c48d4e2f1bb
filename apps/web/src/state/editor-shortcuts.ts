/**
 * The editing rules behind the editor's commands (`commands.ts`): where the clip-edge jumps stop,
 * where a paste lands and which clip a split cuts. "Selected" means the UI store's selected clip ids;
 * "media clips" are the clips the tracks hold (text and graphics live in their engines).
 */
import { projectStore } from './project-store';
import { useUIStore } from './ui-store';
import { timelineViewStore } from './timeline-view-store';
import { pasteTargetTrack } from './track-placement';
import { noteLockedRefusal } from './edit-refusals';
import type { Clip } from '@/project/types';

const EDGE_EPSILON = 0.001;

const mediaClips = (): Clip[] => projectStore.getState().project.timeline.tracks.flatMap((track) => track.clips);
const selected = () => useUIStore.getState().getSelectedClipIds();
const playhead = () => timelineViewStore.getState().playheadPosition;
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

/** The clip a split cuts: the one media clip among `ids` (the selection by default), while the playhead is inside it. */
export function clipToSplit(ids: readonly string[] = selected()): Clip | undefined {
  const clip = ids.length === 1 ? projectStore.getState().getClip(ids[0]!) : undefined;
  return clip && splitsClipAt(clip, playhead()) ? clip : undefined;
}
