import { afterEach, describe, expect, it } from 'vitest';
import type { Clip, Track } from '@/project/types';
import type { CompoundClip, CompoundClipInstance } from '@/project/compound-clips';
import { activeTransition } from './resolve-frame';
import { addCompoundClipIdsAt, setCompoundClipSource } from './timeline-layers';
import { ClipTimeIndex, type TrackClip } from './clip-time-index';

const clip = (id: string, startTime: number, duration: number): Clip => ({ id, startTime, duration }) as Clip;
const track = (id: string, type: Track['type'], clips: Clip[], more: Partial<Track> = {}): Track => ({ id, type, clips, transitions: [], hidden: false, ...more }) as Track;
const joins = (clipAId: string, clipBId: string, duration: number) => ({ id: `${clipAId}-${clipBId}`, clipAId, clipBId, duration }) as NonNullable<Track['transitions']>[number];

// The walk through every clip of every track that the index stands in for.
const isMedia = (tr: Track) => tr.type === 'video' || tr.type === 'image';
function walk(tracks: readonly Track[], onTrack: (tr: Track) => boolean, pick: (c: Clip) => boolean): string[] {
  const found: string[] = [];
  tracks.forEach((tr, trackIndex) => {
    if (tr.hidden || !onTrack(tr)) return;
    for (const c of tr.clips) if (pick(c)) found.push(`${trackIndex}:${c.id}`);
  });
  return found;
}
const walkActive = (tracks: readonly Track[], t: number) => walk(tracks, isMedia, (c) => c.startTime <= t && t < c.startTime + c.duration);
const walkUpcoming = (tracks: readonly Track[], t: number, ahead: number) => walk(tracks, (tr) => tr.type === 'video', (c) => c.startTime > t && c.startTime <= t + ahead);
function walkKept(tracks: readonly Track[], t: number): string[] {
  const keep = new Set<string>();
  for (const tr of tracks) {
    if (tr.hidden || !isMedia(tr)) continue;
    for (const c of tr.clips) if (c.startTime <= t && t < c.startTime + c.duration) keep.add(c.id);
    const transition = activeTransition(tr, t);
    if (transition) keep.add(transition.clipA.id).add(transition.clipB.id);
    addCompoundClipIdsAt(tr.id, t, keep);
  }
  return [...keep].sort();
}

const named = (found: readonly TrackClip[]) => found.map((a) => `${a.trackIndex}:${a.clip.id}`);

function indexed(tracks: readonly Track[], t: number, ahead: number) {
  const index = ClipTimeIndex.of(tracks);
  const keep = new Set<string>();
  index.addKeptAt(t, keep);
  return { active: named(index.activeAt(t, [])), upcoming: named(index.upcoming(t, ahead, [])), kept: [...keep].sort() };
}

/** Every start, end and transition edge of the tracks, a hair either side, and the middles between. */
function timesOf(tracks: readonly Track[]): number[] {
  const edges = new Set<number>([-1]);
  for (const tr of tracks) {
    for (const c of tr.clips) edges.add(c.startTime).add(c.startTime + c.duration);
    for (const x of tr.transitions ?? []) {
      const a = tr.clips.find((c) => c.id === x.clipAId);
      if (a) edges.add(a.startTime + a.duration - x.duration / 2).add(a.startTime + a.duration + x.duration / 2);
    }
  }
  const sorted = [...edges].filter(Number.isFinite).sort((a, b) => a - b);
  return sorted.flatMap((e, i) => [e - 1e-9, e, e + 1e-9, i + 1 < sorted.length ? (e + sorted[i + 1]!) / 2 : e + 5]);
}

afterEach(() => setCompoundClipSource(null));

describe('ClipTimeIndex against the walk over every clip', () => {
  const compound = { id: 'cc', content: { duration: 4, tracks: [{ id: 'in', type: 'video' }], clips: [{ ...clip('inner', 0, 4), trackId: 'in' }] } } as unknown as CompoundClip;
  const cases: Array<[string, Track[]]> = [
    ['cuts meeting end to start, a zero-length and a negative clip', [track('v', 'video', [clip('a', 0, 2), clip('b', 2, 3), clip('z', 5, 0), clip('n', 6, -1), clip('c', 5, 2)])]],
    // Given out of start order, one long clip over short ones, two with the same start: handed out in the clips' order.
    ['overlaps in any order on one track', [track('v', 'video', [clip('late', 8, 1), clip('long', 0, 10), clip('s1', 1, 1), clip('s2', 3, 2), clip('same', 3, 0.5), clip('nan', Number.NaN, 1)])]],
    [
      'hidden, audio, text and image tracks',
      [
        track('hid', 'video', [clip('h', 0, 5)], { hidden: true }),
        track('au', 'audio', [clip('au1', 0, 5)]),
        track('tx', 'text', [clip('tx1', 0, 5)]),
        track('im', 'image', [clip('im1', 1, 2), clip('im2', 3, 2)]),
        track('v', 'video', [clip('v1', 0.5, 1), clip('v2', 2.5, 4)]),
      ],
    ],
    [
      // Two windows that overlap (the first listed wins), one joining a clip that is gone, one of no length.
      'transitions',
      [
        track('v', 'video', [clip('a', 0, 4), clip('b', 4, 4), clip('c', 8, 4), clip('d', 3, 2)], {
          transitions: [joins('b', 'c', 2), joins('a', 'b', 2), joins('d', 'c', 10), joins('gone', 'b', 2), joins('c', 'a', 0)],
        }),
        track('hid', 'video', [clip('x', 0, 4), clip('y', 4, 4)], { hidden: true, transitions: [joins('x', 'y', 2)] }),
      ],
    ],
    ['a compound clip placed on a video track', [track('v', 'video', [clip('a', 0, 3)]), track('w', 'video', [clip('b', 1, 1)])]],
  ];

  it.each(cases)('%s: the same clips active, coming up and kept, in the same order, at every edge', (name, tracks) => {
    if (name.startsWith('a compound')) {
      const instance = { id: 'i1', compoundClipId: 'cc', trackId: 'w', startTime: 2, duration: 3, inPoint: 0, outPoint: 4 } as CompoundClipInstance;
      setCompoundClipSource({ getAllInstances: () => [instance], getCompoundClip: (id: string) => (id === 'cc' ? compound : undefined) } as never);
    }
    for (const t of timesOf(tracks)) {
      for (const ahead of [0, 1, 3]) {
        expect(indexed(tracks, t, ahead), `${name} at ${t} ahead ${ahead}`).toEqual({ active: walkActive(tracks, t), upcoming: walkUpcoming(tracks, t, ahead), kept: walkKept(tracks, t) });
      }
    }
    if (name.startsWith('a compound')) expect(indexed(tracks, 2.5, 0).kept).toContain('i1/inner');
  });

  it('follows an edit, which hands over new lists, and keeps answering for the lists it was made for', () => {
    const v = track('v', 'video', [clip('a', 0, 2), clip('b', 2, 2)]);
    const before = [v];
    expect(indexed(before, 1, 1).active).toEqual(['0:a']);
    const moved = [{ ...v, clips: [clip('a', 3, 2), clip('b', 2, 2)] }];
    const hidden = [{ ...v, hidden: true }];
    expect([indexed(moved, 1, 1), indexed(hidden, 1, 1), indexed(before, 1, 1)].map((r) => [r.active, r.upcoming])).toEqual([
      [[], ['0:b']],
      [[], []],
      [['0:a'], ['0:b']],
    ]);
  });
});

describe('ClipTimeIndex on a long timeline', () => {
  // 2000 clips of a second, three seconds apart, joined in pairs; every read of the clip list counted.
  const reads = { count: 0 };
  const clips = Array.from({ length: 2000 }, (_, k) => clip(`c${k}`, 3 * k, k % 2 === 0 ? 3 : 1));
  const counted = new Proxy(clips, {
    get(target, key, receiver) {
      if (key === Symbol.iterator || key === 'find' || (typeof key === 'string' && /^\d+$/.test(key))) reads.count += 1;
      return Reflect.get(target, key, receiver) as unknown;
    },
  });
  const transitions = Array.from({ length: 1000 }, (_, k) => joins(`c${2 * k}`, `c${2 * k + 1}`, 1));
  const tracks = [track('v', 'video', counted as Clip[], { transitions })];

  it('a frame, once the index is made, reads no clip and fills the lists it is given', () => {
    const index = ClipTimeIndex.of(tracks);
    const active: TrackClip[] = [];
    const upcoming: TrackClip[] = [];
    const keep = new Set<string>();
    reads.count = 0;
    const frames = [3000.5, 3002.9, 3003.2, 5997.5].map((t) => {
      keep.clear();
      index.addKeptAt(t, keep);
      return [named(index.activeAt(t, active)), named(index.upcoming(t, 1, upcoming)), [...keep]];
    });
    expect(reads.count).toBe(0);
    expect(index.activeAt(0, active)).toBe(active);
    expect(frames).toEqual([
      [['0:c1000'], [], ['c1000']],
      [['0:c1000'], ['0:c1001'], ['c1000', 'c1001']],
      [['0:c1001'], [], ['c1001', 'c1000']],
      [['0:c1999'], [], ['c1999', 'c1998']],
    ]);
  });
});
