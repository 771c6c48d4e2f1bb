/**
 * The timeline view store: transport state (playhead, play/pause with its lock, rate), the timeline's
 * zoom and scroll, lane heights, loop range, scrubbing and which rows are expanded. It holds no
 * document data; the preview watches `playbackState` and drives the clock itself.
 */
import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';

/** Pixels per second of timeline time. */
export const TIMELINE_ZOOM_LIMITS = { MIN: 10, DEFAULT: 50, MAX: 500 } as const;

const TRACK_HEIGHT_LIMITS = { MIN: 40, MAX: 200 } as const;
const PLAYBACK_RATE_LIMITS = { MIN: 0.1, MAX: 4 } as const;
const ZOOM_STEP = 1.5;
/** Room kept beside the content when zooming to fit, in pixels. */
const FIT_MARGIN = 100;
export const DEFAULT_PLAYBACK_LOCK_REASON = 'Applying effect';

export type PlaybackState = 'stopped' | 'playing' | 'paused';

export interface TimelineViewState {
  playheadPosition: number;
  playbackState: PlaybackState;
  playbackLockedReason: string | null;
  playbackRate: number;
  pixelsPerSecond: number;
  scrollX: number;
  scrollY: number;
  viewportWidth: number;
  viewportHeight: number;
  trackHeight: number;
  trackHeights: Map<string, number>;
  loopEnabled: boolean;
  loopStart: number;
  loopEnd: number;
  isScrubbing: boolean;
  scrubPosition: number | null;
  expandedTracks: Set<string>;
  expandedClipKeyframes: Set<string>;
  keyframeEditMode: boolean;
}

export interface TimelineViewStore extends TimelineViewState {
  play(): void;
  pause(): void;
  stop(): void;
  togglePlayback(): void;
  lockPlayback(reason?: string): void;
  unlockPlayback(): void;
  setPlaybackRate(rate: number): void;

  setPlayheadPosition(time: number): void;
  seekTo(time: number): void;
  seekRelative(delta: number): void;
  seekToStart(): void;
  seekToEnd(time: number): void;
  startScrubbing(time: number): void;
  updateScrubPosition(time: number): void;
  endScrubbing(): void;

  zoomIn(): void;
  zoomOut(): void;
  setZoom(pixelsPerSecond: number): void;
  zoomToFit(duration: number): void;
  resetZoom(): void;
  setScrollX(x: number): void;
  setScrollY(y: number): void;
  scrollToPlayhead(): void;
  setViewportDimensions(width: number, height: number): void;
  timeToPixels(time: number): number;
  pixelsToTime(pixels: number): number;
  getVisibleTimeRange(): { start: number; end: number };
  isTimeVisible(time: number): boolean;

  setTrackHeight(height: number): void;
  setTrackHeightById(trackId: string, height: number): void;
  getTrackHeight(trackId: string): number;
  setLoopEnabled(enabled: boolean): void;
  setLoopRange(start: number, end: number): void;
  toggleTrackExpanded(trackId: string): void;
  setTrackExpanded(trackId: string, expanded: boolean): void;
  isTrackExpanded(trackId: string): boolean;
  toggleClipKeyframesExpanded(clipId: string): void;
  setClipKeyframesExpanded(clipId: string, expanded: boolean): void;
  isClipKeyframesExpanded(clipId: string): boolean;
  setKeyframeEditMode(enabled: boolean): void;
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);
const clampZoom = (value: number) => clamp(value, TIMELINE_ZOOM_LIMITS.MIN, TIMELINE_ZOOM_LIMITS.MAX);
const clampTrackHeight = (value: number) => clamp(value, TRACK_HEIGHT_LIMITS.MIN, TRACK_HEIGHT_LIMITS.MAX);

/** A fresh set with the id in or out, so subscribers comparing by identity see the change. */
function withMembership(set: Set<string>, id: string, member: boolean): Set<string> {
  const next = new Set(set);
  if (member) next.add(id);
  else next.delete(id);
  return next;
}

export function createInitialTimelineViewState(): TimelineViewState {
  return {
    playheadPosition: 0,
    playbackState: 'stopped',
    playbackLockedReason: null,
    playbackRate: 1,
    pixelsPerSecond: TIMELINE_ZOOM_LIMITS.DEFAULT,
    scrollX: 0,
    scrollY: 0,
    viewportWidth: 800,
    viewportHeight: 400,
    trackHeight: 80,
    trackHeights: new Map(),
    loopEnabled: false,
    loopStart: 0,
    loopEnd: 0,
    isScrubbing: false,
    scrubPosition: null,
    expandedTracks: new Set(),
    expandedClipKeyframes: new Set(),
    keyframeEditMode: false,
  };
}

export const useTimelineViewStore = create<TimelineViewStore>()(
  subscribeWithSelector((set, get) => {
    const isLocked = () => Boolean(get().playbackLockedReason);
    const visibleRange = () => {
      const { scrollX, viewportWidth, pixelsPerSecond } = get();
      return { start: scrollX / pixelsPerSecond, end: (scrollX + viewportWidth) / pixelsPerSecond };
    };
    return {
      ...createInitialTimelineViewState(),

      play() {
        if (!isLocked()) set({ playbackState: 'playing' });
      },
      pause: () => set({ playbackState: 'paused' }),
      stop: () => set({ playbackState: 'stopped' }),
      togglePlayback() {
        if (isLocked()) return;
        set({ playbackState: get().playbackState === 'playing' ? 'paused' : 'playing' });
      },
      lockPlayback: (reason) => set({ playbackLockedReason: reason ?? DEFAULT_PLAYBACK_LOCK_REASON }),
      unlockPlayback: () => set({ playbackLockedReason: null }),
      setPlaybackRate: (rate) => set({ playbackRate: clamp(rate, PLAYBACK_RATE_LIMITS.MIN, PLAYBACK_RATE_LIMITS.MAX) }),

      setPlayheadPosition: (time) => set({ playheadPosition: Math.max(0, time) }),
      seekTo: (time) => set({ playheadPosition: Math.max(0, time) }),
      seekRelative: (delta) => set({ playheadPosition: Math.max(0, get().playheadPosition + delta) }),
      seekToStart: () => set({ playheadPosition: 0 }),
      seekToEnd: (time) => set({ playheadPosition: time }),
      startScrubbing: (time) => set({ isScrubbing: true, scrubPosition: time, playheadPosition: time }),
      updateScrubPosition(time) {
        if (!get().isScrubbing) return;
        const position = Math.max(0, time);
        set({ scrubPosition: position, playheadPosition: position });
      },
      endScrubbing() {
        const last = get().scrubPosition;
        set({ isScrubbing: false, scrubPosition: null, ...(last !== null ? { playheadPosition: last } : {}) });
      },

      zoomIn: () => set({ pixelsPerSecond: Math.min(get().pixelsPerSecond * ZOOM_STEP, TIMELINE_ZOOM_LIMITS.MAX) }),
      zoomOut: () => set({ pixelsPerSecond: Math.max(get().pixelsPerSecond / ZOOM_STEP, TIMELINE_ZOOM_LIMITS.MIN) }),
      setZoom: (value) => set({ pixelsPerSecond: clampZoom(value) }),
      zoomToFit(duration) {
        if (!(duration > 0)) return;
        set({ pixelsPerSecond: clampZoom((get().viewportWidth - FIT_MARGIN) / duration), scrollX: 0 });
      },
      resetZoom: () => set({ pixelsPerSecond: TIMELINE_ZOOM_LIMITS.DEFAULT, scrollX: 0 }),
      setScrollX: (x) => set({ scrollX: Math.max(0, x) }),
      setScrollY: (y) => set({ scrollY: Math.max(0, y) }),
      scrollToPlayhead() {
        const { playheadPosition, pixelsPerSecond, scrollX, viewportWidth } = get();
        const x = playheadPosition * pixelsPerSecond;
        if (x < scrollX || x > scrollX + viewportWidth) set({ scrollX: Math.max(0, x - viewportWidth / 2) });
      },
      setViewportDimensions: (width, height) => set({ viewportWidth: width, viewportHeight: height }),
      timeToPixels: (time) => time * get().pixelsPerSecond,
      pixelsToTime: (pixels) => pixels / get().pixelsPerSecond,
      getVisibleTimeRange: visibleRange,
      isTimeVisible(time) {
        const { start, end } = visibleRange();
        return time >= start && time <= end;
      },

      setTrackHeight: (height) => set({ trackHeight: clampTrackHeight(height) }),
      setTrackHeightById(trackId, height) {
        const trackHeights = new Map(get().trackHeights);
        trackHeights.set(trackId, clampTrackHeight(height));
        set({ trackHeights });
      },
      getTrackHeight: (trackId) => get().trackHeights.get(trackId) ?? get().trackHeight,
      setLoopEnabled: (enabled) => set({ loopEnabled: enabled }),
      setLoopRange(start, end) {
        if (start < end) set({ loopStart: Math.max(0, start), loopEnd: end });
      },
      toggleTrackExpanded(trackId) {
        const { expandedTracks } = get();
        set({ expandedTracks: withMembership(expandedTracks, trackId, !expandedTracks.has(trackId)) });
      },
      setTrackExpanded: (trackId, expanded) => set({ expandedTracks: withMembership(get().expandedTracks, trackId, expanded) }),
      isTrackExpanded: (trackId) => get().expandedTracks.has(trackId),
      toggleClipKeyframesExpanded(clipId) {
        const { expandedClipKeyframes } = get();
        set({ expandedClipKeyframes: withMembership(expandedClipKeyframes, clipId, !expandedClipKeyframes.has(clipId)) });
      },
      setClipKeyframesExpanded: (clipId, expanded) =>
        set({ expandedClipKeyframes: withMembership(get().expandedClipKeyframes, clipId, expanded) }),
      isClipKeyframesExpanded: (clipId) => get().expandedClipKeyframes.has(clipId),
      setKeyframeEditMode: (enabled) => set({ keyframeEditMode: enabled }),
    };
  }),
);

/** The store without the React hook, for bridges, engines' callers and tests. */
export const timelineViewStore = useTimelineViewStore;
