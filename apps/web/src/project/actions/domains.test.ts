import { describe, expect, it } from 'vitest';
import type { Action, Project, Subtitle } from '../types';
import { createAction } from './create-action';
import { ActionExecutor } from './executor';
import { ActionHistory } from './history';
import { findClip } from './lookups';
import { makeProject } from './test-fixtures';
import { parseSrtCues } from './appliers';

function setup(project: Project) {
  let now = 0;
  const executor = new ActionExecutor(new ActionHistory(undefined, { now: () => (now += 1000) }), project);
  const run = async (type: string, params: Record<string, unknown>) => {
    const result = await executor.execute(createAction(type, params) as Action);
    expect(result.error).toBeUndefined();
  };
  return { executor, run, clip: () => findClip(project, 'c')! };
}

const oneClip = () => makeProject([{ id: 't', clips: [{ id: 'c', start: 0, duration: 10 }, { id: 'd', start: 10, duration: 5 }] }]);

describe('effect actions', () => {
  it('adds an enabled effect with empty params, with unique ids for quick successive adds', async () => {
    const { run, clip } = setup(oneClip());
    await run('effect/add', { clipId: 'c', effectType: 'blur' });
    await run('effect/add', { clipId: 'c', effectType: 'grain' });
    const [first, second] = clip().effects;
    expect(first).toMatchObject({ type: 'blur', params: {}, enabled: true });
    expect(first!.id).toMatch(/^effect-\d+/);
    expect(second!.id).not.toBe(first!.id);
  });

  it('restores a removed effect at its place and reorders', async () => {
    const project = oneClip();
    project.timeline.tracks[0]!.clips[0]!.effects = ['A', 'B', 'C'].map((id) => ({ id, type: 'blur', params: {}, enabled: true }));
    const { executor, run, clip } = setup(project);
    await run('effect/remove', { clipId: 'c', effectId: 'B' });
    await executor.undo();
    expect(clip().effects.map((e) => e.id)).toEqual(['A', 'B', 'C']);
    await run('effect/reorder', { clipId: 'c', effectId: 'A', newIndex: 2 });
    expect(clip().effects.map((e) => e.id)).toEqual(['B', 'C', 'A']);
    await executor.undo();
    expect(clip().effects.map((e) => e.id)).toEqual(['A', 'B', 'C']);
  });

  it('merges effect params and undoes the merge, dropping keys the update introduced', async () => {
    const project = oneClip();
    project.timeline.tracks[0]!.clips[0]!.effects = [{ id: 'e', type: 'vignette', params: { amount: 0.5 }, enabled: true }];
    const { executor, run, clip } = setup(project);
    await run('effect/update', { clipId: 'c', effectId: 'e', params: { amount: 0.8, feather: 0.1 } });
    expect(clip().effects[0]!.params).toEqual({ amount: 0.8, feather: 0.1 });
    await executor.undo();
    expect(clip().effects[0]!.params).toEqual({ amount: 0.5 });
  });
});

describe('transform actions', () => {
  it('changes only the given fields, replaces nested records whole and undoes exactly', async () => {
    const { executor, run, clip } = setup(oneClip());
    const before = structuredClone(clip().transform);
    await run('transform/update', { clipId: 'c', transform: { opacity: 0.5 } });
    expect(clip().transform).toEqual({ ...before, opacity: 0.5 });
    await run('transform/update', { clipId: 'c', transform: { position: { x: 100, y: 0 }, crop: { x: 0, y: 0, width: 0.5, height: 1 } } });
    expect(clip().transform.position).toEqual({ x: 100, y: 0 });
    await executor.undo();
    await executor.undo();
    expect(clip().transform).toEqual(before);
  });
});

describe('keyframe actions', () => {
  it('removes exact matches only and brings every removed keyframe back whole', async () => {
    const project = oneClip();
    project.timeline.tracks[0]!.clips[0]!.keyframes = [
      { id: 'k1', time: 1, property: 'opacity', value: 0.2, easing: 'easeOutCubic' },
      { id: 'k2', time: 1, property: 'opacity', value: 0.7, easing: 'linear' },
      { id: 'k3', time: 1.0001, property: 'opacity', value: 1, easing: 'linear' },
    ];
    const original = structuredClone(project.timeline.tracks[0]!.clips[0]!.keyframes);
    const { executor, run, clip } = setup(project);
    await run('keyframe/remove', { clipId: 'c', property: 'opacity', time: 1 });
    expect(clip().keyframes.map((k) => k.id)).toEqual(['k3']);
    await executor.undo();
    expect(clip().keyframes.sort((x, y) => x.id.localeCompare(y.id))).toEqual(original);
  });

  it('gives each updated keyframe its own value back', async () => {
    const project = oneClip();
    project.timeline.tracks[0]!.clips[0]!.keyframes = [
      { id: 'k1', time: 2, property: 'scale', value: 1, easing: 'linear' },
      { id: 'k2', time: 2, property: 'scale', value: 3, easing: 'easeInQuad' },
    ];
    const { executor, run, clip } = setup(project);
    await run('keyframe/update', { clipId: 'c', property: 'scale', time: 2, value: 5 });
    expect(clip().keyframes.map((k) => k.value)).toEqual([5, 5]);
    await executor.undo();
    expect(clip().keyframes.map((k) => [k.value, k.easing])).toEqual([[1, 'linear'], [3, 'easeInQuad']]);
  });

  it('undoes an add without touching a keyframe that was already at that time', async () => {
    const project = oneClip();
    project.timeline.tracks[0]!.clips[0]!.keyframes = [{ id: 'old', time: 1, property: 'opacity', value: 1, easing: 'linear' }];
    const { executor, run, clip } = setup(project);
    await run('keyframe/add', { clipId: 'c', property: 'opacity', time: 1, value: 0 });
    expect(clip().keyframes).toHaveLength(2);
    expect(clip().keyframes[1]).toMatchObject({ easing: 'linear', value: 0 });
    await executor.undo();
    expect(clip().keyframes.map((k) => k.id)).toEqual(['old']);
  });
});

describe('transition actions', () => {
  it('adds to the track of clip A, updates and removes, each undoable', async () => {
    const project = oneClip();
    const { executor, run } = setup(project);
    const transitions = () => project.timeline.tracks[0]!.transitions;
    await run('transition/add', { clipAId: 'c', clipBId: 'd', transitionType: 'fade', duration: 1 });
    const id = transitions()[0]!.id;
    expect(transitions()[0]).toMatchObject({ clipAId: 'c', clipBId: 'd', type: 'fade', duration: 1, params: {} });
    await run('transition/update', { transitionId: id, duration: 2, params: { softness: 1 } });
    expect(transitions()[0]).toMatchObject({ duration: 2, params: { softness: 1 } });
    await executor.undo();
    expect(transitions()[0]).toMatchObject({ duration: 1, params: {} });
    await run('transition/remove', { transitionId: id });
    expect(transitions()).toEqual([]);
    await executor.undo();
    expect(transitions().map((t) => t.id)).toEqual([id]);
  });
});

describe('audio actions', () => {
  it('sets fades from the old values and restores volume automation', async () => {
    const project = oneClip();
    project.timeline.tracks[0]!.clips[1]!.fade = { fadeIn: 1, fadeOut: 0 };
    const { executor, run, clip } = setup(project);
    await run('audio/setFade', { clipId: 'd', fadeOut: 2 });
    expect(findClip(project, 'd')!.fade).toEqual({ fadeIn: 1, fadeOut: 2 });
    await run('audio/setFade', { clipId: 'c', fadeOut: 2 });
    expect(clip().fade).toEqual({ fadeIn: 0, fadeOut: 2 });
    await run('audio/addAutomation', { clipId: 'c', points: [{ time: 0, value: 1 }, { time: 2, value: 0.5 }] });
    expect(clip().automation!.volume).toHaveLength(2);
    await executor.undo();
    expect(clip().automation?.volume ?? []).toEqual([]);
    await run('audio/setVolume', { clipId: 'c', volume: 2 });
    await executor.undo();
    expect(clip().volume).toBe(1);
  });
});

describe('subtitle actions', () => {
  const style = (color: string) => ({ fontFamily: 'Arial', fontSize: 24, color, backgroundColor: 'black', position: 'bottom' });

  it('imports SRT cues after the existing ones and undoes the import', async () => {
    const project = oneClip();
    project.timeline.subtitles = [{ id: 's0', text: 'Before', startTime: 0, endTime: 1 }];
    const { executor, run } = setup(project);
    await run('subtitle/import', { srtContent: '1\n00:00:01,000 --> 00:00:02,000\n Hello \n\n2\n00:01:02,500 --> 00:01:04,000\nSecond\nline\n' });
    const subs = project.timeline.subtitles;
    expect(subs.map((s) => s.text)).toEqual(['Before', 'Hello', 'Second\nline']);
    expect(subs[1]!.id).toMatch(/^subtitle-\d+-1$/);
    expect(subs[2]!.id).toMatch(/^subtitle-\d+-2$/);
    expect(subs[2]!.startTime).toBe(62.5);
    await executor.undo();
    expect(project.timeline.subtitles.map((s) => s.id)).toEqual(['s0']);
  });

  it('reads SRT with Windows line ends and finds nothing in text without cues', () => {
    expect(parseSrtCues('1\r\n00:00:00,500 --> 00:00:01,000\r\nHi\r\n')).toEqual([
      { number: '1', startTime: 0.5, endTime: 1, text: 'Hi' },
    ]);
    expect(parseSrtCues('no cues here')).toEqual([]);
  });

  it('gives every subtitle its own style back after a style change', async () => {
    const project = oneClip();
    const subs: Subtitle[] = [
      { id: 'a', text: 'A', startTime: 0, endTime: 1, style: style('red') },
      { id: 'b', text: 'B', startTime: 1, endTime: 2, style: style('blue') },
      { id: 'c', text: 'C', startTime: 2, endTime: 3 },
    ];
    project.timeline.subtitles = structuredClone(subs);
    const { executor, run } = setup(project);
    await run('subtitle/setStyle', { style: style('green') });
    expect(project.timeline.subtitles.every((s) => s.style?.color === 'green')).toBe(true);
    await executor.undo();
    expect(project.timeline.subtitles).toEqual(subs);
  });

  it('records an inverse with no style on a timeline without subtitles, and adds, updates, removes', async () => {
    const project = oneClip();
    const { executor, run } = setup(project);
    await run('subtitle/setStyle', { style: style('green') });
    expect(executor.getHistory().peekUndo()!.inverseAction!.params).toMatchObject({ style: undefined });
    await run('subtitle/add', { text: 'Hi', startTime: 1, endTime: 2 });
    const id = project.timeline.subtitles[0]!.id;
    await run('subtitle/update', { subtitleId: id, text: 'Hello' });
    expect(project.timeline.subtitles[0]).toMatchObject({ text: 'Hello', startTime: 1, endTime: 2 });
    await executor.undo();
    expect(project.timeline.subtitles[0]!.text).toBe('Hi');
    await executor.undo();
    expect(project.timeline.subtitles).toEqual([]);
  });
});

describe('editing the text of a cue with word timings', () => {
  const words = [
    { text: 'helo', startTime: 1, endTime: 1.4 },
    { text: 'world', startTime: 1.5, endTime: 2 },
  ];
  it.each([
    ['a corrected word keeps the timings', 'hello world', [{ ...words[0], text: 'hello' }, words[1]]],
    ['another number of words drops them', 'hello there world', undefined],
  ])('%s, and undo gives the old words back', async (_case, text, expected) => {
    const project = oneClip();
    const cue: Subtitle = { id: 'k', text: 'helo world', startTime: 1, endTime: 2, words, animationStyle: 'karaoke' };
    project.timeline.subtitles = [structuredClone(cue)];
    const { executor, run } = setup(project);
    await run('subtitle/update', { subtitleId: 'k', text });
    expect(project.timeline.subtitles[0]!.text).toBe(text);
    expect(project.timeline.subtitles[0]!.words).toEqual(expected);
    await executor.undo();
    expect(project.timeline.subtitles[0]).toEqual(cue);
  });
});

describe('project, media and track actions', () => {
  it('renames and merges settings, each undoable', async () => {
    const project = oneClip();
    const { executor, run } = setup(project);
    const rename = createAction('project/rename', { name: 'B' });
    await executor.execute(rename);
    expect(executor.getHistory().peekUndo()!.inverseAction).toMatchObject({ id: `inverse-${rename.id}`, params: { name: 'Fixture' } });
    await run('project/updateSettings', { frameRate: 24 });
    expect(project.settings).toEqual({ width: 1920, height: 1080, frameRate: 24, sampleRate: 48000, channels: 2 });
    // A setting the project did not have goes again with the undo of the change that added it.
    await run('project/updateSettings', { captionAnimationStyle: 'karaoke' });
    expect(project.settings.captionAnimationStyle).toBe('karaoke');
    await executor.undo();
    expect(Object.keys(project.settings)).not.toContain('captionAnimationStyle');
    await executor.redo();
    expect(project.settings.captionAnimationStyle).toBe('karaoke');
    await executor.undo();
    await executor.undo();
    await executor.undo();
    expect([project.name, project.settings.frameRate]).toEqual(['Fixture', 30]);
  });

  it('imports a file as a media item without probing it', async () => {
    const project = makeProject([], []);
    const { executor, run } = setup(project);
    const file = new File(['abc'], 'song.mp3', { type: 'audio/mpeg' });
    await run('media/import', { file });
    const item = project.mediaLibrary.items[0]!;
    expect(item).toMatchObject({ name: 'song.mp3', type: 'audio', blob: file, fileHandle: null, thumbnailUrl: null });
    expect(item.id).toMatch(/^media-\d+/);
    expect(item.metadata).toEqual({ duration: 0, width: 0, height: 0, frameRate: 0, codec: '', sampleRate: 0, channels: 0, fileSize: 3 });
    await executor.undo();
    expect(project.mediaLibrary.items).toEqual([]);
  });

  it('names, places, reorders and flags tracks', async () => {
    const project = makeProject([{ id: 'A' }, { id: 'B', type: 'video' }, { id: 'C', type: 'audio' }]);
    const { executor, run } = setup(project);
    await run('track/add', { trackType: 'video', position: 0, trackId: 'N' });
    expect(project.timeline.tracks[0]).toMatchObject({ id: 'N', name: 'Video 3' });
    await executor.undo();
    await run('track/reorder', { trackId: 'A', newPosition: 2 });
    expect(project.timeline.tracks.map((t) => t.id)).toEqual(['B', 'C', 'A']);
    await executor.undo();
    expect(project.timeline.tracks.map((t) => t.id)).toEqual(['A', 'B', 'C']);
    await run('track/lock', { trackId: 'B', locked: true });
    expect(project.timeline.tracks[1]!.locked).toBe(true);
    await executor.undo();
    expect(project.timeline.tracks[1]!.locked).toBe(false);
  });
});
