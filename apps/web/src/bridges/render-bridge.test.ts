// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { colorAdjustmentEffects, disposeRenderBridge, frameCacheKey, getRenderBridge, letterbox, RenderBridge, setRenderBridgeDependencies, type RenderBridgeDependencies } from './render-bridge';

function deps(overrides: Partial<ReturnType<RenderBridgeDependencies['getEngineStore']>> = {}, renderFrame = vi.fn()) {
  const transition = { dispose: vi.fn() };
  const store = { initialized: true, videoEngine: { renderFrame } as never, setCurrentFrame: vi.fn(), ...overrides };
  const dependencies: RenderBridgeDependencies = {
    getEngineStore: () => store,
    getProject: () => ({ settings: { width: 640, height: 360, frameRate: 30, sampleRate: 48000, channels: 2 } }),
    getVideoEffectsEngine: vi.fn(() => ({ applyEffects: vi.fn() })),
    createTransitionEngine: vi.fn(() => transition),
  };
  return { dependencies, store, transition };
}

const frame = (time: number, width = 16, height = 9) => ({ image: {} as OffscreenCanvas, release: vi.fn(), timestamp: time, width, height });

describe('RenderBridge', () => {
  afterEach(() => disposeRenderBridge());

  it('needs an initialised engine store with a video engine, and takes its engines at the project size', () => {
    expect(() => new RenderBridge(deps({ initialized: false }).dependencies).initialize()).toThrow('EngineStore must be initialized before RenderBridge');
    expect(() => new RenderBridge(deps({ videoEngine: null }).dependencies).initialize()).toThrow('VideoEngine not available in EngineStore');
    const { dependencies, transition } = deps();
    const bridge = new RenderBridge(dependencies);
    bridge.initialize();
    bridge.initialize();
    expect(dependencies.createTransitionEngine).toHaveBeenCalledTimes(1);
    expect(dependencies.createTransitionEngine).toHaveBeenCalledWith(640, 360);
    bridge.dispose();
    expect(transition.dispose).toHaveBeenCalled();
    expect(bridge.isInitialized()).toBe(false);
  });

  it('setCanvas(null) drops the context; after disposal the getter makes a fresh bridge', () => {
    setRenderBridgeDependencies(deps().dependencies);
    const bridge = getRenderBridge();
    bridge.initialize();
    bridge.setCanvas(document.createElement('canvas'));
    bridge.setCanvas(null);
    expect([bridge.getCanvas(), bridge.getContext()]).toEqual([null, null]);
    disposeRenderBridge();
    expect(getRenderBridge()).not.toBe(bridge);
    expect(getRenderBridge().isInitialized()).toBe(false);
  });

  it('renders through the video engine, caching by 1/30 s and evicting the least recently used', async () => {
    const renderFrame = vi.fn(async (_project: unknown, time: number) => frame(time));
    const { dependencies, store } = deps({}, renderFrame);
    const bridge = new RenderBridge(dependencies, { maxFrames: 2 });
    bridge.initialize();
    const first = await bridge.renderFrame(0);
    await bridge.renderFrame(0.01); // the same 1/30 s slot
    expect(renderFrame).toHaveBeenCalledTimes(1);
    expect(store.setCurrentFrame).toHaveBeenLastCalledWith(first);
    await bridge.renderFrame(1);
    await bridge.renderFrame(0); // touch 0 so that 1 is the oldest
    await bridge.renderFrame(2);
    expect([bridge.hasCachedFrame(0), bridge.hasCachedFrame(1), bridge.hasCachedFrame(2)]).toEqual([true, false, true]);
    // The evicted frame's surface goes back to the renderer's pool; the kept ones stay out.
    const [kept, evicted] = await Promise.all(renderFrame.mock.results.slice(0, 2).map((r) => r.value as ReturnType<typeof frame>));
    expect([kept!.release.mock.calls.length, evicted!.release.mock.calls.length]).toEqual([0, 1]);
    expect(bridge.getStats()).toMatchObject({ framesRendered: 5, renderErrors: 0 });
    renderFrame.mockRejectedValueOnce(new Error('decode'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await bridge.renderFrame(5)).toBeNull();
    expect(error).toHaveBeenCalledWith('RenderBridge: Frame render error:', expect.any(Error));
    expect(bridge.getStats().renderErrors).toBe(1);
  });

  it('preloads 30 steps ahead (not past the end) and 10 back (not before 0)', async () => {
    const renderFrame = vi.fn(async (_project: unknown, time: number) => frame(time));
    const bridge = new RenderBridge(deps({}, renderFrame).dependencies);
    bridge.initialize();
    await bridge.preloadFrames(0.2, 0.5);
    const times = renderFrame.mock.calls.map((call) => Number(call[1].toFixed(4)));
    expect(times.filter((t) => t >= 0.2)).toHaveLength(10); // 0.2 … 0.5
    expect(times.filter((t) => t < 0.2)).toHaveLength(6); // back to 0.0333
  });

  it('keys, letterboxes and turns colour adjustments into effects', () => {
    expect(frameCacheKey(1.01)).toBe('frame:1.0000');
    expect(letterbox(1920, 1080, 400, 400)).toEqual({ x: 0, y: 87.5, width: 400, height: 225 });
    expect(colorAdjustmentEffects({ brightness: 0.2, midtones: 0.1 }).map((e) => e.id)).toEqual(['color-brightness', 'color-tonal']);
  });
});
