import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { DEFAULT_SNAP_SETTINGS } from '@/state/ui-store';
import { makeClip, makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import type { Track } from '@/project/types';
import {
  buildWaveformPath,
  collectFollowers,
  computeSnap,
  contentDuration,
  followScroll,
  formatRulerLabel,
  formatTimelineTimecode,
  keyframesAfterTrim,
  wordsAfterLeftTrim,
  planClipMoves,
  marqueePick,
  nearestCut,
  planMediaTrim,
  readCardDrop,
  transitionPair,
  rulerTicks,
  scrubTarget,
  trackHasGaps,
  trimValue,
} from './timeline-logic';
import { applyMoves, collectOverlayItems, trimMediaClip, updateOverlayItem } from './timeline-actions';
import { titleEngine } from '@/engines/titles/title-engine';

const track = (id: string, clips: Array<[string, number, number]>, locked = false): Track => ({
  id,
  type: 'video',
  name: id,
  clips: clips.map(([clipId, start, duration]) => makeClip(id, { id: clipId, start, duration })),
  transitions: [],
  locked,
  hidden: false,
  muted: false,
  solo: false,
});

describe('computeSnap', () => {
  const settings = { ...DEFAULT_SNAP_SETTINGS };
  const tracks = [track('v', [['a', 0, 5], ['moving', 20, 4]])];

  it.each([
    // A start 0.3 s from a clip end (threshold 0.8 s at 50 px/s) beats a grid line 0.05 s away.
    ['clip end beats a nearer grid line', 5.3, undefined, { time: 5, snapped: true, snapPoint: { time: 5, type: 'clip-end' } }],
    ['the grid when no clip edge is near', 11.95, undefined, { time: 12, snapped: true, snapPoint: { time: 12, type: 'grid' } }],
  ])('%s', (_label, time, duration, expected) => {
    expect(computeSnap(time, 'moving', tracks, 100, { ...settings, snapToPlayhead: false }, 50, duration)).toEqual(expected);
  });

  it('snaps a 4 s clip at 9.7 s by its end to a neighbour starting at 14.0 s', () => {
    const withNeighbour = [track('v', [['moving', 9.7, 4], ['next', 14, 3]])];
    expect(computeSnap(9.7, 'moving', withNeighbour, 100, settings, 50, 4)).toEqual({ time: 10, snapped: true, snapPoint: { time: 14, type: 'clip-start' } });
  });

  it('leaves the time alone with snapping off, and never goes below 0', () => {
    expect(computeSnap(5.3, '', tracks, 0, { ...settings, enabled: false }, 50)).toEqual({ time: 5.3, snapped: false });
    expect(computeSnap(12.3, 'moving', tracks, 100, { ...settings, snapToGrid: false, snapToPlayhead: false }, 50)).toEqual({ time: 12.3, snapped: false });
    const result = computeSnap(0.2, 'moving', [track('v', [['b', 2, 1]])], 100, { ...settings, snapToGrid: false }, 50, 1.5);
    expect(result).toEqual({ time: 0.5, snapped: true, snapPoint: { time: 2, type: 'clip-start' } });
  });

  it('takes the playhead over the grid, and a clip edge over the playhead', () => {
    const empty: Track[] = [];
    expect(computeSnap(7.9, '', empty, 7.5, settings, 50).snapPoint).toEqual({ time: 7.5, type: 'playhead' });
    expect(computeSnap(5.3, '', tracks, 5.2, settings, 50).snapPoint).toEqual({ time: 5, type: 'clip-end' });
  });
});

describe('timecodes and the ruler', () => {
  it.each([
    [62.5, 30, '00:01:02:15'],
    [62.5, 25, '00:01:02:12'],
    [3723.99, 24, '01:02:03:23'],
    [-1, 30, '00:00:00:00'],
    [Number.NaN, 30, '00:00:00:00'],
    [Number.POSITIVE_INFINITY, 30, '00:00:00:00'],
  ])('formatTimelineTimecode(%s, %s fps) = %s', (seconds, rate, text) => {
    expect(formatTimelineTimecode(seconds, rate)).toBe(text);
  });

  it.each([
    [5, 30, '0:05'],
    [62, 30, '1:02'],
    [62.5, 30, '1:02.15'],
    [62.5, 24, '1:02.12'],
    [3600, 30, '1:00:00'],
    [-1, 30, '0:00'],
  ])('the ruler labels %s s at %s fps as a clock: %s', (seconds, rate, text) => {
    expect(formatRulerLabel(seconds, rate)).toBe(text);
  });

  it('ticks follow the zoom', () => {
    const at50 = rulerTicks(50, 0, 500);
    expect(at50.slice(0, 6).map((tick) => tick.time)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(at50.filter((tick) => tick.labelled).map((tick) => tick.time)).toEqual([0, 5, 10]);
    const at150 = rulerTicks(150, 0, 300);
    expect(at150[1]!.time).toBe(0.1);
    expect(at150.filter((tick) => tick.major).map((tick) => tick.time)).toEqual([0, 1, 2]);
    // Only the visible range: scrolled 100 s at 50 px/s starts at 100 s.
    expect(rulerTicks(50, 5000, 500)[0]!.time).toBe(100);
  });

  it('scrub snapping only when slow, strictly within 8 px', () => {
    expect(scrubTarget(5.05, 100, [5], 100)).toBe(5);
    expect(scrubTarget(5.05, 200, [5], 100)).toBe(5.05);
    expect(scrubTarget(5.08, 100, [5], 100)).toBe(5.08);
  });

  it('follows the playhead one margin from the left edge', () => {
    expect(followScroll(8.7, 100, 0, 1000)).toBeUndefined();
    expect(followScroll(8.81, 100, 0, 1000)).toBeCloseTo(761);
    expect(followScroll(10, 100, 0, 300)).toBe(940);
  });
});

describe('moves, trims and drawing helpers', () => {
  const tracks = [track('v1', [['a', 5, 2], ['b', 1, 2]]), track('v2', [['c', 10, 2]], true)];

  it('followers: the other selected clips, not those on locked tracks; none below 0', () => {
    const followers = collectFollowers('a', ['a', 'b', 'c'], tracks);
    expect(followers).toEqual([{ clipId: 'b', startTime: 1, trackId: 'v1' }]);
    expect(collectFollowers('a', ['a'], tracks)).toEqual([]);
    expect(collectFollowers('a', ['b', 'c'], tracks)).toEqual([]);
    expect(planClipMoves('a', 5, 3, followers)).toEqual([
      { clipId: 'a', startTime: 3 },
      { clipId: 'b', startTime: 0 },
    ]);
  });

  it.each([
    ['left to the right stops 0.1 s before the end', 'left', 10, 5, 6, 14.9],
    ['left past 0 stops at 0', 'left', 1, 5, -3, 0],
    ['right to the left keeps 0.1 s', 'right', 10, 5, -8, 10.1],
  ] as const)('trim handle: %s', (_label, side, start, duration, delta, value) => {
    expect(trimValue(side, start, duration, delta)).toBeCloseTo(value);
  });

  it('a media trim keeps the content in place and stays within the source', () => {
    const media = makeMedia('m', 10);
    const clip = makeClip('v', { id: 'c', start: 4, duration: 5, inPoint: 2 });
    expect(planMediaTrim(clip, 'left', 5, media)).toEqual({ startTime: 5, inPoint: 3, outPoint: 7 });
    // The in point cannot go below 0: the start stops 2 s earlier than it was.
    expect(planMediaTrim(clip, 'left', 0, media)).toEqual({ startTime: 2, inPoint: 0, outPoint: 7 });
    expect(planMediaTrim(clip, 'right', 20, media)).toEqual({ inPoint: 2, outPoint: 10 });
    // An image has no source length to stay within.
    expect(planMediaTrim(clip, 'right', 20, makeMedia('i', 5, { type: 'image' }))).toEqual({ inPoint: 2, outPoint: 18 });
    // At 2× a timeline second is two source seconds; a reversed clip starts at its out point.
    const fast = { ...clip, duration: 2.5, speed: 2 };
    expect(planMediaTrim(fast, 'left', 5, media)).toEqual({ startTime: 5, inPoint: 4, outPoint: 7 });
    expect(planMediaTrim(fast, 'right', 5, media)).toEqual({ inPoint: 2, outPoint: 4 });
    expect(planMediaTrim({ ...fast, reversed: true }, 'left', 5, media)).toEqual({ startTime: 5, inPoint: 2, outPoint: 5 });
    expect(planMediaTrim({ ...fast, reversed: true }, 'right', 5, media)).toEqual({ inPoint: 5, outPoint: 7 });
  });

  it('cards dropped on a clip: the effect wins, plain text works, broken JSON counts as none; transition pairs', () => {
    const data = (entries: Record<string, string>) => (type: string) => entries[type];
    expect(readCardDrop(data({ 'application/x-vexmoor-effect': '{"effectType":"blur"}', 'application/x-vexmoor-transition': '{"transitionType":"fade"}' }))).toEqual({ effectType: 'blur' });
    expect(readCardDrop(data({ 'text/plain': 'effect:grain' }))).toEqual({ effectType: 'grain' });
    expect(readCardDrop(data({ 'application/x-vexmoor-transition': '{oops', 'text/plain': 'transition:wipe' }))).toEqual({ transitionType: 'wipe' });
    expect(readCardDrop(data({ 'text/plain': 'hello' }))).toEqual({});
    const clips = track('v', [['b', 5, 2], ['a', 0, 2], ['c', 9, 1]]).clips;
    expect(transitionPair(clips, 'b', 'left')!.map((c) => c.id)).toEqual(['a', 'b']);
    expect(transitionPair(clips, 'b', 'right')!.map((c) => c.id)).toEqual(['b', 'c']);
    expect(transitionPair(clips, 'c', 'right')).toBeUndefined();
  });

  it('a marquee over two lanes from 2 s to 4 s picks the clips overlapping that range there', () => {
    const lanes = [track('t1', [['in', 3, 2], ['before', 0, 2]]), track('t2', [['edge', 4, 1], ['across', 1, 5]]), track('t3', [['below', 2, 2]])];
    const heights = new Map([['t1', 60], ['t2', 60], ['t3', 60]]);
    // 50 px/s: x 100..200; y 10..100 covers the first two lanes (0..60, 60..120).
    expect(marqueePick(lanes, heights, { x0: 200, y0: 100, x1: 100, y1: 10 }, 50).map((p) => p.id)).toEqual(['in', 'across']);
    expect(marqueePick(lanes, heights, { x0: 5000, y0: 0, x1: 5100, y1: 30 }, 50)).toEqual([]);
  });

  it('waveform path, content length and gaps', () => {
    expect(buildWaveformPath(null)).toBe('M0,20 L100,20');
    expect(buildWaveformPath([0.5, -1], 2)).toBe('M0,11 L1,2');
    // A reversed clip draws the peaks it plays, last first.
    const reversed = makeClip('a', { id: 'r', start: 0, duration: 2, extra: { reversed: true } });
    expect(buildWaveformPath([0.5, -1], 2, reversed, 2)).toBe('M0,2 L1,11');
    expect(contentDuration([])).toBe(60);
    expect(contentDuration([track('v', [['x', 80, 10]])])).toBe(90);
    expect(trackHasGaps(track('v', [['x', 0, 5], ['y', 5, 3]]))).toBe(false);
    expect(trackHasGaps(track('v', [['x', 1, 5]]))).toBe(true);
  });
});

describe('edits through the project store', () => {
  const store = () => useProjectStore.getState();
  const load = (tracks: TrackShape[]) =>
    store().loadProject({ ...makeProject(tracks, [makeMedia('media-1', 10)]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('a left trim advances the in point and one undo reverts it, not an earlier edit', async () => {
    load([{ id: 'v', clips: [{ id: 'c', start: 2, duration: 5, inPoint: 1 }, { id: 'other', start: 20, duration: 2 }] }]);
    await store().moveClip('other', 25);
    vi.setSystemTime(1_000_100);
    await trimMediaClip('c', 'left', 3);
    expect(store().getClip('c')).toMatchObject({ startTime: 3, duration: 4, inPoint: 2, outPoint: 6 });
    await store().undo();
    expect(store().getClip('c')).toMatchObject({ startTime: 2, duration: 5, inPoint: 1, outPoint: 6 });
    expect(store().getClip('other')!.startTime).toBe(25);
  });

  it('a right trim stops at the end of the media', async () => {
    load([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 5, inPoint: 3 }] }]);
    await trimMediaClip('c', 'right', 30);
    expect(store().getClip('c')).toMatchObject({ duration: 7, outPoint: 10 });
  });

  it('a trimmed text item keeps its exit keyframe at the same distance from its end', () => {
    load([{ id: 'txt', type: 'text' }]);
    titleEngine.createTextClip({ id: 'title', trackId: 'txt', startTime: 0, text: 'Hi', duration: 10 });
    const keyframes = [
      { id: 'kf-entry-1', time: 0.3, property: 'opacity', value: 0, easing: 'linear' },
      { id: 'kf-exit-1', time: 9.5, property: 'opacity', value: 1, easing: 'linear' },
    ];
    const before = store().project.modifiedAt;
    vi.setSystemTime(1_000_500);
    updateOverlayItem('text', 'title', { duration: 6, keyframes: keyframesAfterTrim(keyframes, 10, 6) });
    expect(titleEngine.getTextClip('title')!.keyframes.map((k) => k.time)).toEqual([0.3, 5.5]);
    expect(store().project.modifiedAt).toBeGreaterThan(before);
    expect(collectOverlayItems().map((entry) => [entry.kind, entry.item.id])).toContainEqual(['text', 'title']);
    titleEngine.deleteTextClip('title');
  });

  it("a caption trimmed on the left keeps each word on its speech", () => {
    load([{ id: 'txt', type: 'text' }]);
    const words = [
      { text: 'one', startTime: 0.5, endTime: 1 },
      { text: 'two', startTime: 2, endTime: 2.5 },
    ];
    titleEngine.createTextClip({ id: 'cap', trackId: 'txt', startTime: 10, text: 'one two', duration: 4, words, animationStyle: 'karaoke' });
    // Dragged 1.5 s to the right: the clip starts at 11.5, and "two" is still spoken at 12 on the timeline.
    updateOverlayItem('text', 'cap', { startTime: 11.5, duration: 2.5, words: wordsAfterLeftTrim(words, 1.5) });
    const clip = titleEngine.getTextClip('cap')!;
    expect(clip.words!.map((w) => [w.text, clip.startTime + w.startTime, clip.startTime + w.endTime])).toEqual([
      ['one', 10.5, 11],
      ['two', 12, 12.5],
    ]);
    titleEngine.deleteTextClip('cap');
  });

  it('one drag gesture of several frames is one undo step', async () => {
    load([{ id: 'v', clips: [{ id: 'a', start: 4, duration: 2 }, { id: 'b', start: 1, duration: 2 }] }]);
    store().beginHistoryGroup('Move clips');
    await applyMoves(planClipMoves('a', 4, 5, [{ clipId: 'b', startTime: 1, trackId: 'v' }]));
    await applyMoves(planClipMoves('a', 4, 2, [{ clipId: 'b', startTime: 1, trackId: 'v' }]));
    store().endHistoryGroup();
    expect([store().getClip('a')!.startTime, store().getClip('b')!.startTime]).toEqual([2, 0]);
    vi.setSystemTime(1_000_100);
    await store().undo();
    expect([store().getClip('a')!.startTime, store().getClip('b')!.startTime]).toEqual([4, 1]);
  });
});

describe('the cut a transition let go on a lane lands on', () => {
  const clips = track('v', [['a', 0, 4], ['b', 4, 3], ['c', 9, 2], ['d', 11, 2]]).clips;
  it.each([
    ['just before the first cut', 3.9, ['a', 'b']],
    ['on the second cut', 11.1, ['c', 'd']],
    ['at a gap, which is no cut', 8, undefined],
    ['too far from any cut', 5.5, undefined],
  ] as const)('%s', (_, time, pair) => {
    expect(nearestCut(clips, time, 0.3)?.map((clip) => clip.id)).toEqual(pair);
  });
});
