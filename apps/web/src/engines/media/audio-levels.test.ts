import { describe, expect, it } from 'vitest';
import { LevelBins } from './audio-levels';

describe('LevelBins', () => {
  it('gives the same peaks and RMS per bin whether the sound comes as planar floats or interleaved 16-bit chunks', () => {
    // 1 s of a 2-channel ramp at 1000 frames/s into 10 bins; chunk edges fall inside bins.
    const rate = 1000;
    const left = Float32Array.from({ length: rate }, (_, i) => (i % 100) / 200);
    const right = Float32Array.from({ length: rate }, (_, i) => -(i % 100) / 400);
    const planar = new LevelBins(10, 10);
    planar.addPlanar([left, right], rate, 0, rate);

    const chunked = new LevelBins(10, 10);
    for (let start = 0; start < rate; start += 333) {
      const frames = Math.min(333, rate - start);
      const values = new Int16Array(frames * 2);
      for (let i = 0; i < frames; i++) {
        values[i * 2] = Math.round((left[start + i] as number) * 32768);
        values[i * 2 + 1] = Math.round((right[start + i] as number) * 32768);
      }
      chunked.addInterleavedS16(values, frames, 2, start / rate, rate);
    }
    for (let b = 0; b < 10; b++) {
      expect(planar.peaks[b]).toBeCloseTo(0.495, 4);
      expect(chunked.peaks[b]).toBeCloseTo(planar.peaks[b] as number, 3);
    }
    const rms = planar.rms();
    expect(Array.from(chunked.rms()).map((v, b) => v - (rms[b] as number)).every((d) => Math.abs(d) < 1e-3)).toBe(true);
  });

  it('puts sound before the start into the first bin and past the end into the last, and leaves empty bins at zero', () => {
    const bins = new LevelBins(4, 10);
    bins.addPlanar([Float32Array.of(0.5, 0.5)], 2, -0.05, 100);
    bins.addPlanar([Float32Array.of(0.25)], 1, 1.5, 100);
    expect(Array.from(bins.peaks)).toEqual([0.5, 0, 0, 0.25]);
    expect(Array.from(bins.rms())).toEqual([0.5, 0, 0, 0.25]);
    bins.reset();
    expect(Array.from(bins.peaks)).toEqual([0, 0, 0, 0]);
  });

  it('merges stretches read apart into the levels of the whole, a bin split between two readers included', () => {
    const rate = 1000;
    const sound = Float32Array.from({ length: rate }, (_, i) => Math.sin(i / 7) * (0.2 + i / 2000));
    const whole = new LevelBins(10, 10);
    whole.addPlanar([sound], rate, 0, rate);
    // Two readers, split at 0.45 s: bin 4 gets frames from both.
    const first = new LevelBins(10, 10);
    first.addPlanar([sound.subarray(0, 450)], 450, 0, rate);
    const second = new LevelBins(10, 10);
    second.addPlanar([sound.subarray(450)], 550, 0.45, rate);
    first.merge(second);
    expect(Array.from(first.peaks)).toEqual(Array.from(whole.peaks));
    const rms = whole.rms();
    first.rms().forEach((v, b) => expect(v).toBeCloseTo(rms[b] as number, 6));
    expect(first.seconds).toBeCloseTo(1, 9);
  });
});
