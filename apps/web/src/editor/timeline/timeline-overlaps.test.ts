import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { overlapFreeStarts, overlappingPair } from '@/state/track-placement';
import { editClipSpeed } from '@/editor/inspector/sections/speed-model';
import { applyMoves, trimMediaClip } from './timeline-actions';

const store = () => useProjectStore.getState();
const spansOf = () =>
  Object.fromEntries(
    store()
      .project.timeline.tracks.filter((t) => t.clips.length > 0)
      .map((t) => [t.id, t.clips.map((c) => [c.id, +c.startTime.toFixed(3), +(c.startTime + c.duration).toFixed(3)] as const).sort((a, b) => a[1] - b[1])]),
  );

describe('where clips go so that none overlaps another', () => {
  it.each([
    ['placed in a gap: nothing moves', [['a', 0, 2], ['x', 3, 1], ['b', 5, 2]], {}],
    ['falling on the tail of a clip: lands at its end, pushes the next', [['a', 0, 4], ['x', 3, 2], ['b', 5, 2]], { x: 4, b: 6 }],
    ['covering the next two: both pushed in order', [['x', 0, 5], ['b', 1, 1], ['c', 3, 1]], { b: 5, c: 6 }],
    ['on the same start as another: that one goes after it', [['a', 2, 1], ['x', 2, 3]], { a: 5 }],
    ['a push that leaves room further on stops there', [['x', 0, 3], ['b', 2, 1], ['c', 10, 1]], { b: 3 }],
  ] as const)('%s', (_, clips, expected) => {
    const spans = clips.map(([id, startTime, duration]) => ({ id, startTime, duration }));
    expect(Object.fromEntries(overlapFreeStarts(spans, 'x'))).toEqual(expected);
  });

  it('finds a clip overlapping one two places away', () => {
    expect(overlappingPair([{ id: 'long', startTime: 0, duration: 10 }, { id: 'b', startTime: 2, duration: 1 }, { id: 'c', startTime: 5, duration: 1 }])).toEqual(['long', 'b']);
    expect(overlappingPair([{ id: 'a', startTime: 0, duration: 2 }, { id: 'b', startTime: 2, duration: 1 }])).toBeNull();
  });
});

describe('no timeline gesture leaves two clips overlapping on a track', () => {
  const tracks: TrackShape[] = [
    {
      id: 'v',
      clips: [
        { id: 'a', start: 0, duration: 4 },
        { id: 'b', start: 4, duration: 3 },
        { id: 'c', start: 9, duration: 2 },
      ],
    },
    { id: 'v2', clips: [{ id: 'd', start: 1, duration: 3 }] },
  ];
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    store().loadProject({ ...makeProject(tracks, [makeMedia('media-1', 30)]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  });
  afterEach(() => vi.useRealTimers());

  /** Each gesture as the timeline or the inspector makes it, one undo step. */
  const gestures: [string, () => Promise<unknown>, Record<string, [string, number, number][]>][] = [
    ['a drop onto the middle of a clip', () => store().addClip('v', 'media-1', 1), { v: [['a', 0, 4], ['new', 4, 34], ['b', 34, 37], ['c', 37, 39]] }],
    [
      'a drag of a clip onto the one before it',
      async () => {
        store().beginHistoryGroup('Move clip');
        await applyMoves([{ clipId: 'c', startTime: 5 }]);
        store().settleClips(['c']);
        store().endHistoryGroup();
      },
      { v: [['a', 0, 4], ['b', 4, 7], ['c', 7, 9]] },
    ],
    [
      'a drag onto another track over its clip',
      async () => {
        store().beginHistoryGroup('Move clip');
        await store().moveClip('b', 2, 'v2');
        store().settleClips(['b']);
        store().endHistoryGroup();
      },
      { v: [['a', 0, 4], ['c', 9, 11]], v2: [['d', 1, 4], ['b', 4, 7]] },
    ],
    [
      'a right trim drawn out over the next clip',
      async () => {
        store().beginHistoryGroup('Trim clip');
        await trimMediaClip('b', 'right', 10);
        store().settleClips(['b']);
        store().endHistoryGroup();
      },
      { v: [['a', 0, 4], ['b', 4, 10], ['c', 10, 12]] },
    ],
    ['a left trim drawn out over the clip before', () => trimMediaClip('b', 'left', 1), { v: [['a', 0, 4], ['b', 4, 7], ['c', 9, 11]] }],
    [
      'a paste onto the middle of a clip',
      async () => {
        store().copyClips(['c']);
        await store().pasteClips('v', 1);
      },
      { v: [['a', 0, 4], ['new', 4, 6], ['b', 6, 9], ['c', 9, 11]] },
    ],
    ['a slower speed', async () => editClipSpeed('b', (e) => e.setClipSpeed('b', 0.5, 3)), { v: [['a', 0, 4], ['b', 4, 10], ['c', 10, 12]] }],
    ['a freeze frame', async () => editClipSpeed('a', (e) => e.createFreezeFrame('a', 1, 1, 2)), { v: [['a', 0, 6], ['b', 6, 9], ['c', 9, 11]] }],
  ];

  it.each(gestures)('%s', async (_, gesture, expected) => {
    const before = spansOf();
    const ids = new Set(store().project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
    await gesture();
    for (const track of store().project.timeline.tracks) expect(overlappingPair(track.clips), track.id).toBeNull();
    const after = spansOf();
    const named = Object.fromEntries(Object.entries(after).map(([id, list]) => [id, list.map(([clip, s, e]) => [ids.has(clip) ? clip : 'new', s, e])]));
    expect(named).toMatchObject(expected);
    // The speed sections write outside the history (their edits are direct); every other gesture undoes in one step.
    if (!_.includes('speed') && !_.includes('freeze')) {
      vi.setSystemTime(1_000_500);
      await store().undo();
      expect(spansOf()).toEqual(before);
    }
  });
});
