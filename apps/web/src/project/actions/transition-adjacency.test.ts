import { describe, expect, it } from 'vitest';
import type { Project } from '../types';
import { createAction } from './create-action';
import { deepCopy } from './clone';
import { ActionExecutor } from './executor';
import { ActionHistory } from './history';
import { makeMedia, makeProject } from './test-fixtures';

/** a (0–4) → b (4–8) with a crossfade, then c (8–12) touching b without one. */
function fixture(): Project {
  const project = makeProject([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 4, inPoint: 2 }, { id: 'c', start: 8, duration: 4 }] }], [makeMedia('media-1', 30)]);
  project.timeline.tracks[0]!.transitions = [{ id: 'x', clipAId: 'a', clipBId: 'b', type: 'crossfade', duration: 1, params: {} }];
  return project;
}

/** The tracks with their clips in id order (a move may change the order the list holds them in). */
const layout = (tracks: Project['timeline']['tracks']) => tracks.map((t) => ({ ...t, clips: [...t.clips].sort((x, y) => x.id.localeCompare(y.id)) }));
const transitionsOf = (project: Project) => project.timeline.tracks[0]!.transitions.map((t) => `${t.clipAId}>${t.clipBId}`);

describe('a transition follows its clips', () => {
  it.each([
    ['trimming the first clip short', 'clip/trim', { clipId: 'a', inPoint: 0, outPoint: 3 }, []],
    ['moving the second clip away', 'clip/move', { clipId: 'b', startTime: 5 }, []],
    ['moving the second clip to another track', 'clip/move', { clipId: 'b', startTime: 4, trackId: 'v2' }, []],
    ['deleting the first clip', 'clip/remove', { clipId: 'a' }, []],
    ['ripple-deleting the first clip', 'clip/rippleDelete', { clipId: 'a' }, []],
    ['trimming the far end of the second clip: they still touch', 'clip/trim', { clipId: 'b', inPoint: 2, outPoint: 5 }, ['a>b']],
    ['deleting the third clip', 'clip/remove', { clipId: 'c' }, ['a>b']],
    ['moving the second clip away and back in one gesture: parted once, so gone until the undo', 'group', {}, []],
  ] as const)('%s', async (_, type, params, kept) => {
    const project = fixture();
    project.timeline.tracks.push({ ...deepCopy(project.timeline.tracks[0]!), id: 'v2', name: 'Track 2', clips: [], transitions: [] });
    const before = layout(deepCopy(project.timeline.tracks));
    const executor = new ActionExecutor(new ActionHistory(), project);
    if (type === 'group') {
      executor.getHistory().beginGroup('Move clip');
      expect(executor.executeSync(createAction('clip/move', { clipId: 'b', startTime: 6 })).success).toBe(true);
      expect(executor.executeSync(createAction('clip/move', { clipId: 'b', startTime: 4 })).success).toBe(true);
      executor.getHistory().endGroup();
    } else {
      expect(executor.executeSync(createAction(type, params)).success).toBe(true);
    }
    expect(transitionsOf(project)).toEqual(kept);
    // One undo brings clips and transition back together, and a redo parts them again.
    expect(executor.undoSync().success).toBe(true);
    expect(executor.canUndo()).toBe(false);
    expect(layout(project.timeline.tracks)).toEqual(before);
    expect(executor.redoSync().success).toBe(true);
    expect(transitionsOf(project)).toEqual(kept);
  });
});
