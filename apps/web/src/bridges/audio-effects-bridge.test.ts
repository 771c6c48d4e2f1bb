import { describe, expect, it } from 'vitest';
import type { AudioEffect } from '@/project/types';
import { AudioBridgeEffects, type AudioEffectStore } from './audio-effects-bridge';

/** One clip "c" with the project store's semantics: updates overlay the given parameters. */
function memoryStore(): AudioEffectStore & { effects: AudioEffect[] } {
  const effects: AudioEffect[] = [];
  const find = (clipId: string, id: string) => (clipId === 'c' ? effects.find((e) => e.id === id) : undefined);
  return {
    effects,
    addAudioEffect: (clipId, effect) => clipId === 'c' && effects.push(structuredClone(effect)) > 0,
    updateAudioEffect(clipId, id, params) {
      const e = find(clipId, id);
      if (e) e.params = { ...e.params, ...params };
      return !!e;
    },
    removeAudioEffect: (clipId, id) => clipId === 'c' && effects.splice(effects.findIndex((e) => e.id === id), 1).length > 0,
    toggleAudioEffect(clipId, id, enabled) {
      const e = find(clipId, id);
      if (e) e.enabled = enabled;
      return !!e;
    },
    getAudioEffects: (clipId) => (clipId === 'c' ? effects : []),
  };
}

const profile = { frequencyBins: [0, 1], magnitudes: [1, 1], standardDeviations: [0, 0], sampleRate: 48000, fftSize: 4 };

describe('AudioBridgeEffects', () => {
  it.each([
    ['applyEQ with an unknown band type and out-of-range values', (b: AudioBridgeEffects) => b.applyEQ('c', [{ type: 'bandpass' as never, frequency: 5, gain: 40 }]), { bands: [{ type: 'peaking', frequency: 20, gain: 24, q: 1 }] }],
    ['applyCompressor({})', (b: AudioBridgeEffects) => b.applyCompressor('c', {}), { threshold: -20, ratio: 4, attack: 0.01, release: 0.1, knee: 6 }],
    ['applyDelay with feedback 1.2', (b: AudioBridgeEffects) => b.applyDelay('c', { feedback: 1.2 }), { time: 0.25, feedback: 0.95, wetLevel: 0.25 }],
    ['applyNoiseReduction with an unknown focus', (b: AudioBridgeEffects) => b.applyNoiseReduction('c', { focus: 'traffic' as never }), { threshold: -40, reduction: 0.5, attack: 10, release: 100, focus: 'balanced' }],
  ])('%s stores the clamped, complete set', (_name, apply, params) => {
    const store = memoryStore();
    const result = apply(new AudioBridgeEffects(() => store));
    expect(result).toEqual({ success: true, effectId: store.effects[0]!.id });
    expect(store.effects[0]!.params).toEqual(params);
  });

  it('an update merges into the current parameters: the others and a learned profile stay', () => {
    const store = memoryStore();
    const bridge = new AudioBridgeEffects(() => store);
    const { effectId } = bridge.applyCompressor('c', { threshold: -30, knee: 12 });
    expect(bridge.updateCompressor('c', effectId!, { ratio: 8 }).success).toBe(true);
    expect(store.effects[0]!.params).toEqual({ threshold: -30, ratio: 8, attack: 0.01, release: 0.1, knee: 12 });
    const nr = bridge.applyNoiseReduction('c', { reduction: 0.7, profile });
    bridge.updateNoiseReduction('c', nr.effectId!, { threshold: -30 });
    expect(store.effects[1]!.params).toMatchObject({ threshold: -30, reduction: 0.7, profile });
    bridge.updateNoiseReduction('c', nr.effectId!, { profile: null as never });
    expect(store.effects[1]!.params.profile).toBeUndefined();
  });

  it('drops a profile whose FFT size does not match its magnitudes', () => {
    const store = memoryStore();
    new AudioBridgeEffects(() => store).applyNoiseReduction('c', { profile: { ...profile, fftSize: 1000 } });
    expect('profile' in store.effects[0]!.params).toBe(false);
  });

  it('fails with the operation message when nothing changed, and gives distinct ids', () => {
    const store = memoryStore();
    const bridge = new AudioBridgeEffects(() => store);
    expect(bridge.applyEQ('nowhere', [])).toEqual({ success: false, error: 'Failed to apply EQ' });
    expect(store.effects).toEqual([]);
    expect(bridge.updateReverb('c', 'missing', {})).toEqual({ success: false, error: 'Failed to update reverb' });
    expect(bridge.toggleEffect('c', 'missing', false)).toEqual({ success: false, error: 'Failed to toggle effect' });
    expect(bridge.createDelayEffect({}).id).not.toBe(bridge.createDelayEffect({}).id);
  });

  it('engine operations need initialisation', async () => {
    const bridge = new AudioBridgeEffects(() => memoryStore());
    await expect(bridge.learnNoiseProfile({} as AudioBuffer)).rejects.toThrow('AudioBridgeEffects not initialized');
    await expect(bridge.processAudio({} as AudioBuffer, [])).rejects.toThrow('AudioBridgeEffects not initialized');
  });
});
