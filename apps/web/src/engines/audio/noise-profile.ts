/** Noise profiles: the mean magnitude spectrum of background noise with its spread per bin. */

export interface NoiseProfile {
  frequencyBins: Float32Array;
  magnitudes: Float32Array;
  standardDeviations: Float32Array;
  sampleRate: number;
  fftSize: number;
}

/** The stored form, as plain number lists (kept in an effect's `params.profile`). */
export interface SerializedNoiseProfile {
  frequencyBins: number[];
  magnitudes: number[];
  standardDeviations?: number[];
  sampleRate: number;
  fftSize?: number;
}

/** A profile converted from its stored form; deviations and size only when the stored one has them. */
export type ConvertedNoiseProfile = Omit<NoiseProfile, 'standardDeviations' | 'fftSize'> & {
  standardDeviations?: Float32Array;
  fftSize?: number;
};

const isFiniteList = (value: unknown): value is number[] =>
  Array.isArray(value) && value.every((v) => typeof v === 'number' && Number.isFinite(v));

export function isSerializedNoiseProfile(value: unknown): value is SerializedNoiseProfile {
  if (typeof value !== 'object' || value === null) return false;
  const p = value as Record<string, unknown>;
  if (!isFiniteList(p.frequencyBins) || !isFiniteList(p.magnitudes)) return false;
  const bins = p.magnitudes.length;
  if (bins === 0 || p.frequencyBins.length !== bins) return false;
  if (p.standardDeviations !== undefined && !(isFiniteList(p.standardDeviations) && p.standardDeviations.length === bins)) return false;
  if (typeof p.sampleRate !== 'number' || !Number.isFinite(p.sampleRate)) return false;
  if (p.fftSize !== undefined) {
    const n = p.fftSize;
    if (typeof n !== 'number' || !Number.isInteger(n) || n <= 0 || (n & (n - 1)) !== 0 || n / 2 !== bins) return false;
  }
  return true;
}

/** A copy of the five profile fields, each list its own. */
export function copySerializedNoiseProfile(profile: SerializedNoiseProfile): SerializedNoiseProfile {
  const copy: SerializedNoiseProfile = {
    frequencyBins: [...profile.frequencyBins],
    magnitudes: [...profile.magnitudes],
    sampleRate: profile.sampleRate,
  };
  if (profile.standardDeviations) copy.standardDeviations = [...profile.standardDeviations];
  if (profile.fftSize !== undefined) copy.fftSize = profile.fftSize;
  return copy;
}

export function deserializeNoiseProfile(profile: SerializedNoiseProfile): ConvertedNoiseProfile {
  const converted: ConvertedNoiseProfile = {
    frequencyBins: Float32Array.from(profile.frequencyBins),
    magnitudes: Float32Array.from(profile.magnitudes),
    sampleRate: profile.sampleRate,
  };
  if (profile.standardDeviations) converted.standardDeviations = Float32Array.from(profile.standardDeviations);
  if (profile.fftSize !== undefined) converted.fftSize = profile.fftSize;
  return converted;
}

export function serializeNoiseProfile(profile: NoiseProfile): SerializedNoiseProfile {
  return {
    frequencyBins: Array.from(profile.frequencyBins),
    magnitudes: Array.from(profile.magnitudes),
    standardDeviations: Array.from(profile.standardDeviations),
    sampleRate: profile.sampleRate,
    fftSize: profile.fftSize,
  };
}

/** A converted profile made complete for processing: deviations 0.08 × magnitude, size 2 × bins. */
export function completeNoiseProfile(profile: ConvertedNoiseProfile): NoiseProfile {
  return {
    ...profile,
    standardDeviations: profile.standardDeviations ?? profile.magnitudes.map((m) => 0.08 * m),
    fftSize: profile.fftSize ?? profile.magnitudes.length * 2,
  };
}

/** Per-bin mean and population deviation of magnitude spectra, accumulated frame by frame. */
export class SpectrumStatistics {
  private readonly sum: Float64Array;
  private readonly sumSquares: Float64Array;
  private frames = 0;

  constructor(readonly bins: number) {
    this.sum = new Float64Array(bins);
    this.sumSquares = new Float64Array(bins);
  }

  add(magnitudes: ArrayLike<number>): void {
    for (let i = 0; i < this.bins; i++) {
      this.sum[i]! += magnitudes[i]!;
      this.sumSquares[i]! += magnitudes[i]! * magnitudes[i]!;
    }
    this.frames++;
  }

  profile(sampleRate: number, fftSize: number): NoiseProfile {
    const magnitudes = new Float32Array(this.bins);
    const standardDeviations = new Float32Array(this.bins);
    const frequencyBins = new Float32Array(this.bins);
    for (let i = 0; i < this.bins; i++) {
      const mean = this.sum[i]! / this.frames;
      magnitudes[i] = mean;
      standardDeviations[i] = Math.sqrt(Math.max(0, this.sumSquares[i]! / this.frames - mean * mean));
      frequencyBins[i] = (i * sampleRate) / fftSize;
    }
    return { frequencyBins, magnitudes, standardDeviations, sampleRate, fftSize };
  }
}
