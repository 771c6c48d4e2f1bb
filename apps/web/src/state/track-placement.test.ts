import { describe, expect, it } from 'vitest';
import { makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import type { Track } from '@/project/types';
import { overlayTrackPosition, pasteTargetTrack } from './track-placement';

const tracksOf = (shapes: (TrackShape & { name?: string })[]): Track[] =>
  makeProject(shapes).timeline.tracks.map((t, i) => (shapes[i]!.name ? { ...t, name: shapes[i]!.name! } : t));

describe('where a new text or graphics track goes', () => {
  it.each([
    ['an empty timeline', [], 0],
    ['video then audio', [{ id: 'v' }, { id: 'a', type: 'audio' }], 0],
    ['audio above the video', [{ id: 'a', type: 'audio' }, { id: 'v' }], 0],
    ['"Captions" on top', [{ id: 'c', type: 'text', name: 'Captions' }, { id: 'v' }], 1],
    ['a title between "Captions" and the video', [{ id: 'c', type: 'text', name: 'Captions' }, { id: 't', type: 'text' }, { id: 'v' }], 1],
    ['"Captions" under the video stays where it is', [{ id: 'v' }, { id: 'c', type: 'text', name: 'Captions' }], 0],
    ['an image track is a picture too', [{ id: 'c', type: 'text', name: 'Captions' }, { id: 'i', type: 'image' }, { id: 'v' }], 1],
    ['no picture track: under the captions', [{ id: 'a', type: 'audio' }, { id: 'c', type: 'text', name: 'Captions' }], 2],
  ] as const)('%s', (_, shapes, expected) => {
    expect(overlayTrackPosition(tracksOf(shapes as unknown as TrackShape[]))).toBe(expected);
  });
});

describe('where a paste lands', () => {
  const media = [makeMedia('media-1'), makeMedia('song', 10, { type: 'audio' })];
  const tracks = tracksOf([
    { id: 'locked', locked: true, clips: [{ id: 'x', start: 0, duration: 4 }] },
    { id: 'busy', clips: [{ id: 'y', start: 9, duration: 4 }] },
    { id: 'free' },
    { id: 'a1', type: 'audio', locked: true, clips: [{ id: 's', start: 0, duration: 2, mediaId: 'song' }] },
  ]);
  const video = tracks[0]!.clips;
  const audio = tracks[3]!.clips;

  it.each([
    ['the selected unlocked track of the kind', video, 'busy', 10, { trackId: 'busy' }],
    ['not the selected track when it is locked: the topmost free one', video, 'locked', 10, { trackId: 'free' }],
    ['not a track of another kind', video, 'a1', 2, { trackId: 'busy' }],
    ['nothing selected: the topmost unlocked one free under the playhead', video, undefined, 12, { trackId: 'free' }],
    ['every track of the kind locked: refused, naming it', audio, undefined, 0, { error: 'locked', trackName: 'Track 4' }],
    ['an empty clipboard', [], 'busy', 0, { error: 'empty' }],
  ] as const)('%s', (_, clipboard, selected, time, expected) => {
    expect(pasteTargetTrack(tracks, media, clipboard, selected, time)).toEqual(expected);
  });

  it('a paste of a kind the timeline has no track for is refused as such', () => {
    expect(pasteTargetTrack(tracks.slice(0, 3), media, audio, undefined, 0)).toEqual({ error: 'no-track' });
  });
});
