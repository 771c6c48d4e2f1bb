import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeMedia, makeProject, savedFormOf, type TrackShape } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import { getFFmpegFallback } from '@/engines/media/ffmpeg/ffmpeg-fallback';
import type { MediaItem } from '@/project/types';
import { activeTransition } from '@/engines/compose/compose-frame';
import { getTransitionBridge } from '@/bridges/transition-bridge';

const store = () => useProjectStore.getState();
const tick = (ms = 10) => vi.setSystemTime(Date.now() + ms);

function load(tracks: TrackShape[], media: MediaItem[] = [makeMedia('media-1')]) {
  store().loadProject({ ...makeProject(tracks, media), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(1_000_000);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('tracks and clips', () => {
  it('a text or graphics track goes above the topmost video track; other kinds and asked-for places are kept', async () => {
    load([{ id: 'a', type: 'audio' }, { id: 'v', type: 'video' }]);
    await store().addTrack('text');
    await store().addTrack('graphics');
    await store().addTrack('video');
    await store().addTrack('text', 4);
    expect(store().project.timeline.tracks.map((t) => t.name)).toEqual(['Graphics 1', 'Text 1', 'Track 1', 'Track 2', 'Text 2', 'Video 2']);
  });

  it('adds a track of the media\'s type and puts the clip on the first one of that type without clips', async () => {
    load([{ id: 'old', type: 'video' }]);
    const result = await store().addClipToNewTrack('media-1');
    expect(result.success).toBe(true);
    const tracks = store().project.timeline.tracks;
    expect(tracks.map((t) => [t.name, t.clips.length])).toEqual([['Track 1', 1], ['Video 2', 0]]);
    expect(tracks[0]!.clips[0]!.startTime).toBe(0);
    // Two history entries, one undo step: the clip and the new track go together, and come back together.
    expect(store().actionHistory.getUndoStackSize()).toBe(2);
    await store().undo();
    expect(store().project.timeline.tracks.map((t) => [t.id, t.clips.length])).toEqual([['old', 0]]);
    await store().redo();
    expect(store().project.timeline.tracks.map((t) => t.clips.length)).toEqual([1, 0]);
    // Again: the empty "Video 2" takes the clip, and one more track is made.
    expect((await store().addClipToNewTrack('media-1')).success).toBe(true);
    expect(store().project.timeline.tracks.map((t) => t.clips.length)).toEqual([1, 1, 0]);
    expect(await store().addClipToNewTrack('nope')).toEqual({ success: false, error: { code: 'MEDIA_NOT_FOUND', message: 'Media item not found' } });
  });

  it('publishes every change once, with a later modification time', async () => {
    load([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }] }]);
    const seen: number[] = [];
    const unsubscribe = useProjectStore.subscribe((s) => s.project, (p) => seen.push(p.modifiedAt));
    const before = store().project.modifiedAt;
    await store().moveClip('c', 2);
    store().renameTrack('v', '   ');
    store().addMarker(12.5);
    unsubscribe();
    expect(seen).toHaveLength(2);
    expect(seen[0]!).toBeGreaterThan(before);
    expect(store().project.timeline.tracks[0]!.name).toBe('Track 1');
    expect(store().getMarkers()[0]).toMatchObject({ time: 12.5, label: 'Marker', color: '#3b82f6' });
  });

  it('keeps trim to the playhead without an undo of its own', async () => {
    load([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 10 }] }]);
    expect((await store().trimToPlayhead('c', 4, false)).success).toBe(true);
    const undo = await store().undo();
    expect(undo.error?.message).toBe('No inverse action available');
    expect(store().getClip('c')!.duration).toBe(4);
  });

  it('splitting a clip moves the preview transition out of it onto its right part, and undo moves it back', async () => {
    getTransitionBridge().initialize(4, 4);
    load([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 4 }] }]);
    store().addClipTransition({ id: 't', clipAId: 'a', clipBId: 'b', type: 'crossfade', duration: 1, params: {} });
    const at = (time: number) => store().project.timeline.tracks.map((track) => activeTransition(track, time)).find((found) => found) ?? null;
    expect(at(4)).toMatchObject({ clipA: { id: 'a' }, clipB: { id: 'b' } });
    expect((await store().splitClip('a', 2)).success).toBe(true);
    // Nothing blends at the cut; the transition into b still plays from the right part.
    expect(at(2)).toBeNull();
    expect(at(4)).toMatchObject({ clipA: { startTime: 2 }, clipB: { id: 'b' }, progress: 0.5 });
    await store().undo();
    expect(at(4)).toMatchObject({ clipA: { id: 'a', duration: 4 } });
  });

  it('replaces a second transition for the same clip pair; each placing is one undo step', async () => {
    load([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 4 }] }]);
    const t = (id: string, type: string) => ({ id, clipAId: 'a', clipBId: 'b', type, duration: 1, params: {} });
    const placed = () => store().project.timeline.tracks[0]!.transitions.map((x) => [x.id, x.type]);
    store().addClipTransition(t('t1', 'crossfade'));
    store().addClipTransition(t('t2', 'wipe'));
    expect(placed()).toEqual([['t2', 'wipe']]);
    await store().undo();
    expect(placed()).toEqual([['t1', 'crossfade']]);
    await store().undo();
    expect([placed(), store().canUndo()]).toEqual([[], false]);
    await store().redo();
    await store().redo();
    expect(placed()).toEqual([['t2', 'wipe']]);
    expect(store().updateClipTransition('t2', { duration: 2, params: { direction: 'up' } })).toMatchObject({ duration: 2, params: { direction: 'up' } });
    expect(store().addClipTransition({ ...t('t3', 'x'), clipAId: 'missing' })).toBeUndefined();
    expect(store().removeClipTransition('t2')).toBe(true);
    expect(store().removeClipTransition('t2')).toBe(false);
  });
});

describe('transition edits', () => {
  const withTransition = () => {
    load([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 4 }, { id: 'c', start: 8, duration: 4 }] }]);
    store().addClipTransition({ id: 't0', clipAId: 'b', clipBId: 'c', type: 'crossfade', duration: 1, params: {} });
    store().addClipTransition({ id: 't1', clipAId: 'a', clipBId: 'b', type: 'wipe', duration: 1, params: { direction: 'left', softness: 0.2 } });
    tick(1000);
  };
  const saved = () => savedFormOf(store().getFullProject());

  it.each([
    ['type', () => store().updateClipTransition('t1', { type: 'zoom', params: { scale: 2 } })],
    ['duration', () => store().updateClipTransition('t1', { duration: 2.5 })],
    ['an option it had', () => store().updateClipTransition('t1', { params: { direction: 'up' } })],
    ['an option it lacked', () => store().updateClipTransition('t1', { params: { feather: 0.5 } })],
    ['removal', () => store().removeClipTransition('t1')],
  ])('%s: one undo gives back the project as it was, one redo the edited one', async (_name, edit) => {
    withTransition();
    const before = saved();
    const steps = store().actionHistory.getUndoStackSize();
    expect(edit()).toBeTruthy();
    const after = saved();
    expect(after).not.toEqual(before);
    expect(store().actionHistory.getUndoStackSize()).toBe(steps + 1);
    await store().undo();
    expect(saved()).toEqual(before);
    // The preview draws from the bridge, which follows the undo.
    expect(getTransitionBridge().getTransition('t1')).toMatchObject({ type: 'wipe', duration: 1 });
    await store().redo();
    expect(saved()).toEqual(after);
  });

  it('a duration slid through several values is one undo step; a refused one is none', async () => {
    withTransition();
    const before = saved();
    for (const duration of [1.2, 1.5, 1.9]) store().updateClipTransition('t1', { duration });
    expect(store().updateClipTransition('t1', { duration: -1 })).toBeUndefined();
    expect(store().updateClipTransition('missing', { duration: 2 })).toBeUndefined();
    expect(store().getClipTransition('t1')?.duration).toBe(1.9);
    await store().undo();
    expect(saved()).toEqual(before);
  });
});

describe('separateAudio', () => {
  const video = (extra = {}) =>
    makeMedia('media-1', 20, { metadata: { ...makeMedia('m').metadata, duration: 20, audioTrackCount: 2 }, ...extra });
  const trimmed = { id: 'c', start: 3, duration: 4, inPoint: 5, extra: { speed: 2, reversed: true } };

  it('adds one clip per audio stream that follows the video clip, mutes it, and undoes in one step', async () => {
    load([{ id: 'v', clips: [trimmed] }, { id: 'a1', type: 'audio' }], [video()]);
    const result = await store().separateAudio('c');
    expect(result.success).toBe(true);
    const audio = store().project.timeline.tracks.filter((t) => t.type === 'audio');
    expect(audio).toHaveLength(2);
    const clips = audio.flatMap((t) => t.clips);
    expect(clips.map((c) => [c.audioTrackIndex, c.startTime, c.duration, c.inPoint, c.outPoint, c.speed, c.reversed])).toEqual([
      [0, 3, 4, 5, 9, 2, true],
      [1, 3, 4, 5, 9, 2, true],
    ]);
    expect(store().getClip('c')!.volume).toBe(0);

    await store().undo();
    expect(store().project.timeline.tracks.filter((t) => t.type === 'audio')).toHaveLength(1);
    expect(store().project.timeline.tracks.flatMap((t) => t.clips).map((c) => c.id)).toEqual(['c']);
    expect(store().getClip('c')!.volume).toBe(1);
  });

  it('publishes and records nothing when a later add fails', async () => {
    load(
      [{ id: 'v', clips: [trimmed] }, { id: 'a1', type: 'audio' }, { id: 'a2', type: 'audio', locked: true }],
      [video()],
    );
    const before = store().project;
    const result = await store().separateAudio('c');
    expect(result.success).toBe(false);
    expect(result.error?.code).toBe('INVALID_PARAMS');
    expect(store().project).toBe(before);
    expect(store().actionExecutor.getHistory().getUndoStackSize()).toBe(0);
  });

  it('asks FFmpeg for the stream count when the metadata has one and refuses media without sound', async () => {
    const probe = vi.spyOn(getFFmpegFallback(), 'probeAudioStreams').mockResolvedValue({ audioStreamCount: 3, streams: [] });
    load([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }] }], [makeMedia('media-1', 10, { blob: new Blob(['x']) })]);
    expect((await store().separateAudio('c')).success).toBe(true);
    expect(probe).toHaveBeenCalledOnce();
    expect(store().project.timeline.tracks.filter((t) => t.type === 'audio')).toHaveLength(3);

    load([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }] }], [makeMedia('media-1', 10, { metadata: { ...makeMedia('m').metadata, channels: 0 } })]);
    expect((await store().separateAudio('c')).error?.message).toBe('Media has no audio to separate');
  });
});

describe('removeTrack', () => {
  it('takes the text and graphics items of the track with it and brings them back on undo', async () => {
    load([{ id: 'txt', type: 'text' }, { id: 'gfx', type: 'graphics' }]);
    titleEngine.createTextClip({ id: 'title', trackId: 'txt', startTime: 0, text: 'Hi' });
    graphicsEngine.createShape({ id: 'box', shapeType: 'rectangle', width: 10, height: 10 }, 'gfx', 0, 5);
    tick();
    expect((await store().removeTrack('txt')).success).toBe(true);
    expect(titleEngine.getTextClip('title')).toBeUndefined();
    expect(store().getFullProject().textClips).toEqual([]);

    await store().undo();
    expect(titleEngine.getTextClip('title')?.text).toBe('Hi');
    expect(store().getTrack('txt')).toBeDefined();

    await store().redo();
    expect(titleEngine.getTextClip('title')).toBeUndefined();
    expect(graphicsEngine.getShapeClip('box')).toBeDefined();
  });
});

describe('moveClips', () => {
  it('keeps the moves made before a failing one and undoes them in one step', async () => {
    load([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 2 }, { id: 'b', start: 4, duration: 2 }] }]);
    const result = await store().moveClips([
      { clipId: 'a', startTime: 10 },
      { clipId: 'b', startTime: -5 },
    ]);
    expect(result.success).toBe(false);
    expect(store().getClip('a')!.startTime).toBe(10);
    tick();
    await store().undo();
    expect(store().getClip('a')!.startTime).toBe(0);
    expect(store().getClip('b')!.startTime).toBe(4);
  });
});
