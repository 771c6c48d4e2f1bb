import { describe, expect, it, vi } from 'vitest';
import type { AudioEffect, Clip, TimelineModel, Track, TrackType } from '@/project/types';
import {
  clampVolume,
  getPanFromAudioEffects,
  getPreviewAudioEffects,
  getVolumeAutomationPointsForRange,
  resolveAudibleAudioTarget,
  resolveClipAudioEffects,
  resolveClipVolumeAutomation,
  scheduleVolumeAutomationOnGain,
  splitProfileAwareNoiseReductionEffects,
} from './clip-audio';
import { createAudioEffect, normalizeAudioEffectParams } from './audio-effect';
import { isSerializedNoiseProfile } from './noise-profile';

const effect = (type: string, params: Record<string, unknown> = {}, metadata?: AudioEffect['metadata']): AudioEffect => ({
  id: `${type}-1`,
  type,
  params,
  enabled: true,
  metadata,
});

function clip(id: string, trackId: string, extra: Partial<Clip> = {}): Clip {
  return {
    id, mediaId: 'm1', trackId, startTime: 2, duration: 5, inPoint: 1, outPoint: 6, effects: [], audioEffects: [],
    transform: {} as Clip['transform'], volume: 1, keyframes: [], ...extra,
  };
}

function timeline(...tracks: Array<[string, TrackType, Clip[]]>): TimelineModel {
  return {
    tracks: tracks.map(([id, type, clips]): Track => ({ id, type, name: id, clips, transitions: [], locked: false, hidden: false, muted: false, solo: false })),
    subtitles: [],
    duration: 10,
    markers: [],
  };
}

const profile = { frequencyBins: [0, 23.4], magnitudes: [0.1, 0.2], standardDeviations: [0, 0], sampleRate: 48000, fftSize: 4 };

describe('audio effect parameters', () => {
  it.each([
    ['compressor', { ratio: 50, threshold: -90 }, { threshold: -60, ratio: 20, attack: 0.01, release: 0.1, knee: 6 }],
    ['reverb', { preDelay: 250, wetLevel: -1 }, { roomSize: 0.5, damping: 0.5, wetLevel: 0, dryLevel: 1, preDelay: 100 }],
    ['delay', { feedback: 1.2, time: 3 }, { time: 2, feedback: 0.95, wetLevel: 0.25 }],
    ['noiseReduction', { focus: 'loud', threshold: -100 }, { threshold: -80, reduction: 0.5, attack: 10, release: 100, focus: 'balanced' }],
    ['eq', { bands: [{ type: 'shelf', frequency: 30000, gain: 40, q: 0 }, {}] }, {
      bands: [{ type: 'peaking', frequency: 20000, gain: 24, q: 0.1 }, { type: 'peaking', frequency: 1000, gain: 0, q: 1 }],
    }],
  ])('%s: clamps to the bounds and fills defaults', (type, params, expected) => {
    expect(normalizeAudioEffectParams(type, params)).toEqual(expected);
  });

  it('keeps a valid profile as its own copy and drops an invalid one', () => {
    const kept = normalizeAudioEffectParams('noiseReduction', { profile: { ...profile, id: 'x' } });
    expect(kept.profile).toEqual(profile);
    expect((kept.profile as typeof profile).magnitudes).not.toBe(profile.magnitudes);
    const typed = { ...profile, magnitudes: Float32Array.from(profile.magnitudes) };
    expect(normalizeAudioEffectParams('noiseReduction', { profile: typed }).profile).toBeUndefined();
  });

  it.each([
    [{ ...profile, fftSize: 4096 }, false],
    [{ ...profile, standardDeviations: [0] }, false],
    [{ ...profile, fftSize: undefined, standardDeviations: undefined }, true],
    [{ ...profile, magnitudes: [0.1, NaN] }, false],
    [{ ...profile, frequencyBins: [], magnitudes: [] }, false],
  ])('isSerializedNoiseProfile(%j) is %s', (value, ok) => {
    expect(isSerializedNoiseProfile(value)).toBe(ok);
  });

  it('makes ids of the type, the time and nine base-36 characters', () => {
    expect(createAudioEffect('eq').id).toMatch(/^eq-\d+-[0-9a-z]{9}$/);
  });
});

describe('volume automation', () => {
  const keys = [
    { time: 1, value: 0.2 },
    { time: 3, value: 1 },
  ];

  it.each([
    [0, 4, [[0, 0.8], [1, 0.2], [3, 1], [4, 1]]],
    [2, 1.5, [[0, 0.6], [1, 1], [1.5, 1]]],
  ])('keyframes over the stretch from %s for %s s', (start, length, expected) => {
    const points = getVolumeAutomationPointsForRange(keys, start, length, 0.8).map((p) => [p.time, p.value]);
    expect(points.length).toBe(expected.length);
    points.forEach(([t, v], i) => {
      expect(t).toBeCloseTo(expected[i]![0]!, 9);
      expect(v).toBeCloseTo(expected[i]![1]!, 9);
    });
  });

  it('ignores broken keyframes and clamps values', () => {
    const points = getVolumeAutomationPointsForRange([{ time: -1, value: 1 }, { time: 1, value: Infinity }, { time: 2, value: 6 }], 0, 3, 1);
    expect(points).toEqual([{ time: 0, value: 1 }, { time: 2, value: 4 }, { time: 3, value: 4 }]);
    expect(getVolumeAutomationPointsForRange([], 0, 3, 1)).toEqual([]);
    expect([clampVolume(5), clampVolume(-1)]).toEqual([4, 0]);
  });

  it('schedules ramps from the start time, or holds the clamped volume without keyframes', () => {
    const param = { cancelScheduledValues: vi.fn(), setValueAtTime: vi.fn(), linearRampToValueAtTime: vi.fn() };
    const gain = { gain: param } as unknown as GainNode;
    scheduleVolumeAutomationOnGain(gain, keys, 0.8, 0, 4, 10);
    expect(param.cancelScheduledValues).toHaveBeenCalledWith(10);
    expect(param.setValueAtTime.mock.calls).toEqual([[0.8, 10]]);
    expect(param.linearRampToValueAtTime.mock.calls).toEqual([[0.2, 11], [1, 13], [1, 14]]);
    scheduleVolumeAutomationOnGain(gain, [], 7, 0, 4, 20);
    expect(param.setValueAtTime).toHaveBeenLastCalledWith(4, 20);
  });
});

describe('effect lists', () => {
  it('drops preview-bypassed effects and reads the first numeric pan', () => {
    const list = [effect('eq', {}, { previewBypass: true }), effect('pan', { value: 'left' }), effect('pan', { value: 1.7 })];
    expect(getPreviewAudioEffects(list).map((e) => e.type)).toEqual(['pan', 'pan']);
    expect(getPanFromAudioEffects(list)).toBe(1);
    expect(getPanFromAudioEffects([effect('eq')])).toBe(0);
  });

  it('splits profile-aware noise reduction from the realtime effects', () => {
    const aware = effect('noiseReduction', { profile });
    const typed = effect('noiseReduction', { profile: { ...profile, magnitudes: Float32Array.from([0.1, 0.2]) } });
    const eq = effect('eq');
    expect(splitProfileAwareNoiseReductionEffects([eq, aware, typed])).toEqual({ profileAwareNoiseEffects: [aware], realtimeEffects: [eq, typed] });
  });
});

describe('linked clips', () => {
  it('resolves the audible target, effects and keyframes through the twin on another track', () => {
    const reverb = effect('reverb');
    const video = clip('v', 'tv', { volume: 0, audioEffects: [reverb] });
    const audio = clip('a', 'ta', { startTime: 2.005, inPoint: 1.008, automation: { volume: [{ time: 1, value: 0.5 }] } });
    const other = clip('o', 'ta2', { startTime: 2.5 });
    const t = timeline(['tv', 'video', [video]], ['ta2', 'audio', [other]], ['ta', 'audio', [audio]]);
    expect(resolveAudibleAudioTarget(video, t)).toBe(audio);
    expect(resolveClipAudioEffects(audio, t)).toEqual([reverb]);
    expect(resolveClipVolumeAutomation(video, t)).toEqual([{ time: 1, value: 0.5 }]);
    expect(resolveClipAudioEffects(other, t)).toEqual([]);
  });

  it('ranks the audio track first for a video clip and keeps another stream apart', () => {
    const video = clip('v', 'tv', { audioEffects: [] });
    const image = clip('i', 'ti', { audioEffects: [effect('delay')] });
    const audio = clip('a', 'ta', { audioEffects: [effect('eq')] });
    const stream2 = clip('s', 'ts', { audioTrackIndex: 1, audioEffects: [effect('compressor')] });
    const t = timeline(['tv', 'video', [video]], ['ti', 'image', [image]], ['ts', 'audio', [stream2]], ['ta', 'audio', [audio]]);
    expect(resolveClipAudioEffects(video, t).map((e) => e.type)).toEqual(['eq']);
  });
});
