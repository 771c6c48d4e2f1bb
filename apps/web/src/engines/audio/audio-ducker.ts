/**
 * Ducking: lowers a clip's volume wherever a trigger track is audible. The ducker finds where the
 * trigger is present and turns that into volume keyframes for the ducked clip (stored as its
 * volume automation and played like any other), renders a buffer ducked offline, or ducks live.
 */
import { clampVolume, type VolumeKeyframe } from './clip-audio';
import { AudioContextHolder, VolumeAutomation } from './volume-automation';

export interface DuckingParameters {
  /** dB; the trigger is present above it. */
  threshold: number;
  /** 0..1; the ducked gain is the base volume × (1 − reduction). */
  reduction: number;
  /** Seconds the fall starts before the trigger. */
  attack: number;
  /** Seconds the rise takes after it. */
  release: number;
  /** Seconds; presence stretches closer than this are merged. */
  holdTime: number;
}

export interface PresenceRange {
  start: number;
  end: number;
}

/** What presence detection reads of an audio buffer. */
export interface PresenceAudio {
  sampleRate: number;
  length: number;
  duration: number;
  getChannelData(channel: number): Float32Array;
}

export interface RealtimeDucker {
  output: GainNode;
  analyser: AnalyserNode;
  backgroundGain: GainNode;
  /** Stops the per-frame level check. */
  stop(): void;
}

const SAME_TIME = 0.001;

/** Stretches where channel 0's RMS over blocks of `block` seconds exceeds the threshold (dB). */
export function detectAudioPresence(buffer: PresenceAudio, threshold = -30, block = 0.05): PresenceRange[] {
  const data = buffer.getChannelData(0);
  const size = Math.max(1, Math.floor(block * buffer.sampleRate));
  const level = 10 ** (threshold / 20);
  const ranges: PresenceRange[] = [];
  let open: number | null = null;
  for (let start = 0; start < data.length; start += size) {
    const end = Math.min(data.length, start + size);
    let sum = 0;
    for (let i = start; i < end; i++) sum += data[i]! * data[i]!;
    const present = Math.sqrt(sum / (end - start)) > level;
    if (present && open === null) open = start;
    else if (!present && open !== null) {
      ranges.push({ start: open / buffer.sampleRate, end: start / buffer.sampleRate });
      open = null;
    }
  }
  if (open !== null) ranges.push({ start: open / buffer.sampleRate, end: buffer.duration });
  return ranges;
}

export function mergePresenceRanges(ranges: readonly PresenceRange[], holdTime: number): PresenceRange[] {
  const merged: PresenceRange[] = [];
  for (const r of [...ranges].sort((a, b) => a.start - b.start)) {
    const last = merged.at(-1);
    if (last && r.start <= last.end + holdTime) last.end = Math.max(last.end, r.end);
    else merged.push({ ...r });
  }
  return merged;
}

export function deduplicateKeyframes(keyframes: readonly VolumeKeyframe[]): VolumeKeyframe[] {
  const kept: VolumeKeyframe[] = [];
  for (const k of [...keyframes].sort((a, b) => a.time - b.time)) {
    const last = kept.at(-1);
    if (!last || Math.abs(k.time - last.time) >= SAME_TIME) kept.push(k);
  }
  return kept;
}

/** Four "s-curve" keyframes per merged presence stretch: fall before it, hold ducked, rise after. */
export function generateDuckingKeyframes(trigger: PresenceAudio, settings: DuckingParameters, baseVolume = 1): VolumeKeyframe[] {
  const presence = detectAudioPresence(trigger, settings.threshold);
  if (presence.length === 0) return [];
  const ducked = clampVolume(baseVolume * (1 - settings.reduction));
  const normal = clampVolume(baseVolume);
  const keyframes: VolumeKeyframe[] = [];
  for (const r of mergePresenceRanges(presence, settings.holdTime)) {
    keyframes.push(
      { time: Math.max(0, r.start - settings.attack), value: normal, curve: 's-curve' },
      { time: r.start, value: ducked, curve: 's-curve' },
      { time: r.end, value: ducked, curve: 's-curve' },
      { time: r.end + settings.release, value: normal, curve: 's-curve' },
    );
  }
  return deduplicateKeyframes(keyframes);
}

export class AudioDucker extends AudioContextHolder {
  constructor() {
    super('AudioDucker not initialized. Call initialize() first.');
  }

  detectAudioPresence(buffer: PresenceAudio, threshold = -30, block = 0.05): PresenceRange[] {
    return detectAudioPresence(buffer, threshold, block);
  }

  generateDuckingKeyframes(trigger: PresenceAudio, settings: DuckingParameters, baseVolume = 1): VolumeKeyframe[] {
    return generateDuckingKeyframes(trigger, settings, baseVolume);
  }

  mergePresenceRanges(ranges: readonly PresenceRange[], holdTime: number): PresenceRange[] {
    return mergePresenceRanges(ranges, holdTime);
  }

  deduplicateKeyframes(keyframes: readonly VolumeKeyframe[]): VolumeKeyframe[] {
    return deduplicateKeyframes(keyframes);
  }

  async applyDucking(target: AudioBuffer, trigger: AudioBuffer, settings: DuckingParameters, baseVolume = 1): Promise<AudioBuffer> {
    const context = this.require();
    const automation = new VolumeAutomation();
    automation.initialize(context);
    const keyframes = generateDuckingKeyframes(trigger, settings, baseVolume);
    const { buffer } = await automation.applyVolumeAutomation(target, keyframes, baseVolume);
    return buffer;
  }

  createRealtimeDucker(trigger: AudioNode, target: AudioNode, settings: DuckingParameters): RealtimeDucker {
    const context = this.require();
    const analyser = context.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.8;
    const backgroundGain = context.createGain();
    const output = context.createGain();
    trigger.connect(analyser);
    analyser.connect(output);
    target.connect(backgroundGain);
    backgroundGain.connect(output);
    const samples = new Float32Array(analyser.fftSize);
    const level = 10 ** (settings.threshold / 20);
    let current = 1;
    let frame = 0;
    let stopped = false;
    const step = () => {
      if (stopped) return;
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      const wanted = Math.sqrt(sum / samples.length) > level ? 1 - settings.reduction : 1;
      const frames = wanted < current ? Math.max(1, settings.attack * 60) : Math.max(1, settings.release * 60);
      current += (wanted - current) / frames;
      backgroundGain.gain.value = current;
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return {
      output,
      analyser,
      backgroundGain,
      stop: () => {
        stopped = true;
        cancelAnimationFrame(frame);
      },
    };
  }
}
