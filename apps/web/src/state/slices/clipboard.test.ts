import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import { getEffectsBridge } from '@/bridges/effects-bridge';
import type { MediaItem } from '@/project/types';

const store = () => useProjectStore.getState();
const tick = (ms = 10) => vi.setSystemTime(Date.now() + ms);

function load(tracks: TrackShape[], media: MediaItem[] = [makeMedia('media-1', 30)]) {
  store().loadProject({ ...makeProject(tracks, media), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}

const starts = (trackId: string) =>
  store()
    .getTrack(trackId)!
    .clips.map((c) => c.startTime)
    .sort((a, b) => a - b);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(2_000_000);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('duplicating and pasting clips', () => {
  it.each([
    ['clips at 2-3 and 5-6', [[2, 1], [5, 1]], 3],
    ['clips at 2-3 and 4-6', [[2, 1], [4, 2]], 6],
    ['an empty track', [], 2],
  ])('places a 2 s clip at 0 on a track with %s at %d s', async (_name, others, expected) => {
    load([
      {
        id: 'v',
        clips: [{ id: 'c', start: 0, duration: 2 }, ...(others as number[][]).map(([start, duration], i) => ({ id: `o${i}`, start: start!, duration: duration! }))],
      },
    ]);
    const result = await store().duplicateClip('c');
    expect(result.success).toBe(true);
    expect(starts('v')).toContain(expected);
  });

  it('pastes clips keeping their spacing, speed, volume and effects', async () => {
    load([
      {
        id: 'v',
        clips: [
          { id: 'a', start: 10, duration: 2, extra: { speed: 2, volume: 0.5, effects: [{ id: 'e', type: 'blur', params: { radius: 1 }, enabled: true }] } },
          { id: 'b', start: 12.5, duration: 1 },
        ],
      },
      { id: 'w' },
    ]);
    expect((await store().pasteClips('w', 0))[0]!.error?.message).toBe('Clipboard is empty');
    store().copyClips(['a', 'b', 'missing']);
    const results = await store().pasteClips('w', 30);
    expect(results.map((r) => r.success)).toEqual([true, true]);
    const pasted = store().getTrack('w')!.clips;
    expect(pasted.map((c) => c.startTime)).toEqual([30, 32.5]);
    // A pasted clip plays at its original's speed: its length stays the source span over the speed.
    expect(pasted[0]!.speed).toBe(2);
    expect(pasted[0]!.volume).toBe(0.5);
    expect(pasted[0]!.effects.map((e) => e.type)).toEqual(['blur']);
    // One undo takes both pasted clips away; one redo brings both back.
    await store().undo();
    expect(store().getTrack('w')!.clips).toEqual([]);
    await store().redo();
    expect(starts('w')).toEqual([30, 32.5]);
  });

  it('copies and pastes video effects', async () => {
    const effects = [
      { id: 'e', type: 'blur', params: { radius: 3 }, enabled: true },
      { id: 'f', type: 'sharpen', params: { amount: 1 }, enabled: true },
    ];
    load([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 2, extra: { effects } }, { id: 'b', start: 2, duration: 2 }] }]);
    expect((await store().pasteEffects('b')).error?.message).toBe('No effects in clipboard');
    store().copyEffects('a');
    expect((await store().pasteEffects('b')).success).toBe(true);
    expect(store().getClip('b')!.effects.map((e) => [e.type, e.params.radius])).toEqual([['blur', 3], ['sharpen', undefined]]);
    // The preview's copy follows undo and redo of the paste, both effects in one step.
    await store().undo();
    expect(store().getClip('b')!.effects).toEqual([]);
    expect(getEffectsBridge().getEffects('b')).toEqual([]);
    await store().redo();
    expect(getEffectsBridge().getEffects('b').map((e) => e.type)).toEqual(['blur', 'sharpen']);
  });
});

describe('one undo history', () => {
  it('removes a text clip and the text track made for it in one undo, and restores both in one redo', async () => {
    load([]);
    await store().addTrack('text');
    const trackId = store().project.timeline.tracks[0]!.id;
    const clip = store().createTextClip(trackId, 1, 'Hello')!;
    expect(store().actionHistory.getDisplayHistory()).toHaveLength(1);

    expect((await store().undo()).success).toBe(true);
    expect(titleEngine.getTextClip(clip.id)).toBeUndefined();
    expect(store().project.timeline.tracks).toHaveLength(0);

    expect((await store().redo()).success).toBe(true);
    const tracks = store().project.timeline.tracks;
    expect(tracks).toHaveLength(1);
    expect(titleEngine.getTextClip(clip.id)?.trackId).toBe(tracks[0]!.id);
    expect(store().canRedo()).toBe(false);
  });

  it('walks one history through clip edits, text edits, graphics, keyframes and template applications, in order', async () => {
    load([{ id: 't', type: 'text' }, { id: 'g', type: 'graphics' }, { id: 'v', clips: [{ id: 'c', start: 0, duration: 2 }] }]);
    const state = () =>
      JSON.stringify({
        clip: store().getClip('c') && { start: store().getClip('c')!.startTime, effects: store().getClip('c')!.effects.map((e) => e.type) },
        texts: titleEngine.getAllTextClips().map((t) => [t.text, t.keyframes?.length ?? 0]),
        shapes: graphicsEngine.getAllShapeClips().map((s) => s.shapeType),
      });
    const states = [state()];
    const step = async (edit: () => unknown) => {
      tick();
      await edit();
      states.push(state());
    };
    let textId = '';
    await step(() => store().moveClip('c', 3));
    await step(() => (textId = store().createTextClip('t', 0, 'Hello')!.id));
    await step(() => store().updateTextContent(textId, 'Hello there'));
    await step(() => store().applyEditingTemplate('color-warm-pop', 'c'));
    await step(() => store().createShapeClip('g', 1, 'circle'));
    await step(() => store().updateTextClipKeyframes(textId, [{ id: 'k', time: 0, property: 'opacity', value: 0, easing: 'linear' }]));
    await step(() => store().moveClip('c', 1));
    expect(new Set(states).size).toBe(states.length);

    for (let i = states.length - 2; i >= 0; i--) {
      tick();
      expect((await store().undo()).success).toBe(true);
      expect(state()).toBe(states[i]);
    }
    expect(store().canUndo()).toBe(false);
    for (let i = 1; i < states.length; i++) {
      tick();
      expect((await store().redo()).success).toBe(true);
      expect(state()).toBe(states[i]);
    }
    expect(store().canRedo()).toBe(false);
    // One history: the store keeps no stacks of its own beside it.
    expect(Object.keys(store()).filter((key) => /undo|redo/i.test(key))).toEqual(['undo', 'redo', 'canUndo', 'canRedo']);
  });

  it('redoes in the reverse order of the undos', async () => {
    load([{ id: 'v' }]);
    await store().addClip('v', 'media-1', 0);
    const clipId = store().getTrack('v')!.clips[0]!.id;
    tick();
    expect(store().applyEditingTemplate('color-warm-pop', clipId)).toBeDefined();
    tick();

    await store().undo(); // the template application (newest)
    tick();
    await store().undo(); // then the clip it was applied to
    expect(store().getTrack('v')!.clips).toHaveLength(0);

    expect((await store().redo()).success).toBe(true);
    expect(store().getTrack('v')!.clips).toHaveLength(1);
    expect((await store().redo()).success).toBe(true);
    expect(store().getClip(clipId)!.effects.map((e) => e.type)).toEqual(['brightness', 'contrast', 'saturation']);
    expect(store().canRedo()).toBe(false);
  });

  it('undoes a redone action before an older entry redone before it', async () => {
    load([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 2 }] }]);
    store().applyEditingTemplate('color-warm-pop', 'c');
    tick();
    await store().moveClip('c', 5);
    tick();
    await store().undo(); // the move
    tick();
    await store().undo(); // the application
    tick();
    await store().redo(); // the application
    tick();
    await store().redo(); // the move, done last
    tick();
    await store().undo();
    expect(store().getClip('c')!.startTime).toBe(0);
    expect(store().getClip('c')!.effects).toHaveLength(3);
  });

  it('says when there is nothing to undo or redo', async () => {
    load([{ id: 'v' }]);
    expect((await store().redo()).error?.message).toBe('Nothing to redo');
    expect((await store().undo()).error?.message).toBe('Nothing to undo');
    expect(store().canUndo()).toBe(false);
  });
});
