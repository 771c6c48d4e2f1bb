/**
 * The audio engine: offline mixdown of any stretch of the timeline (export and audio-only export
 * ask for it), silence detection, and the page's audio context used for decoding. Its effects
 * engine is its own, not the page-wide one.
 */
import type { AudioEffect, Clip, MediaItem, Project } from '@/project/types';
import { mayHaveAudio, mayHaveSound } from '@/project/media-sound';
import { getFFmpegFallback } from '@/engines/media/ffmpeg/ffmpeg-fallback';
import { AudioEffectsEngine } from './audio-effects-engine';
import { buildAudioEffectNodes } from './effect-nodes';
import { ImpulseResponseCache } from './impulse-response';
import { DEFAULT_AUDIO_CONFIG, splitProfileAwareNoiseReductionEffects } from './clip-audio';
import { chainEffects, collectMixTracks, foldToStereo, mixClipInto, type ClipRenderInfo, type ClipSamples } from './timeline-mixdown';
import type { SerializedNoiseProfile } from './noise-profile';
import { needsSpeedRender, soundShapeOf } from './speed-sound';
import { renderSpeedSoundOffThread, type SpanReader } from './speed-sound-stage';
import { chainWarmUpFrames, clipSoundReader, denoisedReader, learnDenoiseOutcome, rangeReader, spanFramesOf, type ClipSoundStages, type DenoiseOutcome } from './clip-stretch';
import { SEGMENTED_DECODE_MIN_DURATION } from './segmented-audio-decoder';
import { openRangeDecoder } from './native-range-decoder';
import type { RangeDecoder } from '@/engines/playback/audio-decode-cache';
import { suspendQuietly } from './quiet-context';

export { DEFAULT_AUDIO_CONFIG, rangeReader };
export type { ClipRenderInfo } from './timeline-mixdown';

const NOT_INITIALIZED = 'AudioEngine not initialized. Call initialize() first.';

export interface AudioEngineConfig {
  sampleRate: number;
  channels: number;
  latencyHint: AudioContextLatencyCategory | number;
}

export interface AudioRenderResult {
  buffer: AudioBuffer;
  startTime: number;
  duration: number;
  channels: number;
  sampleRate: number;
}

/** A mixer channel as `getChannelStates` lists it. */
export interface ChannelState {
  id: string;
  volume: number;
  pan: number;
  muted: boolean;
  solo: boolean;
  peakLevel: number;
  rmsLevel: number;
}

/** What `measureLoudness` gives, in dB (LUFS for the loudness values, LU for the range). */
export interface LoudnessMeasure {
  integrated: number;
  shortTerm: number;
  momentary: number;
  truePeak: number;
  range: number;
}

export interface SilentStretch {
  start: number;
  end: number;
}

/** Decodes one audio stream of a media item at the context's rate; null when it cannot. */
export type MediaAudioDecoder = (item: MediaItem, streamIndex: number, context: BaseAudioContext) => Promise<AudioBuffer | null>;

/**
 * One audio stream of a file at the context's rate, null when nothing decodes it: FFmpeg's
 * extraction of the stream as WAV first, then, for stream 0, the file's own bytes through the web
 * view's decoder. The preview, the export and the analyses all decode through this one order, so a
 * clip is the same samples in each (decoders differ in how they trim an encoder's priming and fold
 * channels).
 */
export async function decodeStreamAudio(context: BaseAudioContext, blob: Blob, streamIndex: number): Promise<AudioBuffer | null> {
  try {
    const wav = await getFFmpegFallback().extractAudioAsWav(blob, streamIndex);
    return await context.decodeAudioData(await wav.arrayBuffer());
  } catch {
    // the web view's own decoder next
  }
  if (streamIndex !== 0) return null;
  try {
    return await context.decodeAudioData(await blob.arrayBuffer());
  } catch {
    return null;
  }
}

/** A media item's stream through `decodeStreamAudio`; null, undecoded, for media that cannot have sound. */
export const decodeMediaAudio: MediaAudioDecoder = async (item, streamIndex, context) => {
  if (!item.blob) {
    console.warn('No blob available for media item ' + item.id);
    return null;
  }
  if (!mayHaveSound(item)) return null;
  return decodeStreamAudio(context, item.blob, streamIndex);
};

/**
 * Silent stretches of channel 0: blocks of 0.1 s whose loudest sample is below the threshold,
 * merged into runs; a run reaching the end closes at the buffer's duration.
 */
export function detectSilence(buffer: Pick<AudioBuffer, 'duration' | 'sampleRate' | 'getChannelData'>, thresholdDb = -60): SilentStretch[] {
  const samples = buffer.getChannelData(0);
  const block = Math.max(1, Math.floor(0.1 * buffer.sampleRate));
  const limit = 10 ** (thresholdDb / 20);
  const stretches: SilentStretch[] = [];
  let runStart: number | null = null;
  for (let at = 0; at < samples.length; at += block) {
    let peak = 0;
    const end = Math.min(at + block, samples.length);
    for (let i = at; i < end; i++) {
      const v = Math.abs(samples[i]!);
      if (v > peak) peak = v;
    }
    const time = at / buffer.sampleRate;
    if (peak < limit) runStart ??= time;
    else if (runStart !== null) {
      stretches.push({ start: runStart, end: time });
      runStart = null;
    }
  }
  if (runStart !== null) stretches.push({ start: runStart, end: buffer.duration });
  return stretches;
}

interface PreparedClip {
  signature: string;
  samples: ClipSamples;
}

const frames = (seconds: number, rate: number) => Math.round(seconds * rate);

function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
}

/** A surround stream folded down to the two channels the mix takes (`foldToStereo`); others as they are. */
function stereoBuffer(buffer: AudioBuffer): AudioBuffer {
  const channels = channelsOf(buffer);
  const folded = foldToStereo(channels);
  if (folded.every((c, i) => c === channels[i])) return buffer;
  return bufferOf(folded, buffer.sampleRate);
}

/** Channels as a buffer at `rate`. */
function bufferOf(channels: readonly Float32Array[], rate: number): AudioBuffer {
  const out = makeBuffer(channels.length, channels[0]?.length ?? 1, rate);
  channels.forEach((data, c) => out.copyToChannel(data as Float32Array<ArrayBuffer>, c));
  return out;
}

/** A learned-profile noise reduction's parameters, defaults for what is missing. */
function profileParams(effect: AudioEffect): { profile: SerializedNoiseProfile; reduction: number; focus: string; threshold: number } {
  const p = effect.params ?? {};
  return {
    profile: p.profile as SerializedNoiseProfile,
    reduction: typeof p.reduction === 'number' ? p.reduction : 0.5,
    focus: typeof p.focus === 'string' ? p.focus : 'balanced',
    threshold: typeof p.threshold === 'number' ? p.threshold : -40,
  };
}

function makeBuffer(channels: number, length: number, sampleRate: number): AudioBuffer {
  return new AudioBuffer({ numberOfChannels: Math.max(1, channels), length: Math.max(1, length), sampleRate });
}

/** Frames [start, start + length) of a buffer as a new buffer, zero beyond its end. */
function segment(source: AudioBuffer, start: number, length: number, reverse = false): AudioBuffer {
  const out = makeBuffer(source.numberOfChannels, length, source.sampleRate);
  for (let c = 0; c < source.numberOfChannels; c++) {
    const from = source.getChannelData(c);
    const to = out.getChannelData(c);
    const a = Math.max(0, start);
    const b = Math.min(from.length, start + length);
    if (b > a) to.set(from.subarray(a, b), a - start);
    if (reverse) to.reverse();
  }
  return out;
}

export class AudioEngine {
  private readonly config: AudioEngineConfig;
  private readonly decode: MediaAudioDecoder;
  private context: AudioContext | null = null;
  private masterGain: GainNode | null = null;
  private readonly effectsEngine = new AudioEffectsEngine();
  private readonly decoded = new Map<string, Promise<AudioBuffer | null>>();
  private readonly prepared = new Map<string, PreparedClip>();
  private readonly segmented = new Map<string, Promise<RangeDecoder | null>>();
  /** The whole-span decisions of long clips' learned-profile noise reductions, by media, span and effects. */
  private readonly denoiseOutcomes = new Map<string, Promise<DenoiseOutcome[] | null>>();
  /** Media whose sound a mix needed and could not decode since the last `takeDecodeFailures`, by id: their names. */
  private readonly undecodable = new Map<string, string>();

  constructor(config: Partial<AudioEngineConfig> & { decodeAudio?: MediaAudioDecoder } = {}) {
    const { decodeAudio, ...rest } = config;
    this.config = { sampleRate: DEFAULT_AUDIO_CONFIG.sampleRate, channels: DEFAULT_AUDIO_CONFIG.channels, latencyHint: DEFAULT_AUDIO_CONFIG.latencyHint, ...rest };
    this.decode = decodeAudio ?? decodeMediaAudio;
  }

  /** Creates the audio context and the master gain; a second call does nothing. */
  async initialize(): Promise<void> {
    if (this.context) return;
    try {
      const AudioContextClass = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
      if (!AudioContextClass) throw new Error('Web Audio is not supported in this browser');
      const context = new AudioContextClass({ sampleRate: this.config.sampleRate, latencyHint: this.config.latencyHint });
      // The engine decodes, measures and mixes offline: its context never has to run (see quiet-context).
      suspendQuietly(context);
      const masterGain = context.createGain();
      masterGain.connect(context.destination);
      await this.effectsEngine.initialize(context);
      this.context = context;
      this.masterGain = masterGain;
    } catch (error) {
      const cause = error instanceof Error ? error.message : 'Unknown error';
      throw new Error('AudioEngine initialization failed: ' + cause);
    }
  }

  isInitialized(): boolean {
    return this.context !== null;
  }

  getContext(): AudioContext | null {
    return this.context;
  }

  getAudioContext(): AudioContext {
    if (!this.context) throw new Error(NOT_INITIALIZED);
    return this.context;
  }

  getMasterGain(): GainNode | null {
    return this.masterGain;
  }

  /** The engine's own effects engine, initialised on its context with the engine. */
  getEffectsEngine(): AudioEffectsEngine {
    return this.effectsEngine;
  }

  resume(): Promise<void> {
    return this.context?.resume() ?? Promise.resolve();
  }

  suspend(): Promise<void> {
    return this.context?.suspend() ?? Promise.resolve();
  }

  detectSilence(buffer: Pick<AudioBuffer, 'duration' | 'sampleRate' | 'getChannelData'>, thresholdDb = -60): SilentStretch[] {
    return detectSilence(buffer, thresholdDb);
  }

  // ---- tools no editor component calls ----------------------------------------------------------

  /** Each audio and video track as a mixer channel: volume 1, pan 0, its mute and solo, levels 0. */
  getChannelStates(project: Project): ChannelState[] {
    return project.timeline.tracks
      .filter((t) => t.type === 'audio' || t.type === 'video')
      .map((t) => ({ id: t.id, volume: 1, pan: 0, muted: t.muted, solo: t.solo, peakLevel: 0, rmsLevel: 0 }));
  }

  /**
   * The buffers mixed from time 0, each through its gain (default 1) and its pan (default 0, held to
   * −1 … 1; the platform panner's equal-power law), at the first buffer's rate for the longest
   * length; an empty list gives one second of silence.
   */
  mixTracks(buffers: readonly AudioBuffer[], volumes: readonly number[] = [], pans: readonly number[] = []): AudioBuffer {
    const rate = buffers[0]?.sampleRate ?? this.config.sampleRate;
    const length = buffers.length === 0 ? rate : Math.max(...buffers.map((b) => b.length));
    const out = makeBuffer(this.config.channels, length, rate);
    const targets = channelsOf(out);
    buffers.forEach((buffer, i) => {
      const info = { pan: pans[i] ?? 0, volume: 1, volumeAutomation: [], busGain: 1, busPan: 0 };
      const samples = { channels: channelsOf(buffer).map((c) => (volumes[i] ?? 1) === 1 ? c : c.map((v) => v * (volumes[i] ?? 1))), offset: 0 };
      mixClipInto(targets, 0, samples, 0, buffer.length, info, buffer.length / rate, rate);
    });
    return out;
  }

  /** One effect of type "gain", "pan", "eq", "compressor" or "delay", with its parameters as they are (unclamped); others leave the buffer as it is. */
  async applyEffect(buffer: AudioBuffer, effect: AudioEffect): Promise<AudioBuffer> {
    const p = effect.params ?? {};
    const value = typeof p.value === 'number' ? p.value : undefined;
    if (!effect.enabled) return buffer;
    if (effect.type === 'gain') {
      const gain = value ?? 1;
      const out = makeBuffer(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
      channelsOf(buffer).forEach((data, c) => out.copyToChannel(data.map((v) => v * gain), c));
      return out;
    }
    if (effect.type === 'pan') return this.mixTracks([buffer], [1], [value ?? 0]);
    if (effect.type !== 'eq' && effect.type !== 'compressor' && effect.type !== 'delay') return buffer;
    const offline = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
    // The live graph's build: parameters as given.
    const built = buildAudioEffectNodes(offline, effect, 'realtime', new ImpulseResponseCache());
    if (!built) return buffer;
    const source = offline.createBufferSource();
    source.buffer = buffer;
    source.connect(built.input);
    built.output.connect(offline.destination);
    source.start(0);
    return offline.startRendering();
  }

  /** Loudness of channel 0: integrated, short-term and momentary all 20·log10(RMS) − 0.691, true peak 20·log10(peak), range 10; zero counts as 0.0001. */
  measureLoudness(buffer: Pick<AudioBuffer, 'getChannelData'>): LoudnessMeasure {
    const data = buffer.getChannelData(0);
    let sum = 0;
    let peak = 0;
    for (let i = 0; i < data.length; i++) {
      const v = data[i]!;
      sum += v * v;
      peak = Math.max(peak, Math.abs(v));
    }
    const rms = data.length > 0 ? Math.sqrt(sum / data.length) : 0;
    const loudness = 20 * Math.log10(rms || 0.0001) - 0.691;
    return { integrated: loudness, shortTerm: loudness, momentary: loudness, truePeak: 20 * Math.log10(peak || 0.0001), range: 10 };
  }

  // ---- mixdown ---------------------------------------------------------------------------------

  /** The mix of the stretch [startTime, startTime + duration) of the timeline. */
  async renderAudio(project: Project, startTime: number, duration: number): Promise<AudioRenderResult> {
    if (!this.context) throw new Error(NOT_INITIALIZED);
    const rate = project.settings.sampleRate || this.config.sampleRate;
    const channels = project.settings.channels || this.config.channels;
    const length = Math.max(1, Math.ceil(Math.max(duration, 0.001) * rate - 1e-6));
    const first = frames(startTime, rate);
    // Mixed straight into the result's own channels: no second copy of the stretch.
    const buffer = makeBuffer(channels, length, rate);
    const out = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
    const media = new Map(project.mediaLibrary.items.map((m) => [m.id, m]));
    const parts = collectMixTracks(project, startTime, duration).flatMap((t) => t.clips).filter(({ clip }) => mayHaveAudio(media.get(clip.mediaId)));
    // Clips are prepared side by side (each offline render runs off the main thread), then mixed in order.
    const spans = parts.map(({ clip }) => {
      const clipStart = frames(clip.startTime, rate);
      return { clipStart, from: Math.max(0, first - clipStart), to: Math.min(frames(clip.duration, rate), first + length - clipStart) };
    });
    const prepared = await Promise.all(
      parts.map(({ clip, info }, i) => (spans[i]!.to > spans[i]!.from ? this.prepareClip(clip, info, media.get(clip.mediaId)!, rate, spans[i]!) : null)),
    );
    parts.forEach(({ clip, info }, i) => {
      const samples = prepared[i];
      const { clipStart, from, to } = spans[i]!;
      if (samples) mixClipInto(out, clipStart + from - first, samples, from, to - from, info, clip.duration, rate);
    });
    return { buffer, startTime, duration, channels, sampleRate: rate };
  }

  /** The media's decoded stream at the mix rate, decoded once per media, stream and rate (until `clearCache`). */
  private mediaBuffer(item: MediaItem, streamIndex: number, rate: number): Promise<AudioBuffer | null> {
    const key = `${item.id}:${streamIndex}:${rate}`;
    let pending = this.decoded.get(key);
    if (!pending) {
      // A stream that cannot be decoded stays silent until `clearCache`, not retried on every stretch.
      pending = this.decode(item, streamIndex, new OfflineAudioContext(2, 1, rate))
        .then((decoded) => (decoded ? stereoBuffer(decoded) : null))
        .catch(() => null);
      this.decoded.set(key, pending);
    }
    return pending;
  }

  /**
   * A clip's samples over its whole span, by clip-local frame. Plain clips read the decoded media
   * in place; clips with effects or a speed record of their own (another speed, a curve, freeze
   * frames, reversed) are rendered once and kept until `clearCache` (or until the clip's
   * sound-shaping fields change). The order is the preview's: the source span, its learned-profile
   * noise reduction, the speed record (`renderSpeedSound`), then the effect chain.
   */
  private async prepareClip(clip: Clip, info: ClipRenderInfo, item: MediaItem, rate: number, part: { from: number; to: number }): Promise<ClipSamples | null> {
    const effects = chainEffects(info.effects);
    const plain = !needsSpeedRender(clip);
    if ((item.metadata?.duration ?? 0) >= SEGMENTED_DECODE_MIN_DURATION && part.to > part.from) {
      // A long file is read for the stretch alone: from windows of its source around it, each stage warmed up before it.
      const channels = await this.clipStretch(clip, info, item, effects, rate, part).catch(() => null);
      if (channels) return { channels, offset: -part.from };
    }
    const source = await this.mediaBuffer(item, info.audioTrackIndex, rate);
    if (!source) {
      // The clip stays silent and the mix goes on; the export tells the user which clip it was.
      this.undecodable.set(item.id, item.name);
      return null;
    }
    if (plain && effects.length === 0) return { channels: channelsOf(source), offset: frames(clip.inPoint, rate) };
    // A plain read keeps no pitch setting of its own: its shape is its span alone.
    const signature = JSON.stringify([item.id, info.audioTrackIndex, rate, ...soundShapeOf(plain ? { ...clip, pitchCorrection: true } : clip), effects]);
    const cached = this.prepared.get(clip.id);
    if (cached?.signature === signature) return cached.samples;
    const clipFrames = Math.max(1, frames(clip.duration, rate));
    const { profileAwareNoiseEffects, realtimeEffects } = splitProfileAwareNoiseReductionEffects(effects);
    let channels: Float32Array[];
    if (plain) {
      channels = channelsOf(await this.applyClipEffects(segment(source, frames(clip.inPoint, rate), clipFrames), effects));
    } else {
      // The source span from the in point to the out point, denoised, then played along the speed record.
      const first = frames(clip.inPoint, rate);
      const spanFrames = spanFramesOf(clip, rate);
      const span =
        profileAwareNoiseEffects.length > 0 || first < 0 || first + spanFrames > source.length
          ? channelsOf(await this.applyProfileNoiseReduction(segment(source, first, spanFrames), profileAwareNoiseEffects))
          : channelsOf(source).map((c) => c.subarray(first, first + spanFrames));
      channels = await renderSpeedSoundOffThread(span, clip, rate, clipFrames);
      if (realtimeEffects.length > 0) channels = channelsOf((await this.effectsEngine.applyEffectChain(bufferOf(channels, rate), realtimeEffects)).buffer);
    }
    const samples = { channels, offset: 0 };
    this.prepared.set(clip.id, { signature, samples });
    return samples;
  }

  /**
   * A long file's clip over clip-local frames [from, to) with its noise reductions, speed record and
   * effect chain, from windows of its source (the samples of one whole rendering there, to the
   * chain's settling); null when the stream cannot be read so.
   */
  private async clipStretch(clip: Clip, info: ClipRenderInfo, item: MediaItem, effects: AudioEffect[], rate: number, part: { from: number; to: number }): Promise<Float32Array[] | null> {
    const decoder = await this.segmentedDecoder(item, info.audioTrackIndex);
    if (!decoder) return null;
    const read = rangeReader(decoder, frames(clip.inPoint, rate), rate);
    const { profileAwareNoiseEffects, realtimeEffects } = splitProfileAwareNoiseReductionEffects(effects);
    const denoise = await this.denoiseStages(clip, item, info.audioTrackIndex, rate, read, profileAwareNoiseEffects);
    if (!denoise) return null;
    const chain =
      realtimeEffects.length > 0
        ? {
            stage: async (channels: Float32Array[]) => channelsOf((await this.effectsEngine.applyEffectChain(bufferOf(channels, rate), realtimeEffects)).buffer),
            warmUp: chainWarmUpFrames(realtimeEffects, rate),
          }
        : null;
    return clipSoundReader(read, clip, rate, { denoise, chain })(part.from, part.to - part.from);
  }

  /**
   * A long clip's learned-profile noise reductions as stages, each with the decisions it takes over
   * the clip's whole span (learned once, window by window, and kept); null when the span cannot be read.
   */
  private async denoiseStages(clip: Clip, item: MediaItem, streamIndex: number, rate: number, read: SpanReader, effects: readonly AudioEffect[]): Promise<ClipSoundStages['denoise'] | null> {
    if (effects.length === 0) return [];
    const denoisers = effects.map((effect) => {
      const p = profileParams(effect);
      return this.effectsEngine.profileDenoiser(p.profile, p.reduction, p.focus, p.threshold, rate);
    });
    const spanFrames = spanFramesOf(clip, rate);
    const key = JSON.stringify([item.id, streamIndex, rate, clip.inPoint, spanFrames, effects]);
    let pending = this.denoiseOutcomes.get(key);
    if (!pending) {
      pending = (async () => {
        const outcomes: DenoiseOutcome[] = [];
        let span = read;
        for (const denoiser of denoisers) {
          const outcome = await learnDenoiseOutcome(span, denoiser, spanFrames, rate);
          if (!outcome) return null;
          outcomes.push(outcome);
          span = denoisedReader(span, denoiser, spanFrames, outcome);
        }
        return outcomes;
      })().catch(() => null);
      this.denoiseOutcomes.set(key, pending);
    }
    const outcomes = await pending;
    return outcomes ? denoisers.map((denoiser, i) => ({ denoiser, outcome: outcomes[i]! })) : null;
  }

  /** The learned-profile noise reductions of a clip, in order. */
  private async applyProfileNoiseReduction(buffer: AudioBuffer, effects: readonly AudioEffect[]): Promise<AudioBuffer> {
    let current = buffer;
    for (const effect of effects) {
      const p = profileParams(effect);
      current = await this.effectsEngine.applyNoiseReductionWithProfileData(current, p.profile, p.reduction, p.focus, p.threshold);
    }
    return current;
  }

  /** Profile-aware noise reduction first, then the rest as one chain. */
  private async applyClipEffects(buffer: AudioBuffer, effects: AudioEffect[]): Promise<AudioBuffer> {
    const { profileAwareNoiseEffects, realtimeEffects } = splitProfileAwareNoiseReductionEffects(effects);
    const current = await this.applyProfileNoiseReduction(buffer, profileAwareNoiseEffects);
    if (realtimeEffects.length === 0) return current;
    return (await this.effectsEngine.applyEffectChain(current, realtimeEffects)).buffer;
  }

  /** The media's range decoder (the shell's, else the page's), opened once per media and stream; null when the stream cannot be read so. */
  private segmentedDecoder(item: MediaItem, streamIndex: number): Promise<RangeDecoder | null> {
    const key = `${item.id}:${streamIndex}`;
    let pending = this.segmented.get(key);
    if (!pending) {
      pending = item.blob ? openRangeDecoder(item.blob, streamIndex).catch(() => null) : Promise.resolve(null);
      this.segmented.set(key, pending);
    }
    return pending;
  }

  /**
   * The names of the media whose sound the mixes since the last call needed and could not decode
   * (those clips are silent in the mix), each once; the list starts anew.
   */
  takeDecodeFailures(): string[] {
    const names = [...this.undecodable.values()];
    this.undecodable.clear();
    return names;
  }

  /** Drops the decoded media and the prepared clips, and closes the segmented decoders. */
  clearCache(): void {
    this.decoded.clear();
    this.prepared.clear();
    this.denoiseOutcomes.clear();
    for (const pending of this.segmented.values()) void pending.then((d) => d?.dispose());
    this.segmented.clear();
  }

  dispose(): void {
    this.clearCache();
    this.masterGain?.disconnect();
    this.effectsEngine.dispose();
    void this.context?.close().catch(() => undefined);
    this.masterGain = null;
    this.context = null;
  }
}

let audioEngine: AudioEngine | null = null;

/** The process-wide audio engine, created on first call. */
export function getAudioEngine(): AudioEngine {
  audioEngine ??= new AudioEngine();
  return audioEngine;
}
