/**
 * Silent stretches of channel 0: blocks of 0.1 s whose loudest sample is below the threshold,
 * merged into runs; a run reaching the end closes at the buffer's duration.
 */
export interface SilentStretch {
  start: number;
  end: number;
}

export function detectSilence(buffer: Pick<AudioBuffer, 'duration' | 'sampleRate' | 'getChannelData'>, thresholdDb = -60): SilentStretch[] {
  const samples = buffer.getChannelData(0);
  const block = Math.max(1, Math.floor(0.1 * buffer.sampleRate));
  const limit = 10 ** (thresholdDb / 20);
  const stretches: SilentStretch[] = [];
  let runStart: number | null = null;
  for (let at = 0; at < samples.length; at += block) {
    let peak = 0;
    for (let i = at; i < Math.min(at + block, samples.length); i++) peak = Math.max(peak, Math.abs(samples[i]!));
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
