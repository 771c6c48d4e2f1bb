/**
 * Lines two recordings of one event up by their sound: each is reduced to an envelope (the RMS of
 * 10 ms blocks, its mean removed), and the lag with the highest normalised cross-correlation of the
 * envelopes is refined between blocks by a parabola through its neighbours. Envelopes, not samples,
 * are compared, so two microphones with different tone, phase or level still agree.
 */

/** Envelope blocks per second. */
export const ENVELOPE_RATE = 100;

/** The sound's envelope from `from` s for at most `seconds` s: one RMS value per 10 ms, mean removed. */
export function soundEnvelope(samples: Float32Array, sampleRate: number, from: number, seconds: number): Float32Array {
  const block = Math.max(1, Math.round(sampleRate / ENVELOPE_RATE));
  const start = Math.max(0, Math.round(from * sampleRate));
  const end = Math.min(samples.length, start + Math.round(seconds * sampleRate));
  const count = Math.max(0, Math.floor((end - start) / block));
  const out = new Float32Array(count);
  let mean = 0;
  for (let b = 0; b < count; b++) {
    let sum = 0;
    for (let i = start + b * block, e = i + block; i < e; i++) sum += samples[i]! * samples[i]!;
    out[b] = Math.sqrt(sum / block);
    mean += out[b]!;
  }
  mean /= Math.max(1, count);
  for (let b = 0; b < count; b++) out[b]! -= mean;
  return out;
}

export interface EnvelopeMatch {
  /** Seconds by which `other`'s sound is ahead of the reference's: other(t) ≈ reference(t + offset). */
  offset: number;
  /** The normalised correlation at that lag, −1 … 1. */
  score: number;
}

/** The normalised correlation of `reference` shifted by `lag` blocks with `other`, over their overlap. */
function correlationAt(reference: Float32Array, other: Float32Array, lag: number): number {
  let sum = 0;
  let ref2 = 0;
  let oth2 = 0;
  const to = Math.min(other.length, reference.length - lag);
  for (let t = Math.max(0, -lag); t < to; t++) {
    const r = reference[t + lag]!;
    const o = other[t]!;
    sum += r * o;
    ref2 += r * r;
    oth2 += o * o;
  }
  const norm = Math.sqrt(ref2 * oth2);
  return norm > 0 ? sum / norm : 0;
}

/** Lags scoring within this share of the best count as equally good: the smallest shift of them wins. */
const TIE = 0.95;

/**
 * The lag, within ±`maxSeconds`, at which `other` best matches `reference`: the normalised
 * correlation over the overlap, where the overlap is at least half the shorter envelope (and a
 * second). Sound that repeats (a beep every second) matches at several lags about equally: the
 * smallest shift among those is taken. Null when neither envelope varies.
 */
export function envelopeOffset(reference: Float32Array, other: Float32Array, maxSeconds = 30): EnvelopeMatch | null {
  const most = Math.min(Math.round(maxSeconds * ENVELOPE_RATE), Math.max(reference.length, other.length));
  const minOverlap = Math.max(ENVELOPE_RATE, Math.floor(Math.min(reference.length, other.length) / 2));
  const scores = new Float64Array(2 * most + 1).fill(-Infinity);
  let best = -Infinity;
  for (let lag = -most; lag <= most; lag++) {
    const overlap = Math.min(other.length, reference.length - lag) - Math.max(0, -lag);
    if (overlap < minOverlap) continue;
    const score = correlationAt(reference, other, lag);
    scores[lag + most] = score;
    if (score > best) best = score;
  }
  if (!(best > 0)) return null;
  let bestLag = 0;
  let found = false;
  for (let shift = 0; shift <= most && !found; shift++) {
    for (const lag of shift === 0 ? [0] : [-shift, shift]) {
      if (scores[lag + most]! >= TIE * best) {
        // The top of this peak: follow it uphill to its local maximum.
        let at = lag;
        while (at + 1 <= most && scores[at + 1 + most]! > scores[at + most]!) at++;
        while (at - 1 >= -most && scores[at - 1 + most]! > scores[at + most]!) at--;
        bestLag = at;
        found = true;
        break;
      }
    }
  }
  const peak = scores[bestLag + most]!;
  const before = bestLag > -most ? scores[bestLag - 1 + most]! : -Infinity;
  const after = bestLag < most ? scores[bestLag + 1 + most]! : -Infinity;
  let fraction = 0;
  if (Number.isFinite(before) && Number.isFinite(after)) {
    const curve = before - 2 * peak + after;
    if (curve < 0) fraction = Math.max(-0.5, Math.min(0.5, (0.5 * (before - after)) / curve));
  }
  return { offset: (bestLag + fraction) / ENVELOPE_RATE, score: peak };
}
