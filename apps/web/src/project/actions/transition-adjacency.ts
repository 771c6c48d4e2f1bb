/**
 * A transition joins two clips that touch. An edit that parts them (a trim, a move, a removal, a
 * ripple) takes the transition away in the same step, and the step's undo brings it back with the
 * clips.
 */
import type { Action, Project, Track, Transition } from '../types';
import { deepCopy } from './clone';

/** Two clips touch when one ends within this many seconds of the other's start. */
export const ADJACENCY_TOLERANCE = 0.001;

/** The inverse's parameter that carries the transitions its action took away. */
export const RESTORED_TRANSITIONS_PARAM = 'restoreTransitions';

/** Whether the transition's two clips are on the track and touch. */
export function transitionHolds(track: Track, transition: Transition): boolean {
  const a = track.clips.find((c) => c.id === transition.clipAId);
  const b = track.clips.find((c) => c.id === transition.clipBId);
  if (!a || !b) return false;
  return Math.abs(a.startTime + a.duration - b.startTime) <= ADJACENCY_TOLERANCE || Math.abs(b.startTime + b.duration - a.startTime) <= ADJACENCY_TOLERANCE;
}

/** Whether an action of this type can part clips that a transition joins. */
export function mayPartClips(type: string): boolean {
  return type.startsWith('clip/') || type === 'track/consolidate' || type === 'track/restorePositions';
}

/** Removes from the draft every transition whose clips no longer touch; answers the removed ones. */
export function pruneStaleTransitions(draft: Project): Transition[] {
  const removed: Transition[] = [];
  let changed = false;
  const tracks = draft.timeline.tracks.map((track) => {
    const list = track.transitions ?? [];
    const kept = list.filter((t) => transitionHolds(track, t));
    if (kept.length === list.length) return track;
    changed = true;
    removed.push(...list.filter((t) => !kept.includes(t)));
    return { ...track, transitions: kept };
  });
  if (changed) draft.timeline = { ...draft.timeline, tracks };
  return removed;
}

/** The inverse, carrying the transitions to put back after it has run. */
export function withRestoredTransitions(inverse: Action, removed: readonly Transition[]): Action {
  const params = { ...(inverse.params as Record<string, unknown>) };
  const earlier = (params[RESTORED_TRANSITIONS_PARAM] as Transition[] | undefined) ?? [];
  params[RESTORED_TRANSITIONS_PARAM] = [...earlier, ...removed.map((t) => deepCopy(t))];
  return { ...inverse, params };
}

/** Puts back the transitions an inverse carries, on the track that holds each one's first clip. */
export function restoreCarriedTransitions(inverse: Action, draft: Project): void {
  const carried = (inverse.params as Record<string, unknown> | undefined)?.[RESTORED_TRANSITIONS_PARAM] as Transition[] | undefined;
  if (!carried || carried.length === 0) return;
  const tracks = draft.timeline.tracks.map((track) => {
    const list = track.transitions ?? [];
    const back = carried.filter((t) => track.clips.some((c) => c.id === t.clipAId) && !list.some((have) => have.id === t.id));
    return back.length === 0 ? track : { ...track, transitions: [...list, ...back.map((t) => deepCopy(t))] };
  });
  draft.timeline = { ...draft.timeline, tracks };
}
