/**
 * Where new tracks and pasted clips go. Track 0 is the top of the picture (drawn last), so a text or
 * graphics track made after the video must sit above the topmost video or image track to be seen; a
 * "Captions" track above the video stays the top one.
 */
import type { Clip, MediaItem, Track, TrackType } from '@/project/types';

export const CAPTIONS_TRACK_NAME = 'Captions';

const isPicture = (t: Track) => t.type === 'video' || t.type === 'image';
const isCaptions = (t: Track) => t.type === 'text' && t.name === CAPTIONS_TRACK_NAME;

/**
 * The index a new text or graphics track takes: just under the "Captions" tracks that lie above the
 * topmost video or image track, otherwise the top. The newest overlay track is thereby the top one
 * below the captions, and always above every picture track.
 */
export function overlayTrackPosition(tracks: readonly Track[]): number {
  const firstPicture = tracks.findIndex(isPicture);
  const limit = firstPicture === -1 ? tracks.length : firstPicture;
  let position = 0;
  for (let i = 0; i < limit; i++) if (isCaptions(tracks[i]!)) position = i + 1;
  return position;
}

/** The track type a media item's clips live on. */
export function trackTypeForMedia(type: string): TrackType {
  return type === 'audio' || type === 'image' || type === 'video' ? type : 'video';
}

export type PasteTarget = { trackId: string } | { error: 'empty' | 'locked' | 'no-track'; trackName?: string };

/**
 * The track a paste at `time` lands on: the selected track when it is of the pasted kind and not
 * locked; otherwise the topmost unlocked track of that kind that is free under the playhead for the
 * pasted span, else the topmost unlocked one of that kind. Never a locked track: when every track of
 * the kind is locked the answer says so (with the selected or first such track's name).
 */
export function pasteTargetTrack(
  tracks: readonly Track[],
  media: readonly MediaItem[],
  clipboard: readonly Clip[],
  selectedTrackId: string | undefined,
  time: number,
): PasteTarget {
  if (clipboard.length === 0) return { error: 'empty' };
  const first = clipboard[0]!;
  const source = tracks.find((t) => t.id === first.trackId);
  const item = media.find((m) => m.id === first.mediaId);
  const kind: TrackType = source?.type ?? trackTypeForMedia(item?.type ?? 'video');
  const base = Math.min(...clipboard.map((c) => c.startTime));
  const end = time + Math.max(...clipboard.map((c) => c.startTime - base + c.duration));
  const selected = tracks.find((t) => t.id === selectedTrackId);
  if (selected && selected.type === kind && !selected.locked) return { trackId: selected.id };
  const ofKind = tracks.filter((t) => t.type === kind);
  const open = ofKind.filter((t) => !t.locked);
  if (open.length === 0) {
    const named = selected && selected.type === kind ? selected : ofKind[0];
    return named ? { error: 'locked', trackName: named.name } : { error: 'no-track' };
  }
  const free = open.find((t) => t.clips.every((c) => c.startTime + c.duration <= time + 1e-6 || c.startTime >= end - 1e-6));
  return { trackId: (free ?? open[0]!).id };
}

/** A clip's place on its track, as far as overlaps go. */
export interface TrackSpan {
  id: string;
  startTime: number;
  duration: number;
}

const EPSILON = 1e-6;

/**
 * Where the clips of one track go so that none overlaps another after `anchorId` was placed, grew or
 * arrived. The anchor keeps its start unless that start lies inside an earlier clip: then it lands
 * at that clip's end (the gap after it). The clips from the anchor's start on are then pushed along,
 * each to the end of the one before it when they would overlap, so their order is kept. Clips that
 * end before the anchor stay. The answer holds only the clips whose start changes.
 */
export function overlapFreeStarts(clips: readonly TrackSpan[], anchorId: string): Map<string, number> {
  const moved = new Map<string, number>();
  const anchor = clips.find((c) => c.id === anchorId);
  if (!anchor) return moved;
  const others = clips.filter((c) => c.id !== anchorId);
  let start = anchor.startTime;
  for (let guard = 0; guard <= others.length; guard++) {
    const inside = others.find((c) => c.startTime < start - EPSILON && c.startTime + c.duration > start + EPSILON);
    if (!inside) break;
    start = inside.startTime + inside.duration;
  }
  if (Math.abs(start - anchor.startTime) > EPSILON) moved.set(anchor.id, start);
  let cursor = start + anchor.duration;
  const after = others.filter((c) => c.startTime >= start - EPSILON).sort((a, b) => a.startTime - b.startTime || (a.id < b.id ? -1 : 1));
  for (const clip of after) {
    const next = clip.startTime < cursor - EPSILON ? cursor : clip.startTime;
    if (next !== clip.startTime) moved.set(clip.id, next);
    cursor = Math.max(cursor, next + clip.duration);
  }
  return moved;
}

/** Whether any two of the clips overlap (by more than a rounding error). */
export function overlappingPair(clips: readonly TrackSpan[]): [string, string] | null {
  const sorted = [...clips].sort((a, b) => a.startTime - b.startTime);
  let reach: TrackSpan | undefined;
  for (const clip of sorted) {
    if (reach && clip.startTime < reach.startTime + reach.duration - EPSILON) return [reach.id, clip.id];
    if (!reach || clip.startTime + clip.duration > reach.startTime + reach.duration) reach = clip;
  }
  return null;
}
