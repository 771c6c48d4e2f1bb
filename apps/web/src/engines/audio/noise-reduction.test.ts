import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { FakeAudioContext, type FakeNode, fakeBuffer, fakeContext } from '../../../tests/fake-audio-context';
import { AudioEffectsEngine, isAudibleRelativeTo, restorationGain } from './audio-effects-engine';
import { FFT, getSharedFFT, loadFftModule } from './fft';
import { createNoiseReductionNodeChain, filterBankGains, profileCorrectionFilters } from './noise-reduction-filters';
import type { ConvertedNoiseProfile } from './noise-profile';
import { SpectralNoiseReducer, reduceNoiseInSamples } from './spectral-noise-reducer';

const RATE = 48000;
const { context } = fakeContext(RATE);

function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

/** Gaussian white noise of a standard deviation (Box-Muller). */
function whiteNoise(length: number, sigma: number, seed: number): Float32Array {
  const next = random(seed);
  return Float32Array.from({ length }, () => sigma * Math.sqrt(-2 * Math.log(1 - next())) * Math.cos(2 * Math.PI * next()));
}

function tone(length: number, frequency: number, amplitude: number): Float32Array {
  return Float32Array.from({ length }, (_, i) => amplitude * Math.sin((2 * Math.PI * frequency * i) / RATE));
}

const add = (a: Float32Array, b: Float32Array) => a.map((v, i) => v + b[i]!);

/** SNR in dB of a signal against the known tone: the tone's least-squares fit over the residue. */
function snr(signal: Float32Array, frequency: number, from: number, to: number): number {
  let ss = 0, sc = 0, s2 = 0, c2 = 0;
  for (let i = from; i < to; i++) {
    const s = Math.sin((2 * Math.PI * frequency * i) / RATE);
    const c = Math.cos((2 * Math.PI * frequency * i) / RATE);
    ss += signal[i]! * s;
    sc += signal[i]! * c;
    s2 += s * s;
    c2 += c * c;
  }
  const a = ss / s2, b = sc / c2;
  let fit = 0, residue = 0;
  for (let i = from; i < to; i++) {
    const f = a * Math.sin((2 * Math.PI * frequency * i) / RATE) + b * Math.cos((2 * Math.PI * frequency * i) / RATE);
    fit += f * f;
    residue += (signal[i]! - f) ** 2;
  }
  return 10 * Math.log10(fit / residue);
}

beforeAll(async () => {
  // The reducer runs through the WebAssembly module (built by scripts/build-wasm.sh before the tests).
  await loadFftModule(() => readFile(path.resolve('static/wasm/fft.wasm')));
});

describe('SpectralNoiseReducer', () => {
  it('needs a whole transform of noise and learns one frame with zero spread from exactly 2048 samples', () => {
    const reducer = new SpectralNoiseReducer();
    expect(() => reducer.learnNoiseProfile(fakeBuffer([whiteNoise(2047, 0.1, 1)]))).toThrow('Noise sample too short for analysis');
    const profile = reducer.learnNoiseProfile(fakeBuffer([whiteNoise(2048, 0.1, 1)]));
    expect(profile.magnitudes).toHaveLength(1024);
    expect(profile.standardDeviations.every((d) => d === 0)).toBe(true);
    expect(profile.frequencyBins[1]).toBeCloseTo(RATE / 2048, 6);
    expect(getSharedFFT(2048).useWasm).toBe(true);
  });

  it('refuses to process without a profile', () => {
    expect(() => new SpectralNoiseReducer().processBuffer(fakeBuffer([new Float32Array(10)]), context)).toThrow(
      'No noise profile set. Call learnNoiseProfile() first.',
    );
  });

  it('leaves the audio as it is with a zero profile and no reduction, but for the Nyquist component', () => {
    const reducer = new SpectralNoiseReducer({ reduction: 0 });
    reducer.setNoiseProfile({ frequencyBins: new Float32Array(512), magnitudes: new Float32Array(512), standardDeviations: new Float32Array(512), sampleRate: RATE, fftSize: 1024 });
    const input = add(tone(8000, 440, 0.5), whiteNoise(8000, 0.05, 3));
    const output = reducer.processBuffer(fakeBuffer([input]), context).getChannelData(0);
    let worst = 0;
    for (let i = 1024; i < 6000; i++) worst = Math.max(worst, Math.abs(output[i]! - input[i]!));
    expect(worst).toBeLessThan(0.02); // what differs is the dropped half-rate bin of white noise
    expect(output[0]).toBe(input[0]);
  });

  it.each([
    // preset, threshold, reduction, smoothing (as the effects engine derives it), gain floor in dB
    // (measured: 21.3 and 12.2 dB from an input SNR of 9 dB)
    ['whiteNoise', -56, 0.92, 0.0596, 18],
    ['balanced', -34, 0.56, 0.22, 10],
  ])('raises the SNR of a tone in white noise with the %s preset', (_preset, threshold, reduction, smoothing, floorDb) => {
    const length = RATE * 2;
    const noise = whiteNoise(length + RATE, 0.05, 7);
    const reducer = new SpectralNoiseReducer({ threshold, reduction, smoothing });
    reducer.learnNoiseProfile(fakeBuffer([noise.slice(length)]));
    const input = add(tone(length, 1000, 0.2), noise.subarray(0, length));
    const output = reducer.processBuffer(fakeBuffer([input, input]), context);
    const before = snr(input, 1000, 4096, length - 4096);
    const after = snr(output.getChannelData(0), 1000, 4096, length - 4096);
    expect(output.getChannelData(1)).toEqual(output.getChannelData(0));
    expect(after - before).toBeGreaterThan(floorDb);
  });

  it('gives the same result through the module as through the script transform', () => {
    const input = add(tone(20000, 700, 0.3), whiteNoise(20000, 0.05, 11));
    const profile = { magnitudes: Float32Array.from({ length: 1024 }, (_, i) => 1 + (i % 7) * 0.1), standardDeviations: new Float32Array(1024).fill(0.2) };
    const config = { threshold: -40, reduction: 0.7, smoothing: 0.15 };
    const viaModule = reduceNoiseInSamples(input, profile, config, getSharedFFT(2048), 2048, 512);
    const viaScript = reduceNoiseInSamples(input, profile, config, new FFT(2048), 2048, 512);
    // Where frames overlap fully; at the buffer's two ends the overlap-add divides by window weights
    // near zero, which magnifies rounding.
    let worst = 0;
    for (let i = 2048; i < input.length - 2048; i++) worst = Math.max(worst, Math.abs(viaModule[i]! - viaScript[i]!));
    expect(getSharedFFT(2048).useWasm).toBe(true);
    expect(worst).toBeLessThan(1e-5);
  });

  it('finds the quiet stretch of a buffer to learn from, or none', () => {
    const reducer = new SpectralNoiseReducer();
    const loud = tone(RATE * 3, 300, 0.5);
    const withGap = loud.slice();
    withGap.fill(0.0001, RATE, RATE * 2);
    expect(reducer.detectNoiseSegments(fakeBuffer([withGap]))).toEqual([{ start: 1, end: 2 }]);
    expect(reducer.autoLearnNoiseProfile(fakeBuffer([withGap]), context)?.magnitudes).toHaveLength(1024);
    expect(reducer.autoLearnNoiseProfile(fakeBuffer([loud]), context)).toBeNull();
  });

  it('switches to the size of a profile it is given', () => {
    const reducer = new SpectralNoiseReducer();
    reducer.setNoiseProfile({ frequencyBins: new Float32Array(512), magnitudes: new Float32Array(512), standardDeviations: new Float32Array(512), sampleRate: RATE, fftSize: 1024 });
    const internals = reducer as unknown as { fftSize: number; hopSize: number };
    expect([internals.fftSize, internals.hopSize]).toEqual([1024, 256]);
  });
});

describe('noise-reduction filters', () => {
  it('lowers the band gates by threshold, reduction and focus weight, down to the focus floor', () => {
    expect(filterBankGains(-40, 0.5, 'balanced')[0]).toBeCloseTo(1 - 0.5 * (22 / 42) * 1.05, 9);
    expect(filterBankGains(-60, 1, 'whiteNoise')[8]).toBe(0.1);
    expect(filterBankGains(-10, 1, 'speech')[4]).toBeCloseTo(1 - 0.15 * 0.58, 9);
    expect(() => filterBankGains(-40, 0.5, 'loud')).toThrow();
  });

  it('chains the profile filters, the nine parallel bands and the focus post filters', () => {
    const fake = new FakeAudioContext();
    const flat = { frequencyBins: Array.from({ length: 1024 }, (_, i) => i * 23.4375), magnitudes: new Array(1024).fill(0.02), sampleRate: RATE, fftSize: 2048 };
    const chain = createNoiseReductionNodeChain(fake as unknown as BaseAudioContext, { params: { focus: 'hum', profile: flat } });
    const input = chain.input as unknown as FakeNode;
    const shelf = input.outputs[0] as unknown as FakeNode & { type: string };
    expect(shelf.type).toBe('highshelf');
    const branchPoint = shelf.outputs[0]!;
    expect(branchPoint.outputs.map((n) => (n as unknown as { type: string }).type)).toEqual(['lowpass', ...new Array(7).fill('bandpass'), 'highpass']);
    const post: string[] = [];
    let node = branchPoint.outputs[0]!.outputs[0]!.outputs[0]!; // filter -> gate -> sum
    while (node.outputs.length > 0) {
      node = node.outputs[0]!;
      post.push((node as unknown as { type: string }).type);
    }
    expect(post).toEqual(['highpass', 'notch', 'notch', 'notch']);
    expect(chain.output).toBe(node as unknown as AudioNode);
    const typed = createNoiseReductionNodeChain(fake as unknown as BaseAudioContext, { params: { profile: { ...flat, magnitudes: new Float32Array(1024) } } });
    expect((typed.input as unknown as FakeNode).outputs).toHaveLength(9);
    expect(() => createNoiseReductionNodeChain(fake as unknown as BaseAudioContext, { params: { focus: 'loud' } })).toThrow();
  });

  const profile = (magnitudes: (bin: number, frequency: number) => number, bins = 1024): ConvertedNoiseProfile => {
    const w = RATE / (2 * bins);
    return {
      frequencyBins: Float32Array.from({ length: bins }, (_, i) => i * w),
      magnitudes: Float32Array.from({ length: bins }, (_, i) => magnitudes(i, i * w)),
      sampleRate: RATE,
    };
  };
  // A gently falling spectrum that fires no rule on its own.
  const quiet = (_bin: number, f: number) => 0.01 * (f < 180 ? 1 : 0.4);

  it('notches one narrow resonance above 60 Hz and never one below', () => {
    const peakBin = Math.round(1000 / (RATE / 2048));
    const shapes = profileCorrectionFilters(profile((b, f) => (b === peakBin || b === 2 /* 47 Hz */ ? 1 : quiet(b, f))), 0.5, 'balanced', false);
    const notches = shapes.filter((s) => s.type === 'notch');
    expect(notches).toHaveLength(1);
    expect(notches[0]!.frequency).toBeCloseTo(peakBin * (RATE / 2048), 6);
    expect(notches[0]!.q).toBe(30);
  });

  it('cuts hiss on a flat spectrum, and falls back to one high-pass when nothing fires', () => {
    const flat = profileCorrectionFilters(profile(() => 0.02), 0.5, 'balanced', false);
    expect(flat.map((s) => [s.type, s.frequency])).toEqual([['highshelf', 5200], ['peaking', 9000]]);
    expect(flat[0]!.gain).toBeCloseTo(-8.5, 9);
    // Level but for a flat-topped bump (no peak to notch), which keeps the flatness low.
    const none = profileCorrectionFilters(profile((b, f) => (f < 100 ? 0 : b >= 300 && b <= 310 ? 0.01 : 0.004)), 0.5, 'speech', false);
    expect(none).toEqual([{ type: 'highpass', frequency: 60, q: 0.5 }]);
  });
});

describe('the effects engine', () => {
  it('refuses work before initialisation', async () => {
    const engine = new AudioEffectsEngine();
    await expect(engine.applyEffectChain(fakeBuffer([new Float32Array(4)]), [])).rejects.toThrow('AudioEffectsEngine not initialized. Call initialize() first.');
    expect(engine.getNoiseProfile('x')).toBeUndefined();
  });

  it('returns the very input for no enabled effect, and learns a one-frame profile from a short buffer', async () => {
    const engine = new AudioEffectsEngine();
    await engine.initialize(context);
    const input = fakeBuffer([whiteNoise(1000, 0.1, 2)]);
    const result = await engine.applyEffectChain(input, [{ id: 'e', type: 'eq', params: {}, enabled: false }]);
    expect(result).toEqual({ buffer: input, appliedEffects: [] });
    const learned = await engine.learnNoiseProfile(input, 'room');
    expect(learned.magnitudes).toHaveLength(1024);
    expect(engine.getNoiseProfile('room')).toBe(learned);
    await expect(engine.applyNoiseReductionWithProfile(input, 'nope')).rejects.toThrow("Noise profile 'nope' not found");
    await expect(engine.applyNoiseReductionWithProfileData(input, { ...learned } as never)).rejects.toThrow('Noise profile data is invalid');
  });

  it('raises a quietened result by the smallest of ceiling, peak room and target', () => {
    expect(restorationGain({ peak: 1, rms: 1 }, { peak: 0.4, rms: 0.5 }, 'balanced', 0.5)).toBeCloseTo(1.18, 9);
    expect(restorationGain({ peak: 1, rms: 0.1 }, { peak: 0.9, rms: 0.095 }, 'balanced', 0.5)).toBe(1);
    expect(restorationGain({ peak: 1, rms: 1 }, { peak: 0, rms: 0 }, 'hum', 0.5)).toBe(1);
  });

  it('judges a result audible against its reference by peak and RMS', () => {
    const ref = fakeBuffer([tone(4800, 100, 1)]);
    expect(isAudibleRelativeTo(fakeBuffer([tone(4800, 100, 0.03)]), ref, 0.025)).toBe(true);
    expect(isAudibleRelativeTo(fakeBuffer([tone(4800, 100, 0.02)]), ref, 0.025)).toBe(false);
    expect(isAudibleRelativeTo(fakeBuffer([tone(4800, 100, 0.03)]), fakeBuffer([new Float32Array(4800)]), 0.025)).toBe(true);
    expect(isAudibleRelativeTo(fakeBuffer([tone(480, 100, 1)]), ref, 0.025)).toBe(false);
  });
});
