import { describe, expect, it } from 'vitest';
import { createDefaultProject } from '@/project/factory';
import type { Clip, MediaItem, Project, Track } from '@/project/types';
import {
  carryChosenMedia,
  editorTextClipFontSize,
  formatGalleryDuration,
  missingRequiredLabels,
  parseTagList,
  placeTemplateTextClips,
} from './project-template-apply';
import { loadTemplateEntries } from './templates-browser-data';

function clip(id: string, mediaId: string, startTime: number, duration: number): Clip {
  return {
    id,
    mediaId,
    trackId: '',
    startTime,
    duration,
    inPoint: 0,
    outPoint: duration,
    effects: [],
    audioEffects: [],
    transform: { position: { x: 0.15, y: 0.82 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } as Clip['transform'],
    volume: 1,
    keyframes: [],
  };
}

function track(id: string, type: Track['type'], clips: Clip[]): Track {
  return { id, type, name: id, clips: clips.map((c) => ({ ...c, trackId: id })), transitions: [], locked: false, hidden: false, muted: false, solo: false };
}

function projectWith(tracks: Track[], items: MediaItem[] = []): Project {
  const project = createDefaultProject('T');
  return { ...project, mediaLibrary: { ...project.mediaLibrary, items }, timeline: { ...project.timeline, tracks } };
}

const photo: MediaItem = {
  id: 'media-42',
  name: 'beach.jpg',
  type: 'image',
  fileHandle: null,
  blob: new Blob(['jpeg-bytes'], { type: 'image/jpeg' }),
  metadata: { duration: 0, width: 4000, height: 3000, frameRate: 0, codec: 'jpeg', sampleRate: 0, channels: 0, fileSize: 10 } as MediaItem['metadata'],
  thumbnailUrl: 'data:image/png;base64,xx',
  waveformData: null,
};

describe('applying a project template in the editor', () => {
  it('places text clips like their project clips and sizes them by the editor rule', () => {
    const project = projectWith([
      track('track-video-1', 'video', []),
      track('track-text-name', 'text', [clip('clip-name', 'text-name', 0.5, 4)]),
      track('track-text-title', 'text', [clip('clip-title', 'text-title', 0.7, 3.8)]),
    ]);
    const placed = placeTemplateTextClips(
      project,
      [
        { id: 'clip-name', text: 'John Smith', placeholderId: 'name' },
        { id: 'clip-title', text: 'CEO', placeholderId: 'title' },
        { id: 'clip-missing', text: 'x', placeholderId: 'name' },
        { id: 'clip-name', text: 'No placeholder', placeholderId: 'unknown' },
      ],
      [
        { id: 'name', type: 'text', label: 'Name' },
        { id: 'title', type: 'text', label: 'Title/Position' },
      ],
    );
    expect(placed.map((c) => [c.id, c.trackId, c.startTime, c.duration, c.fontSize, c.text])).toEqual([
      ['clip-name', 'track-text-name', 0.5, 4, 48, 'John Smith'],
      ['clip-title', 'track-text-title', 0.7, 3.8, 32, 'CEO'],
      ['clip-name', 'track-text-name', 0.5, 4, 48, 'No placeholder'],
    ]);
    expect(placed[0]?.transform?.position).toEqual({ x: 0.15, y: 0.82 });
    expect(editorTextClipFontSize('Video TITLE')).toBe(32);
    expect(editorTextClipFontSize('Caption')).toBe(48);
  });

  it('carries a chosen photo into the new library under the placeholder id, with its data', () => {
    const applied = projectWith([track('track-images', 'image', [clip('clip-image-1', 'image-1', 0, 6), clip('clip-image-2', 'placeholder-image-2', 6, 6)])]);
    const result = carryChosenMedia(
      applied,
      [
        { id: 'image-1', type: 'media', label: 'Photo 1' },
        { id: 'image-2', type: 'media', label: 'Photo 2' },
      ],
      { 'image-1': { type: 'media', value: 'media-42' }, 'image-2': { type: 'media', value: 'not-in-library' } },
      [photo],
    );
    expect(result.mediaLibrary.items).toHaveLength(1);
    const carried = result.mediaLibrary.items[0];
    expect(carried).toMatchObject({ id: 'image-1', name: 'beach.jpg', type: 'image', metadata: { width: 4000, height: 3000 } });
    expect(carried?.blob).toBe(photo.blob);
    expect(result.timeline.tracks[0]?.clips[0]?.mediaId).toBe('image-1');
    expect(photo.id).toBe('media-42');
    expect(carryChosenMedia(applied, [], {}, [photo])).toBe(applied);
  });

  it('lists required placeholders that have neither a value nor a default', () => {
    const placeholders = [
      { id: 'a', type: 'media', label: 'Photo 1', required: true },
      { id: 'b', type: 'text', label: 'Caption', required: true, defaultValue: 'Hi' },
      { id: 'c', type: 'text', label: 'Empty', required: true, defaultValue: '' },
      { id: 'd', type: 'text', label: 'Optional' },
    ];
    expect(missingRequiredLabels(placeholders, {})).toEqual(['Photo 1', 'Empty']);
    expect(missingRequiredLabels(placeholders, { a: { type: 'media', value: 'm' }, c: { type: 'text', value: '' } })).toEqual(['Empty']);
  });

  it('merges engine and cloud lists: a cloud template with a local id replaces it in place', async () => {
    const summary = (id: string, name = id) => ({ id, name, category: 'custom', thumbnailUrl: null, placeholderCount: 0, duration: 5 });
    const entries = await loadTemplateEntries({
      listLocal: async () => [summary('builtin-a'), summary('saved-b')],
      listCloud: async () => [summary('cloud-c'), summary('builtin-a', 'Cloud A')],
    });
    expect(entries.map((e) => [e.id, e.name, e.source])).toEqual([
      ['builtin-a', 'Cloud A', 'cloud'],
      ['saved-b', 'saved-b', 'local'],
      ['cloud-c', 'cloud-c', 'cloud'],
    ]);
  });

  it.each([
    [15, '15s'],
    [60, '1:00'],
    [90, '1:30'],
    [59.6, '1:00'],
  ])('gallery duration %d reads %s', (s, text) => expect(formatGalleryDuration(s)).toBe(text));

  it('splits tags at commas', () => {
    expect(parseTagList(' intro, animated ,, youtube ,')).toEqual(['intro', 'animated', 'youtube']);
  });
});
