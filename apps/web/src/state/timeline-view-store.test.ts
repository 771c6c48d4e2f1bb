import { beforeEach, describe, expect, it } from 'vitest';
import { createInitialTimelineViewState, timelineViewStore, type TimelineViewState, type TimelineViewStore } from './timeline-view-store';

const store = () => timelineViewStore.getState();

describe('TimelineViewStore', () => {
  beforeEach(() => timelineViewStore.setState(createInitialTimelineViewState()));

  it.each<[string, Partial<TimelineViewState>, (s: TimelineViewStore) => void, Partial<TimelineViewState>]>([
    ['zoomIn stops at 500', { pixelsPerSecond: 400 }, (s) => s.zoomIn(), { pixelsPerSecond: 500 }],
    ['zoomOut stops at 10', { pixelsPerSecond: 12 }, (s) => s.zoomOut(), { pixelsPerSecond: 10 }],
    ['zoomToFit leaves a margin and scrolls home', { viewportWidth: 800, scrollX: 300 }, (s) => s.zoomToFit(10), { pixelsPerSecond: 70, scrollX: 0 }],
    ['zoomToFit(0) changes nothing', { pixelsPerSecond: 33, scrollX: 300 }, (s) => s.zoomToFit(0), { pixelsPerSecond: 33, scrollX: 300 }],
    ['zoomToFit of a negative duration changes nothing', { pixelsPerSecond: 33 }, (s) => s.zoomToFit(-4), { pixelsPerSecond: 33 }],
    ['a tiny viewport fits at the minimum zoom', { viewportWidth: 100 }, (s) => s.zoomToFit(10), { pixelsPerSecond: 10 }],
    ['play under a lock is refused', { playbackLockedReason: 'Applying effect', playbackState: 'paused' }, (s) => s.play(), { playbackState: 'paused' }],
    ['toggle under a lock is refused', { playbackLockedReason: 'Applying effect', playbackState: 'stopped' }, (s) => s.togglePlayback(), { playbackState: 'stopped' }],
    ['pause works while locked', { playbackLockedReason: 'Applying effect', playbackState: 'playing' }, (s) => s.pause(), { playbackState: 'paused' }],
    ['an empty lock text does not block', { playbackLockedReason: '' }, (s) => s.play(), { playbackState: 'playing' }],
    ['toggle from paused plays', { playbackState: 'paused' }, (s) => s.togglePlayback(), { playbackState: 'playing' }],
    ['lockPlayback without a reason', {}, (s) => s.lockPlayback(), { playbackLockedReason: 'Applying effect' }],
    ['playback rate is clamped', {}, (s) => s.setPlaybackRate(9), { playbackRate: 4 }],
    ['setLoopRange clamps its start', {}, (s) => s.setLoopRange(-2, 3), { loopStart: 0, loopEnd: 3 }],
    ['an empty loop range changes nothing', { loopStart: 1, loopEnd: 2 }, (s) => s.setLoopRange(5, 5), { loopStart: 1, loopEnd: 2 }],
    ['seekRelative never goes below 0', { playheadPosition: 3 }, (s) => s.seekRelative(-5), { playheadPosition: 0 }],
    ['seekToEnd does not clamp', {}, (s) => s.seekToEnd(-1), { playheadPosition: -1 }],
    [
      'a scrub leaves the playhead at its last position',
      {},
      (s) => {
        s.startScrubbing(4);
        s.updateScrubPosition(6);
        store().endScrubbing();
      },
      { playheadPosition: 6, isScrubbing: false, scrubPosition: null },
    ],
    ['a scrub update without a scrub changes nothing', { playheadPosition: 2 }, (s) => s.updateScrubPosition(6), { playheadPosition: 2, scrubPosition: null }],
    ['a visible playhead does not scroll (left edge included)', { scrollX: 100, playheadPosition: 2 }, (s) => s.scrollToPlayhead(), { scrollX: 100 }],
    ['a playhead off screen is centred', { scrollX: 0, playheadPosition: 30 }, (s) => s.scrollToPlayhead(), { scrollX: 1100 }],
    ['lane heights are clamped', {}, (s) => s.setTrackHeight(500), { trackHeight: 200 }],
  ])('%s', (_name, before, act, after) => {
    timelineViewStore.setState(before);
    act(store());
    expect(store()).toMatchObject(after);
  });

  it('keeps per-track heights in a fresh map, clamped, falling back to the default height', () => {
    const first = store().trackHeights;
    store().setTrackHeightById('t1', 10);
    expect(store().trackHeights).not.toBe(first);
    expect(store().getTrackHeight('t1')).toBe(40);
    expect(store().getTrackHeight('t2')).toBe(80);
  });

  it('replaces the expanded sets on every change', () => {
    const before = store().expandedTracks;
    store().toggleTrackExpanded('a');
    expect(store().expandedTracks).not.toBe(before);
    expect(store().isTrackExpanded('a')).toBe(true);
    store().setTrackExpanded('a', false);
    expect(store().isTrackExpanded('a')).toBe(false);
    store().toggleClipKeyframesExpanded('c');
    expect(store().isClipKeyframesExpanded('c')).toBe(true);
  });

  it('converts between time and pixels over the visible range', () => {
    timelineViewStore.setState({ pixelsPerSecond: 100, scrollX: 200, viewportWidth: 800 });
    expect(store().getVisibleTimeRange()).toEqual({ start: 2, end: 10 });
    expect([store().isTimeVisible(2), store().isTimeVisible(10), store().isTimeVisible(10.01)]).toEqual([true, true, false]);
    expect(store().timeToPixels(1.5)).toBe(150);
    expect(store().pixelsToTime(250)).toBe(2.5);
  });
});
