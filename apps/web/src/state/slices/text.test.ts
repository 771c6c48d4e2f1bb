// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import type { StickerClip } from '@/project/types';

const store = () => useProjectStore.getState();
const tick = (ms = 10) => vi.setSystemTime(Date.now() + ms);

function load(tracks: TrackShape[]) {
  store().loadProject({ ...makeProject(tracks), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}

const SRT = `1
00:00:01,000 --> 00:00:03,000
First line

2
00:00:04,000 -> 00:00:05,000
Broken arrow

3
00:00:06,000 --> 00:00:08,500
Last line
`;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(3_000_000);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('captions', () => {
  it('imports the valid cues of an SRT file onto a new Captions track and exports them again', async () => {
    load([{ id: 'v' }]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(store().exportSRT()).toMatchObject({ success: false, error: { code: 'NO_SUBTITLES' } });

    const result = await store().importSRT(SRT);
    expect(result.success).toBe(true);
    expect(result.errors).toHaveLength(1);
    expect(result.errors[0]).toMatch(/^Line \d+: /);

    const captions = store().project.timeline.tracks.filter((t) => t.name === 'Captions');
    expect(captions).toHaveLength(1);
    expect(captions[0]!.type).toBe('text');
    const clips = titleEngine.getAllTextClips().filter((c) => c.trackId === captions[0]!.id);
    expect(clips.map((c) => [c.text, c.startTime, c.duration])).toEqual([
      ['First line', 1, 2],
      ['Last line', 6, 2.5],
    ]);
    // Imported cues come in the subtitle engine's default style, which the caption clips take on.
    expect(clips[0]!.style).toMatchObject({ fontFamily: 'Arial', fontSize: 24, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.75)' });

    const exported = store().exportSRT();
    expect(exported).toMatchObject({ success: true, cueCount: 2 });
    expect(exported.srt).toBe('1\n00:00:01,000 --> 00:00:03,000\nFirst line\n\n2\n00:00:06,000 --> 00:00:08,500\nLast line');
  });

  it('makes each imported cue an undo step, the first one taking its Captions track with it', async () => {
    load([{ id: 'v' }]);
    const three = '1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\n3\n00:00:05,000 --> 00:00:06,000\nThree\n';
    expect((await store().importSRT(three)).success).toBe(true);
    const captionTexts = () => {
      const track = store().project.timeline.tracks.find((t) => t.name === 'Captions');
      return track ? titleEngine.getAllTextClips().filter((c) => c.trackId === track.id).map((c) => c.text) : null;
    };
    expect(captionTexts()).toEqual(['One', 'Two', 'Three']);
    await store().undo();
    expect(captionTexts()).toEqual(['One', 'Two']);
    await store().undo();
    expect(captionTexts()).toEqual(['One']);
    await store().undo();
    expect(captionTexts()).toBeNull();
    expect(store().project.timeline.tracks.map((t) => t.id)).toEqual(['v']);
    await store().redo();
    expect(captionTexts()).toEqual(['One']);
  });

  it('answers the fixed message for a file without a valid cue', async () => {
    load([]);
    expect(await store().importSRT('nothing to see here')).toEqual({ success: false, errors: ['Line 1: Invalid subtitle block: insufficient lines'] });
    expect(await store().importSRT('')).toEqual({ success: false, errors: ['No valid subtitles were found in this SRT file.'] });
    expect(store().project.timeline.tracks).toHaveLength(0);
  });

  it('adds later captions to the existing track; undoing the first caption also takes the track back', async () => {
    load([]);
    await store().addSubtitle({ text: 'One', startTime: 0, endTime: 1, style: { fontFamily: 'Arial', fontSize: 24, color: '#fff', backgroundColor: '', position: 'bottom' } });
    tick();
    await store().addSubtitle({ text: 'Two', startTime: 1, endTime: 2 });
    expect(store().project.timeline.tracks).toHaveLength(1);
    const [first] = titleEngine.getAllTextClips();
    expect(first!.style).toMatchObject({ fontFamily: 'Arial', fontSize: 24, color: '#fff' });
    expect(first!.style.backgroundColor).toBeUndefined();

    tick();
    await store().undo();
    tick();
    await store().undo();
    expect(titleEngine.getAllTextClips()).toHaveLength(0);
    expect(store().project.timeline.tracks).toHaveLength(0);

    tick();
    await store().redo();
    expect(store().project.timeline.tracks.map((t) => t.name)).toEqual(['Captions']);
    expect(store().exportSRT()).toMatchObject({ success: true, cueCount: 1 });
  });
  it('puts a new Captions track over the video tracks and refuses a cue that ends before it starts', async () => {
    load([{ id: 'v' }]);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await store().addSubtitle({ text: 'Backwards', startTime: 3, endTime: 2.5 });
    expect(error).toHaveBeenCalledWith('End time must be greater than start time');
    expect(store().project.timeline.tracks.map((t) => t.name)).toEqual(['Track 1']);

    tick();
    await store().addSubtitle({ text: 'Shown', startTime: 1, endTime: 2 });
    // Track 0 is drawn last, on top: the captions must not lie under the picture.
    expect(store().project.timeline.tracks.map((t) => t.name)).toEqual(['Captions', 'Track 1']);
    expect(titleEngine.getAllTextClips().map((c) => [c.text, c.duration])).toEqual([['Shown', 1]]);
  });

  it('keeps word timings through a word-for-word correction and drops them for other words', () => {
    load([{ id: 'v' }]);
    const words = [
      { text: 'helo', startTime: 0, endTime: 0.4 },
      { text: 'there', startTime: 0.5, endTime: 1 },
    ];
    const project = store().project;
    store().loadProject({ ...project, timeline: { ...project.timeline, subtitles: [{ id: 's', text: 'helo there', startTime: 0, endTime: 1, words }] } });
    store().updateSubtitle('s', { text: 'hello there' });
    expect(store().getSubtitle('s')!.words!.map((w) => w.text)).toEqual(['hello', 'there']);
    store().updateSubtitle('s', { text: 'hi' });
    expect(store().getSubtitle('s')).not.toHaveProperty('words');
    store().updateSubtitle('s', { text: 'hi you', words });
    expect(store().getSubtitle('s')!.words).toEqual(words);
  });

  it('keeps a caption clip\'s words through a word-for-word correction, drops them for other words, and undo gives them back', async () => {
    load([]);
    await store().addSubtitle({ text: 'helo there', startTime: 2, endTime: 3, words: [{ text: 'helo', startTime: 2, endTime: 2.4 }, { text: 'there', startTime: 2.5, endTime: 3 }], animationStyle: 'karaoke' });
    const [caption] = titleEngine.getAllTextClips();
    tick();
    store().updateTextContent(caption!.id, 'hello there');
    expect(store().getTextClip(caption!.id)!.words!.map((w) => [w.text, w.startTime])).toEqual([['hello', 0], ['there', 0.5]]);
    tick();
    // The box is left and typed into again: a step of its own.
    store().actionHistory.seal();
    store().updateTextContent(caption!.id, 'hi');
    expect(store().getTextClip(caption!.id)).not.toHaveProperty('words');
    expect(store().getTextClip(caption!.id)!.animationStyle).toBe('karaoke');
    tick();
    await store().undo();
    expect(store().getTextClip(caption!.id)).toMatchObject({ text: 'hello there', words: [{ text: 'hello' }, { text: 'there' }] });
  });
});

describe('graphics clips', () => {
  it('records shape, sticker and SVG creations so that undo removes and redo restores them', async () => {
    load([{ id: 'g', type: 'graphics' }]);
    const shape = store().createShapeClip('g', 2, 'circle')!;
    expect(shape).toMatchObject({ width: 200, height: 200, duration: 5, startTime: 2 });
    tick();
    const sticker: StickerClip = {
      id: 'sticker-1', trackId: 'g', startTime: 0, duration: 3, type: 'sticker', imageUrl: 'blob:x', name: 'Star',
      transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
      keyframes: [],
    };
    store().createStickerClip(sticker);
    tick();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(store().importSVG('<div/>', 'g', 0)).toBeUndefined();
    const recorded = store().actionHistory.getHistoryEntries().map((e) => [e.action.type, (e.action.params as { kind: string }).kind]);
    expect(recorded).toEqual([
      ['engineItem/create', 'shape'],
      ['engineItem/create', 'sticker'],
    ]);
    expect(store().createShapeClip('missing', 0, 'circle')).toBeUndefined();

    await store().undo();
    expect(graphicsEngine.getStickerClip('sticker-1')).toBeUndefined();
    tick();
    await store().undo();
    expect(graphicsEngine.getShapeClip(shape.id)).toBeUndefined();
    tick();
    await store().redo();
    expect(graphicsEngine.getShapeClip(shape.id)).toMatchObject({ shapeType: 'circle', startTime: 2 });
  });

  it('changes text clips and publishes only when the clip exists', () => {
    load([{ id: 't', type: 'text' }]);
    const clip = store().createTextClip('t', 0, 'Title')!;
    const before = store().project;
    expect(store().updateTextContent('nope', 'x')).toBeUndefined();
    expect(store().project).toBe(before);
    expect(store().updateTextStyle(clip.id, { color: '#ff0000' })!.style.fontFamily).toBe(clip.style.fontFamily);
    expect(store().applyTextAnimationPreset(clip.id, 'fade')!.animation).toMatchObject({ preset: 'fade', inDuration: 0.5, outDuration: 0.5 });
    expect(store().project).not.toBe(before);
  });

  it('publishes a new animation with a fresh modifiedAt', () => {
    load([{ id: 't', type: 'text' }]);
    const clip = store().createTextClip('t', 0, 'Title')!;
    const stamp = store().project.modifiedAt;
    const animation = { preset: 'fade', inDuration: 1, outDuration: 1 };
    expect(store().updateTextAnimation(clip.id, animation)!.animation).toMatchObject(animation);
    expect(store().project.modifiedAt > stamp).toBe(true);
  });
});

describe('edits outside the document model', () => {
  // Each edit is one undo step: undo gives back what was there, redo the edit.
  const cases: { name: string; edit: (ids: Record<string, string>) => unknown; read: (ids: Record<string, string>) => unknown }[] = [
    { name: 'shape fill', edit: (ids) => store().updateShapeStyle(ids.shape!, { fill: { color: '#00ff00' } }), read: (ids) => graphicsEngine.getShapeClip(ids.shape!)?.style.fill },
    { name: 'shape transform', edit: (ids) => store().updateShapeTransform(ids.shape!, { rotation: 45 }), read: (ids) => graphicsEngine.getShapeClip(ids.shape!)?.transform.rotation },
    { name: 'SVG colour style', edit: (ids) => store().updateSVGClip(ids.svg!, { colorStyle: { mode: 'tint', tint: '#ff0000' } }), read: (ids) => graphicsEngine.getSVGClip(ids.svg!)?.colorStyle },
    { name: 'title moved on the timeline', edit: (ids) => store().updateOverlayClip(ids.text!, { startTime: 4 }), read: (ids) => titleEngine.getTextClip(ids.text!)?.startTime },
    { name: 'title keyframes', edit: (ids) => store().setClipKeyframesOfAnyKind(ids.text!, [{ id: 'k', time: 1, property: 'opacity', value: 0, easing: 'linear' }]), read: (ids) => titleEngine.getTextClip(ids.text!)?.keyframes },
    { name: 'video keyframes on the timeline', edit: () => store().updateClipKeyframes('c1', [{ id: 'k', time: 2, property: 'opacity', value: 0.5, easing: 'linear' }]), read: () => store().getClip('c1')?.keyframes },
    { name: 'video transform', edit: () => store().updateClipTransform('c1', { position: { x: 10, y: 20 } }), read: () => store().getClip('c1')?.transform.position },
    { name: 'video motion path removed', edit: () => store().setClipMotionPath('c1', undefined), read: () => store().getClip('c1')?.motionPath },
    { name: 'title deleted', edit: (ids) => store().deleteTextClip(ids.text!), read: (ids) => titleEngine.getTextClip(ids.text!)?.text },
  ];

  it.each(cases)('$name: undo restores, redo repeats', async ({ edit, read }) => {
    load([{ id: 'v', clips: [{ id: 'c1', start: 0, duration: 5 }] }, { id: 't', type: 'text' }, { id: 'g', type: 'graphics' }]);
    const path = { enabled: true, pathType: 'linear' as const, points: [{ x: 0, y: 0, time: 0 }], showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] as [number, number] };
    expect(store().setClipMotionPath('c1', path)).toBe(true);
    const ids = {
      text: store().createTextClip('t', 0, 'Title')!.id,
      shape: store().createShapeClip('g', 0, 'rectangle')!.id,
      svg: store().importSVG('<svg viewBox="0 0 10 10"><rect width="10" height="10"/></svg>', 'g', 0)!.id,
    };
    tick(500);
    const before = structuredClone(read(ids));
    const steps = store().actionHistory.getHistoryEntries().length;
    expect(edit(ids)).toBeTruthy();
    const after = structuredClone(read(ids));
    expect(after).not.toEqual(before);
    expect(store().actionHistory.getHistoryEntries().length).toBe(steps + 1);
    tick(500);
    await store().undo();
    expect(read(ids)).toEqual(before);
    tick(500);
    await store().redo();
    expect(read(ids)).toEqual(after);
  });
});

describe('photo projects', () => {
  it('needs the started photo engine and keeps projects by id', async () => {
    const { useEngineStore } = await import('../engine-store');
    const { PhotoEngine } = await import('@/engines/photo/photo-engine');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    useEngineStore.setState({ photoEngine: null });
    expect(store().createPhotoProject(100, 50)).toBeUndefined();

    useEngineStore.setState({ photoEngine: new PhotoEngine() });
    const photo = store().createPhotoProject(100, 50, 'Pic')!;
    expect(photo).toMatchObject({ width: 100, height: 50, name: 'Pic', layers: [] });
    const layered = store().addPhotoLayer(photo.id, { name: 'Layer' })!;
    expect(store().getPhotoProject(photo.id)).toBe(layered);
    expect(store().reorderPhotoLayers(photo.id, 0, 5)).toBeUndefined();
    expect(store().addPhotoLayer('missing')).toBeUndefined();
    useEngineStore.setState({ photoEngine: null });
  });
});
