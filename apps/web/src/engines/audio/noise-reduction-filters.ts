/**
 * The "noiseReduction" effect as a network of biquad filters: a nine-band bank whose gates are
 * lowered by threshold, reduction and focus, the focus's fixed post filters, and corrective filters
 * derived from a learned noise profile.
 */
import type { AudioEffect } from '@/project/types';
import { DEFAULT_NOISE_REDUCTION_PARAMS, type NoiseFocus } from './audio-effect';
import { deserializeNoiseProfile, isSerializedNoiseProfile, type ConvertedNoiseProfile } from './noise-profile';

interface BandShape {
  type: BiquadFilterType;
  frequency: number;
  q: number;
}

interface FilterShape extends BandShape {
  gain?: number;
}

export interface NoiseFocusProfile {
  minimumGain: number;
  bandWeights: readonly number[];
  postFilters: readonly FilterShape[];
}

export const NOISE_FILTER_BANK: readonly BandShape[] = [
  { type: 'lowpass', frequency: 90, q: 0.707 },
  { type: 'bandpass', frequency: 160, q: 0.85 },
  { type: 'bandpass', frequency: 315, q: 0.9 },
  { type: 'bandpass', frequency: 630, q: 0.95 },
  { type: 'bandpass', frequency: 1250, q: 1 },
  { type: 'bandpass', frequency: 2500, q: 1 },
  { type: 'bandpass', frequency: 5000, q: 0.95 },
  { type: 'bandpass', frequency: 9000, q: 0.9 },
  { type: 'highpass', frequency: 12000, q: 0.707 },
];

const hp = (frequency: number, q: number): FilterShape => ({ type: 'highpass', frequency, q });
const lp = (frequency: number, q: number): FilterShape => ({ type: 'lowpass', frequency, q });
const notch = (frequency: number, q: number): FilterShape => ({ type: 'notch', frequency, q });
const shaped = (type: BiquadFilterType, frequency: number, q: number, gain: number): FilterShape => ({ type, frequency, q, gain });

export const NOISE_FOCUS_PROFILES: Readonly<Record<NoiseFocus, NoiseFocusProfile>> = {
  balanced: { minimumGain: 0.42, bandWeights: [1.05, 1, 0.95, 0.85, 0.72, 0.68, 0.8, 0.92, 1], postFilters: [hp(55, 0.6)] },
  speech: {
    minimumGain: 0.48,
    bandWeights: [1.15, 1.05, 0.92, 0.74, 0.58, 0.54, 0.72, 0.88, 1.02],
    postFilters: [hp(65, 0.7), shaped('peaking', 2800, 0.95, 1.6)],
  },
  whiteNoise: {
    minimumGain: 0.1,
    bandWeights: [1.16, 1.12, 1.02, 0.9, 0.82, 0.94, 1.24, 1.48, 1.58],
    postFilters: [hp(70, 0.7), shaped('highshelf', 5200, 0.7, -8.5), lp(15500, 0.7), shaped('peaking', 2800, 0.9, 1.2)],
  },
  music: {
    minimumGain: 0.18,
    bandWeights: [1.34, 1.24, 1.08, 0.92, 0.66, 0.58, 0.86, 1.1, 1.22],
    postFilters: [hp(90, 0.75), shaped('lowshelf', 220, 0.8, -5), shaped('peaking', 520, 1.1, -3.5), shaped('highshelf', 6400, 0.7, -4.5), shaped('peaking', 3000, 0.9, 2)],
  },
  heavy: {
    minimumGain: 0.16,
    bandWeights: [1.28, 1.22, 1.12, 1, 0.86, 0.82, 0.96, 1.08, 1.14],
    postFilters: [hp(70, 0.7), shaped('highshelf', 7000, 0.7, -4), lp(14500, 0.7)],
  },
  wind: {
    minimumGain: 0.12,
    bandWeights: [1.4, 1.34, 1.14, 0.86, 0.67, 0.62, 0.76, 0.9, 1],
    postFilters: [hp(110, 0.8), shaped('lowshelf', 180, 0.8, -6)],
  },
  hum: {
    minimumGain: 0.18,
    bandWeights: [1.32, 1.22, 1.06, 0.9, 0.72, 0.66, 0.8, 0.94, 1],
    postFilters: [hp(70, 0.7), notch(60, 18), notch(120, 14), notch(180, 10)],
  },
};

export interface NoiseReductionNodeChain {
  input: AudioNode;
  output: AudioNode;
  nodes: AudioNode[];
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function focusProfile(focus: string): NoiseFocusProfile {
  const profile = (NOISE_FOCUS_PROFILES as Record<string, NoiseFocusProfile | undefined>)[focus];
  if (!profile) throw new Error(`Unknown noise reduction focus: ${focus}`);
  return profile;
}

function biquad(context: BaseAudioContext, shape: FilterShape): BiquadFilterNode {
  const filter = context.createBiquadFilter();
  filter.type = shape.type;
  filter.frequency.value = shape.frequency;
  filter.Q.value = shape.q;
  if (shape.gain !== undefined) filter.gain.value = shape.gain;
  return filter;
}

/** The gate gain of each of the nine bands for the parameters and focus. */
export function filterBankGains(threshold: number, reduction: number, focus: string): number[] {
  const profile = focusProfile(focus);
  const strength = Math.min(1, Math.max(0.15, (Math.abs(threshold) - 18) / 42));
  return profile.bandWeights.map((w) => Math.min(1, Math.max(profile.minimumGain, 1 - reduction * strength * w)));
}

export function createNoiseFilterBank(
  context: BaseAudioContext,
  params: { threshold: number; reduction: number },
  focus: string,
): Array<{ filter: BiquadFilterNode; gate: GainNode }> {
  const gains = filterBankGains(params.threshold, params.reduction, focus);
  return NOISE_FILTER_BANK.map((band, i) => {
    const gate = context.createGain();
    gate.gain.value = gains[i]!;
    return { filter: biquad(context, band), gate };
  });
}

export function createNoisePostFilters(context: BaseAudioContext, focus: string): BiquadFilterNode[] {
  return focusProfile(focus).postFilters.map((shape) => biquad(context, shape));
}

/** The corrective filters a profile calls for, as filter shapes. */
export function profileCorrectionFilters(profile: ConvertedNoiseProfile, reduction: number, focus: string, withPostFilters = true): FilterShape[] {
  const m = profile.magnitudes;
  const n = m.length;
  const w = profile.sampleRate / (2 * n);
  const shapes: FilterShape[] = [];
  let mean = 0;
  for (let i = 0; i < n; i++) mean += m[i]!;
  mean /= n || 1;
  let variance = 0;
  let peak = 0;
  for (let i = 0; i < n; i++) {
    variance += (m[i]! - mean) ** 2;
    peak = Math.max(peak, m[i]!);
  }
  const deviation = Math.sqrt(variance / (n || 1));
  const bandAverage = (low: number, high: number) => {
    const from = Math.max(0, Math.floor(low / w));
    const to = Math.min(n - 1, Math.ceil(high / w));
    if (to < from) return 0;
    let sum = 0;
    for (let i = from; i <= to; i++) sum += m[i]!;
    return sum / (to - from + 1);
  };

  // Resonance notches.
  const taken = new Uint8Array(n);
  const limit = mean + 2 * deviation;
  for (let bin = 2; bin <= n - 3; bin++) {
    const freq = bin * w;
    if (freq < 60 || taken[bin]!) continue;
    const v = m[bin]!;
    if (!(v > m[bin - 1]! && v > m[bin - 2]! && v > m[bin + 1]! && v > m[bin + 2]! && v > limit)) continue;
    const neighbours = (m[bin - 1]! + m[bin + 1]!) / 2;
    shapes.push({ type: 'notch', frequency: clamp(freq, 20, 20000), q: clamp((10 * v) / neighbours, 5, 30) });
    for (let k = bin - 2; k <= bin + 2; k++) taken[k] = 1;
  }

  // Broad cuts where the noise is strong.
  const floor = Math.max(mean, 0.000001);
  for (const frequency of [125, 250, 500, 1000, 2000, 4000, 8000]) {
    const d = Math.round(frequency / w);
    if (d >= n || taken[d]!) continue;
    let sum = 0;
    let count = 0;
    for (let i = Math.max(0, d - 5); i <= Math.min(n - 1, d + 5); i++) {
      sum += m[i]!;
      count++;
    }
    const average = sum / count;
    if (average <= 1.2 * floor) continue;
    shapes.push(shaped('peaking', frequency, 1.4, -reduction * Math.min(12, (6 * (average - floor)) / floor)));
  }

  const flatness = clamp(mean / Math.max(peak, 0.000001), 0, 1);
  const hiss = bandAverage(6000, 18000) / Math.max(bandAverage(250, 4000), 0.000001);
  const lowMid = bandAverage(180, 1200);
  if (focus === 'whiteNoise' || flatness > 0.58 || hiss > 1.25) {
    shapes.push(shaped('highshelf', 5200, 0.7, -Math.min(12, 5 + 7 * reduction + 2 * Math.max(0, hiss - 1))));
    shapes.push(shaped('peaking', 9000, 0.8, -Math.min(10, 4 + 6 * reduction)));
  }
  if (focus === 'music' || (lowMid > 1.35 * floor && flatness < 0.58)) {
    shapes.push(shaped('lowshelf', 220, 0.8, -Math.min(8, 3 + 5 * reduction)));
    shapes.push(shaped('peaking', 650, 1.05, -Math.min(7, 2.5 + 4.5 * reduction)));
    shapes.push(shaped('peaking', 3000, 0.9, 1.5));
  }
  const lowBins = Math.min(n, Math.ceil(200 / w));
  let low = 0;
  for (let i = 0; i < lowBins; i++) low += m[i]!;
  if (lowBins > 0 && low / lowBins > 1.5 * floor) shapes.push(hp(80, 0.707));
  if (withPostFilters) shapes.push(...focusProfile(focus).postFilters);
  if (shapes.length === 0) shapes.push(hp(60, 0.5));
  return shapes;
}

/** The corrective filters of a profile, to be connected in series. */
export function createProfileBasedNoiseReductionFilters(
  context: BaseAudioContext,
  profile: ConvertedNoiseProfile,
  reduction: number,
  focus: string,
  withPostFilters = true,
): BiquadFilterNode[] {
  return profileCorrectionFilters(profile, reduction, focus, withPostFilters).map((shape) => biquad(context, shape));
}

/** Connects nodes in series after `from`; answers the last node. */
export function connectSeries(from: AudioNode, nodes: readonly AudioNode[]): AudioNode {
  let last = from;
  for (const node of nodes) {
    last.connect(node);
    last = node;
  }
  return last;
}

export function createNoiseReductionNodeChain(context: BaseAudioContext, effect: Pick<AudioEffect, 'params'>): NoiseReductionNodeChain {
  const p = effect.params ?? {};
  const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  const threshold = num(p.threshold, DEFAULT_NOISE_REDUCTION_PARAMS.threshold);
  const reduction = num(p.reduction, DEFAULT_NOISE_REDUCTION_PARAMS.reduction);
  const focus = typeof p.focus === 'string' ? p.focus : DEFAULT_NOISE_REDUCTION_PARAMS.focus;
  const bank = createNoiseFilterBank(context, { threshold, reduction }, focus);
  const post = createNoisePostFilters(context, focus);
  const input = context.createGain();
  const sum = context.createGain();
  const corrective = isSerializedNoiseProfile(p.profile)
    ? createProfileBasedNoiseReductionFilters(context, deserializeNoiseProfile(p.profile), reduction, focus, false)
    : [];
  const branchPoint = connectSeries(input, corrective);
  for (const { filter, gate } of bank) {
    branchPoint.connect(filter);
    filter.connect(gate);
    gate.connect(sum);
  }
  const output = connectSeries(sum, post);
  return { input, output, nodes: [input, ...corrective, ...bank.flatMap((b) => [b.filter, b.gate]), sum, ...post] };
}
