import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { AudioEffect, Clip } from '@/project/types';
import { noiseReductionOutcome } from './audio-effects-engine';
import { addLevel, chainWarmUpFrames, clipSoundReader, emptyLevel, filterSettleSeconds, learnDenoiseOutcome, rangeReader, applyDenoiseOutcome, type ChannelStage, type ProfileDenoiser } from './clip-stretch';
import { getSharedFFT, loadFftModule } from './fft';
import { needsSpeedRender, renderSpeedSound } from './speed-sound';
import { learnProfileFromSamples, reduceNoiseInSamples } from './spectral-noise-reducer';
import type { SpanReader } from './speed-sound-stage';

// The stages below are small sample-by-sample models of the platform's nodes with the same kinds of
// state (a two-pole filter's memory, a compressor's envelope, a reverb's finite tail, an echo fed
// back); the spectral denoiser is the product's own. The whole rendering runs each stage once from
// the clip's first frame; the pieces must agree with it to −80 dB of its peak, the settling the
// warm-ups are sized for.
const RATE = 8000;
const SIZE = 2048;
const HOP = 512;

function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296 - 0.5;
  };
}

/** A source whose every sample is a function of its position: bursts of tones over a noise floor, two channels. */
function sourceAt(frame: number, channel: number): number {
  const t = frame / RATE;
  const burst = Math.floor(t / 0.7) % 3 === 0 ? 0.6 : 0.05;
  const noise = (((Math.imul(frame + 977 * channel, 2654435761) >>> 0) / 4294967296) - 0.5) * 0.04;
  return burst * Math.sin(2 * Math.PI * (110 + 40 * channel) * t) + noise;
}

/** A range decoder over that source that counts what it is asked for. */
function countingDecoder(channelCount = 2) {
  const requests: number[] = [];
  return {
    requests,
    decoder: {
      channelCount,
      decodeInto: async (time: number, channels: Float32Array[], rate: number) => {
        const first = Math.round(time * rate);
        requests.push(channels[0]!.length);
        channels.forEach((data, c) => {
          for (let i = 0; i < data.length; i++) data[i] = sourceAt(first + i, c);
        });
        return true;
      },
    },
  };
}

const perChannel = (f: (data: Float32Array) => Float32Array): ChannelStage => async (channels) => channels.map(f);

/** RBJ two-pole filter, direct form I. */
function biquad(type: 'peaking' | 'notch' | 'highpass', frequency: number, q: number, gainDb = 0): (x: Float32Array) => Float32Array {
  const w = (2 * Math.PI * frequency) / RATE;
  const alpha = Math.sin(w) / (2 * q);
  const a = 10 ** (gainDb / 40);
  const c = Math.cos(w);
  const [b0, b1, b2, a0, a1, a2] =
    type === 'peaking'
      ? [1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a]
      : type === 'notch'
        ? [1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha]
        : [(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha];
  return (x) => {
    const y = new Float32Array(x.length);
    let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (let n = 0; n < x.length; n++) {
      const v = (b0 * x[n]! + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
      x2 = x1; x1 = x[n]!; y2 = y1; y1 = v;
      y[n] = v;
    }
    return y;
  };
}

/** A feed-forward compressor on a peak envelope with attack and release. */
function compressor(threshold: number, ratio: number, attack: number, release: number): (x: Float32Array) => Float32Array {
  const up = Math.exp(-1 / (attack * RATE));
  const down = Math.exp(-1 / (release * RATE));
  return (x) => {
    const y = new Float32Array(x.length);
    let env = 0;
    for (let n = 0; n < x.length; n++) {
      const level = Math.abs(x[n]!);
      env = level > env ? up * env + (1 - up) * level : down * env + (1 - down) * level;
      y[n] = env > threshold ? (x[n]! * (threshold + (env - threshold) / ratio)) / env : x[n]!;
    }
    return y;
  };
}

/** Dry plus a convolution with a sparse decaying impulse as long as the reverb's for `roomSize`. */
function reverb(roomSize: number): (x: Float32Array) => Float32Array {
  const length = Math.floor((0.5 + 3.5 * roomSize) * RATE);
  const next = random(7);
  const count = Math.ceil(length / 211);
  const at = Int32Array.from({ length: count }, (_, i) => i * 211);
  const gain = Float32Array.from(at, (k) => next() * Math.exp((-3 * k) / length));
  return (x) => {
    const y = Float32Array.from(x, (v) => 0.7 * v);
    for (let t = 0; t < count; t++) {
      const k = at[t]!;
      const g = 0.5 * gain[t]!;
      for (let n = k; n < x.length; n++) y[n]! += g * x[n - k]!;
    }
    return y;
  };
}

/** An echo line fed back. */
function echo(time: number, feedback: number): (x: Float32Array) => Float32Array {
  const d = Math.round(time * RATE);
  return (x) => {
    const line = new Float32Array(x.length);
    for (let n = d; n < x.length; n++) line[n] = x[n - d]! + feedback * line[n - d]!;
    return Float32Array.from(x, (v, n) => 0.5 * v + 0.5 * line[n]!);
  };
}

const CHAINS: Record<string, { effects: Pick<AudioEffect, 'type' | 'params'>[]; run: (x: Float32Array) => Float32Array }> = {
  'a narrow low EQ band': { effects: [{ type: 'eq', params: { bands: [{ type: 'peaking', frequency: 60, q: 8, gain: 9 }] } }], run: biquad('peaking', 60, 8, 9) },
  'a slow compressor': { effects: [{ type: 'compressor', params: { threshold: -20, ratio: 6, attack: 0.02, release: 0.8 } }], run: compressor(0.1, 6, 0.02, 0.8) },
  'a reverb': { effects: [{ type: 'reverb', params: { roomSize: 0.3 } }], run: reverb(0.3) },
  'an echo fed back': { effects: [{ type: 'delay', params: { time: 0.3, feedback: 0.6 } }], run: echo(0.3, 0.6) },
};
CHAINS['EQ, compressor and reverb in series'] = {
  effects: ['a narrow low EQ band', 'a slow compressor', 'a reverb'].flatMap((k) => CHAINS[k]!.effects),
  run: (x) => CHAINS['a reverb']!.run(CHAINS['a slow compressor']!.run(CHAINS['a narrow low EQ band']!.run(x))),
};

const hum = biquad('notch', 60, 12);
const rumble = biquad('highpass', 90, 0.7);

/** The product's spectral subtraction with a profile learned from the source's quiet stretch, and two corrective filters. */
function denoiser(): ProfileDenoiser {
  const quiet = Float32Array.from({ length: RATE }, (_, i) => sourceAt(Math.round(0.75 * RATE) + i, 0));
  const fft = getSharedFFT(SIZE);
  const profile = learnProfileFromSamples(quiet, RATE, fft, SIZE, HOP);
  const config = { threshold: -40, reduction: 0.7, smoothing: 0.2 };
  return {
    size: SIZE,
    hop: HOP,
    spectral: perChannel((x) => reduceNoiseInSamples(x, profile, config, fft, SIZE, HOP)),
    filters: perChannel((x) => rumble(hum(x))),
    filterWarmUp: Math.ceil((filterSettleSeconds(60, 12) + filterSettleSeconds(90, 0.7)) * RATE),
    outcome: (input, spectral, filtered) => noiseReductionOutcome(input, spectral, filtered, 'balanced', 0.7),
  };
}

const clipOf = (seconds: number, fields: Partial<Clip> = {}): Clip =>
  ({ id: 'c', mediaId: 'm', trackId: 't', startTime: 0, duration: seconds, inPoint: 3, outPoint: 3 + seconds, speed: 1, reversed: false, ...fields }) as Clip;

interface Row {
  clip: Clip;
  chain?: keyof typeof CHAINS;
  denoise?: boolean;
}

const ROWS: Record<string, Row> = {
  ...Object.fromEntries(Object.keys(CHAINS).map((chain) => [chain, { clip: clipOf(40), chain }])),
  'a learned-profile noise reduction': { clip: clipOf(40), denoise: true },
  'noise reduction, then a compressor': { clip: clipOf(40), denoise: true, chain: 'a slow compressor' },
  '1.5× with pitch kept, then an EQ band': { clip: clipOf(26, { speed: 1.5, outPoint: 42, pitchCorrection: true }), chain: 'a narrow low EQ band' },
  'reversed 0.8×, denoised, then a reverb': { clip: clipOf(40, { speed: 0.8, reversed: true, outPoint: 35, pitchCorrection: false }), denoise: true, chain: 'a reverb' },
};

/** The clip rendered once from its whole span: denoised over the whole, played along its speed record, then the chain from frame 0. */
async function wholeRendering(row: Row, d: ProfileDenoiser | null): Promise<Float32Array[]> {
  const spanFrames = Math.round((needsSpeedRender(row.clip) ? row.clip.outPoint - row.clip.inPoint : row.clip.duration) * RATE);
  const clipFrames = Math.round(row.clip.duration * RATE);
  const { decoder } = countingDecoder();
  let span = (await rangeReader(decoder, Math.round(row.clip.inPoint * RATE), RATE)(0, spanFrames))!;
  if (d) {
    const spectral = await d.spectral(span);
    const filtered = await d.filters(spectral);
    const outcome = d.outcome(addLevel(emptyLevel(), span), addLevel(emptyLevel(), spectral), addLevel(emptyLevel(), filtered));
    span = applyDenoiseOutcome({ input: span, spectral, filtered }, outcome);
  }
  const played = needsSpeedRender(row.clip) ? renderSpeedSound(span, row.clip, RATE, clipFrames) : span;
  return row.chain ? played.map(CHAINS[row.chain]!.run) : played;
}

async function stagesOf(row: Row, read: SpanReader, d: ProfileDenoiser | null) {
  const spanFrames = Math.round((needsSpeedRender(row.clip) ? row.clip.outPoint - row.clip.inPoint : row.clip.duration) * RATE);
  const denoise = d ? [{ denoiser: d, outcome: (await learnDenoiseOutcome(read, d, spanFrames, RATE))! }] : [];
  const chain = row.chain ? { stage: perChannel(CHAINS[row.chain]!.run), warmUp: chainWarmUpFrames(CHAINS[row.chain]!.effects, RATE) } : null;
  return { denoise, chain };
}

const peakOf = (channels: Float32Array[]) => Math.max(...channels.map((c) => c.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));
const maxStep = (data: Float32Array) => data.reduce((m, v, i) => (i > 0 ? Math.max(m, Math.abs(v - data[i - 1]!)) : m), 0);

describe('a long clip\'s sound rendered stretch by stretch', () => {
  beforeAll(async () => {
    await loadFftModule(() => readFile(path.resolve('static/wasm/fft.wasm')));
    await getSharedFFT(SIZE).ensureWasm();
  });

  it.each(Object.entries(ROWS))('joins into the whole rendering, without clicks at the joints (%s)', async (_name, row) => {
    const d = row.denoise ? denoiser() : null;
    const whole = await wholeRendering(row, d);
    const { decoder } = countingDecoder();
    const read = rangeReader(decoder, Math.round(row.clip.inPoint * RATE), RATE);
    const sound = clipSoundReader(read, row.clip, RATE, await stagesOf(row, read, d));
    // Stretches that fall on no quantum, window or transform hop.
    const piece = Math.round(7.3 * RATE) + 5;
    const joined = whole.map((c) => new Float32Array(c.length));
    const edges: number[] = [];
    for (let a = 0; a < whole[0]!.length; a += piece) {
      const b = Math.min(whole[0]!.length, a + piece);
      const part = (await sound(a, b - a))!;
      part.forEach((data, c) => joined[c]!.set(data, a));
      if (a > 0) edges.push(a);
    }
    const peak = peakOf(whole);
    expect(peak).toBeGreaterThan(0.05);
    for (let c = 0; c < whole.length; c++) {
      let residual = 0;
      for (let i = 0; i < whole[c]!.length; i++) residual = Math.max(residual, Math.abs(joined[c]![i]! - whole[c]![i]!));
      expect(residual / peak).toBeLessThan(1e-4);
      const own = maxStep(whole[c]!);
      for (const at of edges) expect(Math.abs(joined[c]![at]! - joined[c]![at - 1]!)).toBeLessThanOrEqual(own + 1e-6);
    }
  });

  it('asks the decoder only for windows of a 20-minute clip, its noise profile\'s decisions included', async () => {
    const row: Row = { clip: clipOf(20 * 60), denoise: true, chain: 'EQ, compressor and reverb in series' };
    const { decoder, requests } = countingDecoder(1);
    const read = rangeReader(decoder, Math.round(row.clip.inPoint * RATE), RATE);
    const stages = await stagesOf(row, read, denoiser());
    const learning = requests.length;
    // The decisions are learned once over the span, 10 s at a time.
    expect(learning).toBeGreaterThan(100);
    expect(Math.max(...requests)).toBeLessThan(12 * RATE);
    const stretch = (await clipSoundReader(read, row.clip, RATE, stages)(600 * RATE, 15 * RATE))!;
    expect(stretch[0]!.length).toBe(15 * RATE);
    const reads = requests.slice(learning);
    expect(reads).toHaveLength(1);
    // The stretch, the chain's warm-up, the filters' and one transform frame either side: not the span.
    const warmUp = chainWarmUpFrames(CHAINS['EQ, compressor and reverb in series']!.effects, RATE);
    expect(reads[0]!).toBeLessThan(15 * RATE + warmUp + 2 * RATE + 2 * SIZE);
    expect(reads[0]!).toBeLessThan(row.clip.duration * RATE * 0.05);
  });

  it('sizes warm-ups by what each effect keeps: a filter by its band, an echo by its feedback, capped', () => {
    const eq = (frequency: number, q: number) => [{ type: 'eq', params: { bands: [{ type: 'peaking', frequency, q }] } }];
    expect(chainWarmUpFrames(eq(40, 10), RATE)).toBeGreaterThan(chainWarmUpFrames(eq(4000, 1), RATE) * 50);
    expect(chainWarmUpFrames([{ type: 'delay', params: { time: 0.5, feedback: 0 } }], RATE)).toBe(0.5 * RATE);
    expect(chainWarmUpFrames([{ type: 'delay', params: { time: 2, feedback: 0.95 } }], RATE)).toBe(60 * RATE);
    expect(chainWarmUpFrames([{ type: 'gain', params: { value: 2 } }], RATE)).toBe(0);
  });
});
