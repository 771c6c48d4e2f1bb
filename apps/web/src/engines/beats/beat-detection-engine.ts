/**
 * Tempo, beats and downbeats of a piece of audio: onsets from the short-time energy of the first
 * channel with an adaptive threshold, tempo by weighted voting over onset spacings, a beat grid
 * phase-aligned to the first onset and snapped to nearby onsets, and a downbeat every fourth beat.
 */
import { getSignalKernel, loadBeatsKernel, type SignalKernel } from './signal-kernel';
import { decodingContext } from '@/engines/audio/quiet-context';
import { mayHaveSound } from '@/project/media-sound';
import type { MediaItem } from '@/project/types';

export interface BeatDetectionConfig {
  minBpm: number;
  maxBpm: number;
  sensitivity: number;
  /** Samples per energy frame. */
  windowSize: number;
  /** Samples between frames. */
  hopSize: number;
}

export const DEFAULT_BEAT_DETECTION_CONFIG: Readonly<BeatDetectionConfig> = Object.freeze({
  minBpm: 60,
  maxBpm: 200,
  sensitivity: 0.5,
  windowSize: 2048,
  hopSize: 512,
});

export interface Beat {
  time: number;
  /** 1 on an onset, 0.5 for a grid point without one (0.7 on the off-beats of a plain grid). */
  strength: number;
  index: number;
}

export interface BeatAnalysis {
  bpm: number;
  confidence: number;
  beats: Beat[];
  duration: number;
  downbeats: number[];
}

/** What the analysis reads of a decoded buffer. */
export interface AudioBufferLike {
  readonly duration: number;
  readonly sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

/** The analysis of media that cannot have sound: no tempo and no beats over its length. */
export function soundlessBeatAnalysis(duration: number): BeatAnalysis {
  return { bpm: 0, confidence: 0, beats: [], duration: Number.isFinite(duration) && duration > 0 ? duration : 0, downbeats: [] };
}

const SMOOTHING_WIDTH = 5;
const THRESHOLD_RADIUS = 50;

export class BeatDetectionEngine {
  readonly config: BeatDetectionConfig;
  private context: AudioContext | null = null;
  private readonly pinnedKernel: SignalKernel | null;

  /** `kernel` pins the signal kernel; otherwise the page's is used (the module once it has loaded). */
  constructor(config: Partial<BeatDetectionConfig> = {}, kernel?: SignalKernel) {
    this.config = { ...DEFAULT_BEAT_DETECTION_CONFIG, ...config };
    this.pinnedKernel = kernel ?? null;
    if (!kernel) void loadBeatsKernel();
  }

  private get kernel(): SignalKernel {
    return this.pinnedKernel ?? getSignalKernel();
  }

  analyzeAudioBuffer(buffer: AudioBufferLike): BeatAnalysis {
    const onsets = this.detectOnsets(buffer.getChannelData(0), buffer.sampleRate);
    const { bpm, confidence } = this.calculateBpm(onsets, buffer.duration, buffer.sampleRate);
    const beats = this.generateBeats(bpm, buffer.duration, onsets);
    return { bpm, confidence, beats, duration: buffer.duration, downbeats: this.detectDownbeats(beats) };
  }

  async analyzeFromBlob(blob: Blob): Promise<BeatAnalysis> {
    this.context ??= decodingContext();
    const buffer = await this.context.decodeAudioData(await blob.arrayBuffer());
    return this.analyzeAudioBuffer(buffer);
  }

  /** The beats of a media item's bytes (`source`); media that cannot have sound are not decoded and have none. */
  async analyzeMedia(media: Pick<MediaItem, 'type' | 'metadata'>, source: Blob): Promise<BeatAnalysis> {
    if (!mayHaveSound(media)) return soundlessBeatAnalysis(media.metadata?.duration ?? 0);
    return this.analyzeFromBlob(source);
  }

  async analyzeFromUrl(url: string): Promise<BeatAnalysis> {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`Could not fetch audio: ${response.status}`);
    return this.analyzeFromBlob(await response.blob());
  }

  /** Frames between onsets at least (about 100 ms). */
  minimumOnsetSpacing(sampleRate: number): number {
    return Math.floor((sampleRate / this.config.hopSize) * 0.1);
  }

  detectOnsets(samples: Float32Array, sampleRate: number): number[] {
    const { windowSize, hopSize, sensitivity } = this.config;
    const frames = Math.floor((samples.length - windowSize) / hopSize);
    if (frames <= 0) return [];
    const kernel = this.kernel;
    const energies = kernel.smoothArray(kernel.computeRMSEnergies(samples, windowSize, hopSize, frames), SMOOTHING_WIDTH);
    const thresholds = kernel.calculateAdaptiveThreshold(energies, sensitivity, THRESHOLD_RADIUS);
    const peaks = kernel.findPeaks(energies, thresholds, this.minimumOnsetSpacing(sampleRate));
    return Array.from(peaks, (f) => (f * hopSize) / sampleRate);
  }

  calculateAdaptiveThreshold(energies: Float32Array, sensitivity = this.config.sensitivity): Float32Array {
    return this.kernel.calculateAdaptiveThreshold(energies, sensitivity, THRESHOLD_RADIUS);
  }

  calculateBpm(onsets: readonly number[], duration: number, sampleRate = 44100): { bpm: number; confidence: number } {
    const fallback = { bpm: 120, confidence: 0 };
    if (onsets.length < 4) return fallback;
    const { minBpm, maxBpm } = this.config;
    const intervals: number[] = [];
    for (let i = 1; i < onsets.length; i++) {
      const d = onsets[i]! - onsets[i - 1]!;
      if (d >= 60 / maxBpm && d <= 60 / minBpm) intervals.push(d);
    }
    if (intervals.length < 3) return fallback;
    // Map keeps first-vote order, so on equal votes the earliest candidate wins below.
    const votes = new Map<number, number>();
    const vote = (bpm: number, weight: number) => {
      if (bpm >= minBpm && bpm <= maxBpm) votes.set(bpm, (votes.get(bpm) ?? 0) + weight);
    };
    for (const d of intervals) {
      vote(Math.round(60 / d), 1);
      vote(Math.round(120 / d), 0.5);
      vote(Math.round(30 / d), 0.3);
    }
    let bpm = 120;
    let best = -Infinity;
    for (const [candidate, weight] of votes) {
      if (weight > best) {
        best = weight;
        bpm = candidate;
      }
    }
    bpm = this.refineBpm(bpm, onsets, this.config.hopSize / sampleRate);
    const expected = (duration * bpm) / 60;
    const confidence = expected > 0 ? Math.min(1, Math.max(0, 1 - Math.abs(expected - onsets.length) / expected)) : 0;
    return { bpm, confidence };
  }

  /**
   * The voted whole tempo made exact from the onsets: each onset spacing near a whole number of its
   * beats counts that many beats, so the frame steps of single spacings cancel out over the run (a
   * whole-number tempo one off would put the grid half a beat out within a minute). Two decimals,
   * or the whole number when it lies within what one frame step (`step` seconds) over the run allows.
   */
  refineBpm(bpm: number, onsets: readonly number[], step: number): number {
    const period = 60 / bpm;
    let seconds = 0;
    let beats = 0;
    for (let i = 1; i < onsets.length; i++) {
      const d = onsets[i]! - onsets[i - 1]!;
      const n = Math.round(d / period);
      if (n >= 1 && n <= 4 && Math.abs(d - n * period) < 0.1 * period) {
        seconds += d;
        beats += n;
      }
    }
    if (beats < 3) return bpm;
    const exact = (60 * beats) / seconds;
    const whole = Math.round(exact);
    const refined = Math.abs(whole - exact) <= (exact * step) / seconds ? whole : Math.round(exact * 100) / 100;
    const { minBpm, maxBpm } = this.config;
    return Math.abs(refined - bpm) <= 0.03 * bpm && refined >= minBpm && refined <= maxBpm ? refined : bpm;
  }

  generateBeats(bpm: number, duration: number, onsets: readonly number[]): Beat[] {
    const period = 60 / bpm;
    let start = 0;
    if (onsets.length > 0) {
      start = onsets[0]! - Math.round(onsets[0]! / period) * period;
      while (start < 0) start += period;
    }
    const beats: Beat[] = [];
    for (let index = 0, t = start; t < duration; index++, t = start + index * period) {
      const onset = this.findNearestOnset(t, onsets, 0.3 * period);
      beats.push(onset === null ? { time: t, strength: 0.5, index } : { time: onset, strength: 1, index });
    }
    return beats;
  }

  /** The nearest onset strictly closer than `maxDistance` (the earlier on a tie), or null. */
  findNearestOnset(time: number, onsets: readonly number[], maxDistance: number): number | null {
    return nearestWithin(time, onsets, maxDistance);
  }

  detectDownbeats(beats: readonly Beat[]): number[] {
    const everyFourth = (from: number) => beats.filter((_, i) => i >= from && (i - from) % 4 === 0).map((b) => b.time);
    if (beats.length < 4) return everyFourth(0).slice(0, 1);
    const strong = beats.find((b) => b.strength > 0.7);
    if (!strong) return everyFourth(0);
    return everyFourth(beats.findIndex((b) => b.time === strong.time));
  }

  generateBeatMarkersAtInterval(bpm: number, duration: number, offset = 0, beatsPerBar = 4): Beat[] {
    const period = 60 / bpm;
    const beats: Beat[] = [];
    for (let k = 0; offset + k * period < duration; k++) {
      beats.push({ time: offset + k * period, strength: k % beatsPerBar === 0 ? 1 : 0.7, index: k });
    }
    return beats;
  }

  snapTimeToNearestBeat(time: number, beats: readonly Beat[], threshold = 0.1): number {
    const nearest = nearestBeat(time, beats);
    return nearest && Math.abs(nearest.time - time) <= threshold ? nearest.time : time;
  }

  getBeatsInRange(beats: readonly Beat[], start: number, end: number): Beat[] {
    return beats.filter((b) => b.time >= start && b.time <= end);
  }

  dispose(): void {
    void this.context?.close();
    this.context = null;
  }
}

/**
 * The value nearest to `time` among those strictly closer than `maxDistance`, the first of equally
 * near ones winning; null when none is that close.
 */
export function nearestWithin(time: number, values: readonly number[], maxDistance: number): number | null {
  let nearest: number | null = null;
  let best = maxDistance;
  for (const value of values) {
    const distance = Math.abs(value - time);
    if (distance < best) {
      best = distance;
      nearest = value;
    }
  }
  return nearest;
}

/** The first of the beats nearest to a time, or null for none. */
export function nearestBeat<T extends { time: number }>(time: number, beats: readonly T[]): T | null {
  let nearest: T | null = null;
  for (const beat of beats) {
    if (!nearest || Math.abs(beat.time - time) < Math.abs(nearest.time - time)) nearest = beat;
  }
  return nearest;
}

let engine: BeatDetectionEngine | null = null;

export function getBeatDetectionEngine(): BeatDetectionEngine {
  engine ??= new BeatDetectionEngine();
  return engine;
}
