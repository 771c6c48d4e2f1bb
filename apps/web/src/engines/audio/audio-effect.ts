/**
 * The audio effect record of a clip and each effect type's parameters: defaults for missing values
 * and the clamps applied to every value. Every normaliser returns a complete parameter set.
 */
import type { AudioEffect } from '@/project/types';
import { randomBase36 } from '@/project/random-id';
import { copySerializedNoiseProfile, isSerializedNoiseProfile, type SerializedNoiseProfile } from './noise-profile';

export type { AudioEffect };

export type AudioEffectType = 'eq' | 'compressor' | 'reverb' | 'delay' | 'noiseReduction';

export const EQ_BAND_TYPES = ['lowshelf', 'highshelf', 'peaking', 'lowpass', 'highpass', 'notch'] as const;
export type EqBandType = (typeof EQ_BAND_TYPES)[number];

export const NOISE_FOCUS_NAMES = ['balanced', 'speech', 'whiteNoise', 'music', 'heavy', 'wind', 'hum'] as const;
export type NoiseFocus = (typeof NOISE_FOCUS_NAMES)[number];

export interface EqBand {
  type: EqBandType;
  frequency: number;
  gain: number;
  q: number;
}

export interface EqParams {
  bands: EqBand[];
}

export interface CompressorParams {
  threshold: number;
  ratio: number;
  attack: number;
  release: number;
  knee: number;
}

export interface ReverbParams {
  roomSize: number;
  damping: number;
  wetLevel: number;
  dryLevel: number;
  preDelay: number;
}

export interface DelayParams {
  time: number;
  feedback: number;
  wetLevel: number;
}

export interface NoiseReductionParams {
  threshold: number;
  reduction: number;
  attack: number;
  release: number;
  focus: NoiseFocus;
  profile?: SerializedNoiseProfile;
}

export const DEFAULT_EQ_BANDS: readonly EqBand[] = Object.freeze([
  { type: 'lowshelf', frequency: 60, gain: 0, q: 0.707 },
  { type: 'peaking', frequency: 250, gain: 0, q: 1.4 },
  { type: 'peaking', frequency: 1000, gain: 0, q: 1.4 },
  { type: 'peaking', frequency: 4000, gain: 0, q: 1.4 },
  { type: 'highshelf', frequency: 16000, gain: 0, q: 0.707 },
] satisfies EqBand[]);

export const DEFAULT_NOISE_REDUCTION_PARAMS: Readonly<Omit<NoiseReductionParams, 'profile'>> = Object.freeze({
  threshold: -40,
  reduction: 0.5,
  attack: 10,
  release: 100,
  focus: 'balanced',
});

/** A number within [min, max]; a missing or non-numeric value takes the default. */
export function clampParam(value: unknown, fallback: number, min: number, max: number): number {
  const n = typeof value === 'number' && !Number.isNaN(value) ? value : fallback;
  return Math.min(max, Math.max(min, n));
}

export function isEqBandType(value: unknown): value is EqBandType {
  return (EQ_BAND_TYPES as readonly unknown[]).includes(value);
}

export function isNoiseFocus(value: unknown): value is NoiseFocus {
  return (NOISE_FOCUS_NAMES as readonly unknown[]).includes(value);
}

type Params = Record<string, unknown> | undefined;

export function normalizeEqBand(band: Params): EqBand {
  return {
    type: isEqBandType(band?.type) ? band.type : 'peaking',
    frequency: clampParam(band?.frequency, 1000, 20, 20000),
    gain: clampParam(band?.gain, 0, -24, 24),
    q: clampParam(band?.q, 1, 0.1, 18),
  };
}

export function normalizeEqParams(params: Params): EqParams {
  const bands = Array.isArray(params?.bands) ? (params.bands as Params[]) : [];
  return { bands: bands.map(normalizeEqBand) };
}

export function normalizeCompressorParams(p: Params): CompressorParams {
  return {
    threshold: clampParam(p?.threshold, -20, -60, 0),
    ratio: clampParam(p?.ratio, 4, 1, 20),
    attack: clampParam(p?.attack, 0.01, 0.001, 1),
    release: clampParam(p?.release, 0.1, 0.01, 3),
    knee: clampParam(p?.knee, 6, 0, 40),
  };
}

export function normalizeReverbParams(p: Params): ReverbParams {
  return {
    roomSize: clampParam(p?.roomSize, 0.5, 0, 1),
    damping: clampParam(p?.damping, 0.5, 0, 1),
    wetLevel: clampParam(p?.wetLevel, 0.3, 0, 1),
    dryLevel: clampParam(p?.dryLevel, 1, 0, 1),
    preDelay: clampParam(p?.preDelay, 0, 0, 100),
  };
}

export function normalizeDelayParams(p: Params): DelayParams {
  return {
    time: clampParam(p?.time, 0.25, 0, 2),
    feedback: clampParam(p?.feedback, 0.3, 0, 0.95),
    wetLevel: clampParam(p?.wetLevel, 0.25, 0, 1),
  };
}

export function normalizeNoiseReductionParams(p: Params): NoiseReductionParams {
  const d = DEFAULT_NOISE_REDUCTION_PARAMS;
  const params: NoiseReductionParams = {
    threshold: clampParam(p?.threshold, d.threshold, -80, 0),
    reduction: clampParam(p?.reduction, d.reduction, 0, 1),
    attack: clampParam(p?.attack, d.attack, 0, 100),
    release: clampParam(p?.release, d.release, 0, 500),
    focus: isNoiseFocus(p?.focus) ? p.focus : 'balanced',
  };
  if (isSerializedNoiseProfile(p?.profile)) params.profile = copySerializedNoiseProfile(p.profile);
  return params;
}

const NORMALIZERS: Record<AudioEffectType, (p: Params) => object> = {
  eq: normalizeEqParams,
  compressor: normalizeCompressorParams,
  reverb: normalizeReverbParams,
  delay: normalizeDelayParams,
  noiseReduction: normalizeNoiseReductionParams,
};

/** The complete, clamped parameter set of a type; other types keep a copy of their parameters. */
export function normalizeAudioEffectParams(type: string, params: Params): Record<string, unknown> {
  const normalize = NORMALIZERS[type as AudioEffectType];
  return normalize ? { ...normalize(params) } : { ...params };
}

/** type + "-" + epoch milliseconds + "-" + nine random base-36 characters. */
export function createAudioEffectId(type: string, now = Date.now()): string {
  return `${type}-${now}-${randomBase36()}`;
}

/** A new enabled effect of a type with its normalised parameters. */
export function createAudioEffect(type: AudioEffectType, params: Params = {}): AudioEffect {
  return { id: createAudioEffectId(type), type, params: normalizeAudioEffectParams(type, params), enabled: true };
}
