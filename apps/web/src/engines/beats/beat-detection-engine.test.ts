import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { BeatDetectionEngine, type AudioBufferLike } from './beat-detection-engine';
import { instantiateBeatsKernel, scriptKernel } from './signal-kernel';

// Built by scripts/build-wasm.sh (npm test runs it first); tests run from the web workspace.
const wasmKernel = (file: string) => readFile(path.resolve('static/wasm', file)).then((bytes) => instantiateBeatsKernel(bytes));

function buffer(samples: Float32Array, sampleRate: number): AudioBufferLike {
  return { duration: samples.length / sampleRate, sampleRate, getChannelData: () => samples };
}

/** Decaying noise bursts of 20 ms every `period` seconds over a quiet noise floor. */
function clicks(seconds: number, sampleRate: number, period = 0.5): Float32Array {
  const out = new Float32Array(Math.round(seconds * sampleRate));
  let s = 7;
  const random = () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return (s / 2147483648) * 2 - 1;
  };
  for (let i = 0; i < out.length; i++) out[i] = random() * 0.001;
  const burst = Math.round(0.02 * sampleRate);
  for (let t = 0; t < seconds; t += period) {
    const at = Math.round(t * sampleRate);
    for (let k = 0; k < burst && at + k < out.length; k++) out[at + k] = random() * Math.exp(-k / (burst / 4));
  }
  return out;
}

describe('beat detection', () => {
  const engine = new BeatDetectionEngine({}, scriptKernel);

  it('finds 120 bpm in clicks every 0.5 s, with its downbeats on onsets', () => {
    const analysis = engine.analyzeAudioBuffer(buffer(clicks(10, 44100), 44100));
    expect(analysis.bpm).toBe(120);
    expect(analysis.confidence).toBeGreaterThanOrEqual(0.85);
    expect(analysis.beats.length).toBe(20);
    expect(analysis.beats.filter((b) => b.strength === 1).length).toBeGreaterThanOrEqual(18);
    expect(analysis.downbeats).toHaveLength(5);
  });

  it.each([100, 128, 90])('keeps a minute of clicks at %i bpm on its grid: the tempo to a hundredth, every beat on a click', (tempo) => {
    const period = 60 / tempo;
    const analysis = engine.analyzeAudioBuffer(buffer(clicks(60, 44100, period), 44100));
    expect(Math.abs(analysis.bpm - tempo)).toBeLessThan(0.05);
    expect(analysis.beats).toHaveLength(Math.ceil(60 / period - 0.05));
    const worst = Math.max(...analysis.beats.map((b) => Math.abs(b.time - Math.round(b.time / period) * period)));
    expect(worst).toBeLessThan(0.03);
  });

  it('gives silence 120 bpm, confidence 0, a plain grid every 0.5 s and downbeats every 2 s', () => {
    const analysis = engine.analyzeAudioBuffer(buffer(new Float32Array(44100 * 4), 44100));
    expect(analysis).toMatchObject({ bpm: 120, confidence: 0, duration: 4 });
    expect(analysis.beats.map((b) => b.time)).toEqual([0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5]);
    expect(analysis.beats.every((b) => b.strength === 0.5)).toBe(true);
    expect(analysis.downbeats).toEqual([0, 2]);
  });

  it('spaces onsets by about 100 ms of frames: 8 at 44.1 kHz, 9 at 48 kHz', () => {
    expect(engine.minimumOnsetSpacing(44100)).toBe(8);
    expect(engine.minimumOnsetSpacing(48000)).toBe(9);
  });

  it.each([
    ['onsets every 0.25 s keep no interval', [0, 0.25, 0.5, 0.75, 1, 1.25], { bpm: 120, confidence: 0 }],
    ['three onsets are too few', [0, 0.5, 1], { bpm: 120, confidence: 0 }],
    ['onsets every 0.5 s', [0, 0.5, 1, 1.5, 2], { bpm: 120, confidence: 1 }],
  ])('votes the tempo: %s', (_, onsets, expected) => {
    expect(engine.calculateBpm(onsets, 2.5)).toEqual(expected);
  });

  it('snaps grid points to onsets strictly closer than 0.3 of a period, without moving the grid', () => {
    // 120 bpm: P = 0.5; the grid starts at the first onset, 0.
    const beats = engine.generateBeats(120, 2, [0, 0.6, 1.16]);
    expect(beats.map((b) => [b.time, b.strength])).toEqual([
      [0, 1],
      [0.6, 1],
      [1, 0.5],
      [1.5, 0.5],
    ]);
    // A first onset of 0.7 aligns the grid to 0.2.
    const aligned = engine.generateBeats(120, 1, [0.7]);
    expect(aligned[0]!.time).toBeCloseTo(0.2, 12);
    expect(aligned.map((b) => b.strength)).toEqual([0.5, 1]);
  });

  it('counts downbeats from the first strong beat, and gives fewer than four beats one downbeat', () => {
    const beats = [0, 0.5, 1, 1.5, 2, 2.5].map((time, index) => ({ time, index, strength: index === 1 ? 1 : 0.5 }));
    expect(engine.detectDownbeats(beats)).toEqual([0.5, 2.5]);
    expect(engine.detectDownbeats(beats.slice(0, 3))).toEqual([0]);
  });

  it('snaps a time to a beat within the threshold only', () => {
    const beats = engine.generateBeatMarkersAtInterval(60, 3);
    expect(beats.map((b) => b.strength)).toEqual([1, 0.7, 0.7]);
    expect(engine.snapTimeToNearestBeat(1.09, beats)).toBe(1);
    expect(engine.snapTimeToNearestBeat(1.11, beats)).toBe(1.11);
    expect(engine.snapTimeToNearestBeat(1.11, [])).toBe(1.11);
  });
});

describe.each(['beats.wasm', 'beats-simd.wasm'])('the module %s', (file) => {
  it('gives the same energies, thresholds, medians and peaks as the script kernel', async () => {
    const kernel = await wasmKernel(file);
    expect(kernel.accelerated).toBe(true);
    const samples = clicks(6, 48000, 0.37);
    const frames = Math.floor((samples.length - 2048) / 512);
    const energies = scriptKernel.smoothArray(scriptKernel.computeRMSEnergies(samples, 2048, 512, frames), 5);
    expect(kernel.smoothArray(kernel.computeRMSEnergies(samples, 2048, 512, frames), 5)).toEqual(energies);
    const thresholds = scriptKernel.calculateAdaptiveThreshold(energies, 0.5, 50);
    expect(kernel.calculateAdaptiveThreshold(energies, 0.5, 50)).toEqual(thresholds);
    for (const part of [energies, energies.subarray(0, 101), energies.subarray(3, 3)]) {
      expect(kernel.calculateMedian(part)).toBe(scriptKernel.calculateMedian(part));
      expect(kernel.calculateMean(part)).toBe(scriptKernel.calculateMean(part));
      expect(kernel.calculateStdDev(part)).toBe(scriptKernel.calculateStdDev(part));
    }
    const peaks = scriptKernel.findPeaks(energies, thresholds, 9);
    expect(peaks.length).toBeGreaterThan(10);
    expect(kernel.findPeaks(energies, thresholds, 9)).toEqual(peaks);
    const withModule = new BeatDetectionEngine({}, kernel).analyzeAudioBuffer(buffer(samples, 48000));
    expect(withModule).toEqual(new BeatDetectionEngine({}, scriptKernel).analyzeAudioBuffer(buffer(samples, 48000)));
  });
});
