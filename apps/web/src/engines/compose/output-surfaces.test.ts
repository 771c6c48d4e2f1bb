import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OutputSurfaces } from './output-surfaces';

class FakeCanvas {
  constructor(
    public width: number,
    public height: number,
  ) {}
  options: unknown;
  getContext(_kind: string, options?: unknown) {
    this.options = options;
    return {};
  }
}

describe('output surfaces', () => {
  beforeEach(() => vi.stubGlobal('OffscreenCanvas', FakeCanvas));
  afterEach(() => vi.unstubAllGlobals());

  /** The index of the surface each take drew on; `held` frames are given back only `held` takes later. */
  const order = (pool: OutputSurfaces, takes: number, held = 0): number[] => {
    const seen: unknown[] = [];
    const out: Array<{ give(): void }> = [];
    return Array.from({ length: takes }, () => {
      const taken = pool.take(64, 36);
      out.push(taken);
      if (out.length > held) out.shift()!.give();
      if (!seen.includes(taken.surface)) seen.push(taken.surface);
      return seen.indexOf(taken.surface);
    });
  };

  it.each([
    // The encoder still holds a frame's picture after the caller closed it: its surface must not come round at once.
    ['the encoder pool goes round every surface, even when each frame is given back at once', { depth: 4, rotate: true }, 0, [0, 1, 2, 3, 0, 1, 2, 3, 0]],
    ['a copying caller keeps drawing on one surface', { depth: 4 }, 0, [0, 0, 0, 0, 0]],
    ['a second surface only while a frame is out', { depth: 4 }, 1, [0, 1, 0, 1, 0]],
    ['a surface with a frame out is passed over while another is free', { depth: 3, rotate: true }, 3, [0, 1, 2, 0, 1, 2]],
  ])('%s', (_name, options, held, expected) => {
    expect(order(new OutputSurfaces(options), expected.length, held)).toEqual(expected);
  });

  it('keeps the pixels of surfaces read back every frame in memory, and leaves the others to the platform', () => {
    const read = new OutputSurfaces({ rotate: true, readBack: true }).take(64, 36).surface as unknown as FakeCanvas;
    const drawn = new OutputSurfaces().take(64, 36).surface as unknown as FakeCanvas;
    expect(read.options).toEqual({ willReadFrequently: true });
    expect(drawn.options).toBeUndefined();
  });

  it('starts afresh at another size, and a frame of the old size frees nothing of the new', () => {
    const pool = new OutputSurfaces({ depth: 2, rotate: true });
    const old = pool.take(64, 36);
    const fresh = pool.take(32, 18);
    expect(fresh.surface).not.toBe(old.surface);
    old.give();
    expect(pool.stats()).toEqual({ surfaces: 1, busy: 1 });
  });
});
