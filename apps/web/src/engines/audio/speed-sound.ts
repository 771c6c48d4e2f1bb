/**
 * A clip's sound along its speed record: the sound of every clip-local moment τ is the source at
 * the offset the picture shows then (`SourceMap`, the picture's own mapping), so a freeze frame is a
 * silent hold, a speed curve bends the sound as it bends the picture, a reversed clip plays its
 * span backwards, and nothing past the out point is heard.
 *
 * Without pitch correction the source is resampled along the curve (a faster stretch sounds
 * higher). With it, the sound is stretched in time at its own pitch: grains of about 43 ms read at
 * the source's own rate, each placed where the mapping puts its centre and nudged (by up to 5 ms)
 * to where it best continues the grain before it, then overlap-added under a Hann window.
 *
 * Both the export's mixdown and the preview render a clip's sound through here, so they hear the
 * same samples. The work buffers (the window) are kept between calls; only the clip's own result
 * is new.
 */
import type { Clip } from '@/project/types';
import { SourceMap, hasSpeedChange, speedRecordOf, type SpeedFields } from '@/project/speed';

export type SpeedSoundFields = SpeedFields & { pitchCorrection?: boolean };

/** Whether a clip's sound is rendered along its speed record rather than read from its source in place. */
export function needsSpeedRender(clip: SpeedFields): boolean {
  return hasSpeedChange(clip);
}

/** Whether the clip's time-stretch keeps the pitch ("Pitch Correct", on unless switched off). */
export function keepsPitch(clip: SpeedSoundFields): boolean {
  return clip.pitchCorrection !== false;
}

/**
 * The clip's fields that shape its rendered sound (its span, length, speed, direction, curve, freezes
 * and pitch), in a fixed order: two clips with equal lists render the same sound from one source.
 */
export function soundShapeOf(clip: Clip): unknown[] {
  return [clip.inPoint, clip.outPoint, clip.duration, clip.speed ?? 1, clip.reversed === true, clip.speedKeyframes ?? [], clip.freezeFrames ?? [], keepsPitch(clip)];
}

const windows = new Map<number, Float32Array>();

/** A periodic Hann window of n points: windows a half apart sum to exactly 1. */
function hann(n: number): Float32Array {
  let w = windows.get(n);
  if (!w) {
    w = new Float32Array(n);
    for (let i = 0; i < n; i++) w[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n);
    windows.set(n, w);
  }
  return w;
}

/** Grain length at a rate: the power of two nearest 43 ms. */
function grainLength(rate: number): number {
  return 2 ** Math.max(6, Math.round(Math.log2(rate * 0.043)));
}

/**
 * The clip's sound over `length` clip-local frames at `rate`, from `span`: the source's channels from
 * the in point (frame 0) to the out point (its last frame).
 */
export function renderSpeedSound(span: readonly Float32Array[], clip: SpeedSoundFields, rate: number, length: number): Float32Array[] {
  const out = span.map(() => new Float32Array(Math.max(0, length)));
  if (span.length === 0 || length <= 0) return out;
  const record = speedRecordOf(clip);
  const map = new SourceMap(record);
  const spanFrames = Math.min(span[0]!.length, Math.round(record.originalDuration * rate));
  const steady = record.keyframes.length === 0 && record.baseSpeed === 1;
  if (steady || !keepsPitch(clip)) resample(span, out, map, record.reverse, spanFrames, rate);
  else stretch(span, out, map, record.reverse, spanFrames, rate);
  // A freeze frame holds the picture; its sound is a silent hold.
  for (const freeze of record.freezeFrames) {
    const a = Math.max(0, Math.round(freeze.startTime * rate));
    const b = Math.min(length, Math.round((freeze.startTime + freeze.duration) * rate));
    for (const channel of out) if (b > a) channel.fill(0, a, b);
  }
  return out;
}

/** Each frame read at its mapped source offset, linearly between the two nearest source frames. */
function resample(span: readonly Float32Array[], out: Float32Array[], map: SourceMap, reverse: boolean, spanFrames: number, rate: number): void {
  const length = out[0]!.length;
  const last = spanFrames - 1;
  for (let k = 0; k < length; k++) {
    const tau = k / rate;
    if (map.frozenAt(tau)) continue;
    const forward = map.forwardAt(map.movingTime(tau)) * rate;
    const at = reverse ? last - forward : forward;
    if (!(at > -1 && at < spanFrames)) continue;
    const i = Math.floor(at);
    const f = at - i;
    for (let c = 0; c < out.length; c++) {
      const src = span[c]!;
      const a = i >= 0 ? src[i]! : 0;
      const b = i + 1 <= last ? src[i + 1]! : 0;
      out[c]![k] = a + (b - a) * f;
    }
  }
}

/** The kept probe buffer: the first channel in playing order with `pad` zeros each side, grown as needed. */
let probeBuffer = new Float32Array(0);

function probeOf(src: Float32Array, frames: number, reverse: boolean, pad: number): Float32Array {
  const size = frames + 2 * pad;
  if (probeBuffer.length < size) probeBuffer = new Float32Array(size);
  const probe = probeBuffer;
  probe.fill(0, 0, pad);
  probe.fill(0, pad + frames, size);
  if (reverse) for (let i = 0; i < frames; i++) probe[pad + i] = src[frames - 1 - i]!;
  else probe.set(src.subarray(0, frames), pad);
  return probe;
}

/** Correlation of the probe at a + i and b + i over `count` points `stride` apart. */
function correlation(probe: Float32Array, a: number, b: number, count: number, stride: number): number {
  let sum = 0;
  for (let i = 0; i < count; i += stride) sum += probe[a + i]! * probe[b + i]!;
  return sum;
}

/**
 * Time-stretch at the source's pitch. Source positions are counted forwards from the in point
 * (a reversed clip reads them from the out point back), so a grain of a reversed clip is itself
 * played backwards.
 */
function stretch(span: readonly Float32Array[], out: Float32Array[], map: SourceMap, reverse: boolean, spanFrames: number, rate: number): void {
  const n = grainLength(rate);
  const hop = n / 2;
  const window = hann(n);
  const tolerance = Math.round(rate * 0.005);
  const length = out[0]!.length;
  const last = spanFrames - 1;
  // Grains and their search read the probe without bounds checks: it is padded by a grain and the tolerance.
  const pad = n + tolerance + 8;
  const probe = probeOf(span[0]!, spanFrames, reverse, pad);
  const coarse = Math.max(1, tolerance >> 5);
  let previous = Number.NaN;
  for (let o = -hop; o < length; o += hop) {
    // The grain's anchor: its centre, or where its sound is heard when the centre is frozen.
    let anchor = o + hop;
    const freeze = map.frozenAt(anchor / rate);
    if (freeze) {
      const end = Math.ceil((freeze.startTime + freeze.duration) * rate);
      const start = Math.floor(freeze.startTime * rate) - 1;
      if (end < o + n && end < length) anchor = end;
      else if (start >= o && start >= 0) anchor = start;
      else {
        previous = Number.NaN;
        continue;
      }
      previous = Number.NaN;
    }
    const centre = Math.round(map.forwardAt(map.movingTime(Math.max(0, anchor) / rate)) * rate);
    let q = Math.min(spanFrames + n, Math.max(-n, centre - (anchor - o)));
    if (Number.isFinite(previous)) {
      // The nudge within the tolerance that best continues the previous grain's sound: a coarse
      // search, then a fine one around its best. No nudge unless one continues it better (silence,
      // or a grain that already continues, stays in place).
      const natural = pad + previous + hop;
      const at = pad + q;
      let best = 0;
      let bestScore = correlation(probe, at, natural, hop, 8);
      for (let d = -tolerance; d <= tolerance; d += coarse * 4) {
        const value = correlation(probe, at + d, natural, hop, 8);
        if (value > bestScore * 1.0001 + 1e-9) {
          bestScore = value;
          best = d;
        }
      }
      // Around the coarse best: every third nudge, then the two beside the best of those.
      for (const step of best !== 0 ? [3, 1] : []) {
        const around = best;
        const reach = step === 3 ? coarse * 2 : 2;
        for (let d = Math.max(-tolerance, around - reach); d <= Math.min(tolerance, around + reach); d += step) {
          if (d === around) continue;
          const value = correlation(probe, at + d, natural, hop, 8);
          if (value > bestScore * 1.0001 + 1e-9) {
            bestScore = value;
            best = d;
          }
        }
      }
      q += best;
    }
    previous = q;
    const from = Math.max(0, -o, -q);
    const to = Math.min(n, length - o, spanFrames - q);
    for (let c = 0; c < out.length; c++) {
      const src = span[c]!;
      const dst = out[c]!;
      if (reverse) for (let i = from; i < to; i++) dst[o + i] = dst[o + i]! + window[i]! * src[last - q - i]!;
      else for (let i = from; i < to; i++) dst[o + i] = dst[o + i]! + window[i]! * src[q + i]!;
    }
  }
}
