/**
 * Short-time spectral subtraction of a learned noise profile (frames of 2048 at hop 512 by default,
 * each sample transformed four times), with the helpers that find and cut a noise sample.
 */
import { getSharedFFT, loadFftModule, type AcceleratedFFT } from './fft';
import { SpectrumStatistics, type NoiseProfile } from './noise-profile';

export interface NoiseReductionConfig {
  threshold: number;
  reduction: number;
  attack: number;
  release: number;
  smoothing: number;
}

export const DEFAULT_NOISE_REDUCTION_CONFIG: Readonly<NoiseReductionConfig> = Object.freeze({
  threshold: -40,
  reduction: 0.5,
  attack: 10,
  release: 100,
  smoothing: 0.5,
});

export interface NoiseSegment {
  start: number;
  end: number;
}

/** What a reducer needs to make its output buffer (an audio context satisfies it). */
export interface AudioBufferFactory {
  createBuffer(channels: number, length: number, sampleRate: number): AudioBuffer;
}

type FrameTransform = Pick<AcceleratedFFT, 'applyHannWindow' | 'applySynthesisWindow' | 'forward' | 'inverse' | 'getMagnitudeAndPhase' | 'fromMagnitudeAndPhase'> &
  Partial<Pick<AcceleratedFFT, 'frameReducer'>>;

/** The `size` samples from a position (zero past the end), written into `frame`. */
function frameAt(samples: Float32Array, position: number, frame: Float32Array): Float32Array {
  const part = samples.subarray(position, Math.min(samples.length, position + frame.length));
  frame.set(part);
  frame.fill(0, part.length);
  return frame;
}

function hannSquared(size: number): Float64Array {
  const w = new Float64Array(size);
  for (let n = 0; n < size; n++) w[n] = (0.5 * (1 - Math.cos((2 * Math.PI * n) / (size - 1)))) ** 2;
  return w;
}

/** Learns a profile from the frames of one channel; too short a sample throws. */
export function learnProfileFromSamples(samples: Float32Array, sampleRate: number, fft: FrameTransform, size: number, hop: number): NoiseProfile {
  const frames = Math.floor((samples.length - size) / hop) + 1;
  if (!(frames >= 1)) throw new Error('Noise sample too short for analysis');
  const stats = new SpectrumStatistics(size / 2);
  const frame = new Float32Array(size);
  for (let k = 0; k < frames; k++) {
    const { real, imag } = fft.forward(fft.applyHannWindow(frameAt(samples, k * hop, frame)));
    stats.add(fft.getMagnitudeAndPhase(real, imag).magnitudes);
  }
  return stats.profile(sampleRate, size);
}

/** One channel through the reducer: windowed frames, cleaned magnitudes, overlap-add. */
export function reduceNoiseInSamples(
  input: Float32Array,
  profile: Pick<NoiseProfile, 'magnitudes' | 'standardDeviations'>,
  config: Pick<NoiseReductionConfig, 'threshold' | 'reduction' | 'smoothing'>,
  fft: FrameTransform,
  size: number,
  hop: number,
): Float32Array<ArrayBuffer> {
  const length = input.length;
  const frames = Math.max(1, Math.ceil(Math.max(0, length - size) / hop) + 1);
  const signal = new Float64Array(length);
  const weight = new Float64Array(length);
  const windowSquared = hannSquared(size);
  const bins = size / 2;
  const { reduction: rho, smoothing: sigma } = config;
  const floorScale = (1 - rho) * 10 ** (config.threshold / 20);
  const subtract = new Float32Array(bins);
  const floor = new Float32Array(bins);
  for (let r = 0; r < bins; r++) {
    const a = profile.magnitudes[r] ?? 0;
    const d = profile.standardDeviations[r] ?? 0;
    subtract[r] = (1 + rho) * (a + d);
    floor[r] = a * floorScale;
  }
  // In the module one call does a frame's whole round (the same results, to single-precision rounding).
  const inModule = fft.frameReducer?.(subtract, floor, sigma) ?? null;
  const samples = new Float32Array(size);
  const reduceFrame = (position: number): Float32Array => {
    if (inModule) return inModule(input, position);
    const { real, imag } = fft.forward(fft.applyHannWindow(frameAt(input, position, samples)));
    const { magnitudes, phases } = fft.getMagnitudeAndPhase(real, imag);
    for (let r = 0; r < bins; r++) {
      const m = magnitudes[r]!;
      magnitudes[r] = Math.max(m - subtract[r]!, floor[r]!) * (1 - sigma) + m * sigma;
    }
    const rebuilt = fft.fromMagnitudeAndPhase(magnitudes, phases);
    return fft.applySynthesisWindow(fft.inverse(rebuilt.real, rebuilt.imag));
  };
  for (let k = 0; k < frames; k++) {
    const position = k * hop;
    const frame = reduceFrame(position);
    const end = Math.min(size, length - position);
    for (let n = 0; n < end; n++) {
      signal[position + n]! += frame[n]!;
      weight[position + n]! += windowSquared[n]!;
    }
  }
  const out = new Float32Array(length);
  for (let i = 0; i < length; i++) out[i] = weight[i]! > 0.000001 ? signal[i]! / weight[i]! : input[i]!;
  return out;
}

function rms(samples: Float32Array, from = 0, to = samples.length): number {
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i]! * samples[i]!;
  return to > from ? Math.sqrt(sum / (to - from)) : 0;
}

export class SpectralNoiseReducer {
  private config: NoiseReductionConfig;
  private noiseProfile: NoiseProfile | null = null;
  private fftSize = 2048;
  private hopSize = 512;
  private fft: AcceleratedFFT;

  constructor(config: Partial<NoiseReductionConfig> = {}) {
    this.config = { ...DEFAULT_NOISE_REDUCTION_CONFIG, ...config };
    this.fft = getSharedFFT(this.fftSize);
    // The module loads in the background; results are the same before and after.
    void loadFftModule().then(() => this.fft.ensureWasm());
  }

  learnNoiseProfile(buffer: AudioBuffer): NoiseProfile {
    this.noiseProfile = learnProfileFromSamples(buffer.getChannelData(0), buffer.sampleRate, this.transform(), this.fftSize, this.hopSize);
    return this.noiseProfile;
  }

  getNoiseProfile(): NoiseProfile | null {
    return this.noiseProfile;
  }

  setNoiseProfile(profile: NoiseProfile): void {
    this.noiseProfile = profile;
    if (profile.fftSize !== this.fftSize) {
      this.fftSize = profile.fftSize;
      this.hopSize = profile.fftSize / 4;
      this.fft = getSharedFFT(this.fftSize);
    }
  }

  processBuffer(buffer: AudioBuffer, factory: AudioBufferFactory): AudioBuffer {
    const profile = this.noiseProfile;
    if (!profile) throw new Error('No noise profile set. Call learnNoiseProfile() first.');
    const out = factory.createBuffer(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
    for (let c = 0; c < buffer.numberOfChannels; c++) {
      const cleaned = reduceNoiseInSamples(buffer.getChannelData(c), profile, this.config, this.transform(), this.fftSize, this.hopSize);
      out.copyToChannel(cleaned, c);
    }
    return out;
  }

  setConfig(config: Partial<NoiseReductionConfig>): void {
    this.config = { ...this.config, ...config };
  }

  getConfig(): NoiseReductionConfig {
    return { ...this.config };
  }

  detectNoiseSegments(buffer: AudioBuffer, threshold = -50, minLength = 0.5): NoiseSegment[] {
    const data = buffer.getChannelData(0);
    const block = Math.floor(0.05 * buffer.sampleRate);
    const limit = 10 ** (threshold / 20);
    const segments: NoiseSegment[] = [];
    if (block <= 0) return segments;
    let runStart: number | null = null;
    for (let from = 0; from < data.length; from += block) {
      const quiet = rms(data, from, Math.min(data.length, from + block)) < limit;
      if (quiet && runStart === null) runStart = from / buffer.sampleRate;
      if (!quiet && runStart !== null) {
        const end = from / buffer.sampleRate;
        if (end - runStart >= minLength) segments.push({ start: runStart, end });
        runStart = null;
      }
    }
    if (runStart !== null && buffer.duration - runStart >= minLength) segments.push({ start: runStart, end: buffer.duration });
    return segments;
  }

  extractAudioSegment(buffer: AudioBuffer, start: number, end: number, context: AudioBufferFactory): AudioBuffer {
    const from = Math.floor(start * buffer.sampleRate);
    const to = Math.floor(end * buffer.sampleRate);
    const out = context.createBuffer(buffer.numberOfChannels, to - from, buffer.sampleRate);
    for (let c = 0; c < buffer.numberOfChannels; c++) {
      const data = buffer.getChannelData(c);
      out.copyToChannel(data.subarray(Math.min(from, data.length), Math.min(to, data.length)), c);
    }
    return out;
  }

  autoLearnNoiseProfile(buffer: AudioBuffer, context: AudioBufferFactory): NoiseProfile | null {
    const sample = this.findNoiseSample(buffer, context);
    return sample ? new SpectralNoiseReducer().learnNoiseProfile(sample) : null;
  }

  private findNoiseSample(buffer: AudioBuffer, context: AudioBufferFactory): AudioBuffer | null {
    const segments = this.detectNoiseSegments(buffer, -50, 0.5);
    if (segments.length > 0) {
      const longest = segments.reduce((best, s) => (s.end - s.start > best.end - best.start ? s : best));
      return this.extractAudioSegment(buffer, longest.start, longest.end, context);
    }
    const data = buffer.getChannelData(0);
    const block = Math.floor(0.05 * buffer.sampleRate);
    const blocks = block > 0 ? Math.floor(data.length / block) : 0;
    if (blocks < 10) return null;
    const levels = Array.from({ length: blocks }, (_, b) => rms(data, b * block, (b + 1) * block));
    let best = 0;
    let bestSum = Infinity;
    for (let start = 0; start + 10 <= blocks; start++) {
      let sum = 0;
      for (let b = start; b < start + 10; b++) sum += levels[b]!;
      if (sum < bestSum) {
        bestSum = sum;
        best = start;
      }
    }
    const overall = rms(data);
    if (!(overall > 0) || rms(data, best * block, (best + 10) * block) > 0.4 * overall) return null;
    return this.extractAudioSegment(buffer, (best * block) / buffer.sampleRate, ((best + 10) * block) / buffer.sampleRate, context);
  }

  private transform(): FrameTransform {
    return this.fft;
  }
}
