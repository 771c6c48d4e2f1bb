import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ShapeClip, StickerClip, TextClip } from '@/project/types';
import { drawGraphicClip, drawTextClip, setLayerRedrawCallback } from './layer-drawing';
import { layerRenderer3D, prepareLayerRenderer3D, setLayerRenderer3DFactoryForTesting, type LayerRenderer3D } from './layer-3d';

const output = { id: 'three-canvas' } as unknown as HTMLCanvasElement;

function fakeRenderer() {
  const added: unknown[] = [];
  const built = { id: 'layer' };
  const r = {
    clear: vi.fn(),
    resize: vi.fn(),
    render: vi.fn(() => output),
    getScene: () => ({ add: (o: unknown) => added.push(o) }),
    renderTextClip: vi.fn(() => built),
    renderShapeClip: vi.fn((clip: ShapeClip) => (clip.shapeType === 'mesh-unknown' ? null : built)),
    renderSVGClip: vi.fn(() => built),
    renderStickerClip: vi.fn(() => built),
    setFontReadyCallback: vi.fn(),
    setRedrawCallback: vi.fn(),
  };
  return { r, added, renderer: r as unknown as LayerRenderer3D };
}

/** Records drawImage / fillText with the composite operation in force. */
function context() {
  const draws: Array<{ op: string; what: unknown; composite: string; alpha: number }> = [];
  const stack: Array<[string, number]> = [];
  const ctx = {
    globalCompositeOperation: 'source-over',
    globalAlpha: 1,
    font: '',
    fillStyle: '',
    textAlign: 'center',
    textBaseline: 'middle',
    save: () => stack.push([ctx.globalCompositeOperation, ctx.globalAlpha]),
    restore: () => ([ctx.globalCompositeOperation, ctx.globalAlpha] = stack.pop()!),
    translate() {},
    rotate() {},
    scale() {},
    measureText: (t: string) => ({ width: t.length * 10 }),
    drawImage: (what: unknown) => draws.push({ op: 'image', what, composite: ctx.globalCompositeOperation, alpha: ctx.globalAlpha }),
    fillText: (what: string) => draws.push({ op: 'text', what, composite: ctx.globalCompositeOperation, alpha: ctx.globalAlpha }),
    fillRect() {},
    strokeText() {},
    beginPath() {},
    rect() {},
    fill() {},
    stroke() {},
    setLineDash() {},
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, draws };
}

const transform = { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 30, anchor: { x: 0.5, y: 0.5 }, opacity: 0.5 };
const text = (extra: Partial<TextClip> = {}): TextClip =>
  ({ id: 't', trackId: 'tr', startTime: 0, duration: 5, text: 'Hi', style: { fontSize: 40, fontFamily: 'Inter', color: '#fff' }, transform, keyframes: [], ...extra }) as TextClip;
const shape = (shapeType: string, extra: Partial<ShapeClip> = {}): ShapeClip =>
  ({ id: 's', trackId: 'g', type: 'shape', shapeType, startTime: 0, duration: 5, style: {}, transform, keyframes: [], ...extra }) as unknown as ShapeClip;

describe('text and graphics through the shared 3D renderer', () => {
  afterEach(() => {
    setLayerRenderer3DFactoryForTesting(undefined);
    setLayerRedrawCallback(null);
  });

  it('takes the 3D way for a blend mode, a turn about X or Y, extruded text and mesh shapes, and only then', () => {
    const fake = fakeRenderer();
    setLayerRenderer3DFactoryForTesting(() => fake.renderer);
    const cases: Array<[string, () => void, boolean]> = [
      ['plain text', () => drawTextClip(context().ctx, text(), 1920, 1080, 1), false],
      ['z-only turn', () => drawTextClip(context().ctx, text({ transform: { ...transform, rotate3d: { x: 0, y: 0, z: 20 } } as never }), 1920, 1080, 1), false],
      ['multiply text', () => drawTextClip(context().ctx, text({ blendMode: 'multiply' }), 1920, 1080, 1), true],
      ['turn about Y', () => drawTextClip(context().ctx, text({ transform: { ...transform, rotate3d: { y: 40 } } as never }), 1920, 1080, 1), true],
      ['extruded text', () => drawTextClip(context().ctx, text({ text3d: { enabled: true } }), 1920, 1080, 1), true],
      ['flat shape', () => drawGraphicClip(context().ctx, shape('rectangle'), 1920, 1080, 1), false],
      ['mesh cube', () => drawGraphicClip(context().ctx, shape('mesh-cube'), 1920, 1080, 1), true],
    ];
    for (const [name, draw, in3D] of cases) {
      fake.r.clear.mockClear();
      draw();
      expect(fake.r.clear.mock.calls.length, name).toBe(in3D ? 1 : 0);
    }
  });

  it('hands over the animated layer with its 3D fields and blend opacity, and blends its canvas over the frame', () => {
    const fake = fakeRenderer();
    setLayerRenderer3DFactoryForTesting(() => fake.renderer);
    const { ctx, draws } = context();
    const rotated = { ...transform, rotate3d: { x: 15, y: 0 }, perspective: 800 };
    drawTextClip(ctx, text({ blendMode: 'screen', blendOpacity: 50, transform: rotated as never }), 1280, 720, 1);
    const [layer, W, H] = fake.r.renderTextClip.mock.calls[0] as unknown as [TextClip, number, number];
    expect([W, H]).toEqual([1280, 720]);
    expect(layer).toMatchObject({ text: 'Hi', blendMode: 'normal', blendOpacity: 100, transform: { rotation: 30, rotate3d: { x: 15, y: 0 }, perspective: 800 } });
    expect(layer.transform.opacity).toBeCloseTo(0.25);
    expect(fake.added).toHaveLength(1);
    expect(draws).toEqual([{ op: 'image', what: output, composite: 'screen', alpha: 1 }]);
    expect(ctx.globalCompositeOperation).toBe('source-over');

    const sticker = { id: 'k', trackId: 'g', type: 'sticker', imageUrl: 'data:image/png;base64,', startTime: 0, duration: 5, transform: { ...transform, rotate3d: { y: 10 } }, keyframes: [] } as unknown as StickerClip;
    drawGraphicClip(ctx, sticker, 1280, 720, 1);
    expect(fake.r.renderStickerClip).toHaveBeenCalledTimes(1);
    // A mesh type the renderer has no geometry for draws nothing at all.
    draws.length = 0;
    drawGraphicClip(ctx, shape('mesh-unknown'), 1280, 720, 1);
    expect(draws).toEqual([]);
  });

  it('draws flat with the blend mode as a composite operation where no WebGL context can be had', () => {
    setLayerRenderer3DFactoryForTesting(() => {
      throw new Error('no WebGL');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { ctx, draws } = context();
    drawTextClip(ctx, text({ blendMode: 'multiply', text3d: { enabled: true } }), 1920, 1080, 1);
    expect(draws).toEqual([{ op: 'text', what: 'Hi', composite: 'multiply', alpha: 0.5 }]);
    expect(layerRenderer3D(1920, 1080)).toBeNull();
    warn.mockRestore();
  });

  it('loads the renderer on first need, draws flat meanwhile and asks for a redraw when it has arrived', async () => {
    setLayerRenderer3DFactoryForTesting(undefined);
    const redraw = vi.fn();
    setLayerRedrawCallback(redraw);
    const { ctx, draws } = context();
    drawTextClip(ctx, text({ blendMode: 'multiply' }), 1920, 1080, 1);
    expect(draws.map((d) => d.op)).toEqual(['text']);
    expect(await prepareLayerRenderer3D()).toBe(true);
    expect(redraw).toHaveBeenCalled();
  });
});
