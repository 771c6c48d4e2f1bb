import { describe, expect, it } from 'vitest';
import type { Clip, Track } from '@/project/types';
import { COMPOUND_CLIP_COLORS, NestedSequenceEngine } from './compound-clips';

const TRANSFORM = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };

function clip(id: string, trackId: string, startTime: number, end: number): Clip {
  return {
    id, mediaId: 'm', trackId, startTime, duration: end - startTime, inPoint: 0, outPoint: end - startTime,
    effects: [], audioEffects: [], transform: TRANSFORM, volume: 1, keyframes: [],
  };
}

function track(id: string): Track {
  return { id, type: 'video', name: id, clips: [], transitions: [], locked: false, hidden: false, muted: false, solo: false };
}

const CLIPS = [clip('a', 't1', 2, 4), clip('b', 't2', 3, 7)];
const TRACKS = [track('t1'), track('t2'), track('t3')];

describe('NestedSequenceEngine', () => {
  it('groups clips relative to the earliest start and keeps only their tracks', () => {
    const engine = new NestedSequenceEngine();
    const compound = engine.createCompoundClip(CLIPS, TRACKS);
    expect(compound.content.duration).toBe(5);
    expect(compound.content.clips.map((c) => c.startTime)).toEqual([0, 1]);
    expect(compound.content.tracks.map((t) => t.id)).toEqual(['t1', 't2']);
    expect(compound.name).toBe('Compound Clip 1');
    expect(compound.id).toMatch(/^compound_\d+_[0-9a-z]+$/);
    expect(CLIPS[0]!.startTime).toBe(2);
    expect(() => engine.createCompoundClip([], TRACKS)).toThrow('Cannot create compound clip from empty selection');
  });

  it('hands out the colours in turn, skipping the counter when a colour is given', () => {
    const engine = new NestedSequenceEngine();
    engine.createCompoundClip(CLIPS, TRACKS, { color: '#000000' });
    const colours = Array.from({ length: 9 }, () => engine.createCompoundClip(CLIPS, TRACKS).color);
    expect(colours.slice(0, 8)).toEqual([...COMPOUND_CLIP_COLORS]);
    expect(colours[8]).toBe('#8b5cf6');
  });

  it('numbers a new compound clip by the count held', () => {
    const engine = new NestedSequenceEngine();
    const first = engine.createCompoundClip(CLIPS, TRACKS);
    engine.createCompoundClip(CLIPS, TRACKS);
    expect(engine.deleteCompoundClip(first.id)).toBe(true);
    expect(engine.createCompoundClip(CLIPS, TRACKS).name).toBe('Compound Clip 2');
    expect(engine.getAllCompoundClips().map((c) => c.name)).toEqual(['Compound Clip 2', 'Compound Clip 2']);
  });

  it('keeps a compound clip with instances and flattens an instance onto its place', () => {
    const engine = new NestedSequenceEngine();
    const compound = engine.createCompoundClip(CLIPS, TRACKS);
    const instance = engine.createInstance(compound.id, 't3', 10)!;
    expect(instance).toMatchObject({ duration: 5, inPoint: 0, outPoint: 5, volume: 1 });
    expect(engine.deleteCompoundClip(compound.id)).toBe(false);
    expect(engine.getCompoundClip(compound.id)).toBeDefined();

    const flat = engine.flattenInstance(instance.id)!;
    expect(flat.clips.map((c) => c.startTime)).toEqual([10, 11]);
    expect(flat.clips.every((c) => c.id.startsWith('flat_') && c.trackId === 't3')).toBe(true);
    expect(engine.getInstanceCount(compound.id)).toBe(0);
    expect(engine.flattenInstance(instance.id)).toBeUndefined();
  });

  it('duplicates, renames and updates instances without changing their identity', () => {
    const engine = new NestedSequenceEngine();
    const compound = engine.createCompoundClip(CLIPS, TRACKS, { name: 'Intro' });
    const copy = engine.duplicateCompoundClip(compound.id)!;
    expect(copy).toMatchObject({ name: 'Intro (Copy)', color: compound.color });
    expect(copy.id).not.toBe(compound.id);
    expect(engine.renameCompoundClip('nope', 'x')).toBe(false);
    const instance = engine.createInstance(copy.id, 't1', 0)!;
    expect(engine.updateInstance(instance.id, { id: 'hijack', compoundClipId: 'other', startTime: 3 })).toBe(true);
    expect(engine.getInstance(instance.id)).toMatchObject({ id: instance.id, compoundClipId: copy.id, startTime: 3 });
    engine.clearAll();
    expect(engine.getAllCompoundClips()).toEqual([]);
    expect(engine.getAllInstances()).toEqual([]);
  });
});
