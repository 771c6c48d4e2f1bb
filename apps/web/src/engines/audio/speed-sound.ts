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
/** Seconds of clip-local playback in one piece of a clip's sound: long files are read and played so. */
export const SOUND_PIECE_SECONDS = 10;

/**
 * Source frames of a clip's span held in memory: `channels[c][i]` is frame `first + i` counted from
 * the in point (source order, whatever the direction). The whole span is the window from 0.
 */
export interface SpanWindow {
  channels: readonly Float32Array[];
  first: number;
}

/** What one rendering reads and writes: clip-local frames [from, to) of a clip `length` frames long. */
interface PieceJob {
  window: SpanWindow;
  map: SourceMap;
  reverse: boolean;
  spanFrames: number;
  rate: number;
  length: number;
  from: number;
  to: number;
}

/**
 * The clip's sound over `length` clip-local frames at `rate`, from `span`: the source's channels from
 * the in point (frame 0) to the out point (its last frame).
 */
export function renderSpeedSound(span: readonly Float32Array[], clip: SpeedSoundFields, rate: number, length: number): Float32Array[] {
  if (span.length === 0) return [];
  const spanFrames = Math.min(span[0]!.length, Math.round(speedRecordOf(clip).originalDuration * rate));
  return render({ channels: span, first: 0 }, clip, rate, length, 0, length, spanFrames);
}

/**
 * The clip's sound over the clip-local frames [from, to) of a clip `length` frames long, from a
 * window of its source that holds at least the frames `speedPieceSource` names for that stretch:
 * sample for sample what `renderSpeedSound` gives there from the whole span, so a long clip played or
 * mixed piece by piece sounds as one rendering would.
 */
export function renderSpeedPiece(window: SpanWindow, clip: SpeedSoundFields, rate: number, length: number, from: number, to: number): Float32Array[] {
  return render(window, clip, rate, length, from, to, Math.round(speedRecordOf(clip).originalDuration * rate));
}

/** One rendering as a worker is handed it: the whole clip, or a piece of it from the span's frames at `piece.first` on. */
export function runSpeedSoundJob({ span, clip, rate, length, piece }: { span: Float32Array[]; clip: SpeedSoundFields; rate: number; length: number; piece?: { first: number; from: number; to: number } }): Float32Array[] {
  return piece ? renderSpeedPiece({ channels: span, first: piece.first }, clip, rate, length, piece.from, piece.to) : renderSpeedSound(span, clip, rate, length);
}

function render(window: SpanWindow, clip: SpeedSoundFields, rate: number, length: number, from: number, to: number, spanFrames: number): Float32Array[] {
  const a = Math.max(0, Math.min(from, length));
  const b = Math.max(a, Math.min(to, length));
  const out = window.channels.map(() => new Float32Array(b - a));
  if (window.channels.length === 0 || b <= a) return out;
  const record = speedRecordOf(clip);
  const job: PieceJob = { window, map: new SourceMap(record), reverse: record.reverse, spanFrames, rate, length, from: a, to: b };
  if (resamples(clip)) resample(job, out);
  else stretch(job, out);
  // A freeze frame holds the picture; its sound is a silent hold.
  for (const freeze of record.freezeFrames) {
    const start = Math.max(a, Math.round(freeze.startTime * rate));
    const end = Math.min(b, Math.round((freeze.startTime + freeze.duration) * rate));
    for (const channel of out) if (end > start) channel.fill(0, start - a, end - a);
  }
  return out;
}

/** Whether the clip's sound is resampled along its curve (no time-stretch): speed 1 without a curve, or no pitch correction. */
function resamples(clip: SpeedSoundFields): boolean {
  const record = speedRecordOf(clip);
  return (record.keyframes.length === 0 && record.baseSpeed === 1) || !keepsPitch(clip);
}

/**
 * The frames of the clip's source span (from the in point, source order) that its sound over the
 * clip-local frames [from, to) reads, with a frame to spare each side, within the span: the window a
 * piece is decoded as.
 */
export function speedPieceSource(clip: SpeedSoundFields, rate: number, length: number, from: number, to: number): { first: number; frames: number } {
  const record = speedRecordOf(clip);
  const map = new SourceMap(record);
  const spanFrames = Math.round(record.originalDuration * rate);
  const last = spanFrames - 1;
  const playing = (k: number) => map.forwardAt(map.movingTime(Math.max(0, k) / rate)) * rate;
  let lo: number;
  let hi: number;
  if (resamples(clip)) {
    // Frame k reads the two source frames around its mapped offset.
    lo = Math.floor(playing(from)) - 1;
    hi = Math.floor(playing(Math.max(from, to - 1))) + 2;
  } else {
    // Grains of the stretch's chain from its start, each read a grain long, nudged and compared within the tolerance.
    const { n, tolerance } = grainShape(rate);
    lo = Math.floor(playing(chainStart(from, n, rate))) - 2 * n - tolerance - 2;
    hi = Math.ceil(playing(to + n)) + 2 * n + tolerance + 2;
  }
  // In playing order [lo, hi); a reversed clip plays the span from its end.
  const [first, end] = record.reverse ? [last - hi + 1, last - lo + 1] : [lo, hi];
  const a = Math.max(0, first);
  const b = Math.min(spanFrames, end);
  return { first: a, frames: Math.max(1, b - a) };
}

/** Source frame i of channel c of the window, zero where the window holds none. */
const frameOf = (window: SpanWindow, c: number, i: number): number => window.channels[c]![i - window.first] ?? 0;

/** Each frame read at its mapped source offset, linearly between the two nearest source frames. */
function resample({ window, map, reverse, spanFrames, rate, from, to }: PieceJob, out: Float32Array[]): void {
  const last = spanFrames - 1;
  for (let k = from; k < to; k++) {
    const tau = k / rate;
    if (map.frozenAt(tau)) continue;
    const forward = map.forwardAt(map.movingTime(tau)) * rate;
    const at = reverse ? last - forward : forward;
    if (!(at > -1 && at < spanFrames)) continue;
    const i = Math.floor(at);
    const f = at - i;
    for (let c = 0; c < out.length; c++) {
      const a = i >= 0 ? frameOf(window, c, i) : 0;
      const b = i + 1 <= last ? frameOf(window, c, i + 1) : 0;
      out[c]![k - from] = a + (b - a) * f;
    }
  }
}

/** The kept probe buffer: the first channel in playing order with `pad` zeros each side, grown as needed. */
let probeBuffer = new Float32Array(0);

/**
 * The probe of playing-order frames [lo, hi) of the window's first channel (zero outside the span),
 * with `pad` zeros each side: frame j at `pad + j - lo`.
 */
function probeOf({ window, reverse, spanFrames }: PieceJob, lo: number, hi: number, pad: number): Float32Array {
  const size = hi - lo + 2 * pad;
  if (probeBuffer.length < size) probeBuffer = new Float32Array(size);
  const probe = probeBuffer;
  probe.fill(0, 0, size);
  const last = spanFrames - 1;
  for (let j = Math.max(0, lo); j < Math.min(hi, spanFrames); j++) probe[pad + j - lo] = frameOf(window, 0, reverse ? last - j : j);
  return probe;
}

/** Correlation of the probe at a + i and b + i over `count` points `stride` apart. */
function correlation(probe: Float32Array, a: number, b: number, count: number, stride: number): number {
  let sum = 0;
  for (let i = 0; i < count; i += stride) sum += probe[a + i]! * probe[b + i]!;
  return sum;
}

/** The stretch's grain (a power of two near 43 ms) and its nudge tolerance (5 ms) at a rate. */
function grainShape(rate: number): { n: number; tolerance: number } {
  return { n: grainLength(rate), tolerance: Math.round(rate * 0.005) };
}

/**
 * Where the chain of grains that sounds at clip-local frame `at` starts. Grains continue one another
 * (each is nudged after the one before) within a piece; the chain starts afresh with the first grain
 * reaching into each piece, so a piece is rendered from its own start alone, as the whole clip is.
 */
function chainStart(at: number, n: number, rate: number): number {
  const hop = n / 2;
  const piece = Math.round(SOUND_PIECE_SECONDS * rate);
  // The first grain (starts −hop, −hop + hop, …) reaching past `at`, then the piece edge before its end.
  const grain = firstGrainAfter(at - n, hop);
  const edge = Math.floor((grain + n - 1) / piece) * piece;
  return firstGrainAfter(edge - n, hop);
}

/** The first grain start (−hop + j·hop) after x. */
const firstGrainAfter = (x: number, hop: number): number => -hop + (Math.floor((x + hop) / hop) + 1) * hop;

/**
 * Time-stretch at the source's pitch. Source positions are counted forwards from the in point
 * (a reversed clip reads them from the out point back), so a grain of a reversed clip is itself
 * played backwards.
 */
function stretch(job: PieceJob, out: Float32Array[]): void {
  const { window, map, reverse, spanFrames, rate, length, from, to } = job;
  const { n, tolerance } = grainShape(rate);
  const hop = n / 2;
  const grainWindow = hann(n);
  const last = spanFrames - 1;
  const piece = Math.round(SOUND_PIECE_SECONDS * rate);
  const start = chainStart(from, n, rate);
  // Grains and their search read the probe without bounds checks: it is padded by a grain and the tolerance.
  const pad = n + tolerance + 8;
  const window0 = speedProbeRange(job, start, n, tolerance);
  const probe = probeOf(job, window0.lo, window0.hi, pad);
  const base = pad - window0.lo;
  const coarse = Math.max(1, tolerance >> 5);
  let previous = Number.NaN;
  for (let o = start; o < to; o += hop) {
    // Each piece's chain starts afresh (see `chainStart`).
    if (Math.floor((o + n - 1) / piece) * piece >= o + hop) previous = Number.NaN;
    // The grain's anchor: its centre, or where its sound is heard when the centre is frozen.
    let anchor = o + hop;
    const freeze = map.frozenAt(anchor / rate);
    if (freeze) {
      const end = Math.ceil((freeze.startTime + freeze.duration) * rate);
      const begin = Math.floor(freeze.startTime * rate) - 1;
      if (end < o + n && end < length) anchor = end;
      else if (begin >= o && begin >= 0) anchor = begin;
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
      const natural = base + previous + hop;
      const at = base + q;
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
    const a = Math.max(0, from - o, -q);
    const b = Math.min(n, to - o, spanFrames - q);
    for (let c = 0; c < out.length; c++) {
      const dst = out[c]!;
      const at = o - from;
      if (reverse) for (let i = a; i < b; i++) dst[at + i] = dst[at + i]! + grainWindow[i]! * frameOf(window, c, last - q - i);
      else for (let i = a; i < b; i++) dst[at + i] = dst[at + i]! + grainWindow[i]! * frameOf(window, c, q + i);
    }
  }
}

/** The playing-order frames the stretch's grains from `start` to the job's end read, within the span. */
function speedProbeRange({ map, spanFrames, rate, to }: PieceJob, start: number, n: number, tolerance: number): { lo: number; hi: number } {
  const playing = (k: number) => map.forwardAt(map.movingTime(Math.max(0, k) / rate)) * rate;
  const lo = Math.max(0, Math.floor(playing(start)) - 2 * n - tolerance - 2);
  const hi = Math.min(spanFrames, Math.ceil(playing(to + n)) + 2 * n + tolerance + 2);
  return { lo: Math.min(lo, hi), hi };
}
