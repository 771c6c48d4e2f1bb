import { describe, expect, it, vi } from 'vitest';
import { calculateTimelineDuration } from '../factory';
import type { Action, Clip, MediaItem, Project } from '../types';
import { createAction } from './create-action';
import { ActionExecutor } from './executor';
import { ActionHistory } from './history';
import { findClip } from './lookups';
import { makeClip, makeMedia, makeProject, spans } from './test-fixtures';

/** A history whose clock moves 1 s per push, so no two edits merge unless a test wants them to. */
function executorFor(project: Project) {
  let now = 1_000_000;
  const history = new ActionHistory(undefined, { now: () => (now += 1000) });
  const executor = new ActionExecutor(history, project);
  return { executor, history, project };
}

const a = (type: string, params: Record<string, unknown>): Action => createAction(type, params);

describe('ActionExecutor round trips', () => {
  it('removes gaps and puts the clips back on undo', async () => {
    const { executor, project } = executorFor(
      makeProject([{ id: 'v1', clips: [{ id: 'x', start: 10, duration: 3 }, { id: 'y', start: 2, duration: 2 }, { id: 'z', start: 6, duration: 1 }] }]),
    );
    expect((await executor.execute(a('track/consolidate', { trackId: 'v1' }))).success).toBe(true);
    expect(spans(project, 'v1')).toEqual([[0, 2], [2, 3], [3, 6]]);
    // Clips keep their places in the track's list.
    expect(project.timeline.tracks[0]!.clips.map((c) => c.id)).toEqual(['x', 'y', 'z']);
    expect(project.timeline.duration).toBe(6);
    await executor.undo();
    expect(spans(project, 'v1')).toEqual([[2, 4], [6, 7], [10, 13]]);
    expect(project.timeline.duration).toBe(13);
  });

  it('splits a clip at another speed where its source is at the cut', async () => {
    const project = makeProject([{ id: 'v1', clips: [{ id: 'c', start: 2, duration: 6, inPoint: 1 }] }]);
    Object.assign(project.timeline.tracks[0]!.clips[0]!, { speed: 2, outPoint: 13 });
    const { executor } = executorFor(project);
    expect((await executor.execute(a('clip/split', { clipId: 'c', time: 4 }))).success).toBe(true);
    const [left, right] = project.timeline.tracks[0]!.clips;
    expect([left!.inPoint, left!.outPoint, right!.inPoint, right!.outPoint, right!.speed]).toEqual([1, 5, 5, 13, 2]);
  });

  it('splits a clip into its two parts and merges exactly them back', async () => {
    const { executor, project } = executorFor(
      makeProject([
        {
          id: 'v1',
          clips: [
            { id: 'c', start: 2, duration: 6, inPoint: 1 },
            // Another clip of the same media, inside the split clip's span.
            { id: 'other', start: 5, duration: 1 },
          ],
        },
      ]),
    );
    const result = await executor.execute(a('clip/split', { clipId: 'c', time: 4 }));
    expect(result.success).toBe(true);
    const clips = project.timeline.tracks[0]!.clips;
    const [left, right] = [clips[0]!, clips[1]!];
    expect([left.id, left.startTime, left.duration, left.inPoint, left.outPoint]).toEqual(['c', 2, 2, 1, 3]);
    expect([right.startTime, right.duration, right.inPoint, right.outPoint]).toEqual([4, 4, 3, 7]);
    expect(right.id).not.toBe('c');
    expect(executor.lastAddedIds.get('clip')).toBe(right.id);

    await executor.undo();
    const after = project.timeline.tracks[0]!.clips;
    expect(after.map((c) => c.id).sort()).toEqual(['c', 'other']);
    expect(findClip(project, 'c')).toMatchObject({ startTime: 2, duration: 6, inPoint: 1, outPoint: 7 });

    // Redo makes the same right part again, so the recorded undo still finds it.
    await executor.redo();
    expect(findClip(project, right.id)).toMatchObject({ startTime: 4, duration: 4 });
    await executor.undo();
    expect(project.timeline.tracks[0]!.clips.map((c) => c.id).sort()).toEqual(['c', 'other']);
  });

  it('ripple-deletes a clip and restores the track on undo', async () => {
    const { executor, project } = executorFor(
      makeProject([
        { id: 'v1', clips: [{ id: 'p', start: 0, duration: 2 }, { id: 'q', start: 2, duration: 3 }, { id: 'r', start: 5, duration: 4 }] },
        { id: 'v2', clips: [{ id: 's', start: 7, duration: 1 }] },
      ]),
    );
    await executor.execute(a('clip/rippleDelete', { clipId: 'q' }));
    expect(spans(project, 'v1')).toEqual([[0, 2], [2, 6]]);
    expect(spans(project, 'v2')).toEqual([[7, 8]]);
    await executor.undo();
    expect(spans(project, 'v1')).toEqual([[0, 2], [2, 5], [5, 9]]);
  });

  it('trims with one point and restores both on undo', async () => {
    const { executor, project } = executorFor(makeProject([{ id: 'v1', clips: [{ id: 'c', start: 0, duration: 6, inPoint: 1 }] }]));
    await executor.execute(a('clip/trim', { clipId: 'c', outPoint: 5 }));
    expect(findClip(project, 'c')).toMatchObject({ inPoint: 1, outPoint: 5, duration: 4 });
    await executor.undo();
    expect(findClip(project, 'c')).toMatchObject({ inPoint: 1, outPoint: 7, duration: 6 });
  });

  it('leaves document and history untouched on an invalid action', async () => {
    const { executor, history, project } = executorFor(makeProject([{ id: 'v1', clips: [{ id: 'c', start: 0, duration: 2 }] }]));
    const before = JSON.stringify(project);
    const timeline = project.timeline;
    const result = await executor.execute(a('clip/split', { clipId: 'c', time: 5 }));
    expect(result).toMatchObject({ success: false, error: { code: 'INVALID_PARAMS', message: 'Split time must be within clip bounds (0 to 2)' } });
    expect(result.error!.details!.errors[0]!.code).toBe('OUT_OF_BOUNDS');
    expect(JSON.stringify(project)).toBe(before);
    expect(project.timeline).toBe(timeline);
    expect(history.getUndoStackSize()).toBe(0);
  });

  it('stops executeMany at the first failure', async () => {
    const { executor, project } = executorFor(makeProject([]));
    const results = await executor.executeMany([
      a('track/add', { trackType: 'video', trackId: 't1' }),
      a('track/remove', { trackId: 'missing' }),
      a('track/add', { trackType: 'audio', trackId: 't2' }),
    ]);
    expect(results.map((r) => r.success)).toEqual([true, false]);
    expect(project.timeline.tracks.map((t) => t.id)).toEqual(['t1']);
  });

  it('keeps the duration equal to the latest clip end after every action', async () => {
    const { executor, project } = executorFor(makeProject([{ id: 'v1' }, { id: 'v2' }], [makeMedia('media-1', 12.5)]));
    const steps: Action[] = [
      a('clip/add', { trackId: 'v1', mediaId: 'media-1', startTime: 3 }),
      a('clip/add', { trackId: 'v2', mediaId: 'media-1', startTime: 1, duration: 2 }),
      a('project/rename', { name: 'Renamed' }),
      a('track/remove', { trackId: 'v1' }),
    ];
    for (const step of steps) {
      expect((await executor.execute(step)).success).toBe(true);
      expect(project.timeline.duration).toBe(calculateTimelineDuration(project));
    }
    expect(project.timeline.duration).toBe(3);
    while (executor.canUndo()) {
      await executor.undo();
      expect(project.timeline.duration).toBe(calculateTimelineDuration(project));
    }
    expect(project.timeline.duration).toBe(0);
  });

  it('answers the undo and redo failures', async () => {
    const { executor } = executorFor(makeProject([{ id: 'v1', clips: [{ id: 'c', start: 0, duration: 5 }] }]));
    expect((await executor.undo()).error!.message).toBe('Nothing to undo');
    await executor.execute(a('clip/trimToPlayhead', { clipId: 'c', playheadTime: 2, trimStart: false }));
    expect((await executor.redo()).error!.message).toBe('Nothing to redo');
    expect((await executor.undo()).error!.message).toBe('No inverse action available');
  });

  it('adds a track, removes exactly that one on undo and adds one of the same type on redo', async () => {
    const { executor, project } = executorFor(makeProject([{ id: 'a' }, { id: 'b' }, { id: 'c' }]));
    await executor.execute(a('track/add', { trackType: 'audio', position: 10 }));
    const added = project.timeline.tracks[3]!;
    expect([added.type, added.name]).toEqual(['audio', 'Audio 1']);
    await executor.undo();
    expect(project.timeline.tracks.map((t) => t.id)).toEqual(['a', 'b', 'c']);
    await executor.redo();
    expect(project.timeline.tracks[3]).toMatchObject({ id: added.id, type: 'audio' });
  });

  it('undoes each of several adds of one domain by its own id', async () => {
    const { executor, project } = executorFor(makeProject([{ id: 'v1' }]));
    await executor.execute(a('clip/add', { trackId: 'v1', mediaId: 'media-1', startTime: 0 }));
    const firstId = project.timeline.tracks[0]!.clips[0]!.id;
    await executor.execute(a('clip/add', { trackId: 'v1', mediaId: 'media-1', startTime: 20 }));
    await executor.undo();
    expect(project.timeline.tracks[0]!.clips.map((c) => c.id)).toEqual([firstId]);
    await executor.undo();
    expect(project.timeline.tracks[0]!.clips).toEqual([]);
  });
});

describe('ActionExecutor redo of adds', () => {
  it('re-creates added items under their first ids so later entries still find them', async () => {
    const { executor, project } = executorFor(makeProject([{ id: 'v1' }]));
    await executor.execute(a('clip/add', { trackId: 'v1', mediaId: 'media-1', startTime: 0, duration: 2 }));
    const id = project.timeline.tracks[0]!.clips[0]!.id;
    await executor.execute(a('clip/move', { clipId: id, startTime: 5 }));
    await executor.execute(a('effect/add', { clipId: id, effectType: 'blur' }));
    await executor.undo();
    await executor.undo();
    await executor.undo();
    expect(project.timeline.tracks[0]!.clips).toEqual([]);
    for (let i = 0; i < 3; i++) expect((await executor.redo()).success).toBe(true);
    expect(findClip(project, id)).toMatchObject({ startTime: 5, effects: [{ type: 'blur' }] });
    expect(project.timeline.duration).toBe(7);
    await executor.undo();
    expect(findClip(project, id)!.effects).toEqual([]);
  });
});

describe('ActionExecutor failure isolation', () => {
  it('publishes nothing when an applier throws part-way', async () => {
    const { executor, history, project } = executorFor(
      makeProject([{ id: 'v1', clips: [{ id: 'p', start: 0, duration: 2 }, { id: 'c', start: 2, duration: 2 }] }]),
    );
    const listener = vi.fn();
    executor.subscribe(listener);
    const before = JSON.stringify(project);
    const timeline = project.timeline;
    // The slide moves the clip first and only then reads its neighbour, which throws.
    const slide = a('clip/slide', { clipId: 'c', delta: 1 });
    Object.defineProperty(slide.params, 'prevClipId', {
      enumerable: true,
      get() {
        throw new Error('neighbour unreadable');
      },
    });
    const result = await executor.execute(slide, project);
    expect(result).toEqual({ success: false, error: { code: 'INVALID_PARAMS', message: 'neighbour unreadable' } });
    expect(JSON.stringify(project)).toBe(before);
    expect(project.timeline).toBe(timeline);
    expect(history.getUndoStackSize()).toBe(0);
    expect(listener).not.toHaveBeenCalled();
  });

  it('never changes records of an earlier published document', async () => {
    const { executor, project } = executorFor(makeProject([{ id: 'v1', clips: [{ id: 'c', start: 0, duration: 2 }] }]));
    const published = { ...project };
    const oldTrack = project.timeline.tracks[0]!;
    const oldClip = oldTrack.clips[0]!;
    await executor.execute(a('clip/move', { clipId: 'c', startTime: 4 }), project);
    expect(oldClip.startTime).toBe(0);
    expect(oldTrack.clips[0]).toBe(oldClip);
    expect(published.timeline.tracks[0]!.clips[0]!.startTime).toBe(0);
    expect(findClip(project, 'c')!.startTime).toBe(4);
  });
});

describe('ActionExecutor copy isolation', () => {
  it('gives back the same blob and handle objects and a usable copy of the peaks', async () => {
    const blob = new Blob(['x'], { type: 'video/mp4' });
    const handle = { kind: 'file', name: 'clip.mp4' } as unknown as FileSystemFileHandle;
    const peaks = new Float32Array([0.1, 0.5, 0.9]);
    const media: MediaItem = makeMedia('m1', 4, { blob, fileHandle: handle, waveformData: peaks });
    const { executor, project } = executorFor(makeProject([{ id: 'v1', clips: [{ id: 'c', start: 0, duration: 2, mediaId: 'm1' }] }], [media]));
    await executor.execute(a('media/delete', { mediaId: 'm1' }));
    expect(project.mediaLibrary.items).toEqual([]);
    expect(findClip(project, 'c')).toBeDefined();
    expect(project.timeline.duration).toBe(2);
    peaks[0] = 0; // a later change of the deleted item's peaks cannot reach the copy
    await executor.undo();
    const restored = project.mediaLibrary.items[0]!;
    expect(restored.blob).toBe(blob);
    expect(restored.fileHandle).toBe(handle);
    expect(Array.from(restored.waveformData!)).toEqual([Math.fround(0.1), 0.5, Math.fround(0.9)]);
    expect(restored.waveformData).not.toBe(peaks);
  });

  it('restores a removed clip with all of its fields', async () => {
    const full: Partial<Clip> = {
      audioEffects: [{ id: 'ae1', type: 'reverb', params: { mix: 0.3 }, enabled: true }],
      speed: 2,
      blendMode: 'screen',
      blendOpacity: 80,
      metadata: {
        appliedTemplates: [{ templateId: 't', applicationId: 'app', name: 'Look', category: 'c', appliedAt: 1, controlValues: { k: 1 } }],
      },
      fade: { fadeIn: 1, fadeOut: 0.5 },
    };
    const project = makeProject([{ id: 'v1', clips: [{ id: 'c', start: 1, duration: 2, extra: full }] }]);
    const original = structuredClone(project.timeline.tracks[0]!.clips[0]!);
    const { executor } = executorFor(project);
    await executor.execute(a('clip/remove', { clipId: 'c' }));
    expect(findClip(project, 'c')).toBeUndefined();
    await executor.undo();
    expect(findClip(project, 'c')).toEqual(original);
  });

  it('keeps a removed track with its clips and place', async () => {
    const project = makeProject([{ id: 'a' }, { id: 'b', clips: [{ id: 'c', start: 0, duration: 3 }] }, { id: 'c' }]);
    const { executor } = executorFor(project);
    await executor.execute(a('track/remove', { trackId: 'b' }));
    expect(project.timeline.duration).toBe(0);
    await executor.undo();
    expect(project.timeline.tracks.map((t) => t.id)).toEqual(['a', 'b', 'c']);
    expect(project.timeline.tracks[1]!.clips[0]).toEqual(makeClip('b', { id: 'c', start: 0, duration: 3 }));
  });
});

describe('ActionExecutor current document', () => {
  it('acts on the current document and tells subscribers', async () => {
    const project = makeProject([{ id: 'v1' }]);
    const executor = new ActionExecutor();
    executor.setDocument(project);
    const seen: string[] = [];
    executor.subscribe((doc, change) => seen.push(`${change.kind}:${doc.name}`));
    await executor.execute(a('project/rename', { name: 'B' }));
    await executor.undo();
    await executor.redo();
    expect(seen).toEqual(['execute:B', 'undo:Fixture', 'redo:B']);
    expect(executor.getDocument()).toBe(project);
    expect(executor.canUndo()).toBe(true);
  });
});
