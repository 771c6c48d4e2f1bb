import type { Clip, MediaItem, MediaType, ProjectSettings, Track, TrackType } from '../../types';
import { cloneMediaItem, cloneTrack } from '../clone';
import { makeKindId } from '../ids';
import { buildTrack, defaultTrackName } from '../../track-builder';
import { findTrackIndex } from '../lookups';
import type { Applier, Params } from './context';
import { setTrackClips, setTracks, replaceTrackAt } from './context';

const TRACK_FLAGS: Readonly<Record<string, 'locked' | 'hidden' | 'muted' | 'solo'>> = {
  'track/lock': 'locked',
  'track/hide': 'hidden',
  'track/mute': 'muted',
  'track/solo': 'solo',
};

/** Index at which to insert: the given position, or the end when absent or past it. */
function insertionIndex(position: unknown, length: number): number {
  if (typeof position !== 'number' || !(position >= 0)) return length;
  return Math.min(Math.floor(position), length);
}

export const applyProjectAction: Applier = (type, params, draft) => {
  switch (type) {
    case 'project/rename':
      draft.name = params.name as string;
      draft.modifiedAt = Date.now();
      break;
    case 'project/updateSettings': {
      // A setting given as undefined is taken out (the undo of a change that added it).
      const settings: Record<string, unknown> = { ...draft.settings, ...params };
      for (const key of Object.keys(params)) if (params[key] === undefined) delete settings[key];
      draft.settings = settings as ProjectSettings;
      draft.modifiedAt = Date.now();
      break;
    }
    case 'project/create':
      draft.name = params.name as string;
      draft.settings = { ...(params.settings as ProjectSettings) };
      draft.modifiedAt = Date.now();
      break;
  }
};

function mediaTypeOfMime(mime: unknown): MediaType {
  const text = typeof mime === 'string' ? mime : '';
  if (text.startsWith('audio/')) return 'audio';
  if (text.startsWith('image/')) return 'image';
  return 'video';
}

export const applyMediaAction: Applier = (type, params, draft, ctx) => {
  const items = draft.mediaLibrary.items;
  switch (type) {
    case 'media/import': {
      const file = params.file as File;
      const item: MediaItem = {
        id: ctx.newId('media', () => makeKindId('media')),
        name: file.name,
        type: mediaTypeOfMime(file.type),
        fileHandle: null,
        blob: file,
        metadata: {
          duration: 0,
          width: 0,
          height: 0,
          frameRate: 0,
          codec: '',
          sampleRate: 0,
          channels: 0,
          fileSize: file.size,
        },
        thumbnailUrl: null,
        waveformData: null,
      };
      draft.mediaLibrary = { ...draft.mediaLibrary, items: [...items, item] };
      break;
    }
    case 'media/delete':
      if (items.some((m) => m.id === params.mediaId)) {
        draft.mediaLibrary = { ...draft.mediaLibrary, items: items.filter((m) => m.id !== params.mediaId) };
      }
      break;
    case 'media/rename': {
      const index = items.findIndex((m) => m.id === params.mediaId);
      if (index !== -1) {
        const next = items.slice();
        next[index] = { ...items[index]!, name: params.name as string };
        draft.mediaLibrary = { ...draft.mediaLibrary, items: next };
      }
      break;
    }
    case 'media/restore':
      if (params.mediaItem) {
        const item = cloneMediaItem(params.mediaItem as MediaItem);
        draft.mediaLibrary = { ...draft.mediaLibrary, items: [...items, item] };
      }
      break;
  }
};

export const applyTrackAction: Applier = (type, params, draft, ctx) => {
  const tracks = draft.timeline.tracks;
  switch (type) {
    case 'track/add': {
      const trackType = params.trackType as TrackType;
      const id =
        typeof params.trackId === 'string' && params.trackId.length > 0
          ? ctx.noteId('track', params.trackId)
          : ctx.newId('track', () => makeKindId('track'));
      const name = typeof params.name === 'string' && params.name.trim() ? params.name.trim() : defaultTrackName(trackType, tracks);
      const track = buildTrack(trackType, name, id);
      const next = tracks.slice();
      next.splice(insertionIndex(params.position, next.length), 0, track);
      setTracks(draft, next);
      return;
    }
    case 'track/remove':
      if (tracks.some((t) => t.id === params.trackId)) setTracks(draft, tracks.filter((t) => t.id !== params.trackId));
      return;
    case 'track/restore': {
      if (!params.track) return;
      const next = tracks.slice();
      next.splice(insertionIndex(params.position, next.length), 0, cloneTrack(params.track as Track));
      setTracks(draft, next);
      return;
    }
    case 'track/reorder': {
      const index = typeof params.trackId === 'string' ? findTrackIndex(draft, params.trackId) : -1;
      if (index === -1) return;
      const next = tracks.slice();
      const [moved] = next.splice(index, 1);
      next.splice(insertionIndex(params.newPosition, next.length), 0, moved!);
      setTracks(draft, next);
      return;
    }
    case 'track/lock':
    case 'track/hide':
    case 'track/mute':
    case 'track/solo': {
      const flag = TRACK_FLAGS[type]!;
      const index = typeof params.trackId === 'string' ? findTrackIndex(draft, params.trackId) : -1;
      if (index === -1) return;
      replaceTrackAt(draft, index, { ...tracks[index]!, [flag]: params[flag] as boolean });
      return;
    }
    case 'track/setVolume':
    case 'track/setPan': {
      const key = type === 'track/setVolume' ? 'volume' : 'pan';
      const index = typeof params.trackId === 'string' ? findTrackIndex(draft, params.trackId) : -1;
      if (index === -1) return;
      const next: Track = { ...tracks[index]!, [key]: params[key] as number };
      // No value (an undo's, for a track that had none): the track has none again.
      if (params[key] === undefined) delete next[key];
      replaceTrackAt(draft, index, next);
      return;
    }
    case 'track/consolidate': {
      const index = typeof params.trackId === 'string' ? findTrackIndex(draft, params.trackId) : -1;
      if (index === -1) return;
      const clips = tracks[index]!.clips;
      const order = clips.map((clip, place) => ({ clip, place })).sort((a, b) => a.clip.startTime - b.clip.startTime);
      const next = clips.slice();
      let cursor = 0;
      let changed = false;
      for (const { clip, place } of order) {
        if (clip.startTime !== cursor) {
          next[place] = { ...clip, startTime: cursor };
          changed = true;
        }
        cursor += clip.duration;
      }
      if (changed) setTrackClips(draft, index, next);
      return;
    }
    case 'track/restorePositions': {
      const index = typeof params.trackId === 'string' ? findTrackIndex(draft, params.trackId) : -1;
      if (index === -1 || !Array.isArray(params.positions)) return;
      const wanted = new Map<string, number>();
      for (const p of params.positions as Params[]) {
        if (typeof p?.clipId === 'string' && typeof p.startTime === 'number') wanted.set(p.clipId, p.startTime);
      }
      let changed = false;
      const next = tracks[index]!.clips.map((clip): Clip => {
        const start = wanted.get(clip.id);
        if (start === undefined || start === clip.startTime) return clip;
        changed = true;
        return { ...clip, startTime: start };
      });
      if (changed) setTrackClips(draft, index, next);
      return;
    }
  }
};
