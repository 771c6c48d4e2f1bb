import { describe, expect, it, vi } from 'vitest';
import { BeatDetectionEngine } from '@/engines/beats/beat-detection-engine';
import { scriptKernel } from '@/engines/beats/signal-kernel';
import { BeatDetectionBridge } from './beat-detection-bridge';

const engine = new BeatDetectionEngine({}, scriptKernel);
const marker = (time: number, index = 0, isDownbeat = false) => ({ time, index, strength: 1, isDownbeat });

describe('beat-marker bridge', () => {
  it('makes manual markers from a tempo and notifies only on change', () => {
    const bridge = new BeatDetectionBridge(() => engine);
    const listener = vi.fn();
    bridge.subscribe(listener);
    expect(listener).not.toHaveBeenCalled();
    const markers = bridge.generateManualBeatMarkers(120, 2);
    expect(markers.map((m) => [m.time, m.isDownbeat])).toEqual([
      [0, true],
      [0.5, false],
      [1, false],
      [1.5, false],
    ]);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(bridge.getState().beatAnalysis).toMatchObject({ bpm: 120, confidence: 1 });
  });

  it('snaps within the threshold to the nearest marker, and not at all with snapping off', () => {
    const bridge = new BeatDetectionBridge(() => engine);
    bridge.setBeatMarkers([marker(1), marker(1.08)], null);
    expect(bridge.snapTimeToNearestBeat(1.05)).toBe(1.08);
    expect(bridge.snapTimeToNearestBeat(1.25)).toBe(1.25);
    expect([bridge.getNextBeat(1)?.time, bridge.getPreviousBeat(1.08)?.time, bridge.getNearestBeat(0)?.time]).toEqual([1.08, 1, 1]);
    bridge.setOptions({ snapToBeats: false });
    expect(bridge.snapTimeToNearestBeat(1.05)).toBe(1.05);
  });

  it('gives every n-th downbeat as a cut point', () => {
    const bridge = new BeatDetectionBridge(() => engine);
    bridge.setBeatMarkers([0, 2, 4, 6, 8].map((t, i) => marker(t, i, true)), null);
    expect(bridge.generateCutPointsForClips([], 2)).toEqual([4, 8]);
    // A count that is no whole number of at least one gives none, at once.
    for (const count of [0, -2, 1.5, Number.NaN, Infinity]) expect(bridge.generateCutPointsForClips([], count)).toEqual([]);
    expect(bridge.generateCutPointsForClips([], 1)).toEqual([2, 4, 6, 8]);
  });

  it('fills markers from an analysis, marking downbeats, and keeps them when a later one fails', async () => {
    const bridge = new BeatDetectionBridge(() => engine);
    const progress: number[] = [];
    bridge.subscribe((s) => progress.push(s.progress));
    const silence = { duration: 2, sampleRate: 8000, numberOfChannels: 1, length: 16000, getChannelData: () => new Float32Array(16000) } as unknown as AudioBuffer;
    await bridge.analyzeAudioBuffer(silence, 'clip-1');
    expect(progress).toEqual([0, 10, 80, 100]);
    const state = bridge.getState();
    expect(state.beatMarkers.map((m) => m.isDownbeat)).toEqual([true, false, false, false]);
    expect(state.beatAnalysis).toMatchObject({ bpm: 120, confidence: 0, sourceClipId: 'clip-1' });

    vi.spyOn(engine, 'analyzeFromBlob').mockRejectedValueOnce(new Error('Decoding failed'));
    await expect(bridge.analyzeAudioFromBlob(new Blob([]))).rejects.toThrow('Decoding failed');
    expect(bridge.getState()).toMatchObject({ isAnalyzing: false, progress: 0, error: 'Decoding failed' });
    expect(bridge.getState().beatMarkers).toHaveLength(4);
  });
});
