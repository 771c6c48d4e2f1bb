/**
 * The noise-reduction section's pieces without the interface: the windows sampled from a clip for
 * analysis, the analysis itself (decode, sample, learn) and the write of the one noise-reduction
 * effect of a clip.
 */
import type { NoiseFocus, NoiseReductionParams } from '@/engines/audio/audio-effect';
import { serializeNoiseProfile, type SerializedNoiseProfile } from '@/engines/audio/noise-profile';
import { SpectralNoiseReducer, type AudioBufferFactory } from '@/engines/audio/spectral-noise-reducer';
import { classifyNoiseProfile, deriveNoiseReductionConfig } from './noise-reduction-presets';
import type { BridgeResult } from '@/bridges/audio-effects-bridge';
import type { MediaItem } from '@/project/types';
import { mayHaveAudio } from '@/project/media-sound';

const SAMPLE_SECONDS = 24;
const MOST_WINDOWS = 3;
const SECONDS_PER_WINDOW = 4;

export interface AnalysisWindow {
  start: number;
  end: number;
}

/** Up to three windows spread over the clip, 24 s in all; a short clip is one window. */
export function getAnalysisWindows(duration: number): AnalysisWindow[] {
  if (!Number.isFinite(duration) || duration <= 0) return [];
  if (duration <= SAMPLE_SECONDS) return [{ start: 0, end: duration }];
  const maxWindows = Math.max(1, Math.min(MOST_WINDOWS, Math.floor(duration / SECONDS_PER_WINDOW)));
  const count = Math.max(1, Math.min(maxWindows, Math.ceil(duration / SAMPLE_SECONDS)));
  const length = Math.min(duration, SAMPLE_SECONDS / count);
  return Array.from({ length: count }, (_, i) => {
    const fraction = count === 1 ? 0.5 : 0.18 + ((0.82 - 0.18) * i) / (count - 1);
    const start = Math.min(Math.max(0, duration - length), Math.max(0, duration * fraction - length / 2));
    return { start, end: Math.min(duration, start + length) };
  });
}

export type AnalysisProgress = (fraction: number, message: string) => void;

/** How the analysis gets a clip's sound: FFmpeg's WAV of one stream, and the context's decoder. */
export interface AnalysisDecoder {
  extractWav(blob: Blob, trackIndex: number, onProgress: (fraction: number) => void): Promise<Blob>;
  decode(bytes: ArrayBuffer): Promise<AudioBuffer>;
}

/** What the analysis says of a clip whose media has no bytes at hand or cannot have sound. */
export const NO_CLIP_AUDIO = 'No audio data available for this clip';

/**
 * The clip's stream decoded as the export decodes it: FFmpeg's WAV first; when that fails, the
 * media's own bytes, for the first stream only. Nothing when neither works. Media without bytes, a
 * picture or a video without sound are not handed to either: they throw `NO_CLIP_AUDIO`.
 */
export async function extractClipAudioForAnalysis(decoder: AnalysisDecoder, media: MediaItem | undefined, trackIndex: number, progress: AnalysisProgress): Promise<AudioBuffer | null> {
  if (!mayHaveAudio(media)) throw new Error(NO_CLIP_AUDIO);
  const blob = media.blob;
  try {
    progress(0.08, 'Extracting audio track');
    const wav = await decoder.extractWav(blob, trackIndex, (p) => progress(Math.min(0.82, 0.08 + p * 0.72), 'Extracting audio track'));
    progress(0.88, 'Decoding extracted audio');
    const buffer = await decoder.decode(await wav.arrayBuffer());
    progress(1, 'Audio ready for analysis');
    return buffer;
  } catch {
    progress(0.45, 'Falling back to source audio decode');
  }
  if (trackIndex !== 0) return null;
  try {
    progress(0.55, 'Decoding source audio');
    const buffer = await decoder.decode(await blob.arrayBuffer());
    progress(1, 'Audio ready for analysis');
    return buffer;
  } catch {
    return null;
  }
}

/** A copy of [start, end) s of a buffer. */
export function extractSegment(buffer: AudioBuffer, start: number, end: number, factory: AudioBufferFactory): AudioBuffer {
  const from = Math.max(0, Math.floor(start * buffer.sampleRate));
  const frames = Math.max(1, Math.ceil((end - start) * buffer.sampleRate));
  const out = factory.createBuffer(buffer.numberOfChannels, frames, buffer.sampleRate);
  for (let c = 0; c < buffer.numberOfChannels; c++) out.copyToChannel(buffer.getChannelData(c).subarray(from, from + frames), c);
  return out;
}

/** The analysis windows of a segment joined end to end. */
export function sampleClipAudio(segment: AudioBuffer, factory: AudioBufferFactory, progress: AnalysisProgress): { sample: AudioBuffer; count: number } {
  const windows = getAnalysisWindows(segment.duration);
  if (windows.length === 0) throw new Error('Clip audio range is empty');
  if (windows.length === 1 && windows[0]!.start === 0 && windows[0]!.end >= segment.duration) {
    progress(0.4, 'Analyzing clip audio');
    return { sample: segment, count: 1 };
  }
  const parts = windows.map((w, i) => {
    progress((i + 1) / (windows.length + 1), `Sampling clip audio (${i + 1}/${windows.length})`);
    return extractSegment(segment, w.start, w.end, factory);
  });
  const total = parts.reduce((sum, p) => sum + p.length, 0);
  const sample = factory.createBuffer(segment.numberOfChannels, total, segment.sampleRate);
  for (let c = 0; c < segment.numberOfChannels; c++) {
    const out = sample.getChannelData(c);
    let at = 0;
    for (const part of parts) {
      out.set(part.getChannelData(c), at);
      at += part.length;
    }
  }
  progress(0.85, `Analyzing ${windows.length} clip samples`);
  return { sample, count: windows.length };
}

export interface NoiseRecommendation {
  presetId: NoiseFocus;
  config: NoiseReductionParams;
  profile?: SerializedNoiseProfile;
  hasLearnedProfile: boolean;
}

/** Recommends a preset and a configuration for a clip's audio segment, and learns its noise when it can. */
export function recommendForSegment(segment: AudioBuffer, factory: AudioBufferFactory, progress: AnalysisProgress): NoiseRecommendation {
  progress(0.84, 'Analyzing noise signature');
  const sampled = (p: number, message: string) => progress(0.84 + p * 0.08, message);
  const { sample, count } = sampleClipAudio(segment, factory, sampled);
  if (sample.length < 2048) throw new Error('Noise sample too short for analysis');
  const recommendation = serializeNoiseProfile(new SpectralNoiseReducer().learnNoiseProfile(sample));
  sampled(1, count > 1 ? `Analyzed ${count} clip samples` : 'Analyzed clip audio');
  progress(0.93, 'Learning custom cleanup profile');
  const learned = new SpectralNoiseReducer().autoLearnNoiseProfile(segment, factory);
  progress(1, 'Recommendation ready');
  const config: NoiseReductionParams = { ...deriveNoiseReductionConfig(recommendation) };
  const result: NoiseRecommendation = { presetId: classifyNoiseProfile(recommendation), config, hasLearnedProfile: !!learned };
  if (learned) {
    result.profile = serializeNoiseProfile(learned);
    config.profile = result.profile;
  }
  return result;
}

/** What the recommendation box says after "Detected noise best matches …". */
export function recommendationText(label: string, recommendation: NoiseRecommendation): string {
  const head = `Detected noise best matches ${label.toLowerCase()}.`;
  const numbers = ` Apply ${Math.round(recommendation.config.reduction * 100)}% cleanup at ${recommendation.config.threshold.toFixed(0)}`;
  return recommendation.hasLearnedProfile
    ? `${head}${numbers} dB to save this profile on the clip.`
    : `${head}${numbers} dB. A custom profile could not be isolated, so this recommendation uses the best preset match for the clip.`;
}

export interface NoiseWriteDeps {
  applyNoiseReduction(clipId: string, params: Partial<NoiseReductionParams>): BridgeResult;
  updateNoiseReduction(clipId: string, effectId: string, params: Partial<NoiseReductionParams>): BridgeResult;
  toggleAudioEffect(clipId: string, effectId: string, enabled: boolean): boolean;
  setAudioEffectPreviewBypass(clipId: string, effectId: string, bypass: boolean): boolean;
}

/** Stores the configuration on the clip's noise-reduction effect (made when absent), switched on and heard; the effect's id. */
export function writeNoiseReduction(deps: NoiseWriteDeps, target: string, config: NoiseReductionParams, effectId: string | null): string {
  if (effectId) {
    const result = deps.updateNoiseReduction(target, effectId, config);
    if (!result.success) throw new Error(result.error || 'Failed to update noise reduction');
    deps.toggleAudioEffect(target, effectId, true);
    deps.setAudioEffectPreviewBypass(target, effectId, false);
    return effectId;
  }
  const result = deps.applyNoiseReduction(target, config);
  if (!result.success || !result.effectId) throw new Error(result.error || 'Failed to apply noise reduction');
  deps.setAudioEffectPreviewBypass(target, result.effectId, false);
  return result.effectId;
}
