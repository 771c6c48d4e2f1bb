/**
 * A long clip's sound over a stretch of the clip, rendered from windows of its source instead of its
 * whole span, with its learned-profile noise reductions, its speed record and its effect chain: the
 * samples one rendering of the whole clip gives there. Each stage reads the stage before it through a
 * `SpanReader`, asking only for the frames it needs:
 * - the effect chain starts early enough (its warm-up) that the state it carries into the stretch (a
 *   filter's memory, a compressor's envelope, a reverb's or an echo's tail) has settled as it is in
 *   the whole rendering, and always on a render quantum counted from the clip's start;
 * - the spectral denoiser's frames sit at the same sample positions as in the whole rendering (whole
 *   hops from the span's first frame), its corrective filters warm up likewise, and the whole-span
 *   decisions (collapse guards, loudness restoration) are learned once over the span, window by
 *   window, and kept.
 */
import type { AudioEffect, Clip } from '@/project/types';
import { clampParam } from './audio-effect';
import { SOUND_PIECE_SECONDS, needsSpeedRender } from './speed-sound';
import { renderSpeedStretch, type SpanReader } from './speed-sound-stage';
import type { RangeDecoder } from '@/engines/playback/audio-decode-cache';

/** Frames of one render quantum of an offline rendering: a window starts on one, counted from the clip's start. */
export const RENDER_QUANTUM = 128;
/** The longest warm-up of a chain, in seconds: an echo fed back near 1 rings for minutes; what is left of it after this is below −40 dB. */
export const MAX_WARM_UP_SECONDS = 60;
/** How far a stage's state is left to decay before the stretch: 80 dB (natural log of 10⁴). */
const SETTLE = Math.log(1e4);

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** Seconds a two-pole filter at `frequency` with quality `q` (linear, or dB as the pass filters take it) takes to ring down by 80 dB. */
export function filterSettleSeconds(frequency: number, q: number): number {
  const quality = Math.max(Math.SQRT1_2, q, 10 ** (q / 20));
  return (SETTLE * quality) / (Math.PI * Math.max(1, frequency));
}

/** Seconds of input before a stretch one effect needs for its output there to be the whole rendering's (the offline build's clamps). */
export function effectWarmUpSeconds(effect: Pick<AudioEffect, 'type' | 'params'>): number {
  const p = effect.params ?? {};
  switch (effect.type) {
    case 'eq': {
      const bands = Array.isArray(p.bands) ? (p.bands as Array<Record<string, unknown>>) : [];
      // A boost or cut of g dB narrows the band's poles by 10^(|g|/40).
      const settle = (band: Record<string, unknown>) =>
        filterSettleSeconds(clampParam(band?.frequency, 1000, 20, 20000), clampParam(band?.q, 1, 0.1, 18) * 10 ** (Math.abs(clampParam(band?.gain, 0, -24, 24)) / 40));
      return bands.reduce((sum, band) => sum + settle(band), 0);
    }
    case 'compressor': {
      // The detector's attack and release (adaptive, up to several times the release), plus its look-ahead.
      const attack = clampParam(p.attack, 0.003, 0.001, 1);
      const release = clampParam(p.release, 0.25, 0.01, 3);
      return 0.006 + 10 * (attack + release);
    }
    case 'reverb':
      // A convolution: exact with the impulse's length of history (and the pre-delay's).
      return 0.5 + 3.5 * Math.max(0, num(p.roomSize, 0.5)) + Math.min(100, Math.max(0, num(p.preDelay, 0))) / 1000;
    case 'delay': {
      const time = clampParam(p.time, 0.5, 0, 2);
      const feedback = clampParam(p.feedback, 0.3, 0, 0.95);
      const repeats = feedback > 0 ? Math.ceil(SETTLE / -Math.log(feedback)) : 0;
      return time * (repeats + 1);
    }
    case 'noiseReduction':
      // The live filter bank: band filters from 80 Hz up at moderate quality.
      return filterSettleSeconds(80, 8);
    default:
      return 0;
  }
}

/** The warm-up of a chain run in series, in frames at `rate`, at most `MAX_WARM_UP_SECONDS`. */
export function chainWarmUpFrames(effects: readonly Pick<AudioEffect, 'type' | 'params'>[], rate: number): number {
  const seconds = effects.reduce((sum, effect) => sum + effectWarmUpSeconds(effect), 0);
  return Math.ceil(Math.min(MAX_WARM_UP_SECONDS, seconds) * rate);
}

/** A stage run over a run of frames, its state fresh at the first; as many frames out as in. */
export type ChannelStage = (channels: Float32Array[]) => Promise<Float32Array[]>;

/** The start of a stage's run for a stretch from `first`: `warmUp` frames earlier on a quantum, or the span's start. */
function warmStart(first: number, warmUp: number): number {
  return first - warmUp <= 0 ? 0 : Math.floor((first - warmUp) / RENDER_QUANTUM) * RENDER_QUANTUM;
}

/** A reader of a stage's output over the frames `read` gives, each stretch run from `warmUp` frames before it. */
export function warmedReader(read: SpanReader, stage: ChannelStage, warmUp: number): SpanReader {
  return async (first, frames) => {
    const start = warmStart(first, warmUp);
    const input = await read(start, first + frames - start);
    if (!input) return null;
    return (await stage(input)).map((c) => c.slice(first - start, first - start + frames));
  };
}

/** Peak and sum of squares over all channels, accumulated window by window. */
export interface LevelSum {
  peak: number;
  sum: number;
  count: number;
}

export const emptyLevel = (): LevelSum => ({ peak: 0, sum: 0, count: 0 });

export function addLevel(level: LevelSum, channels: readonly Float32Array[]): LevelSum {
  for (const data of channels) {
    for (let i = 0; i < data.length; i++) {
      const v = data[i]!;
      const a = Math.abs(v);
      if (!(a <= level.peak)) level.peak = a; // NaN propagates
      level.sum += v * v;
    }
    level.count += data.length;
  }
  return level;
}

/** What the denoiser gives of the whole span: its input, the spectral stage's output or the filtered one, times a gain (held to ±1 when above 1). */
export interface DenoiseOutcome {
  use: 'input' | 'spectral' | 'filtered';
  gain: number;
}

/** A learned-profile noise reduction as stages: the spectral subtraction, then its corrective filters, then the whole-span decisions. */
export interface ProfileDenoiser {
  /** Frames of one transform; frames sit every `hop` from the span's first frame. */
  size: number;
  hop: number;
  spectral: ChannelStage;
  filters: ChannelStage;
  /** Warm-up of the corrective filters, in frames. */
  filterWarmUp: number;
  /** The decisions from the whole span's levels of its input, the spectral output and the filtered one. */
  outcome(input: LevelSum, spectral: LevelSum, filtered: LevelSum): DenoiseOutcome;
}

interface DenoisedParts {
  input: Float32Array[];
  spectral: Float32Array[];
  filtered: Float32Array[];
}

/** The three signals of a denoiser over span frames [first, first + frames), as the whole span's rendering has them there. */
async function denoisedParts(read: SpanReader, d: ProfileDenoiser, spanFrames: number, first: number, frames: number): Promise<DenoisedParts | null> {
  const end = first + frames;
  const f0 = warmStart(first, d.filterWarmUp);
  // The first transform frame that covers f0 (frames at whole hops), and the input the last frame over `end` reads.
  const s = Math.max(0, Math.ceil((f0 - d.size + 1) / d.hop) * d.hop);
  const e = Math.max(end, Math.min(spanFrames, end - 1 + d.size));
  const input = await read(s, e - s);
  if (!input) return null;
  const spectral = await d.spectral(input);
  const filtered = await d.filters(spectral.map((c) => c.slice(f0 - s, end - s)));
  const cut = (channels: Float32Array[], at: number) => channels.map((c) => c.slice(first - at, end - at));
  return { input: cut(input, s), spectral: cut(spectral, s), filtered: cut(filtered, f0) };
}

/** Learns a denoiser's whole-span decisions by reading the span window by window (never whole). */
export async function learnDenoiseOutcome(read: SpanReader, d: ProfileDenoiser, spanFrames: number, rate: number): Promise<DenoiseOutcome | null> {
  const levels = { input: emptyLevel(), spectral: emptyLevel(), filtered: emptyLevel() };
  const window = Math.max(1, Math.round(SOUND_PIECE_SECONDS * rate));
  for (let at = 0; at < spanFrames; at += window) {
    const parts = await denoisedParts(read, d, spanFrames, at, Math.min(window, spanFrames - at));
    if (!parts) return null;
    addLevel(levels.input, parts.input);
    addLevel(levels.spectral, parts.spectral);
    addLevel(levels.filtered, parts.filtered);
  }
  return d.outcome(levels.input, levels.spectral, levels.filtered);
}

/** Applies a denoiser's outcome to its three signals over one stretch. */
export function applyDenoiseOutcome(parts: DenoisedParts, outcome: DenoiseOutcome): Float32Array[] {
  const chosen = parts[outcome.use];
  if (outcome.gain <= 1.001) return chosen;
  return chosen.map((c) => c.map((v) => Math.min(1, Math.max(-1, v * outcome.gain))));
}

/** A reader of a denoiser's output over a span `spanFrames` long, with its learned outcome. */
export function denoisedReader(read: SpanReader, d: ProfileDenoiser, spanFrames: number, outcome: DenoiseOutcome): SpanReader {
  return async (first, frames) => {
    const parts = await denoisedParts(read, d, spanFrames, first, frames);
    return parts ? applyDenoiseOutcome(parts, outcome) : null;
  };
}

/** What shapes a clip's sound after its source: its learned-profile denoisers with their outcomes (in order), and its effect chain. */
export interface ClipSoundStages {
  denoise: ReadonlyArray<{ denoiser: ProfileDenoiser; outcome: DenoiseOutcome }>;
  chain: { stage: ChannelStage; warmUp: number } | null;
}

/** Frames of a clip's source span that its sound reads: from the in point to the out point along a speed record, its own length otherwise. */
export function spanFramesOf(clip: Pick<Clip, 'inPoint' | 'outPoint' | 'duration' | 'speed' | 'reversed' | 'speedKeyframes' | 'freezeFrames'>, rate: number): number {
  const clipFrames = Math.max(1, Math.round(clip.duration * rate));
  return needsSpeedRender(clip) ? Math.max(1, Math.round((clip.outPoint - clip.inPoint) * rate)) : clipFrames;
}

/**
 * A reader of a clip's sound by clip-local frame, from `read` (its source span from the in point):
 * denoised, played along its speed record, then through its chain, each stage from windows.
 */
export function clipSoundReader(read: SpanReader, clip: Clip, rate: number, stages: ClipSoundStages): SpanReader {
  const spanFrames = spanFramesOf(clip, rate);
  const clipFrames = Math.max(1, Math.round(clip.duration * rate));
  let span = read;
  for (const { denoiser, outcome } of stages.denoise) span = denoisedReader(span, denoiser, spanFrames, outcome);
  let played: SpanReader = needsSpeedRender(clip) ? (first, frames) => renderSpeedStretch(span, clip, rate, clipFrames, first, first + frames) : span;
  if (stages.chain) played = warmedReader(played, stages.chain.stage, stages.chain.warmUp);
  return played;
}

/** Frames of a stream from source frame `start` on, through its range decoder: zero where the source has no sound. */
export function rangeReader(decoder: Pick<RangeDecoder, 'channelCount' | 'decodeInto'>, start: number, rate: number): SpanReader {
  return async (first, count) => {
    const channels = Array.from({ length: decoder.channelCount }, () => new Float32Array(Math.max(1, count)));
    return (await decoder.decodeInto((start + first) / rate, channels, rate)) ? channels : null;
  };
}
