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
