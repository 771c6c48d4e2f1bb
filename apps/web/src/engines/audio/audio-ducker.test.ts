import { describe, expect, it } from 'vitest';
import { AudioDucker, detectAudioPresence, generateDuckingKeyframes, mergePresenceRanges, type DuckingParameters, type PresenceAudio } from './audio-ducker';
import { getVolumeAtTime, VolumeAutomation } from './volume-automation';

const RATE = 1000;

/** A buffer with a loud tone over the given stretches and silence elsewhere. */
function speech(duration: number, stretches: [number, number][]): PresenceAudio {
  const data = new Float32Array(duration * RATE);
  for (const [from, to] of stretches) for (let i = Math.round(from * RATE); i < Math.round(to * RATE); i++) data[i] = Math.sin(i) * 0.5;
  return { sampleRate: RATE, length: data.length, duration, getChannelData: () => data };
}

const settings: DuckingParameters = { threshold: -30, reduction: 0.6, attack: 0.2, release: 0.5, holdTime: 0.3 };

describe('ducking keyframes', () => {
  it('ducks speech from 2 to 5 s with (1.8,1), (2,0.4), (5,0.4), (5.5,1), all s-curve', () => {
    const keys = generateDuckingKeyframes(speech(8, [[2, 5]]), settings);
    expect(keys.map((k) => [k.time, Number(k.value.toFixed(6)), k.curve])).toEqual([
      [1.8, 1, 's-curve'],
      [2, 0.4, 's-curve'],
      [5, 0.4, 's-curve'],
      [5.5, 1, 's-curve'],
    ]);
  });

  it('starts at 0 for speech from 0.1 s and merges stretches closer than the hold time', () => {
    expect(generateDuckingKeyframes(speech(3, [[0.1, 1]]), settings)[0]!.time).toBe(0);
    const merged = generateDuckingKeyframes(speech(6, [[1, 2], [2.2, 3]]), settings);
    expect(merged.map((k) => k.time)).toEqual([0.8, 1, 3, 3.5]);
    expect(mergePresenceRanges([{ start: 3, end: 4 }, { start: 0, end: 2 }, { start: 2.1, end: 2.5 }], 0.3)).toEqual([
      { start: 0, end: 2.5 },
      { start: 3, end: 4 },
    ]);
  });

  it('clamps the levels: base 3 with reduction 0.1 ducks to 2.7, base 5 is heard at 4', () => {
    const at = (base: number) => generateDuckingKeyframes(speech(4, [[1, 2]]), { ...settings, reduction: 0.1 }, base).map((k) => k.value);
    expect(at(3)[1]).toBeCloseTo(2.7, 9);
    expect(at(5)[0]).toBe(4);
  });

  it('finds nothing in silence and closes a stretch still open at the end', () => {
    expect(generateDuckingKeyframes(speech(2, []), settings)).toEqual([]);
    expect(detectAudioPresence(speech(2, [[1.5, 2]]))).toEqual([{ start: 1.5, end: 2 }]);
  });
});

describe('volume at a time', () => {
  const keys = [
    { time: 1, value: 0.5 },
    { time: 3, value: 1, curve: 's-curve' as const },
  ];
  it.each([
    [0, 0.5],
    [1, 0.5],
    [2, 0.75],
    [1.5, 0.5 + 0.5 * (0.0625 * 2.5)],
    [9, 1],
  ])('at %s s is %s', (t, v) => {
    expect(getVolumeAtTime(t, keys)).toBeCloseTo(v, 9);
  });

  it('uses the later keyframe’s curve and the clamped base without keyframes', () => {
    expect(getVolumeAtTime(1, [{ time: 0, value: 0 }, { time: 2, value: 1, curve: 'exponential' }])).toBeCloseTo(0.25, 9);
    expect(getVolumeAtTime(1, [], 9)).toBe(4);
  });
});

describe('initialisation', () => {
  it('refuses offline work before initialize()', async () => {
    await expect(new VolumeAutomation().applyFadeIn({} as AudioBuffer, { duration: 1, curve: 'linear' })).rejects.toThrow('VolumeAutomation not initialized. Call initialize() first.');
    const ducker = new AudioDucker();
    expect(ducker.isInitialized()).toBe(false);
    expect(() => ducker.createRealtimeDucker({} as AudioNode, {} as AudioNode, settings)).toThrow('AudioDucker not initialized. Call initialize() first.');
  });
});
