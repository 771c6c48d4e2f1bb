/**
 * Loudness, silence and speech rate of an audio buffer, window by window, for highlight detection.
 */

export interface HighlightWindow {
  start: number;
  end: number;
  /** Decibels relative to full scale; digital silence counts as -80. */
  rmsDb: number;
  peakDb: number;
  /** Transcript entries per second. */
  speechRate: number;
  isSilence: boolean;
}

export interface HighlightAudioAnalysis {
  segments: HighlightWindow[];
  duration: number;
}

const SILENCE_PEAK = 0.001;
const toDb = (level: number) => 20 * Math.log10(level === 0 ? 0.0001 : level);

export function analyzeAudioForHighlights(
  buffer: Pick<AudioBuffer, 'duration' | 'sampleRate' | 'getChannelData'>,
  transcript: readonly { start: number }[],
  windowLength = 5,
): HighlightAudioAnalysis {
  const samples = buffer.getChannelData(0);
  const { duration, sampleRate } = buffer;
  const segments: HighlightWindow[] = [];
  const count = Math.ceil(duration / windowLength);
  for (let k = 0; k < count; k++) {
    const start = k * windowLength;
    const end = Math.min((k + 1) * windowLength, duration);
    const from = Math.floor(start * sampleRate);
    const to = Math.min(Math.floor(end * sampleRate), samples.length);
    let sum = 0;
    let peak = 0;
    for (let i = from; i < to; i++) {
      sum += samples[i]! * samples[i]!;
      peak = Math.max(peak, Math.abs(samples[i]!));
    }
    const rms = to > from ? Math.sqrt(sum / (to - from)) : 0;
    const words = transcript.filter((entry) => entry.start >= start && entry.start < end).length;
    segments.push({ start, end, rmsDb: toDb(rms), peakDb: toDb(peak), speechRate: end > start ? words / (end - start) : 0, isSilence: peak < SILENCE_PEAK });
  }
  return { segments, duration };
}
