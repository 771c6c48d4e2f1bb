import { describe, expect, it } from 'vitest';
import { drawLayers, PhotoEngine, type PhotoLayer, type PhotoProject } from './photo-engine';

/** A context that records what is drawn, with the state in force at each draw. */
function recordingContext() {
  const draws: { op: string; alpha: number; matrix: number[] }[] = [];
  let m = [1, 0, 0, 1, 0, 0];
  const stack: number[][] = [];
  const mul = (a: number[], b: number[]) => [a[0]! * b[0]! + a[2]! * b[1]!, a[1]! * b[0]! + a[3]! * b[1]!, a[0]! * b[2]! + a[2]! * b[3]!, a[1]! * b[2]! + a[3]! * b[3]!, a[0]! * b[4]! + a[2]! * b[5]! + a[4]!, a[1]! * b[4]! + a[3]! * b[5]! + a[5]!];
  const ctx = {
    globalAlpha: 1,
    globalCompositeOperation: 'source-over',
    save: () => stack.push(m),
    restore: () => (m = stack.pop()!),
    translate: (x: number, y: number) => (m = mul(m, [1, 0, 0, 1, x, y])),
    rotate: (a: number) => (m = mul(m, [Math.cos(a), Math.sin(a), -Math.sin(a), Math.cos(a), 0, 0])),
    scale: (x: number, y: number) => (m = mul(m, [x, 0, 0, y, 0, 0])),
    drawImage: () => draws.push({ op: ctx.globalCompositeOperation, alpha: ctx.globalAlpha, matrix: m }),
  };
  const apply = (p: [number, number]) => [m0(0) * p[0] + m0(2) * p[1] + m0(4), m0(1) * p[0] + m0(3) * p[1] + m0(5)];
  const m0 = (i: number) => draws.at(-1)!.matrix[i]!;
  return { ctx: ctx as unknown as OffscreenCanvasRenderingContext2D, draws, apply, state: ctx };
}

const picture = (width = 200, height = 100) => ({ width, height }) as unknown as ImageBitmap;

function threeLayers(engine: PhotoEngine): PhotoProject {
  let p = engine.createProject(400, 300);
  for (const name of ['a', 'b', 'c']) p = engine.addLayer(p, { name, content: picture() });
  return p;
}

describe('PhotoEngine layers', () => {
  it('inserts above the selection, clamped, and selects the new layer', () => {
    const e = new PhotoEngine();
    const p = { ...threeLayers(e), selectedLayerIndex: 1 };
    const added = e.addLayer(p, { name: 'new' });
    expect(added.layers.map((l) => l.name)).toEqual(['a', 'b', 'new', 'c']);
    expect(added.selectedLayerIndex).toBe(2);
    expect(e.addLayer(p, { insertAt: 10 }).layers.at(-1)!.name).toBe('Layer');
    expect(p.layers).toHaveLength(3);
  });

  it('selects the new top layer when the selected top layer goes, and −1 when none remain', () => {
    const e = new PhotoEngine();
    const p = threeLayers(e);
    expect(p.selectedLayerIndex).toBe(2);
    const removed = e.removeLayer(p, p.layers[2]!.id);
    expect(removed.selectedLayerIndex).toBe(1);
    expect(e.removeLayer({ ...p, selectedLayerIndex: 2 }, p.layers[0]!.id).selectedLayerIndex).toBe(1);
    expect(e.removeLayer(p, 'missing')).toBe(p);
    let single = e.addLayer(e.createProject(), {});
    single = e.removeLayer(single, single.layers[0]!.id);
    expect(single.selectedLayerIndex).toBe(-1);
  });

  it('rejects indexes outside the list and clamps opacity', () => {
    const e = new PhotoEngine();
    const p = threeLayers(e);
    expect(e.reorderLayers({ ...p, layers: p.layers.slice(0, 2) }, 0, 5)).toMatchObject({ success: false, error: 'Invalid layer index' });
    expect(e.reorderLayers(p, 0, 2).layers.map((l) => l.name)).toEqual(['b', 'c', 'a']);
    expect(e.setLayerOpacity(p, p.layers[0]!.id, 1.7).layers[0]!.opacity).toBe(1);
    const copy = e.duplicateLayer(p, p.layers[0]!.id);
    expect(copy.layers[1]!.name).toBe('a Copy');
    expect(copy.selectedLayerIndex).toBe(1);
    const locked = e.setLayerLocked(p, p.layers[0]!.id, true);
    expect(e.canModifyLayer(locked, p.layers[0]!.id)).toBe(false);
    expect(e.setLayerVisibility(p, p.layers[0]!.id).layers[0]!.visible).toBe(false);
  });
});

describe('PhotoEngine compositing', () => {
  const layer = (changes: Partial<PhotoLayer>): PhotoLayer => ({ ...new PhotoEngine().createLayer({ content: picture() }), ...changes });

  it.each([
    ['soft-light', 'soft-light'],
    ['softLight', 'soft-light'],
    ['color-dodge', 'color-dodge'],
    ['vivid', 'source-over'],
    ['normal', 'source-over'],
  ])('draws a layer of blend mode %s with %s', (mode, op) => {
    const { ctx, draws, state } = recordingContext();
    drawLayers(ctx, [layer({ blendMode: mode, opacity: 0.5 })]);
    expect(draws[0]).toMatchObject({ op, alpha: 0.5 });
    expect([state.globalAlpha, state.globalCompositeOperation]).toEqual([1, 'source-over']);
  });

  it('turns a layer about its content’s centre, moved 100 pixels right', () => {
    const { ctx, apply } = recordingContext();
    drawLayers(ctx, [layer({ transform: { x: 100, y: 0, scale: 1, rotation: 90, anchorX: 0.5, anchorY: 0.5 } })]);
    const centre = apply([100, 50]);
    expect(centre[0]).toBeCloseTo(200, 9);
    expect(centre[1]).toBeCloseTo(50, 9);
    const corner = apply([0, 0]);
    expect(corner[0]).toBeCloseTo(250, 9);
    expect(corner[1]).toBeCloseTo(-50, 9);
  });

  it('skips hidden layers unless asked and image layers without content', () => {
    const { ctx, draws } = recordingContext();
    drawLayers(ctx, [layer({ visible: false }), layer({ content: null })]);
    expect(draws).toHaveLength(0);
    drawLayers(ctx, [layer({ visible: false })], true);
    expect(draws).toHaveLength(1);
  });
});
