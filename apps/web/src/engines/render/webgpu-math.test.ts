import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RenderEffect } from './renderer';
import { TextureCache, textureCacheKey } from './texture-cache';
import {
  aggregateColorParams,
  alignedRowBytes,
  applyMatrix,
  blurParams,
  calculateTextureSize,
  createBlurUniformsBuffer,
  createTransformMatrix,
  createTransformUniformsBuffer,
  EffectsChangeNotifier,
  needsColorPass,
  unpackReadback,
} from './webgpu-math';

const effect = (type: string, params: Record<string, unknown>, enabled = true, id = type): RenderEffect => ({ id, type, enabled, params });

/** Where the quad point lands, in frame pixels from the top-left corner. */
function toFramePixels(m: Float32Array, x: number, y: number, width: number, height: number): [number, number] {
  const [cx, cy] = applyMatrix(m, x, y);
  return [((cx + 1) / 2) * width, ((1 - cy) / 2) * height];
}

describe('layer matrix', () => {
  const W = 200;
  const H = 100;
  const corners = (m: Float32Array) => [toFramePixels(m, -1, 1, W, H), toFramePixels(m, 1, -1, W, H)];

  it.each([
    ['rest: the whole frame, for any anchor', { x: 0, y: 0 }, { x: 1, y: 1 }, 0, { x: 0, y: 0 }, [[0, 0], [200, 100]]],
    ['half scale about the centre: the centre quarter', { x: 0, y: 0 }, { x: 0.5, y: 0.5 }, 0, { x: 0.5, y: 0.5 }, [[50, 25], [150, 75]]],
    ['positive y moves down', { x: 0, y: 100 }, { x: 0.5, y: 0.5 }, 0, { x: 0.5, y: 0.5 }, [[50, 125], [150, 175]]],
    ['half scale about the top-left corner', { x: 0, y: 0 }, { x: 0.5, y: 0.5 }, 0, { x: 0, y: 0 }, [[0, 0], [100, 50]]],
  ] as const)('%s', (_name, position, scale, rotation, anchor, expected) => {
    const m = createTransformMatrix(position, scale, rotation, anchor, W, H);
    corners(m).flat().forEach((value, i) => expect(value).toBeCloseTo(expected.flat()[i]!, 4));
  });

  it('turns clockwise on screen about the anchor, keeping pixel proportions', () => {
    const m = createTransformMatrix({ x: 0, y: 0 }, { x: 1, y: 1 }, 90, { x: 0.5, y: 0.5 }, W, H);
    // The quad's right-edge midpoint (100 px right of centre) ends 100 px below the centre.
    const [x, y] = toFramePixels(m, 1, 0, W, H);
    expect(x).toBeCloseTo(100, 4);
    expect(y).toBeCloseTo(150, 4);
  });

  it('packs the transform uniforms: matrix, opacity, radius, crop (whole texture by default)', () => {
    const m = createTransformMatrix({ x: 0, y: 0 }, { x: 1, y: 1 }, 0, { x: 0.5, y: 0.5 }, 10, 10);
    const data = createTransformUniformsBuffer(m, 0.5, 7);
    expect(data.byteLength).toBe(96);
    expect([...data.slice(16, 22)]).toEqual([0.5, 7, 0, 0, 1, 1]);
    expect([...createTransformUniformsBuffer(m, 1, 0, { x: 0.25, y: 0, width: 0.5, height: 1 }).slice(18, 22)]).toEqual([0.25, 0, 0.5, 1]);
    expect([...createBlurUniformsBuffer(6)]).toEqual([6, 2, 1, 0]);
    expect([...createBlurUniformsBuffer(6, 4, 0, 1)]).toEqual([6, 4, 0, 1]);
  });

  it('sizes textures and read-back rows', () => {
    expect(calculateTextureSize(10, 10)).toBe(400);
    expect(calculateTextureSize(10, 10, 'rgba16float')).toBe(800);
    expect(calculateTextureSize(10, 10, 'depth24plus')).toBe(400);
    expect(alignedRowBytes(1000)).toBe(4096);
    expect(alignedRowBytes(64)).toBe(256);
  });

  it('repacks padded rows without skew and un-premultiplies colour', () => {
    const padded = new Uint8Array(2 * 256);
    padded.set([10, 20, 30, 255], 0);
    padded.set([50, 0, 25, 128], 256);
    const out = unpackReadback(padded, 1, 2, 256);
    expect([...out]).toEqual([10, 20, 30, 255, 100, 0, 50, 128]);
  });
});

describe('effect folding', () => {
  it.each([
    ['two brightness 0.7 clamp to 1', [effect('brightness', { value: 0.7 }, true, 'a'), effect('brightness', { value: 0.7 }, true, 'b')], { brightness: 1 }],
    ['two contrast 3 clamp to 4', [effect('contrast', { value: 3 }, true, 'a'), effect('contrast', { value: 3 }, true, 'b')], { contrast: 4 }],
    ['hue 200 + 200 gives 40', [effect('hue', { rotation: 200 }, true, 'a'), effect('hue', { rotation: 200 }, true, 'b')], { hue: 40 }],
    ['a negative hue keeps its sign', [effect('hue', { rotation: -400 })], { hue: -40 }],
    ['disabled effects count for nothing', [effect('saturation', { value: 0 }, false)], { saturation: 1 }],
    ['tonal adds shadows and highlights', [effect('tonal', { shadows: 0.5, highlights: -0.25, midtones: 1 })], { shadows: 0.5, highlights: -0.25 }],
    ['unknown types add nothing', [effect('vignette', { amount: 1 }), effect('blend', { mode: 'multiply' })], { brightness: 0, contrast: 1 }],
  ])('%s', (_name, effects, expected) => {
    expect(aggregateColorParams(effects)).toMatchObject(expected);
  });

  it('runs the colour pass only past 0.001 from neutral, and the blur only from radius 0.5', () => {
    expect(needsColorPass(aggregateColorParams([effect('brightness', { value: 0.0005 })]))).toBe(false);
    expect(needsColorPass(aggregateColorParams([effect('tint', { value: 0.01 })]))).toBe(true);
    expect(blurParams([effect('blur', { radius: 0.4 })])).toBeNull();
    expect(blurParams([effect('blur', { radius: 30 }), effect('blur', { radius: 2 }, true, 'second')])).toEqual({ radius: 30, sigma: 0 });
  });
});

describe('effects change notices', () => {
  afterEach(() => vi.useRealTimers());

  it('three changes within 16 ms give one call with the last effects; an unchanged fingerprint gives none', () => {
    vi.useFakeTimers();
    const notifier = new EffectsChangeNotifier(16);
    const calls: Array<[string, RenderEffect[]]> = [];
    notifier.onChange((clipId, effects) => calls.push([clipId, effects]));
    const last = [effect('brightness', { value: 0.3 })];
    notifier.notify('c1', [effect('brightness', { value: 0.1 })]);
    vi.advanceTimersByTime(5);
    notifier.notify('c1', [effect('brightness', { value: 0.2 })]);
    notifier.notify('c2', [effect('hue', { rotation: 5 })]);
    vi.advanceTimersByTime(5);
    notifier.notify('c1', last);
    vi.advanceTimersByTime(16);
    expect(calls).toEqual([
      ['c2', [effect('hue', { rotation: 5 })]],
      ['c1', last],
    ]);
    notifier.notify('c1', [effect('brightness', { value: 0.3 }), effect('blur', { radius: 3 }, false)]);
    vi.advanceTimersByTime(32);
    expect(calls).toHaveLength(2);
  });
});

describe('TextureCache', () => {
  const texture = () => ({ destroy: vi.fn() });

  it('evicts the least recently used entry to make room, destroying its texture', () => {
    const evicted: string[] = [];
    const cache = new TextureCache<ReturnType<typeof texture>>({ maxSize: 100, onEvict: (entry) => evicted.push(entry.clipId) });
    const a = texture();
    cache.set('a', 0, a, 40);
    cache.set('b', 0, texture(), 50);
    expect(cache.get('a', 0)).toBe(a); // a is now the more recent
    cache.set('c', 0, texture(), 30);
    expect(evicted).toEqual(['b']);
    expect(cache.getMemoryUsage()).toBe(70);
    expect(cache.has('a', 0) && cache.has('c', 0)).toBe(true);
  });

  it('without a later use evicts the earliest inserted; replaces an entry under the same key; stores an oversized entry alone', () => {
    const cache = new TextureCache<ReturnType<typeof texture>>({ maxSize: 100 });
    const first = texture();
    cache.set('a', 1, first, 40);
    cache.set('b', 1, texture(), 50);
    cache.set('c', 1, texture(), 30);
    expect(first.destroy).toHaveBeenCalledOnce();
    expect(cache.getAllEntries().map((e) => e.clipId)).toEqual(['b', 'c']);
    cache.set('c', 1, texture(), 20);
    expect(cache.getMemoryUsage()).toBe(70);
    cache.set('huge', 0, texture(), 500);
    expect(cache.getCount()).toBe(1);
    expect(cache.getMemoryUsage()).toBe(500);
  });

  it('keys frames by clip and time to 6 decimals, and evicts a clip as a whole', () => {
    expect(textureCacheKey('clip-1', 2.5)).toBe('clip-1:2.500000');
    const cache = new TextureCache<ReturnType<typeof texture>>();
    cache.set('x', 0, texture(), 1);
    cache.set('x', 1, texture(), 1);
    cache.set('y', 0, texture(), 1);
    expect(cache.getEntriesForClip('x')).toHaveLength(2);
    cache.evict('x');
    expect(cache.getCount()).toBe(1);
    cache.clear();
    expect(cache.getMemoryUsage()).toBe(0);
  });
});
