/**
 * The timeline's arithmetic, free of React and of the stores: snapping, timecodes, the moves of a
 * multi-clip drag, trim values and what a media-clip trim asks of the action engine, the waveform
 * path and the range of clips worth drawing.
 */
import type { Clip, MediaItem, Track } from '@/project/types';
import { clipMediaTime } from '@/project/speed';
import type { SnapSettings } from '@/state/ui-store';
import { nearestWithin } from '@/engines/beats/beat-detection-engine';

export type SnapPointType = 'clip-start' | 'clip-end' | 'playhead' | 'grid';

export interface SnapPoint {
  time: number;
  type: SnapPointType;
}

export interface SnapResult {
  time: number;
  snapped: boolean;
  snapPoint?: SnapPoint;
}

const SNAP_PRIORITY: Record<SnapPointType, number> = { 'clip-start': 0, 'clip-end': 0, playhead: 1, grid: 2 };

/** The grid line nearest to `time` (a half rounds up). */
const nearestGridLine = (time: number, gridSize: number) => Math.floor(time / gridSize + 0.5) * gridSize;

/**
 * Corrects a proposed start time to the nearest snap target within the threshold. Clip edges beat
 * the playhead, which beats the grid, however near the weaker target lies; among equals the nearer
 * wins and on a tie the one met first stays. With a duration the end of the placed span snaps too.
 */
export function computeSnap(
  time: number,
  excludedClipId: string,
  tracks: readonly Track[],
  playhead: number,
  settings: SnapSettings,
  pixelsPerSecond: number,
  duration?: number,
): SnapResult {
  if (!settings.enabled) return { time, snapped: false };
  const threshold = settings.snapThreshold / pixelsPerSecond;
  const candidates: SnapPoint[] = [];
  if (settings.snapToClips) {
    for (const track of tracks) {
      for (const clip of track.clips) {
        if (clip.id === excludedClipId) continue;
        candidates.push({ time: clip.startTime, type: 'clip-start' }, { time: clip.startTime + clip.duration, type: 'clip-end' });
      }
    }
  }
  if (settings.snapToPlayhead) candidates.push({ time: playhead, type: 'playhead' });
  if (settings.snapToGrid && settings.gridSize > 0) {
    candidates.push({ time: nearestGridLine(time, settings.gridSize), type: 'grid' });
    if (duration !== undefined) candidates.push({ time: nearestGridLine(time + duration, settings.gridSize), type: 'grid' });
  }

  let best: SnapPoint | undefined;
  let bestPriority = Infinity;
  let bestDistance = Infinity;
  let byEnd = false;
  const consider = (candidate: SnapPoint, distance: number, end: boolean) => {
    const priority = SNAP_PRIORITY[candidate.type] ?? 2;
    if (distance >= threshold) return;
    if (priority < bestPriority || (priority === bestPriority && distance < bestDistance)) {
      best = candidate;
      bestPriority = priority;
      bestDistance = distance;
      byEnd = end;
    }
  };
  for (const candidate of candidates) {
    consider(candidate, Math.abs(candidate.time - time), false);
    if (duration !== undefined) consider(candidate, Math.abs(candidate.time - (time + duration)), true);
  }
  if (!best) return { time, snapped: false };
  const corrected = byEnd ? best.time - (duration ?? 0) : best.time;
  return { time: Math.max(0, corrected), snapped: true, snapPoint: { ...best } };
}

const pad2 = (value: number) => String(value).padStart(2, '0');

/** HH:MM:SS:FF at the given frame rate; anything not a finite, non-negative number reads as zero. */
export function formatTimelineTimecode(seconds: number, frameRate = 30): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '00:00:00:00';
  const rate = Number.isFinite(frameRate) && frameRate > 0 ? frameRate : 30;
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const secs = Math.floor(seconds % 60);
  // A small tolerance so that 62.5 s at 30 fps is frame 15 and not 14 from binary rounding.
  const frames = Math.min(Math.floor((seconds % 1) * rate + 1e-6), Math.ceil(rate) - 1);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(secs)}:${pad2(frames)}`;
}

/**
 * The ruler's label. Labels fall on whole seconds, so they read as a clock does: M:SS ("0:05" is five
 * seconds), H:MM:SS from an hour on; a time between whole seconds keeps its frame after a dot
 * ("0:05.15"), so no label can be read as minutes.
 */
export function formatRulerLabel(seconds: number, frameRate = 30): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const rate = Number.isFinite(frameRate) && frameRate > 0 ? frameRate : 30;
  const whole = Math.floor(seconds + 1e-6);
  const frames = Math.min(Math.floor((seconds - whole) * rate + 1e-6), Math.ceil(rate) - 1);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const clock = hours > 0 ? `${hours}:${pad2(minutes)}:${pad2(whole % 60)}` : `${minutes}:${pad2(whole % 60)}`;
  return frames > 0 ? `${clock}.${pad2(frames)}` : clock;
}

// ---------------------------------------------------------------------------------------------------------
// Multi-clip moves
// ---------------------------------------------------------------------------------------------------------

export interface Follower {
  clipId: string;
  startTime: number;
  trackId: string;
}

/**
 * The clips that move along with a dragged one: the other selected media clips, when the dragged clip
 * is part of a selection of two or more, except those on locked tracks.
 */
export function collectFollowers(clipId: string, selectedIds: readonly string[], tracks: readonly Track[]): Follower[] {
  if (selectedIds.length < 2 || !selectedIds.includes(clipId)) return [];
  const wanted = new Set(selectedIds.filter((id) => id !== clipId));
  const followers: Follower[] = [];
  for (const track of tracks) {
    if (track.locked) continue;
    for (const clip of track.clips) {
      if (wanted.has(clip.id)) followers.push({ clipId: clip.id, startTime: clip.startTime, trackId: track.id });
    }
  }
  return followers;
}

export interface PlannedMove {
  clipId: string;
  startTime: number;
}

/** The moves of one drag frame: the dragged clip to its new start, each follower by the same offset, none below 0. */
export function planClipMoves(clipId: string, pressStart: number, newStart: number, followers: readonly Follower[]): PlannedMove[] {
  const offset = newStart - pressStart;
  return [
    { clipId, startTime: newStart },
    ...followers.map((follower) => ({ clipId: follower.clipId, startTime: Math.max(0, follower.startTime + offset) })),
  ];
}

/** The track under a content y, walking the lanes in order (60 pixels where a height is unknown). */
export function trackAtY(tracks: readonly Track[], heights: ReadonlyMap<string, number>, y: number): Track | undefined {
  let top = 0;
  for (const track of tracks) {
    const bottom = top + (heights.get(track.id) ?? 60);
    if (y >= top && y < bottom) return track;
    top = bottom;
  }
  return undefined;
}

// ---------------------------------------------------------------------------------------------------------
// Trims
// ---------------------------------------------------------------------------------------------------------

export type TrimSide = 'left' | 'right';
export const MIN_CLIP_DURATION = 0.1;

/**
 * The width of each trim handle of a clip drawn `clipWidth` pixels wide: 8 px, narrower on small clips
 * so that at least half of the clip is left to grab for a move.
 */
export function trimHandleWidth(clipWidth: number): number {
  return Math.max(1, Math.min(8, Math.floor(clipWidth / 4)));
}

/** The value a trim handle hands on: the new start (left) or the new end (right), from the press state. */
export function trimValue(side: TrimSide, pressStart: number, pressDuration: number, deltaSeconds: number): number {
  if (side === 'left') return Math.min(Math.max(0, pressStart + deltaSeconds), pressStart + pressDuration - MIN_CLIP_DURATION);
  return Math.max(pressStart + pressDuration + deltaSeconds, pressStart + MIN_CLIP_DURATION);
}

/** How long a media item's source runs, when it has a bound: video and audio with a known duration. */
export function sourceDuration(media: MediaItem | undefined): number | undefined {
  if (!media || (media.type !== 'video' && media.type !== 'audio')) return undefined;
  const duration = media.metadata?.duration;
  return Number.isFinite(duration) && duration > 0 ? duration : undefined;
}

export interface MediaTrimPlan {
  /** The new start, when the clip moves (left trims). */
  startTime?: number;
  inPoint: number;
  outPoint: number;
}

/**
 * What a media-clip trim writes: a left trim moves the start and advances the in point by the same
 * amount, so the content stays where it was in time; a right trim moves the out point. The in point
 * never goes below 0, the out point never past the source's end, and a clip keeps 0.1 s at least.
 * Nothing when the result equals the clip as it is.
 */
export function planMediaTrim(clip: Clip, side: TrimSide, value: number, media: MediaItem | undefined): MediaTrimPlan | undefined {
  const bound = sourceDuration(media);
  // Source seconds per timeline second: a clip at another speed moves through its source faster or slower.
  const rate = clip.duration > 0 ? (clip.outPoint - clip.inPoint) / clip.duration || 1 : 1;
  const reversed = clip.reversed === true;
  // The source end a trim on this side moves: a reversed clip starts at its out point.
  const movesIn = (side === 'left') !== reversed;
  const roomBack = movesIn ? clip.inPoint : bound === undefined ? Infinity : Math.max(0, bound - clip.outPoint);
  if (side === 'left') {
    const end = clip.startTime + clip.duration;
    const earliest = Math.max(0, clip.startTime - roomBack / rate);
    const start = Math.max(earliest, Math.min(value, end - MIN_CLIP_DURATION));
    if (Math.abs(start - clip.startTime) < 1e-9) return undefined;
    const delta = (start - clip.startTime) * rate;
    if (reversed) return { startTime: start, inPoint: clip.inPoint, outPoint: Math.min(clip.outPoint - delta, bound ?? Infinity) };
    return { startTime: start, inPoint: clip.inPoint + delta, outPoint: clip.outPoint };
  }
  const length = Math.max(MIN_CLIP_DURATION, value - clip.startTime) * rate;
  if (reversed) {
    const inPoint = Math.max(0, clip.outPoint - length);
    if (Math.abs(inPoint - clip.inPoint) < 1e-9) return undefined;
    return { inPoint, outPoint: clip.outPoint };
  }
  let outPoint = clip.inPoint + length;
  if (bound !== undefined) outPoint = Math.min(outPoint, Math.max(bound, clip.inPoint + MIN_CLIP_DURATION * rate));
  if (Math.abs(outPoint - clip.outPoint) < 1e-9) return undefined;
  return { inPoint: clip.inPoint, outPoint };
}

/** Exit-animation keyframes keep their distance to the clip's end; the others keep their clip-local times. */
export function keyframesAfterTrim<K extends { id: string; time: number }>(keyframes: readonly K[], oldDuration: number, newDuration: number): K[] {
  return keyframes.map((keyframe) => (keyframe.id.startsWith('kf-exit-') ? { ...keyframe, time: newDuration + (keyframe.time - oldDuration) } : keyframe));
}

/** A caption's word times count from its start: a left trim by `moved` seconds moves them back by as much, so each word stays on its speech. */
export function wordsAfterLeftTrim<W extends { startTime: number; endTime: number }>(words: readonly W[], moved: number): W[] {
  return words.map((word) => ({ ...word, startTime: word.startTime - moved, endTime: word.endTime - moved }));
}

// ---------------------------------------------------------------------------------------------------------
// Drawing helpers
// ---------------------------------------------------------------------------------------------------------

/**
 * An SVG path of the peaks in a 100 × 40 box. With a clip and the media's length, the peaks are
 * those the clip plays, in playing order: its in and out points, speed, direction and freezes.
 */
export function buildWaveformPath(data: ArrayLike<number> | null | undefined, samples = 100, clip?: Clip, mediaDuration?: number): string {
  if (!data || data.length === 0) return 'M0,20 L100,20';
  const step = Math.max(1, Math.floor(data.length / samples));
  const at = (i: number): number => {
    if (!clip || !mediaDuration || mediaDuration <= 0) return Math.min(i * step, data.length - 1);
    const media = clipMediaTime(clip, clip.startTime + ((i + 0.5) / samples) * clip.duration);
    return Math.min(data.length - 1, Math.max(0, Math.floor((media / mediaDuration) * data.length)));
  };
  const parts: string[] = [];
  for (let i = 0; i < samples; i += 1) {
    const value = Math.abs(data[at(i)] ?? 0);
    parts.push(`${i === 0 ? 'M' : 'L'}${i},${20 - value * 18}`);
  }
  return parts.join(' ');
}

/** The latest media-clip end, but at least 60 s. */
export function contentDuration(tracks: readonly Track[]): number {
  let end = 60;
  for (const track of tracks) for (const clip of track.clips) end = Math.max(end, clip.startTime + clip.duration);
  return end;
}

/**
 * The clips of a track that overlap the visible time range (with a margin), plus any that must stay
 * mounted whatever their place (the ones being dragged or trimmed).
 */
export function visibleClips(clips: readonly Clip[], start: number, end: number, keep: ReadonlySet<string>): Clip[] {
  return clips.filter((clip) => keep.has(clip.id) || (clip.startTime < end && clip.startTime + clip.duration > start));
}

/**
 * The selection without the media clips that no track holds any more; the same list when nothing
 * is dropped. Text, graphics and track items are kept.
 */
export function selectionOnTimeline<T extends { type: string; id: string }>(items: readonly T[], tracks: readonly Track[]): readonly T[] {
  if (!items.some((item) => item.type === 'clip')) return items;
  const held = new Set(tracks.flatMap((track) => track.clips.map((clip) => clip.id)));
  const kept = items.filter((item) => item.type !== 'clip' || held.has(item.id));
  return kept.length === items.length ? items : kept;
}

/** Whether a track's clips, in start order, leave a gap at 0 or between them. */
export function trackHasGaps(track: Track): boolean {
  if (track.clips.length === 0) return false;
  const sorted = [...track.clips].sort((a, b) => a.startTime - b.startTime);
  let end = 0;
  for (const clip of sorted) {
    if (clip.startTime > end + 0.0001) return true;
    end = Math.max(end, clip.startTime + clip.duration);
  }
  return false;
}

/** The ruler's tick spacing for a zoom (100 px/s when the zoom is not positive). */
export function rulerSpacing(pixelsPerSecond: number): { minor: number; major: number; label: number } {
  const p = pixelsPerSecond > 0 ? pixelsPerSecond : 100;
  if (p > 200) return { minor: 0.05, major: 0.5, label: 1 };
  if (p > 100) return { minor: 0.1, major: 1, label: 1 };
  if (p > 50) return { minor: 0.5, major: 1, label: 5 };
  if (p > 20) return { minor: 1, major: 5, label: 5 };
  return { minor: 5, major: 10, label: 10 };
}

export interface RulerTick {
  time: number;
  major: boolean;
  labelled: boolean;
}

const isMultiple = (time: number, step: number) => {
  const remainder = time % step;
  return remainder < 0.0001 || step - remainder < 0.0001;
};

/** The ticks of the visible range only. */
export function rulerTicks(pixelsPerSecond: number, scrollX: number, viewportWidth: number): RulerTick[] {
  const p = pixelsPerSecond > 0 ? pixelsPerSecond : 100;
  const { minor, major, label } = rulerSpacing(p);
  const start = scrollX / p;
  const end = (scrollX + viewportWidth) / p;
  const ticks: RulerTick[] = [];
  const first = Math.max(0, Math.floor(start / minor));
  for (let n = first; n * minor <= end + minor; n += 1) {
    const time = Math.round(n * minor * 10000) / 10000;
    ticks.push({ time, major: time === 0 || isMultiple(time, major), labelled: time === 0 || isMultiple(time, label) });
  }
  return ticks;
}

/** The scrub target: the nearest clip edge strictly within 8 px when the pointer moves slowly, else the pointer time. */
export function scrubTarget(time: number, speed: number, snapPoints: readonly number[], pixelsPerSecond: number): number {
  if (snapPoints.length === 0 || speed > 150) return time;
  return nearestWithin(time, snapPoints, 8 / pixelsPerSecond) ?? time;
}

/** Where the view scrolls to follow the playhead during playback, or nothing while it is in view. */
export function followScroll(playhead: number, pixelsPerSecond: number, scrollX: number, viewportWidth: number): number | undefined {
  const x = playhead * pixelsPerSecond;
  const margin = Math.min(Math.max(viewportWidth * 0.12, 60), 220);
  if (x > scrollX + viewportWidth - margin || x < scrollX) return Math.max(0, x - margin);
  return undefined;
}

// ---------------------------------------------------------------------------------------------------------
// Effect and transition cards dropped on a clip
// ---------------------------------------------------------------------------------------------------------

export const EFFECT_DRAG_TYPE = 'application/x-vexmoor-effect';
export const TRANSITION_DRAG_TYPE = 'application/x-vexmoor-transition';

const jsonField = (text: string | undefined, field: string): string | undefined => {
  if (!text) return undefined;
  try {
    const value = (JSON.parse(text) as Record<string, unknown> | null)?.[field];
    return typeof value === 'string' && value ? value : undefined;
  } catch {
    return undefined;
  }
};

const afterPrefix = (text: string | undefined, prefix: string) => (text?.startsWith(prefix) ? text.slice(prefix.length) || undefined : undefined);

/** The effect or transition type a drop carries (an effect wins when both are there), or nothing. */
export function readCardDrop(getData: (type: string) => string | undefined): { effectType?: string; transitionType?: string } {
  const text = getData('text/plain');
  const effectType = jsonField(getData(EFFECT_DRAG_TYPE), 'effectType') ?? afterPrefix(text, 'effect:');
  if (effectType) return { effectType };
  const transitionType = jsonField(getData(TRANSITION_DRAG_TYPE), 'transitionType') ?? afterPrefix(text, 'transition:');
  return transitionType ? { transitionType } : {};
}

/** The two clips a transition joins when dropped on one side of a clip (starts, then ids, in order), or nothing. */
export function transitionPair(clips: readonly Clip[], clipId: string, side: TrimSide): [Clip, Clip] | undefined {
  const sorted = [...clips].sort((a, b) => a.startTime - b.startTime || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const index = sorted.findIndex((clip) => clip.id === clipId);
  if (index === -1) return undefined;
  const other = sorted[side === 'left' ? index - 1 : index + 1];
  if (!other) return undefined;
  return side === 'left' ? [other, sorted[index]!] : [sorted[index]!, other];
}

/**
 * The cut nearest `time` within `reach` seconds: two clips of the track where one ends as the other
 * starts (within a frame's rounding), as [clip before, clip after]; none when no cut is that near.
 */
export function nearestCut(clips: readonly Clip[], time: number, reach: number): [Clip, Clip] | undefined {
  const sorted = [...clips].sort((a, b) => a.startTime - b.startTime);
  let best: [Clip, Clip] | undefined;
  let distance = reach;
  for (let i = 1; i < sorted.length; i++) {
    const a = sorted[i - 1]!;
    const b = sorted[i]!;
    if (Math.abs(a.startTime + a.duration - b.startTime) > 1e-3) continue;
    const d = Math.abs(b.startTime - time);
    if (d <= distance) {
      best = [a, b];
      distance = d;
    }
  }
  return best;
}

/**
 * The media clips a marquee rectangle (content pixels) picks: on every lane whose band it overlaps,
 * those overlapping its time range (both strictly).
 */
export function marqueePick(
  tracks: readonly Track[],
  heights: ReadonlyMap<string, number>,
  rect: { x0: number; y0: number; x1: number; y1: number },
  pixelsPerSecond: number,
): Array<{ type: 'clip'; id: string; trackId: string }> {
  const from = Math.min(rect.x0, rect.x1) / pixelsPerSecond;
  const to = Math.max(rect.x0, rect.x1) / pixelsPerSecond;
  const top = Math.min(rect.y0, rect.y1);
  const bottom = Math.max(rect.y0, rect.y1);
  const picked: Array<{ type: 'clip'; id: string; trackId: string }> = [];
  let laneTop = 0;
  for (const track of tracks) {
    const laneBottom = laneTop + (heights.get(track.id) ?? 60);
    if (top < laneBottom && bottom > laneTop) {
      for (const clip of track.clips) if (clip.startTime < to && clip.startTime + clip.duration > from) picked.push({ type: 'clip', id: clip.id, trackId: track.id });
    }
    laneTop = laneBottom;
  }
  return picked;
}
