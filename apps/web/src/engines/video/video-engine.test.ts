import { afterEach, describe, expect, it, vi } from 'vitest';
import { getCompositeFrameBuffer } from '@/engines/media/frame-buffer';
import { VideoEngine } from './video-engine';

describe('VideoEngine start-up', () => {
  afterEach(() => vi.restoreAllMocks());

  it('goes on without the worker decode pool where there are no workers, and holds the frame buffer', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const engine = new VideoEngine();
    await engine.initialize();
    expect(engine.isInitialized()).toBe(true);
    expect(engine.getParallelDecoder()).toBeNull();
    expect(engine.getFrameBuffer()).toBe(getCompositeFrameBuffer());
    expect(warn.mock.calls.some((c) => c[0] === '[VideoEngine] Parallel decoder initialization failed:')).toBe(true);
  });

  it('prepares the compositor once, on the 2D renderer, and reuses it for later exports', () => {
    const engine = new VideoEngine();
    const first = engine.prepareGPUCompositor(1280, 720);
    expect(first.getRenderer()).not.toBeNull();
    expect(first.getDevice()).toBeNull();
    expect(engine.prepareGPUCompositor(1920, 1080)).toBe(first);
  });
});
