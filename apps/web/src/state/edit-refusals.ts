/**
 * Edits refused because their track is locked, told to whoever shows them (the editor's toasts).
 * Refusals of one synchronous burst (a multi-clip delete, a paste of several clips) arrive as one
 * notice naming each locked track once.
 */
import type { Action, Project, ValidationError } from '@/project/types';
import { findTrack, locateClip } from '@/project/actions/lookups';

export type LockedTrackListener = (trackNames: readonly string[]) => void;

const listeners = new Set<LockedTrackListener>();
let pending: string[] | null = null;

export function subscribeLockedTrackRefusals(listener: LockedTrackListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function flush(): void {
  const names = pending ?? [];
  pending = null;
  for (const listener of [...listeners]) listener(names);
}

/** Notes the names of the locked tracks that an action was refused for. */
export function noteLockedRefusal(names: readonly string[]): void {
  if (names.length === 0 || listeners.size === 0) return;
  if (!pending) {
    pending = [];
    queueMicrotask(flush);
  }
  for (const name of names) if (!pending.includes(name)) pending.push(name);
}

/** The names of the locked tracks that a refused action's errors are about. */
export function lockedTrackNames(action: Action, errors: readonly ValidationError[], project: Project): string[] {
  if (!errors.some((error) => error.code === 'TRACK_LOCKED')) return [];
  const params = (action.params ?? {}) as Record<string, unknown>;
  const names: string[] = [];
  const add = (track: { name: string; locked: boolean } | undefined) => {
    if (track?.locked && !names.includes(track.name)) names.push(track.name);
  };
  if (typeof params.clipId === 'string') {
    add(locateClip(project, params.clipId)?.track);
  }
  if (typeof params.trackId === 'string') add(findTrack(project, params.trackId));
  return names.length > 0 ? names : [''];
}

/** The toast's text for refusals on the named tracks ('' stands for a track that is no longer found). */
export function lockedTracksMessage(names: readonly string[]): string {
  const known = names.filter((name) => name.length > 0).map((name) => `"${name}"`);
  if (known.length === 0) return 'The track is locked: unlock it to edit its clips.';
  if (known.length === 1) return `${known[0]} is locked: unlock it to edit its clips.`;
  return `${known.join(', ')} are locked: unlock them to edit their clips.`;
}
