import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
const effectsInit = vi.fn(async (_w: number, _h: number) => void calls.push('effects'));
vi.mock('@/bridges/media-bridge', () => ({
  initializeMediaBridge: vi.fn(async () => void calls.push('media')),
  disposeMediaBridge: () => calls.push('dispose media'),
}));
vi.mock('@/bridges/playback-bridge', () => ({
  initializePlaybackBridge: vi.fn(async () => void calls.push('playback')),
  disposePlaybackBridge: () => calls.push('dispose playback'),
  setPlaybackBridgeDependencies: () => undefined,
}));
vi.mock('@/bridges/render-bridge', () => ({
  setRenderBridgeDependencies: () => undefined,
  initializeRenderBridge: () => void calls.push('render'),
  disposeRenderBridge: () => calls.push('dispose render'),
}));
vi.mock('@/bridges/effects-bridge', () => ({ initializeEffectsBridge: effectsInit, disposeEffectsBridge: () => calls.push('dispose effects') }));
vi.mock('@/bridges/transition-bridge', () => ({
  initializeTransitionBridge: () => void calls.push('transition'),
  disposeTransitionBridge: () => calls.push('dispose transition'),
}));
vi.mock('@/bridges/bridge-sync', () => ({ syncProjectIntoBridges: () => undefined }));

const { engineStore } = await import('./engine-store');
const { disposeEditorBridges, runEditorStartup, STARTUP_STATUS } = await import('./editor-startup');
const { projectStore } = await import('./project-store');

function run(current = () => true) {
  const statuses: string[] = [];
  return { statuses, run: { isCurrent: current, setStatus: (text: string) => void statuses.push(text) } };
}

describe('editor start-up', () => {
  beforeEach(() => {
    calls.length = 0;
    effectsInit.mockClear();
    engineStore.setState({ initialized: false, initializing: false, initError: null, playbackController: null });
  });

  it('starts the engine store, then the bridges in order, with each status text', async () => {
    const initialize = vi.fn(async () => {
      calls.push('engines');
      engineStore.setState({ initialized: true, playbackController: {} as never });
    });
    engineStore.setState({ initialize });
    const { statuses, run: startup } = run();
    expect(await runEditorStartup(startup)).toBe(true);
    expect(calls).toEqual(['engines', 'media', 'playback', 'render', 'effects', 'transition']);
    expect(statuses).toEqual(Object.values(STARTUP_STATUS).slice(1));
    const { width, height } = projectStore.getState().project.settings;
    expect(effectsInit).toHaveBeenCalledWith(width, height);
  });

  it('fails with the store error, or the fallback text, and does not start a failed store again within a mount', async () => {
    const initialize = vi.fn(async () => {
      engineStore.setState({ initError: 'no codecs' });
      throw new Error('no codecs');
    });
    engineStore.setState({ initialize });
    await expect(runEditorStartup(run().run)).rejects.toThrow('no codecs');
    await expect(runEditorStartup(run().run, { allowInitialize: false })).rejects.toThrow('no codecs');
    expect(initialize).toHaveBeenCalledTimes(1);
    engineStore.setState({ initialize: vi.fn(async () => undefined), initError: null });
    await expect(runEditorStartup(run().run)).rejects.toThrow('Engine initialization failed');
    expect(calls).toEqual([]);
  });

  it('waits for a start-up already running, and a superseded run stops touching anything', async () => {
    engineStore.setState({ initializing: true });
    let current = true;
    const { statuses, run: startup } = run(() => current);
    const pending = runEditorStartup(startup);
    current = false;
    engineStore.setState({ initializing: false, initialized: true, playbackController: {} as never });
    expect(await pending).toBe(false);
    expect(statuses).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('opens without the effects bridge when it fails, and disposes in the fixed order', async () => {
    engineStore.setState({ initialized: true, playbackController: {} as never });
    effectsInit.mockRejectedValueOnce(new Error('no GPU'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await runEditorStartup(run().run)).toBe(true);
    expect(error).toHaveBeenCalledWith('[EditorInterface] EffectsBridge initialization failed:', expect.any(Error));
    calls.length = 0;
    disposeEditorBridges();
    expect(calls).toEqual(['dispose playback', 'dispose media', 'dispose render', 'dispose effects', 'dispose transition']);
  });
});
