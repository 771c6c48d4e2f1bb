/**
 * Noise reduction offered as seven named presets, and a recommender that reads a measured noise
 * spectrum, picks the preset that fits it and tunes that preset's numbers to the measurement.
 * Pure computation on numbers.
 */
import { DEFAULT_NOISE_REDUCTION_PARAMS, type NoiseFocus, type NoiseReductionParams } from '@/engines/audio/audio-effect';
import type { SerializedNoiseProfile } from '@/engines/audio/noise-profile';

export type NoiseReductionConfig = Omit<NoiseReductionParams, 'profile'>;

export interface NoiseReductionPreset {
  id: NoiseFocus;
  label: string;
  description: string;
  config: NoiseReductionConfig;
}

const preset = (id: NoiseFocus, label: string, description: string, threshold: number, reduction: number, attack: number, release: number): NoiseReductionPreset => ({
  id,
  label,
  description,
  config: { ...DEFAULT_NOISE_REDUCTION_PARAMS, threshold, reduction, attack, release, focus: id },
});

export const NOISE_REDUCTION_PRESETS: readonly NoiseReductionPreset[] = Object.freeze([
  preset('balanced', 'Balanced', 'General cleanup for moderate room noise without pushing too hard.', -34, 0.56, 10, 120),
  preset('speech', 'Speech Focus', 'Preserve dialog presence while reducing hiss and ambient bed.', -36, 0.64, 9, 130),
  preset('whiteNoise', 'White Noise', 'Aggressive broadband hiss removal for fans, air, camera preamp noise, and room tone.', -56, 0.92, 6, 240),
  preset('music', 'Music Bed', 'Pushes background music down while keeping speech presence forward.', -48, 0.82, 8, 220),
  preset('heavy', 'Heavy Noise', 'More aggressive broadband cleanup for loud air, fan, and street wash.', -42, 0.8, 14, 190),
  preset('wind', 'Wind & Rumble', 'Targets low-end rumble, handling noise, and outdoor wind pressure.', -40, 0.74, 8, 210),
  preset('hum', 'Hum & HVAC', 'Focused cleanup for tonal hum, AC drone, and power-line style noise.', -38, 0.7, 12, 170),
]);

/** The preset with that id; an unknown id gives the first ("balanced"). */
export function getNoiseReductionPreset(id: string): NoiseReductionPreset {
  return NOISE_REDUCTION_PRESETS.find((p) => p.id === id) ?? NOISE_REDUCTION_PRESETS[0]!;
}

const EPSILON = 0.000001;
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const counts = (m: number) => Number.isFinite(m) && m > 0;

type Spectrum = Pick<SerializedNoiseProfile, 'frequencyBins' | 'magnitudes'>;

interface SpectrumShape {
  flatness: number;
  variation: number;
  peakiness: number;
  lowRatio: number;
  highRatio: number;
  presenceRatio: number;
  humBand: number;
  lowMidBand: number;
}

/** The shape numbers of a spectrum, or null when no magnitude counts. */
function spectrumShape(profile: Spectrum): SpectrumShape | null {
  const magnitudes = Array.from(profile.magnitudes ?? []).filter(counts);
  if (magnitudes.length === 0) return null;
  const mean = magnitudes.reduce((a, b) => a + b, 0) / magnitudes.length;
  const max = Math.max(...magnitudes);
  const sd = Math.sqrt(magnitudes.reduce((a, m) => a + (m - mean) ** 2, 0) / magnitudes.length);
  const bins = Array.from(profile.frequencyBins ?? []);
  const all = Array.from(profile.magnitudes ?? []);
  const band = (lo: number, hi: number) => {
    let sum = 0;
    let n = 0;
    for (let i = 0; i < Math.min(bins.length, all.length); i++) {
      const f = bins[i]!;
      const m = all[i]!;
      if (Number.isFinite(f) && counts(m) && f >= lo && f <= hi) {
        sum += m;
        n += 1;
      }
    }
    return n > 0 ? sum / n : 0;
  };
  const mid = Math.max(band(250, 4000), EPSILON);
  return {
    flatness: clamp(mean / Math.max(max, EPSILON), 0, 1),
    variation: clamp(sd / Math.max(mean, EPSILON) / 3, 0, 1),
    peakiness: max / Math.max(mean, EPSILON),
    lowRatio: band(20, 180) / mid,
    highRatio: band(6000, 18000) / mid,
    presenceRatio: (band(180, 1200) + band(1200, 5000)) / Math.max(2 * band(250, 4000), EPSILON),
    humBand: band(40, 140),
    lowMidBand: band(180, 500),
  };
}

function classifyShape(s: SpectrumShape): NoiseFocus {
  if (s.lowRatio > 1.55) return (s.peakiness > 5 && s.flatness < 0.35) || (s.humBand > 2.2 * s.lowMidBand && s.peakiness > 2.4) ? 'hum' : 'wind';
  if (s.highRatio > 1.35) return s.flatness > 0.45 ? 'whiteNoise' : 'speech';
  if (s.flatness > 0.62 || s.variation < 0.18) return 'whiteNoise';
  if (s.presenceRatio > 0.72 && s.peakiness > 2.1 && s.variation > 0.22 && s.lowRatio < 1.45 && s.highRatio < 1.45) return 'music';
  if (s.flatness > 0.5 || s.variation < 0.28) return 'heavy';
  if (s.peakiness > 5.5 && s.lowRatio > 0.9) return 'hum';
  return 'speech';
}

/** The preset id that fits a measured noise spectrum. */
export function classifyNoiseProfile(profile: Spectrum): NoiseFocus {
  const shape = spectrumShape(profile);
  return shape ? classifyShape(shape) : 'balanced';
}

/** A complete noise-reduction parameter set (without profile) tuned to the measured spectrum. */
export function deriveNoiseReductionConfig(profile: Spectrum): NoiseReductionConfig {
  const s = spectrumShape(profile);
  if (!s) return { ...DEFAULT_NOISE_REDUCTION_PARAMS };
  const p = getNoiseReductionPreset(classifyShape(s)).config;
  const over = (x: number, base: number) => Math.max(0, x - base);
  return {
    ...p,
    threshold: clamp(p.threshold + 6 * s.flatness + 4 * s.variation + 4 * over(s.highRatio, 1) - 2 * over(s.lowRatio, 1) - 3 * over(s.presenceRatio, 0.7), -64, -18),
    reduction: clamp(p.reduction + 0.1 * s.flatness + 0.05 * s.variation + 0.05 * over(s.highRatio, 1) + 0.03 * over(s.lowRatio, 1) + 0.04 * over(s.presenceRatio, 0.7), 0.35, 0.97),
    attack: clamp((p.attack ?? 10) + 12 * s.variation - 5 * s.flatness, 5, 35),
    release: clamp((p.release ?? 100) + 40 * s.flatness + 30 * over(s.lowRatio, 1), 60, 260),
    focus: p.focus,
  };
}
