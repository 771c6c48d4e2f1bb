// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getCompositeFrameBuffer } from '@/engines/media/frame-buffer';
import { VideoEngine } from './video-engine';

describe('VideoEngine start-up', () => {
  afterEach(() => vi.restoreAllMocks());

  it('starts the decode workers with itself, goes on when they fail, and holds the frame buffer; without workers there is no decode pool', async () => {
    // Workers that fail their start: the engine says so and is ready all the same.
    const started: string[] = [];
    class FailingWorker {
      private onError: ((event: Event) => void) | null = null;
      constructor(url: string) {
        started.push(url);
      }
      addEventListener(type: string, listener: (event: Event) => void) {
        if (type === 'error') this.onError = listener;
      }
      postMessage() {
        queueMicrotask(() => this.onError?.(new Event('error')));
      }
      terminate() {}
    }
    vi.stubGlobal('Worker', FailingWorker);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const engine = new VideoEngine();
      await engine.initialize();
      expect(engine.isInitialized()).toBe(true);
      expect(engine.getFrameBuffer()).toBe(getCompositeFrameBuffer());
      // Before any frame is asked for, the pool is there and its workers were started.
      expect(engine.getParallelDecoder()?.getStats().workerCount).toBeGreaterThan(0);
      expect(started.length).toBe(engine.getParallelDecoder()!.getStats().workerCount);
      // The engine's own handler of the failed start runs before this one.
      await engine.getParallelDecoder()!.initialize().catch(() => undefined);
      expect(warn).toHaveBeenCalledWith('[VideoEngine] Parallel decoder initialization failed:', expect.any(Error));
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
