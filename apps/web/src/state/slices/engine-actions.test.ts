// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { heldEngineItem, type EngineItemKind } from './engine-actions';
import type { StickerClip } from '@/project/types';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';

const store = () => useProjectStore.getState();
const tick = (ms = 500) => vi.setSystemTime(Date.now() + ms);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(5_000_000);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A project with one text, shape, SVG and sticker item, none of them edited yet. */
function loadItems(): Record<EngineItemKind, string> {
  store().loadProject({ ...makeProject([{ id: 't', type: 'text' }, { id: 'g', type: 'graphics' }]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  const sticker: StickerClip = {
    id: 'sticker-1', trackId: 'g', startTime: 0, duration: 3, type: 'sticker', imageUrl: 'blob:x', name: 'Star',
    transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
    keyframes: [],
  };
  const ids = {
    text: store().createTextClip('t', 0, 'Title')!.id,
    shape: store().createShapeClip('g', 0, 'rectangle')!.id,
    svg: store().importSVG('<svg viewBox="0 0 10 10"><rect width="10" height="10"/></svg>', 'g', 0)!.id,
    sticker: store().createStickerClip(sticker)!.id,
  };
  tick();
  return ids;
}

const ALL: EngineItemKind[] = ['text', 'shape', 'svg', 'sticker'];
const PATH = { enabled: true, pathType: 'linear' as const, points: [{ x: 0, y: 0, time: 0 }, { x: 1, y: 1, time: 1 }], showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] as [number, number] };

// Each edit sets a field the item did not have yet: a key of its transform, a key of its style,
// or a field of its own.
const EDITS: { field: string; kinds: EngineItemKind[]; edit: (id: string) => unknown }[] = [
  { field: 'transform: border radius', kinds: ALL, edit: (id) => store().updateClipTransform(id, { borderRadius: 12 }) },
  { field: 'transform: rotate3d', kinds: ALL, edit: (id) => store().updateClipRotate3D(id, { x: 20, y: 30, z: 0 }) },
  { field: 'transform: perspective', kinds: ALL, edit: (id) => store().updateClipPerspective(id, 800) },
  { field: 'blend mode', kinds: ALL, edit: (id) => store().updateClipBlendMode(id, 'multiply') },
  { field: 'blend opacity', kinds: ALL, edit: (id) => store().updateClipBlendOpacity(id, 40) },
  { field: 'emphasis animation', kinds: ALL, edit: (id) => store().updateClipEmphasisAnimation(id, { type: 'pulse', speed: 1, intensity: 0.5, loop: true, startTime: 0, animationDuration: 1 }) },
  { field: 'motion path', kinds: ALL, edit: (id) => store().setClipMotionPath(id, PATH) },
  { field: 'style: underline', kinds: ['text'], edit: (id) => store().updateTextStyle(id, { textDecoration: 'underline' }) },
  { field: 'style: shadow offset', kinds: ['text'], edit: (id) => store().updateTextStyle(id, { shadowOffsetX: 6, shadowOffsetY: 4 }) },
  { field: 'style: blur', kinds: ['shape'], edit: (id) => store().updateShapeStyle(id, { blur: 5 }) },
];

const CASES = EDITS.flatMap(({ field, kinds, edit }) => kinds.map((kind) => ({ name: `${kind} ${field}`, kind, edit })));

describe('one undo of an engine item edit', () => {
  it.each(CASES)('$name: undo brings the item back exactly, redo repeats the edit', async ({ kind, edit }) => {
    const ids = loadItems();
    const id = ids[kind];
    const before = structuredClone(heldEngineItem(kind, id));
    const steps = store().actionHistory.getHistoryEntries().length;
    expect(edit(id)).toBeTruthy();
    const after = structuredClone(heldEngineItem(kind, id));
    expect(after).not.toEqual(before);
    expect(store().actionHistory.getHistoryEntries().length).toBe(steps + 1);
    tick();
    await store().undo();
    expect(heldEngineItem(kind, id)).toEqual(before);
    tick();
    await store().redo();
    expect(heldEngineItem(kind, id)).toEqual(after);
  });

  it('walks back a run of edits on one item step by step, other items untouched', async () => {
    const ids = loadItems();
    const others = ALL.filter((k) => k !== 'text').map((k) => structuredClone(heldEngineItem(k, ids[k])));
    const states = [structuredClone(heldEngineItem('text', ids.text))];
    const edits = [
      () => store().updateTextStyle(ids.text, { textDecoration: 'underline' }),
      () => store().updateClipRotate3D(ids.text, { x: 10, y: 0, z: 0 }),
      () => store().updateClipTransform(ids.text, { borderRadius: 8, rotation: 15 }),
      () => store().updateTextStyle(ids.text, { textDecoration: 'none', fontSize: 90 }),
    ];
    for (const edit of edits) {
      expect(edit()).toBeTruthy();
      states.push(structuredClone(heldEngineItem('text', ids.text)));
      tick();
    }
    for (let i = states.length - 2; i >= 0; i--) {
      await store().undo();
      tick();
      expect(heldEngineItem('text', ids.text)).toEqual(states[i]);
    }
    expect(ALL.filter((k) => k !== 'text').map((k) => heldEngineItem(k, ids[k]))).toEqual(others);
  });

  it('keeps the item in its place among the others', async () => {
    const ids = loadItems();
    const shape2 = store().createShapeClip('g', 1, 'circle')!.id;
    tick();
    const before = graphicsEngine.getAllShapeClips().map((c) => c.id);
    expect(store().updateClipBlendMode(ids.shape, 'screen')).toBe(true);
    tick();
    await store().undo();
    expect(graphicsEngine.getAllShapeClips().map((c) => c.id)).toEqual(before);
    expect(before).toEqual([ids.shape, shape2]);
  });
});

describe('particle effects', () => {
  it('adding one to an item is one undo step; undo takes it away and redo puts it back', async () => {
    const ids = loadItems();
    const effect = { id: 'p1', clipId: ids.text, type: 'sparkle', startTime: 0, duration: 5, config: { count: 20 }, enabled: true };
    store().setParticleEffects([effect]);
    expect(store().project.particleEffects).toEqual([effect]);
    tick();
    store().setParticleEffects([{ ...effect, config: { count: 40 } }]);
    tick();
    await store().undo();
    expect(store().project.particleEffects).toEqual([effect]);
    tick();
    await store().undo();
    expect(store().project.particleEffects ?? []).toEqual([]);
    tick();
    await store().redo();
    expect(store().project.particleEffects).toEqual([effect]);
  });
});

describe('undo steps of engine item edits', () => {
  const size = () => store().actionHistory.getUndoStackSize();
  const gesture = (run: () => void) => {
    store().beginHistoryGroup('Move clip');
    try {
      run();
    } finally {
      store().endHistoryGroup();
    }
  };

  // Each run is what one control sends while it is used: a text box per keystroke, a slider per step.
  const RUNS: { name: string; kind: EngineItemKind; run: (id: string) => void; steps: number }[] = [
    { name: 'typing "Hello world" into the text', kind: 'text', steps: 1, run: (id) => [...'Hello world'].forEach((_, i) => store().updateTextContent(id, 'Hello world'.slice(0, i + 1))) },
    { name: 'sliding the font size end to end', kind: 'text', steps: 1, run: (id) => { for (let v = 8; v <= 200; v += 8) store().updateTextStyle(id, { fontSize: v }); } },
    { name: 'sliding a shape\'s fill opacity end to end', kind: 'shape', steps: 1, run: (id) => { for (let v = 0; v <= 1; v += 0.05) store().updateShapeStyle(id, { fill: { opacity: v } }); } },
    { name: 'sliding the position X of a sticker', kind: 'sticker', steps: 1, run: (id) => { for (let x = 0; x <= 1; x += 0.1) store().updateShapeTransform(id, { position: { x, y: 0.5 } }); } },
    { name: 'a shadow offset typed digit by digit, its colour set by the first', kind: 'text', steps: 1, run: (id) => { for (const x of [1, 12]) store().updateTextStyle(id, { shadowOffsetX: x, shadowColor: '#000000' }); } },
    { name: 'font size, then colour', kind: 'text', steps: 2, run: (id) => { store().updateTextStyle(id, { fontSize: 90 }); store().updateTextStyle(id, { fontSize: 95 }); store().updateTextStyle(id, { color: '#ff0000' }); } },
    { name: 'position X, then position Y', kind: 'shape', steps: 2, run: (id) => { store().updateShapeTransform(id, { position: { x: 0.2, y: 0.5 } }); store().updateShapeTransform(id, { position: { x: 0.2, y: 0.7 } }); } },
    { name: 'an emphasis preset, then its speed', kind: 'text', steps: 2, run: (id) => {
      store().updateClipEmphasisAnimation(id, { type: 'pulse', speed: 1, intensity: 0.5, loop: true, startTime: 0, animationDuration: 1 });
      store().updateClipEmphasisAnimation(id, { type: 'pulse', speed: 2, intensity: 0.5, loop: true, startTime: 0, animationDuration: 1 });
    } },
    { name: 'a change that changes nothing (no step), then a real one', kind: 'text', steps: 1, run: (id) => { store().updateTextContent(id, 'Title'); store().updateTextContent(id, 'Titles'); } },
    { name: 'a drag of 40 moves', kind: 'sticker', steps: 1, run: (id) => gesture(() => { for (let i = 1; i <= 40; i++) store().updateOverlayClip(id, { startTime: i * 0.05 }); }) },
    { name: 'a left trim of 40 moves', kind: 'shape', steps: 1, run: (id) => gesture(() => { for (let i = 1; i <= 40; i++) store().updateOverlayClip(id, { startTime: i * 0.02, duration: 5 - i * 0.02 }); }) },
    { name: 'a stage drag, moving then scaling', kind: 'text', steps: 1, run: (id) => gesture(() => { store().updateTextTransform(id, { position: { x: 0.3, y: 0.5 } }); store().updateTextTransform(id, { scale: { x: 2, y: 2 } }); }) },
    { name: 'two drags of one item', kind: 'text', steps: 2, run: (id) => { gesture(() => store().updateOverlayClip(id, { startTime: 1 })); gesture(() => store().updateOverlayClip(id, { startTime: 2 })); } },
  ];

  it.each(RUNS)('$name: $steps undo step(s); undoing them gives the item back, redoing them the result', async ({ kind, run, steps }) => {
    const ids = loadItems();
    const id = ids[kind];
    const before = structuredClone(heldEngineItem(kind, id));
    const from = size();
    run(id);
    const after = structuredClone(heldEngineItem(kind, id));
    expect(size() - from).toBe(steps);
    for (let i = 0; i < steps; i++) await store().undo();
    expect(heldEngineItem(kind, id)).toEqual(before);
    for (let i = 0; i < steps; i++) await store().redo();
    expect(heldEngineItem(kind, id)).toEqual(after);
  });

  it('never folds into a step that was undone and redone, nor across items', async () => {
    const ids = loadItems();
    store().updateTextStyle(ids.text, { fontSize: 80 });
    const from = size();
    await store().undo();
    await store().redo();
    store().updateTextStyle(ids.text, { fontSize: 90 });
    store().updateTextStyle(ids.text, { fontSize: 95 });
    expect(size()).toBe(from + 1);
    await store().undo();
    expect(heldEngineItem('text', ids.text)).toMatchObject({ style: { fontSize: 80 } });
    const second = store().createShapeClip('g', 1, 'circle')!.id;
    const shapes = size();
    for (const [id, opacity] of [[ids.shape, 0.5], [ids.shape, 0.25], [second, 0.5], [second, 0.25]] as const) store().updateShapeStyle(id, { fill: { opacity } });
    expect(size()).toBe(shapes + 2);
  });

  it('an edit made before 30 drags of 50 moves each can still be undone', async () => {
    const ids = loadItems();
    store().updateTextContent(ids.text, 'First edit');
    const from = size();
    for (let drag = 0; drag < 30; drag++) {
      const kind = (['text', 'shape', 'sticker'] as const)[drag % 3]!;
      gesture(() => { for (let i = 1; i <= 50; i++) store().updateOverlayClip(ids[kind], { startTime: (drag % 2) + i * 0.01 }); });
    }
    expect(size()).toBe(from + 30);
    for (let i = 0; i < 30; i++) await store().undo();
    expect(heldEngineItem('text', ids.text)).toMatchObject({ text: 'First edit', startTime: 0 });
    await store().undo();
    expect(heldEngineItem('text', ids.text)).toMatchObject({ text: 'Title' });
  });
});

describe('leaving a control', () => {
  it('ends its run: typing into the box again is a step of its own', async () => {
    const ids = loadItems();
    const from = store().actionHistory.getUndoStackSize();
    for (const text of ['H', 'Hi']) store().updateTextContent(ids.text, text);
    store().actionHistory.seal();
    for (const text of ['Hi ', 'Hi y', 'Hi you']) store().updateTextContent(ids.text, text);
    expect(store().actionHistory.getUndoStackSize()).toBe(from + 2);
    await store().undo();
    expect(store().getTextClip(ids.text)!.text).toBe('Hi');
  });
});
