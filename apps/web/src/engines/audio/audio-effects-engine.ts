/**
 * Applies a clip's audio effects to a decoded buffer offline, learns noise profiles, and runs the
 * profile-based noise reduction: spectral subtraction, then the profile's corrective filters, each
 * guarded against a collapse to silence, then a bounded loudness restoration.
 */
import type { AudioEffect } from '@/project/types';
import { buildAudioEffectNodes, type EffectNodePair } from './effect-nodes';
import { FFT } from './fft';
import { ImpulseResponseCache } from './impulse-response';
import {
  SpectrumStatistics,
  completeNoiseProfile,
  deserializeNoiseProfile,
  isSerializedNoiseProfile,
  serializeNoiseProfile,
  type NoiseProfile,
  type SerializedNoiseProfile,
} from './noise-profile';
import { connectSeries, createProfileBasedNoiseReductionFilters } from './noise-reduction-filters';
import { runSpectralStage } from './spectral-stage';
import type { NoiseFocus } from './audio-effect';

export type { EffectNodePair };

export interface EffectChainResult {
  buffer: AudioBuffer;
  appliedEffects: string[];
}

const NOT_INITIALIZED = 'AudioEffectsEngine not initialized. Call initialize() first.';
const SILENT = 0.00001;

const SMOOTHING_BASE: Record<NoiseFocus, number> = { balanced: 0.22, speech: 0.2, whiteNoise: 0.08, music: 0.12, heavy: 0.1, wind: 0.12, hum: 0.16 };
const CEILING_BASE: Record<NoiseFocus, number> = { balanced: 1.18, speech: 1.24, whiteNoise: 1.42, music: 1.28, heavy: 1.34, wind: 1.32, hum: 1.22 };

function focusValue(table: Record<NoiseFocus, number>, focus: string): number {
  const value = (table as Record<string, number | undefined>)[focus];
  if (value === undefined) throw new Error(`Unknown noise reduction focus: ${focus}`);
  return value;
}

interface Level {
  peak: number;
  rms: number;
}

export function measureLevel(buffer: AudioBuffer): Level {
  let peak = 0;
  let sum = 0;
  let count = 0;
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < data.length; i++) {
      const v = data[i]!;
      const a = Math.abs(v);
      if (!(a <= peak)) peak = a; // NaN propagates
      sum += v * v;
    }
    count += data.length;
  }
  return { peak, rms: count > 0 ? Math.sqrt(sum / count) : 0 };
}

/** Whether `result` has kept a level of at least `ratio` of `reference`'s peak and RMS. */
export function isAudibleRelativeTo(result: AudioBuffer, reference: AudioBuffer, ratio: number): boolean {
  if (result.length !== reference.length || result.numberOfChannels !== reference.numberOfChannels || result.sampleRate !== reference.sampleRate) return false;
  const r = measureLevel(result);
  const q = measureLevel(reference);
  if (![r.peak, r.rms, q.peak, q.rms].every(Number.isFinite)) return false;
  if (q.peak < SILENT && q.rms < SILENT) return true;
  return r.peak >= Math.max(SILENT, q.peak * ratio) && r.rms >= Math.max(SILENT, q.rms * ratio);
}

/** The gain by which loudness restoration raises a processed buffer (1 when it leaves it). */
export function restorationGain(original: Level, processed: Level, focus: string, reduction: number): number {
  const ceiling = focusValue(CEILING_BASE, focus) + Math.max(0, reduction - 0.7) * 0.3;
  if (![original.rms, processed.rms, processed.peak].every((v) => Number.isFinite(v) && v >= SILENT)) return 1;
  const target = original.rms * Math.max(0.82, 0.92 - Math.max(0, reduction - 0.55) * 0.22);
  return Math.max(1, Math.min(ceiling, 0.98 / processed.peak, target / processed.rms));
}

export class AudioEffectsEngine {
  private context: AudioContext | null = null;
  private readonly impulseResponses = new ImpulseResponseCache();
  private readonly profiles = new Map<string, NoiseProfile>();
  private initialized = false;

  async initialize(context?: AudioContext): Promise<void> {
    if (context) this.context = context;
    this.context ??= new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    this.initialized = true;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getAudioContext(): AudioContext {
    return this.requireContext();
  }

  async applyEffectChain(buffer: AudioBuffer, effects: readonly AudioEffect[]): Promise<EffectChainResult> {
    this.requireContext();
    const enabled = effects.filter((e) => e.enabled);
    if (enabled.length === 0) return { buffer, appliedEffects: [] };
    const offline = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
    const source = offline.createBufferSource();
    source.buffer = buffer;
    const applied: string[] = [];
    let first: AudioNode | null = null;
    let last: AudioNode | null = null;
    for (const effect of enabled) {
      const pair = buildAudioEffectNodes(offline, effect, 'offline', this.impulseResponses);
      if (!pair) continue;
      if (last) last.connect(pair.input);
      else first = pair.input;
      last = pair.output;
      applied.push(effect.type);
    }
    if (first && last) {
      source.connect(first);
      last.connect(offline.destination);
    } else {
      source.connect(offline.destination);
    }
    source.start(0);
    return { buffer: await offline.startRendering(), appliedEffects: applied };
  }

  /** Learns a profile from channel 0 with the script transform (2048 at hop 1024) and stores it. */
  async learnNoiseProfile(buffer: AudioBuffer, profileId: string): Promise<NoiseProfile> {
    this.requireContext();
    const size = 2048;
    const hop = 1024;
    const fft = new FFT(size);
    const data = buffer.getChannelData(0);
    const frames = Math.max(1, Math.floor((data.length - size) / hop) + 1);
    const stats = new SpectrumStatistics(size / 2);
    const frame = new Float32Array(size);
    for (let k = 0; k < frames; k++) {
      const part = data.subarray(k * hop, Math.min(data.length, k * hop + size));
      frame.set(part);
      frame.fill(0, part.length);
      const { real, imag } = fft.forward(fft.applyHannWindow(frame));
      stats.add(fft.getMagnitude(real, imag));
    }
    const profile = stats.profile(buffer.sampleRate, size);
    this.profiles.set(profileId, profile);
    return profile;
  }

  getNoiseProfile(profileId: string): NoiseProfile | undefined {
    return this.profiles.get(profileId);
  }

  async applyNoiseReductionWithProfile(buffer: AudioBuffer, profileId: string, reduction = 0.5, focus: string = 'balanced'): Promise<AudioBuffer> {
    this.requireContext();
    const profile = this.profiles.get(profileId);
    if (!profile) throw new Error(`Noise profile '${profileId}' not found`);
    return this.applyNoiseReductionWithProfileData(buffer, serializeNoiseProfile(profile), reduction, focus, -40);
  }

  async applyNoiseReductionWithProfileData(
    buffer: AudioBuffer,
    profile: SerializedNoiseProfile,
    reduction = 0.5,
    focus: string = 'balanced',
    threshold = -40,
  ): Promise<AudioBuffer> {
    const context = this.requireContext();
    if (!isSerializedNoiseProfile(profile)) throw new Error('Noise profile data is invalid');
    const converted = deserializeNoiseProfile(profile);
    const r = Math.min(1, Math.max(0, reduction));
    const smoothing = Math.max(0.04, focusValue(SMOOTHING_BASE, focus) - Math.max(0, r - 0.75) * 0.12);
    const spectral = await runSpectralStage(buffer, completeNoiseProfile(converted), { threshold, reduction: r, smoothing }, context);
    if (!isAudibleRelativeTo(spectral, buffer, 0.025)) return buffer;
    const filtered = await this.renderCorrectiveFilters(spectral, converted, r, focus);
    const candidate = isAudibleRelativeTo(filtered, spectral, 0.15) ? filtered : spectral;
    return this.restoreLoudness(buffer, candidate, focus, r);
  }

  clearImpulseResponseCache(): void {
    this.impulseResponses.clear();
  }

  clearNoiseProfiles(): void {
    this.profiles.clear();
  }

  dispose(): void {
    this.clearImpulseResponseCache();
    this.clearNoiseProfiles();
    void this.context?.close().catch(() => undefined);
    this.context = null;
    this.initialized = false;
  }

  private requireContext(): AudioContext {
    if (!this.initialized || !this.context) throw new Error(NOT_INITIALIZED);
    return this.context;
  }

  private async renderCorrectiveFilters(buffer: AudioBuffer, profile: ReturnType<typeof deserializeNoiseProfile>, reduction: number, focus: string): Promise<AudioBuffer> {
    const offline = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
    const source = offline.createBufferSource();
    source.buffer = buffer;
    const input = offline.createGain();
    const output = offline.createGain();
    const filters = createProfileBasedNoiseReductionFilters(offline, profile, reduction, focus, true);
    source.connect(input);
    connectSeries(input, filters).connect(output);
    output.connect(offline.destination);
    source.start(0);
    return offline.startRendering();
  }

  private restoreLoudness(original: AudioBuffer, processed: AudioBuffer, focus: string, reduction: number): AudioBuffer {
    const gain = restorationGain(measureLevel(original), measureLevel(processed), focus, reduction);
    if (gain <= 1.001) return processed;
    const out = this.requireContext().createBuffer(processed.numberOfChannels, processed.length, processed.sampleRate);
    for (let c = 0; c < processed.numberOfChannels; c++) {
      const from = processed.getChannelData(c);
      const to = new Float32Array(from.length);
      for (let i = 0; i < from.length; i++) to[i] = Math.min(1, Math.max(-1, from[i]! * gain));
      out.copyToChannel(to, c);
    }
    return out;
  }
}

let effectsEngine: AudioEffectsEngine | null = null;

export function getAudioEffectsEngine(): AudioEffectsEngine {
  effectsEngine ??= new AudioEffectsEngine();
  return effectsEngine;
}

export async function initializeAudioEffectsEngine(context?: AudioContext): Promise<AudioEffectsEngine> {
  const engine = getAudioEffectsEngine();
  await engine.initialize(context);
  return engine;
}
