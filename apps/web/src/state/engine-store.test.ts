// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getAudioEngine } from '@/engines/audio/audio-engine';
import { getExportEngine } from '@/engines/export/export-engine';
import { getPlaybackController } from '@/engines/playback/playback-controller';
import { titleEngine } from '@/engines/titles/title-engine';
import { getVideoEngine } from '@/engines/video/video-engine';
import { useEngineStore } from './engine-store';

const start = useEngineStore.getState();

describe('engine store', () => {
  let order: string[];

  beforeEach(() => {
    useEngineStore.setState({ initialized: false, initializing: false, initError: null, videoEngine: null, audioEngine: null, photoEngine: null, exportEngine: null, playbackController: null });
    order = [];
    // happy-dom has no Web Audio and no WebCodecs: stand in for the engines' own start-up steps.
    vi.spyOn(getAudioEngine(), 'initialize').mockImplementation(async () => void order.push('audio'));
    vi.spyOn(getPlaybackController(), 'initialize').mockImplementation(async () => void order.push('playback'));
    vi.spyOn(getExportEngine(), 'initialize').mockImplementation(async () => void order.push('export'));
  });

  afterEach(() => vi.restoreAllMocks());

  it('hands out the title engine before start-up and the photo engine only after it', async () => {
    expect(start.getTitleEngine()).toBe(titleEngine);
    expect(useEngineStore.getState().getPhotoEngine()).toBeNull();
    vi.spyOn(getVideoEngine(), 'initialize').mockImplementation(async () => void order.push('video'));
    await useEngineStore.getState().initialize();
    const state = useEngineStore.getState();
    expect(order).toEqual(['video', 'audio', 'playback', 'export']);
    expect(state.initialized).toBe(true);
    expect(state.getPhotoEngine()).not.toBeNull();
    expect(state.videoEngine).toBe(getVideoEngine());
    expect(titleEngine.getSurfaceSize()).toEqual({ width: 1920, height: 1080 });
  });

  it('records a failed start-up and runs the whole sequence again on the next call', async () => {
    const video = vi
      .spyOn(getVideoEngine(), 'initialize')
      .mockRejectedValueOnce(new Error('VideoEngine exploded'))
      .mockImplementation(async () => void order.push('video'));
    await expect(useEngineStore.getState().initialize()).rejects.toThrow('VideoEngine exploded');
    expect(useEngineStore.getState()).toMatchObject({ initialized: false, initializing: false, initError: 'VideoEngine exploded', videoEngine: null });
    expect(order).toEqual([]);

    await useEngineStore.getState().initialize();
    expect(video).toHaveBeenCalledTimes(2);
    expect(order).toEqual(['video', 'audio', 'playback', 'export']);
    expect(useEngineStore.getState()).toMatchObject({ initialized: true, initError: null });
  });

  it('names a failure without a message, and does not start twice', async () => {
    const video = vi
      .spyOn(getVideoEngine(), 'initialize')
      .mockRejectedValueOnce({})
      .mockImplementation(() => new Promise(() => undefined));
    await expect(useEngineStore.getState().initialize()).rejects.toEqual({});
    expect(useEngineStore.getState().initError).toBe('Unknown initialization error');

    void useEngineStore.getState().initialize();
    await useEngineStore.getState().initialize();
    expect(useEngineStore.getState().initializing).toBe(true);
    // The first call goes on once the engines' modules have loaded; the second started nothing.
    await vi.waitFor(() => expect(video).toHaveBeenCalledTimes(2));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(video).toHaveBeenCalledTimes(2);
  });

  it('creates each lazy engine once', async () => {
    const state = useEngineStore.getState();
    const mask = await state.getMaskEngine();
    expect(await state.getMaskEngine()).toBe(mask);
    expect(mask).toMatchObject({ width: 1920, height: 1080 });
    const first = await state.getNestedSequenceEngine();
    expect(await state.getNestedSequenceEngine()).toBe(first);
    expect(await state.getTemplateEngine()).toBe(await state.getTemplateEngine());
  });

  it.each([
    [{ a: { peak: 0.5, rms: 0.1 }, b: { peak: 0.6, rms: 0.2 } }, 0.6, true, false],
    [{ a: { peak: 0.5, rms: 0.1 } }, 0.5, false, false],
    [{ a: { peak: 1.0, rms: 0.5 } }, 1.0, true, true],
    [{}, 0, false, false],
  ])('meters %j', (levels, masterPeak, isWarning, isClipping) => {
    useEngineStore.getState().updateAudioLevels(levels);
    expect(useEngineStore.getState().getAudioLevels()).toMatchObject({ masterPeak, isWarning, isClipping });
    useEngineStore.getState().resetAudioLevels();
    expect(useEngineStore.getState().audioLevels.masterPeak).toBe(0);
  });
});
