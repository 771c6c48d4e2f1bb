import { afterEach, describe, expect, it, vi } from 'vitest';
import { getCompositeFrameBuffer } from '@/engines/media/frame-buffer';
import { VideoEngine } from './video-engine';

describe('VideoEngine start-up', () => {
  afterEach(() => vi.restoreAllMocks());

  it('starts no decode worker of its own and holds the frame buffer; without workers there is no decode pool', async () => {
    const started = vi.fn();
    vi.stubGlobal('Worker', started);
    try {
      const engine = new VideoEngine();
      await engine.initialize();
      expect(engine.isInitialized()).toBe(true);
      expect(engine.getFrameBuffer()).toBe(getCompositeFrameBuffer());
      expect(started).not.toHaveBeenCalled();
      expect(engine.getParallelDecoder()?.getStats().workerCount).toBeGreaterThan(0);
      expect(started).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
    const without = new VideoEngine();
    await without.initialize();
    expect(without.getParallelDecoder()).toBeNull();
  });

  it('prepares the compositor once, on the 2D renderer, and reuses it for later exports', () => {
    const engine = new VideoEngine();
    const first = engine.prepareGPUCompositor(1280, 720);
    expect(first.getRenderer()).not.toBeNull();
    expect(first.getDevice()).toBeNull();
    expect(engine.prepareGPUCompositor(1920, 1080)).toBe(first);
  });
});
