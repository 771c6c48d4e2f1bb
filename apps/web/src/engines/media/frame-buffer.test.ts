import { describe, expect, it, vi } from 'vitest';
import { FrameRingBuffer } from './frame-buffer';
import { GPUCompositor, initializeGPUCompositor, type CompositorLayer } from './gpu-compositor';
import type { RenderLayer, Renderer } from '@/engines/render/renderer';

const bitmap = (label: string) => ({ label, close: vi.fn() }) as unknown as ImageBitmap & { label: string; close: ReturnType<typeof vi.fn> };

describe('FrameRingBuffer', () => {
  it.each([
    [1, 2],
    [20, 8],
    [undefined, 3],
  ])('asked for %s slots has %i', (asked, slots) => {
    expect(new FrameRingBuffer(asked).bufferSize).toBe(slots);
  });

  it('presents, falls back, drops and releases as frames come in', () => {
    const ring = new FrameRingBuffer(3);
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map(bitmap) as ReturnType<typeof bitmap>[];
    ring.write(a!, 0, 0);
    expect(ring.present()).toBeNull();
    expect(ring.presentOrFallback()?.bitmap).toBe(a);
    expect(ring.getStats()).toMatchObject({ framesDropped: 1, fallbacksUsed: 1, framesWritten: 1 });
    ring.write(b!, 1, 1);
    expect(ring.getBufferFillLevel()).toBeCloseTo(2 / 3);
    ring.write(c!, 2, 2);
    expect(ring.present()?.bitmap).toBe(a);
    expect(ring.getLatestTimestamp()).toBe(2);
    ring.write(d!, 3, 3);
    expect(a!.close).toHaveBeenCalled();
    expect(ring.present()?.bitmap).toBe(b);
    ring.reset();
    expect([b, c, d].every((x) => x!.close.mock.calls.length === 1)).toBe(true);
    expect(ring.getStats()).toMatchObject({ framesWritten: 0, framesDropped: 0 });
  });
});

function fakeRenderer() {
  const drawn: RenderLayer[] = [];
  const renderer: Renderer = {
    type: 'canvas2d',
    initialize: async () => true,
    isSupported: () => true,
    destroy: vi.fn(),
    onDeviceLost: vi.fn(),
    recreateDevice: async () => true,
    getMemoryUsage: () => 0,
    beginFrame: vi.fn(() => void drawn.splice(0)),
    renderLayer: (layer) => void drawn.push(layer),
    endFrame: vi.fn(async () => ({ frame: true }) as unknown as ImageBitmap),
    createTextureFromImage: (image) => image,
    releaseTexture: vi.fn(),
    applyEffects: vi.fn((texture) => ({ filtered: texture })),
    resize: vi.fn(),
    getDevice: () => null,
  };
  return { renderer, drawn };
}

const layer = (id: string, zIndex: number, extra: Partial<CompositorLayer> = {}): CompositorLayer => ({
  id,
  texture: { id },
  transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
  effects: [],
  opacity: 1,
  blendMode: 'normal',
  visible: true,
  zIndex,
  borderRadius: 0,
  ...extra,
});

describe('GPUCompositor', () => {
  it('composites by z index, keeping insertion order on ties, with blend modes as effects', async () => {
    const compositor = initializeGPUCompositor({ width: 64, height: 36, backgroundColor: [0, 0, 0, 1] });
    await expect(compositor.composite()).rejects.toThrow('Renderer not set');
    const { renderer, drawn } = fakeRenderer();
    compositor.setRenderer(renderer);
    compositor.addLayer(layer('first', 2));
    compositor.addLayer(layer('second', 1, { blendMode: 'multiply' }));
    compositor.addLayer(layer('third', 1));
    compositor.addLayer(layer('hidden', 0, { visible: false }));
    await compositor.composite();
    expect(drawn.map((l) => l.texture)).toEqual([{ filtered: { id: 'second' } }, { id: 'third' }, { id: 'first' }]);
    expect(renderer.applyEffects).toHaveBeenCalledTimes(1);
    expect(renderer.applyEffects).toHaveBeenCalledWith({ id: 'second' }, [{ id: 'blend-second', type: 'blend', enabled: true, params: { mode: 'multiply' } }]);
    expect(drawn.every((l) => l.effects.length === 0)).toBe(true);
    expect(compositor.getStats().layersComposited).toBe(3);
    expect(compositor.isDirtyFrame()).toBe(false);
  });

  it('clamps opacity, ignores unknown ids and releases textures of removed layers', () => {
    const compositor = new GPUCompositor({ width: 64, height: 36, backgroundColor: [0, 0, 0, 1] });
    const { renderer } = fakeRenderer();
    compositor.setRenderer(renderer);
    compositor.addLayer(layer('a', 0));
    compositor.setLayerOpacity('a', 1.5);
    expect(compositor.getLayer('a')?.opacity).toBe(1);
    compositor.setLayerOpacity('a', -0.2);
    expect(compositor.getLayer('a')?.opacity).toBe(0);
    compositor.setLayerOpacity('nope', 0.5);
    compositor.removeLayer('a');
    expect(renderer.releaseTexture).toHaveBeenCalledWith({ id: 'a' });
    expect(compositor.getStats().texturesReleased).toBe(1);
    expect(compositor.getDevice()).toBeNull();
  });
});
