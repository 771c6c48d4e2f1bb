import { describe, expect, it } from 'vitest';
import { createDefaultTransform } from '../factory';
import type { Action, Project } from '../types';
import { createAction } from './create-action';
import { ActionExecutor } from './executor';
import { ActionHistory } from './history';
import { findClip } from './lookups';
import { makeMedia, makeProject, spans } from './test-fixtures';

function setup(project: Project) {
  let now = 0;
  const executor = new ActionExecutor(new ActionHistory(undefined, { now: () => (now += 1000) }), project);
  const run = async (type: string, params: Record<string, unknown>) => {
    const result = await executor.execute(createAction(type, params) as Action);
    expect(result.error).toBeUndefined();
  };
  return { executor, run };
}

describe('clip edits', () => {
  it('adds a clip with the media duration, the defaults and a partial transform laid over them', async () => {
    const project = makeProject([{ id: 'v1' }], [makeMedia('m', 12.5), makeMedia('zero', 0)]);
    const { run } = setup(project);
    await run('clip/add', { trackId: 'v1', mediaId: 'm', startTime: 3, transform: { opacity: 0.5 } });
    await run('clip/add', { trackId: 'v1', mediaId: 'zero', startTime: 0 });
    const [clip, still] = project.timeline.tracks[0]!.clips;
    expect(clip).toMatchObject({ duration: 12.5, inPoint: 0, outPoint: 12.5, volume: 1, effects: [], keyframes: [] });
    expect(clip!.transform).toEqual({ ...createDefaultTransform(), opacity: 0.5 });
    expect(clip).not.toHaveProperty('speed');
    expect(still).toMatchObject({ duration: 5, inPoint: 0, outPoint: 5 });
    expect(project.timeline.duration).toBe(15.5);
  });

  it('moves a clip to the end of another track with its effects and keyframes', async () => {
    const project = makeProject([
      { id: 't1', clips: [{ id: 'c', start: 2, duration: 1 }, { id: 'd', start: 5, duration: 1 }] },
      { id: 't2', clips: [{ id: 'e', start: 0, duration: 1 }] },
    ]);
    project.timeline.tracks[0]!.clips[0]!.effects = [{ id: 'fx', type: 'blur', params: {}, enabled: true }];
    project.timeline.tracks[0]!.clips[0]!.keyframes = [{ id: 'k', time: 0, property: 'opacity', value: 1, easing: 'linear' }];
    const { executor, run } = setup(project);
    await run('clip/move', { clipId: 'c', startTime: 7, trackId: 't2' });
    const t2 = project.timeline.tracks[1]!;
    expect(t2.clips.map((c) => c.id)).toEqual(['e', 'c']);
    expect(t2.clips[1]).toMatchObject({ trackId: 't2', startTime: 7, effects: [{ id: 'fx' }], keyframes: [{ id: 'k' }] });
    await executor.undo();
    expect(findClip(project, 'c')).toMatchObject({ trackId: 't1', startTime: 2 });
  });

  it('closes the gap before a clip and puts the clips back on undo', async () => {
    const project = makeProject([
      { id: 't', clips: [{ id: 'a', start: 0, duration: 3 }, { id: 'b', start: 5, duration: 2 }, { id: 'c', start: 9, duration: 1 }] },
      { id: 'u', clips: [{ id: 'first', start: 1.5, duration: 1 }] },
    ]);
    const { executor, run } = setup(project);
    await run('clip/closeGapBefore', { clipId: 'b' });
    expect(spans(project, 't')).toEqual([[0, 3], [3, 5], [7, 8]]);
    await run('clip/closeGapBefore', { clipId: 'first' });
    expect(spans(project, 'u')).toEqual([[0, 1]]);
    await executor.undo();
    await executor.undo();
    expect(spans(project, 't')).toEqual([[0, 3], [5, 7], [9, 10]]);
    expect(spans(project, 'u')).toEqual([[1.5, 2.5]]);
  });

  it.each<[string, number, boolean, Record<string, number>, number?]>([
    ['the start', 3, true, { startTime: 3, inPoint: 1, duration: 5, outPoint: 6 }],
    ['the end', 6, false, { startTime: 2, inPoint: 0, duration: 4, outPoint: 4 }],
    ['the start of a clip at speed 2', 3, true, { startTime: 3, inPoint: 2, duration: 5, outPoint: 12 }, 2],
    ['the end of a clip at speed 2', 6, false, { startTime: 2, inPoint: 0, duration: 4, outPoint: 8 }, 2],
    ['nothing from a playhead at the edge', 2, true, { startTime: 2, inPoint: 0, duration: 6, outPoint: 6 }],
    ['nothing from a playhead past the end', 9, false, { startTime: 2, inPoint: 0, duration: 6, outPoint: 6 }],
  ])('trims %s to the playhead', async (_name, playheadTime, trimStart, expected, speed) => {
    const project = makeProject([{ id: 't', clips: [{ id: 'c', start: 2, duration: 6 }] }]);
    if (speed) Object.assign(project.timeline.tracks[0]!.clips[0]!, { speed, outPoint: 6 * speed });
    const { executor, run } = setup(project);
    await run('clip/trimToPlayhead', { clipId: 'c', playheadTime, trimStart });
    expect(findClip(project, 'c')).toMatchObject(expected);
    // Recorded without an inverse: the undo reports it and leaves the clip as trimmed.
    expect((await executor.undo()).error!.message).toBe('No inverse action available');
    expect(findClip(project, 'c')).toMatchObject(expected);
  });

  it('moves a transition out of a split clip onto its right part, and back on undo', async () => {
    const project = makeProject([{ id: 't', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 4 }, { id: 'z', start: 8, duration: 2 }] }]);
    const transition = (id: string, clipAId: string, clipBId: string) => ({ id, clipAId, clipBId, type: 'crossfade', duration: 1, params: {} });
    project.timeline.tracks[0]!.transitions = [transition('into', 'a', 'b'), transition('out', 'b', 'z')];
    const pairs = () => project.timeline.tracks[0]!.transitions.map((t) => [t.id, t.clipAId, t.clipBId]);
    const { executor, run } = setup(project);
    await run('clip/split', { clipId: 'b', time: 6 });
    const right = project.timeline.tracks[0]!.clips.find((c) => c.startTime === 6)!.id;
    // The transition into the clip stays on its left part; the one out of it leaves from the right part.
    expect(pairs()).toEqual([['into', 'a', 'b'], ['out', right, 'z']]);
    await executor.undo();
    expect(pairs()).toEqual([['into', 'a', 'b'], ['out', 'b', 'z']]);
    await executor.redo();
    expect(pairs()).toEqual([['into', 'a', 'b'], ['out', right, 'z']]);
  });

  it('slips, slides and rolls', async () => {
    const project = makeProject([
      {
        id: 't',
        clips: [
          { id: 'l', start: 0, duration: 4, inPoint: 1 },
          { id: 'm', start: 4, duration: 4, inPoint: 2 },
          { id: 'r', start: 8, duration: 4, inPoint: 2 },
        ],
      },
    ]);
    const { run } = setup(project);
    await run('clip/slip', { clipId: 'l', delta: -3 });
    expect(findClip(project, 'l')).toMatchObject({ inPoint: 0, outPoint: 4, startTime: 0, duration: 4 });
    await run('clip/roll', { leftClipId: 'l', rightClipId: 'm', delta: 1 });
    expect(findClip(project, 'l')).toMatchObject({ duration: 5, outPoint: 5 });
    expect(findClip(project, 'm')).toMatchObject({ startTime: 5, inPoint: 3, duration: 3 });
    await run('clip/slide', { clipId: 'm', delta: -1, prevClipId: 'l', nextClipId: 'r' });
    expect(findClip(project, 'm')).toMatchObject({ startTime: 4 });
    expect(findClip(project, 'r')).toMatchObject({ startTime: 7, inPoint: 1, duration: 5 });
    expect(findClip(project, 'l')).toMatchObject({ duration: 5 });
  });

  it('clamps ripple-shifted starts of overlapping clips at 0', async () => {
    const project = makeProject([{ id: 't', clips: [{ id: 'big', start: 1, duration: 5 }, { id: 'inside', start: 2, duration: 1 }] }]);
    const { executor, run } = setup(project);
    await run('clip/rippleDelete', { clipId: 'big' });
    expect(findClip(project, 'inside')!.startTime).toBe(0);
    await executor.undo();
    expect(spans(project, 't')).toEqual([[1, 6], [2, 3]]);
  });
});
