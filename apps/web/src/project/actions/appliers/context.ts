import type { Clip, Project, Track } from '../../types';
import { calculateTimelineDuration } from '../../factory';

/** An id made by an add, under the domain the executor records it for. */
export interface CreatedId {
  domain: string;
  id: string;
  /** Whether the executor keeps it as the domain's last-added id. */
  lastAdded: boolean;
}

/**
 * What an applier may ask of the executor while it runs: fresh ids for the records it creates (a redo
 * hands back the ids the first run made, so later history entries that name them keep working).
 */
export class ApplyContext {
  readonly created: CreatedId[] = [];
  private readonly reuse: string[];

  constructor(reuseIds: readonly string[] = []) {
    this.reuse = reuseIds.slice();
  }

  /** An id for a new record of the domain: a reused one on redo, else `make()`. */
  newId(domain: string, make: () => string, lastAdded = true): string {
    const id = this.reuse.length > 0 ? this.reuse.shift()! : make();
    this.created.push({ domain, id, lastAdded });
    return id;
  }

  /** Records an id the caller chose itself (a track added under a given id). */
  noteId(domain: string, id: string): string {
    if (this.reuse.length > 0) this.reuse.shift();
    this.created.push({ domain, id, lastAdded: true });
    return id;
  }

  /** The latest id created under the domain during this apply. */
  lastCreated(domain: string): string | undefined {
    for (let i = this.created.length - 1; i >= 0; i--) {
      const entry = this.created[i]!;
      if (entry.domain === domain && entry.lastAdded) return entry.id;
    }
    return undefined;
  }
}

export type Params = Record<string, unknown>;

export type Applier = (type: string, params: Params, draft: Project, ctx: ApplyContext) => void;

// Appliers work on a draft: a shallow copy of the `Project`. They never change a record they did not create
// in this apply; they replace the timeline, track, clip and media records they change with new ones, so the
// document the draft was made from, and every copy held by the history, stay as they were.

export const isGiven = (v: unknown): boolean => v !== undefined && v !== null;
export const num = (v: unknown, fallback: number): number => (typeof v === 'number' ? v : fallback);

export function setTracks(draft: Project, tracks: Track[]): void {
  draft.timeline = { ...draft.timeline, tracks };
}

export function replaceTrackAt(draft: Project, index: number, track: Track): void {
  const tracks = draft.timeline.tracks.slice();
  tracks[index] = track;
  setTracks(draft, tracks);
}

/** Replaces the track's clip list. */
export function setTrackClips(draft: Project, trackIndex: number, clips: Clip[]): void {
  replaceTrackAt(draft, trackIndex, { ...draft.timeline.tracks[trackIndex]!, clips });
}

/**
 * Puts `change(clip)` in the place of the first clip with the id; true when a clip was found. Returning the
 * clip itself changes nothing.
 */
export function updateClip(draft: Project, clipId: unknown, change: (clip: Clip) => Clip): boolean {
  if (typeof clipId !== 'string') return false;
  const tracks = draft.timeline.tracks;
  for (let t = 0; t < tracks.length; t++) {
    const clips = tracks[t]!.clips;
    for (let c = 0; c < clips.length; c++) {
      if (clips[c]!.id !== clipId) continue;
      const next = change(clips[c]!);
      if (next !== clips[c]) {
        const copy = clips.slice();
        copy[c] = next;
        setTrackClips(draft, t, copy);
      }
      return true;
    }
  }
  return false;
}

/** `{...base, ...over}` without the keys that `over` sets to undefined (they count as absent). */
export function mergeRecord<T extends object>(base: T | undefined, over: unknown): T {
  const out = { ...(base ?? {}) } as Record<string, unknown>;
  if (over !== null && typeof over === 'object') {
    for (const [key, value] of Object.entries(over)) {
      if (value === undefined) delete out[key];
      else out[key] = value;
    }
  }
  return out as T;
}

/** Latest end over every clip of every track and every placed compound clip; 0 without either. */
export const computeTimelineDuration = (project: Project): number => calculateTimelineDuration(project);
