/**
 * The one way a new track is made: an empty, unlocked, visible, unmuted track of a type with a
 * kind id ("track-<ms>") unless the caller keeps an id it already has.
 */
import type { Track, TrackType } from './types';
import { makeKindId } from './random-id';

/** The label a track type's default name starts with. */
export const TRACK_LABELS: Readonly<Record<TrackType, string>> = {
  video: 'Video',
  audio: 'Audio',
  image: 'Image',
  text: 'Text',
  graphics: 'Graphics',
};

/** The type's label and the running number the next track of that type gets ("Video 2"). */
export function defaultTrackName(type: TrackType, tracks: readonly Pick<Track, 'type'>[]): string {
  const count = tracks.filter((t) => t.type === type).length;
  return `${TRACK_LABELS[type] ?? String(type)} ${count + 1}`;
}

export function buildTrack(type: TrackType, name: string, id: string = makeKindId('track')): Track {
  return { id, type, name, clips: [], transitions: [], locked: false, hidden: false, muted: false, solo: false };
}
