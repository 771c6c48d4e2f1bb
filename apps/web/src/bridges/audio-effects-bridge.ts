/**
 * The audio effects bridge: the interface's way to put audio effects on a clip and change them. It
 * builds effect records with clamped parameters and writes them into the clip's list through the
 * project store (the document list is the only copy), learns noise profiles and runs buffers
 * through effect chains on the audio effects engine. An update merges the given parameters into
 * the effect's current ones, so a partial update keeps the others, a learned profile included.
 */
import type { AudioEffect } from '@/project/types';
import { timedRandomId } from '@/project/random-id';
import { getAudioEffectsEngine, type AudioEffectsEngine } from '@/engines/audio/audio-effects-engine';
import { createAudioEffect, normalizeAudioEffectParams, type AudioEffectType, type CompressorParams, type DelayParams, type EqBand, type NoiseReductionParams, type ReverbParams } from '@/engines/audio/audio-effect';
import type { BridgeResult } from './effects-bridge';

export type { BridgeResult };

/** The project store's audio-effect operations; each reports whether it changed the document. */
export interface AudioEffectStore {
  addAudioEffect(clipId: string, effect: AudioEffect): boolean;
  updateAudioEffect(clipId: string, effectId: string, params: Record<string, unknown>): boolean;
  removeAudioEffect(clipId: string, effectId: string): boolean;
  toggleAudioEffect(clipId: string, effectId: string, enabled: boolean): boolean;
  getAudioEffects(clipId: string): AudioEffect[];
}

export interface LearnedNoiseProfile {
  id: string;
  frequencyBins: number[];
  magnitudes: number[];
  standardDeviations: number[];
  sampleRate: number;
  fftSize: number;
  createdAt: number;
}

const NOT_INITIALIZED = 'AudioBridgeEffects not initialized';

type Params = Record<string, unknown>;

function newProfileId(): string {
  return timedRandomId('noise-profile-');
}

const failure = (error: unknown, fallback: string): BridgeResult => ({
  success: false,
  error: error instanceof Error && error.message ? error.message : fallback,
});

export class AudioBridgeEffects {
  private initialized = false;
  private engine: AudioEffectsEngine | null = null;
  private readonly profiles = new Map<string, LearnedNoiseProfile>();

  constructor(private readonly store: () => AudioEffectStore) {}

  async initialize(): Promise<void> {
    if (this.initialized) return;
    const engine = getAudioEffectsEngine();
    if (!engine.isInitialized()) await engine.initialize();
    this.engine = engine;
    this.initialized = true;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  createEqEffect(bands: Partial<EqBand>[]): AudioEffect {
    return createAudioEffect('eq', { bands });
  }

  createCompressorEffect(params: Partial<CompressorParams>): AudioEffect {
    return createAudioEffect('compressor', params);
  }

  createReverbEffect(params: Partial<ReverbParams>): AudioEffect {
    return createAudioEffect('reverb', params);
  }

  createDelayEffect(params: Partial<DelayParams>): AudioEffect {
    return createAudioEffect('delay', params);
  }

  createNoiseReductionEffect(params: Partial<NoiseReductionParams>): AudioEffect {
    return createAudioEffect('noiseReduction', params);
  }

  applyEQ(clipId: string, bands: Partial<EqBand>[]): BridgeResult {
    return this.apply(clipId, this.createEqEffect(bands), 'Failed to apply EQ');
  }

  updateEQ(clipId: string, effectId: string, bands: Partial<EqBand>[]): BridgeResult {
    return this.update(clipId, effectId, 'eq', { bands }, 'Failed to update EQ');
  }

  applyCompressor(clipId: string, params: Partial<CompressorParams>): BridgeResult {
    return this.apply(clipId, this.createCompressorEffect(params), 'Failed to apply compressor');
  }

  updateCompressor(clipId: string, effectId: string, params: Partial<CompressorParams>): BridgeResult {
    return this.update(clipId, effectId, 'compressor', params, 'Failed to update compressor');
  }

  applyReverb(clipId: string, params: Partial<ReverbParams>): BridgeResult {
    return this.apply(clipId, this.createReverbEffect(params), 'Failed to apply reverb');
  }

  updateReverb(clipId: string, effectId: string, params: Partial<ReverbParams>): BridgeResult {
    return this.update(clipId, effectId, 'reverb', params, 'Failed to update reverb');
  }

  applyDelay(clipId: string, params: Partial<DelayParams>): BridgeResult {
    return this.apply(clipId, this.createDelayEffect(params), 'Failed to apply delay');
  }

  updateDelay(clipId: string, effectId: string, params: Partial<DelayParams>): BridgeResult {
    return this.update(clipId, effectId, 'delay', params, 'Failed to update delay');
  }

  applyNoiseReduction(clipId: string, params: Partial<NoiseReductionParams>): BridgeResult {
    return this.apply(clipId, this.createNoiseReductionEffect(params), 'Failed to apply noise reduction');
  }

  updateNoiseReduction(clipId: string, effectId: string, params: Partial<NoiseReductionParams>): BridgeResult {
    return this.update(clipId, effectId, 'noiseReduction', params, 'Failed to update noise reduction');
  }

  /**
   * Puts an effect of the type on the clip switched off: what is set on an effect before it is
   * switched on is kept with the clip (saved, one undo step) and heard once it is switched on.
   */
  applySwitchedOff(clipId: string, type: AudioEffectType, params: Params): BridgeResult {
    return this.apply(clipId, { ...createAudioEffect(type, params), enabled: false }, `Failed to apply ${type}`);
  }

  removeEffect(clipId: string, effectId: string): BridgeResult {
    return this.edit(() => this.store().removeAudioEffect(clipId, effectId), effectId, 'Failed to remove effect');
  }

  toggleEffect(clipId: string, effectId: string, enabled: boolean): BridgeResult {
    return this.edit(() => this.store().toggleAudioEffect(clipId, effectId, enabled), effectId, 'Failed to toggle effect');
  }

  async learnNoiseProfile(audioBuffer: AudioBuffer, id: string = newProfileId()): Promise<LearnedNoiseProfile> {
    if (!this.engine) throw new Error(NOT_INITIALIZED);
    const learned = await this.engine.learnNoiseProfile(audioBuffer, id);
    const profile: LearnedNoiseProfile = {
      id,
      frequencyBins: Array.from(learned.frequencyBins),
      magnitudes: Array.from(learned.magnitudes),
      standardDeviations: Array.from(learned.standardDeviations),
      sampleRate: learned.sampleRate,
      fftSize: learned.fftSize,
      createdAt: Date.now(),
    };
    this.profiles.set(id, profile);
    return profile;
  }

  getNoiseProfile(id: string): LearnedNoiseProfile | undefined {
    return this.profiles.get(id);
  }

  getAllNoiseProfiles(): LearnedNoiseProfile[] {
    return [...this.profiles.values()];
  }

  removeNoiseProfile(id: string): boolean {
    return this.profiles.delete(id);
  }

  async processAudio(audioBuffer: AudioBuffer, effects: readonly AudioEffect[]): Promise<AudioBuffer> {
    if (!this.engine) throw new Error(NOT_INITIALIZED);
    return (await this.engine.applyEffectChain(audioBuffer, effects)).buffer;
  }

  getAudioEffectsEngine(): AudioEffectsEngine | null {
    return this.engine;
  }

  dispose(): void {
    this.profiles.clear();
    this.engine = null;
    this.initialized = false;
  }

  private edit(change: () => boolean, effectId: string, message: string): BridgeResult {
    try {
      return change() ? { success: true, effectId } : { success: false, error: message };
    } catch (error) {
      return failure(error, message);
    }
  }

  private apply(clipId: string, effect: AudioEffect, message: string): BridgeResult {
    return this.edit(() => this.store().addAudioEffect(clipId, effect), effect.id, message);
  }

  /**
   * The given parameters over the effect's current ones, normalised as a whole. A noise profile
   * leaves only when the caller names `profile` with something that is not a valid profile.
   */
  private update(clipId: string, effectId: string, type: AudioEffectType, given: Params, message: string): BridgeResult {
    return this.edit(
      () => {
        const store = this.store();
        const current = store.getAudioEffects(clipId).find((e) => e.id === effectId);
        if (!current) return false;
        const merged = normalizeAudioEffectParams(type, { ...current.params, ...given });
        if ('profile' in (current.params ?? {}) && !('profile' in merged)) merged.profile = undefined;
        return store.updateAudioEffect(clipId, effectId, merged);
      },
      effectId,
      message,
    );
  }
}

let bridge: AudioBridgeEffects | null = null;
let storeSource: (() => AudioEffectStore) | null = null;

/** Where the bridge writes: the project store, handed in by the application state. */
export function setAudioEffectStore(source: () => AudioEffectStore): void {
  storeSource = source;
}

export function getAudioBridgeEffects(): AudioBridgeEffects {
  bridge ??= new AudioBridgeEffects(() => {
    if (!storeSource) throw new Error('AudioBridgeEffects has no project store');
    return storeSource();
  });
  return bridge;
}

export async function initializeAudioBridgeEffects(): Promise<AudioBridgeEffects> {
  const b = getAudioBridgeEffects();
  await b.initialize();
  return b;
}
