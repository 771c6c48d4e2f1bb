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
import { addLevel, applyDenoiseOutcome, emptyLevel, filterSettleSeconds, type DenoiseOutcome, type LevelSum, type ProfileDenoiser } from './clip-stretch';
import { profileCorrectionFilters } from './noise-reduction-filters';
import { decodingContext } from './quiet-context';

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

function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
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

/** Whether a level `r` keeps at least `ratio` of a reference level `q`'s peak and RMS. */
export function isAudibleLevel(r: Level, q: Level, ratio: number): boolean {
  if (![r.peak, r.rms, q.peak, q.rms].every(Number.isFinite)) return false;
  if (q.peak < SILENT && q.rms < SILENT) return true;
  return r.peak >= Math.max(SILENT, q.peak * ratio) && r.rms >= Math.max(SILENT, q.rms * ratio);
}

/** Whether `result` has kept a level of at least `ratio` of `reference`'s peak and RMS. */
export function isAudibleRelativeTo(result: AudioBuffer, reference: AudioBuffer, ratio: number): boolean {
  if (result.length !== reference.length || result.numberOfChannels !== reference.numberOfChannels || result.sampleRate !== reference.sampleRate) return false;
  return isAudibleLevel(measureLevel(result), measureLevel(reference), ratio);
}

const levelOf = (sum: LevelSum): Level => ({ peak: sum.peak, rms: sum.count > 0 ? Math.sqrt(sum.sum / sum.count) : 0 });

/**
 * What profile-based noise reduction gives of a whole input, from the levels of the input, of the
 * spectral stage's output and of the corrective filters' output over it: the input itself when the
 * spectral stage collapsed it, else the filtered output unless the filters collapsed it, raised by
 * the bounded loudness restoration.
 */
export function noiseReductionOutcome(input: LevelSum, spectral: LevelSum, filtered: LevelSum, focus: string, reduction: number): DenoiseOutcome {
  const original = levelOf(input);
  if (input.count !== spectral.count || !isAudibleLevel(levelOf(spectral), original, 0.025)) return { use: 'input', gain: 1 };
  const use = filtered.count === spectral.count && isAudibleLevel(levelOf(filtered), levelOf(spectral), 0.15) ? 'filtered' : 'spectral';
  return { use, gain: restorationGain(original, levelOf(use === 'filtered' ? filtered : spectral), focus, reduction) };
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
    this.context ??= decodingContext({ sampleRate: 48000, latencyHint: 'interactive' });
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
    const denoiser = this.profileDenoiser(profile, reduction, focus, threshold, buffer.sampleRate);
    const input = channelsOf(buffer);
    const spectral = await denoiser.spectral(input);
    const filtered = await denoiser.filters(spectral);
    const level = (channels: Float32Array[]) => addLevel(emptyLevel(), channels);
    const outcome = denoiser.outcome(level(input), level(spectral), level(filtered));
    if (outcome.use === 'input') return buffer;
    return this.bufferOf(applyDenoiseOutcome({ input, spectral, filtered }, outcome), buffer.sampleRate);
  }

  /**
   * Profile-based noise reduction as stages over runs of samples at `rate` (the spectral subtraction,
   * the profile's corrective filters, the whole-input decisions), so a long input can be reduced
   * stretch by stretch with the samples of one whole reduction.
   */
  profileDenoiser(profile: SerializedNoiseProfile, reduction: number, focus: string, threshold: number, rate: number): ProfileDenoiser {
    const context = this.requireContext();
    if (!isSerializedNoiseProfile(profile)) throw new Error('Noise profile data is invalid');
    const converted = deserializeNoiseProfile(profile);
    const complete = completeNoiseProfile(converted);
    const r = Math.min(1, Math.max(0, reduction));
    const smoothing = Math.max(0.04, focusValue(SMOOTHING_BASE, focus) - Math.max(0, r - 0.75) * 0.12);
    const shapes = profileCorrectionFilters(converted, r, focus, true);
    return {
      size: complete.fftSize,
      hop: complete.fftSize / 4,
      spectral: async (channels) => channelsOf(await runSpectralStage(this.bufferOf(channels, rate), complete, { threshold, reduction: r, smoothing }, context)),
      filters: async (channels) => channelsOf(await this.renderCorrectiveFilters(this.bufferOf(channels, rate), converted, r, focus)),
      filterWarmUp: Math.ceil(shapes.reduce((sum, shape) => sum + filterSettleSeconds(shape.frequency, shape.q), 0) * rate),
      outcome: (input: LevelSum, spectral: LevelSum, filtered: LevelSum) => noiseReductionOutcome(input, spectral, filtered, focus, r),
    };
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

  private bufferOf(channels: readonly Float32Array[], rate: number): AudioBuffer {
    const out = this.requireContext().createBuffer(Math.max(1, channels.length), Math.max(1, channels[0]?.length ?? 1), rate);
    channels.forEach((data, c) => out.copyToChannel(data as Float32Array<ArrayBuffer>, c));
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
