import { describe, expect, it } from 'vitest';
import { analyzeAudioForHighlights } from './highlight-analysis';

function buffer(seconds: number, rate: number, fill: (i: number) => number = () => 0) {
  const samples = Float32Array.from({ length: seconds * rate }, (_, i) => fill(i));
  return { duration: seconds, sampleRate: rate, getChannelData: () => samples };
}

describe('highlight audio analysis', () => {
  it('splits 12 s into 0-5, 5-10 and 10-12, counting words by start and dividing by the window length', () => {
    const { segments, duration } = analyzeAudioForHighlights(buffer(12, 100), [{ start: 1 }, { start: 5 }, { start: 10 }, { start: 11.9 }]);
    expect(duration).toBe(12);
    expect(segments.map((s) => [s.start, s.end, s.speechRate])).toEqual([
      [0, 5, 0.2],
      [5, 10, 0.2],
      [10, 12, 1],
    ]);
    expect(segments[0]).toMatchObject({ rmsDb: -80, peakDb: -80, isSilence: true });
  });

  it.each([
    [0.0009, true],
    [0.001, false],
  ])('calls a window whose loudest sample is %s silent: %s', (peak, silent) => {
    const [window] = analyzeAudioForHighlights(buffer(5, 100, (i) => (i === 10 ? peak : 0)), []).segments;
    expect(window!.isSilence).toBe(silent);
  });

  it('measures a full-scale square wave at 0 dB', () => {
    const [window] = analyzeAudioForHighlights(buffer(5, 100, (i) => (i % 2 ? 1 : -1)), []).segments;
    expect(window!.rmsDb).toBeCloseTo(0, 9);
    expect(window!.peakDb).toBeCloseTo(0, 9);
  });
});
