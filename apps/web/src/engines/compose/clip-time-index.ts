/**
 * A time index of the timeline's visible picture tracks, made once per set of tracks (an edit makes
 * a new list) and read by every playing frame: the clips showing at a time, those about to start,
 * and the clips whose decoders a frame keeps, found by a search in each track's clips sorted by
 * start instead of a walk through all of them. The lists handed back are the caller's, filled
 * afresh on each call, so a frame makes no arrays; each clip's entry is made once, with the index.
 */
import type { Clip, Track } from '@/project/types';
import { transitionWindowStart } from '@/engines/transitions/transition-engine';
import { addCompoundClipIdsAt } from './timeline-layers';

/** A clip with its track and the track's place in the timeline's list. */
export interface TrackClip {
  clip: Clip;
  track: Track;
  trackIndex: number;
}

/** A transition with the clips it joins (the first of each id on its track). */
interface Joined {
  clipA: Clip;
  clipB: Clip;
}

/**
 * Entries sorted by start, with the greatest end of the entries up to each (`reach`): those that
 * hold a time are found by a search for the last that starts at or before it, then a walk back that
 * stops where nothing before ends after it. `rank` is an entry's place in its list as given, the
 * order the calls hand entries out in.
 */
class Intervals<T> {
  private readonly items: T[] = [];
  private readonly starts: Float64Array;
  private readonly ends: Float64Array;
  private readonly reach: Float64Array;
  private readonly rank: Int32Array;
  /** The entries found by a call, before they are put in their given order. */
  private readonly found: number[] = [];

  /** `entries`: an item with its window; a window with no start or end (NaN) never holds a time and is left out. */
  constructor(entries: ReadonlyArray<{ item: T; start: number; end: number }>) {
    const order = entries.map((_, i) => i).filter((i) => !Number.isNaN(entries[i]!.start) && !Number.isNaN(entries[i]!.end));
    order.sort((a, b) => entries[a]!.start - entries[b]!.start || a - b);
    const n = order.length;
    this.starts = new Float64Array(n);
    this.ends = new Float64Array(n);
    this.reach = new Float64Array(n);
    this.rank = new Int32Array(n);
    order.forEach((given, k) => {
      const entry = entries[given]!;
      this.items.push(entry.item);
      this.starts[k] = entry.start;
      this.ends[k] = entry.end;
      this.reach[k] = k > 0 ? Math.max(this.reach[k - 1]!, entry.end) : entry.end;
      this.rank[k] = given;
    });
  }

  /** The number of entries that start at or before t (`strict`: before it). */
  private startingBy(t: number, strict: boolean): number {
    let lo = 0;
    let hi = this.starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (strict ? this.starts[mid]! < t : this.starts[mid]! <= t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /** Appends to `into` the items whose window holds t, in their given order. `closed`: a window's end holds t as well. */
  holding(t: number, closed: boolean, into: T[]): void {
    const found = this.found;
    found.length = 0;
    for (let k = this.startingBy(t, false) - 1; k >= 0; k--) {
      const reach = this.reach[k]!;
      if (closed ? !(reach >= t) : !(reach > t)) break;
      const end = this.ends[k]!;
      if (closed ? end >= t : end > t) found.push(k);
    }
    this.flush(into);
  }

  /** Appends to `into` the items that start after `from` and no later than `to`, in their given order. */
  startingIn(from: number, to: number, into: T[]): void {
    const found = this.found;
    found.length = 0;
    for (let k = this.startingBy(from, false); k < this.starts.length && this.starts[k]! <= to; k++) found.push(k);
    this.flush(into);
  }

  /** Puts the entries found in their given order (an insertion sort: a call finds a few) onto `into`. */
  private flush(into: T[]): void {
    const found = this.found;
    const rank = this.rank;
    for (let i = 1; i < found.length; i++) {
      const k = found[i]!;
      let j = i - 1;
      while (j >= 0 && rank[found[j]!]! > rank[k]!) {
        found[j + 1] = found[j]!;
        j--;
      }
      found[j + 1] = k;
    }
    for (let i = 0; i < found.length; i++) into.push(this.items[found[i]!]!);
  }
}

interface TrackEntry {
  track: Track;
  /** A video track (its clips are decoded ahead of their cuts); else an image track. */
  video: boolean;
  clips: Intervals<TrackClip>;
  transitions: Intervals<Joined>;
}

const clipEnd = (clip: Pick<Clip, 'startTime' | 'duration'>) => clip.startTime + clip.duration;

function trackEntry(track: Track, trackIndex: number): TrackEntry {
  const first = new Map<string, Clip>();
  for (const clip of track.clips) if (!first.has(clip.id)) first.set(clip.id, clip);
  const joins: Array<{ item: Joined; start: number; end: number }> = [];
  for (const transition of track.transitions ?? []) {
    const clipA = first.get(transition.clipAId);
    const clipB = first.get(transition.clipBId);
    if (!clipA || !clipB) continue;
    const start = transitionWindowStart(transition, clipA);
    joins.push({ item: { clipA, clipB }, start, end: start + transition.duration });
  }
  return {
    track,
    video: track.type === 'video',
    clips: new Intervals(track.clips.map((clip) => ({ item: { clip, track, trackIndex }, start: clip.startTime, end: clipEnd(clip) }))),
    transitions: new Intervals(joins),
  };
}

export class ClipTimeIndex {
  /** The visible video and image tracks, in the timeline's order. */
  private readonly media: TrackEntry[];
  private readonly joined: Joined[] = [];
  private readonly held: TrackClip[] = [];

  private constructor(tracks: readonly Track[]) {
    this.media = [];
    tracks.forEach((track, trackIndex) => {
      if (!track.hidden && (track.type === 'video' || track.type === 'image')) this.media.push(trackEntry(track, trackIndex));
    });
  }

  /** The index of a set of tracks, made on its first use and kept while the list lives. */
  static of(tracks: readonly Track[]): ClipTimeIndex {
    let index = made.get(tracks);
    if (!index) made.set(tracks, (index = new ClipTimeIndex(tracks)));
    return index;
  }

  /** The clips of the visible video and image tracks showing at t (start ≤ t < end), track after track: `into`, emptied first. */
  activeAt(t: number, into: TrackClip[]): TrackClip[] {
    into.length = 0;
    for (let i = 0; i < this.media.length; i++) this.media[i]!.clips.holding(t, false, into);
    return into;
  }

  /** The clips of the visible video tracks that start after t and within `ahead` seconds of it, track after track: `into`, emptied first. */
  upcoming(t: number, ahead: number, into: TrackClip[]): TrackClip[] {
    into.length = 0;
    for (let i = 0; i < this.media.length; i++) if (this.media[i]!.video) this.media[i]!.clips.startingIn(t, t + ahead, into);
    return into;
  }

  /**
   * Adds to `keep` the ids of the clips whose decoders a frame at t keeps: those showing on the
   * visible video and image tracks, both sides of each track's first transition under way, and
   * the inner clips showing in the compound clips placed there.
   */
  addKeptAt(t: number, keep: Set<string>): void {
    const held = this.held;
    const joined = this.joined;
    for (let i = 0; i < this.media.length; i++) {
      const entry = this.media[i]!;
      held.length = 0;
      entry.clips.holding(t, false, held);
      for (let k = 0; k < held.length; k++) keep.add(held[k]!.clip.id);
      joined.length = 0;
      entry.transitions.holding(t, true, joined);
      const transition = joined[0];
      if (transition) keep.add(transition.clipA.id).add(transition.clipB.id);
      addCompoundClipIdsAt(entry.track.id, t, keep);
    }
    held.length = 0;
    joined.length = 0;
  }
}

const made = new WeakMap<readonly Track[], ClipTimeIndex>();
