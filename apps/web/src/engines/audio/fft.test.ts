import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { AcceleratedFFT, FFT, getSharedFFT, instantiateFftModule, loadFftModule } from './fft';

// Built by scripts/build-wasm.sh (npm test runs it first); tests run from the web workspace.
const wasmFile = (name: string) => path.resolve('static/wasm', name);

function noise(n: number, seed = 1): Float32Array {
  let s = seed;
  return Float32Array.from({ length: n }, () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return (s / 2147483648) * 2 - 1;
  });
}

function expectClose(actual: ArrayLike<number>, expected: ArrayLike<number>, tolerance: number): void {
  expect(actual.length).toBe(expected.length);
  let worst = 0;
  for (let i = 0; i < expected.length; i++) worst = Math.max(worst, Math.abs(actual[i]! - expected[i]!));
  expect(worst).toBeLessThanOrEqual(tolerance);
}

describe('FFT in script', () => {
  it('gives an impulse a flat spectrum and a constant all its energy in bin 0', () => {
    const fft = new FFT(2048);
    const impulse = new Float32Array(2048);
    impulse[0] = 1;
    const a = fft.forward(impulse);
    // the arrays are the instance's own; a second transform leaves nothing of the first behind
    expect(a.real.every((v) => v === 1)).toBe(true);
    expect(a.imag.every((v) => v === 0)).toBe(true);
    const b = fft.forward(new Float32Array(2048).fill(1));
    expect(b.real[0]!).toBe(2048);
    expectClose(b.real.subarray(1), new Float32Array(2047), 1e-3);
    expectClose(b.imag, new Float32Array(2048), 1e-3);
  });

  it('inverts its forward transform and zero-pads short input', () => {
    const fft = new FFT(1024);
    const x = noise(1024);
    expectClose(fft.inverse(...Object.values(fft.forward(x)) as [Float32Array, Float32Array]), x, 1e-5);
    const short = noise(100);
    const padded = new Float32Array(1024);
    padded.set(short);
    const first = fft.forward(short);
    const fromShort = { real: first.real.slice(), imag: first.imag.slice() };
    expect(fft.forward(padded)).toEqual(fromShort);
  });

  it('rebuilds a conjugate-symmetric spectrum from magnitudes and phases, with nothing at N/2', () => {
    const fft = new FFT(64);
    const { magnitudes, phases } = fft.getMagnitudeAndPhase(...(Object.values(fft.forward(noise(64))) as [Float32Array, Float32Array]));
    const { real, imag } = fft.fromMagnitudeAndPhase(magnitudes, phases);
    expect(real[32]!).toBe(0);
    expect(imag[32]!).toBe(0);
    for (let i = 1; i < 32; i++) {
      expect(real[64 - i]!).toBe(real[i]!);
      expect(imag[64 - i]!).toBe(-imag[i]!);
    }
  });

  it('windows a 2048-sample frame to 0 at both ends and below 1 everywhere', () => {
    const w = new FFT(2048).applyHannWindow(new Float32Array(2048).fill(1));
    expect(w[0]!).toBe(0);
    expect(w[2047]!).toBeCloseTo(0, 9);
    expect(Math.max(...w)).toBeLessThan(1);
    expect(w[1023]!).toBe(w[1024]!);
  });

  it('keeps its arrays from frame to frame, each operation in its own, so one frame round leaves the others whole', () => {
    const fft = new FFT(256);
    const x = noise(256, 3);
    const round = () => {
      const spectrum = fft.forward(fft.applyHannWindow(x));
      const { magnitudes, phases } = fft.getMagnitudeAndPhase(spectrum.real, spectrum.imag);
      const rebuilt = fft.fromMagnitudeAndPhase(magnitudes, phases);
      const signal = fft.inverse(rebuilt.real, rebuilt.imag);
      const out = fft.applySynthesisWindow(signal);
      // An analysis window of the next frame must not touch the synthesised one still being added up.
      const next = fft.applyHannWindow(noise(256, 4));
      return { spectrum, rebuilt, signal, out, next };
    };
    const first = round();
    const copy = { real: first.spectrum.real.slice(), signal: first.signal.slice(), out: first.out.slice() };
    const second = round();
    expect(second.spectrum.real).toBe(first.spectrum.real);
    expect(second.out).toBe(first.out);
    expect(second.out).toEqual(copy.out);
    expect(second.spectrum.real).toEqual(copy.real);
    expect(second.out).not.toBe(second.next);
    // Nothing of the forward spectrum was overwritten by the rebuild or the inverse: each step gives
    // what it gives on instances of its own.
    const own = (f: (fft: FFT) => Float32Array) => f(new FFT(256)).slice();
    const spectrum = own((f) => f.forward(own((g) => g.applyHannWindow(x))).real);
    expect(second.spectrum.real).toEqual(spectrum);
    const signal = own((f) => f.inverse(first.rebuilt.real.slice(), first.rebuilt.imag.slice()));
    expect(second.signal).toEqual(signal);
  });

  it.each([1000, 0, -8, 2.5])('refuses size %s', (size) => {
    expect(() => new FFT(size)).toThrow('FFT size must be a power of 2');
    expect(() => new AcceleratedFFT(size)).toThrow('FFT size must be a power of 2');
  });
});

describe.each(['fft.wasm', 'fft-simd.wasm'])('the module %s', (file) => {
  const kernel = () => readFile(wasmFile(file)).then((bytes) => instantiateFftModule(bytes));

  it('gives the script transform results for every operation, switching sizes between calls', async () => {
    const k = await kernel();
    for (const size of [2048, 256, 2048]) {
      const wasm = new AcceleratedFFT(size, k);
      const js = new FFT(size);
      expect(wasm.useWasm).toBe(true);
      const x = noise(size, size);
      const a = wasm.forward(x);
      const b = js.forward(x);
      expectClose(a.real, b.real, 1e-3);
      expectClose(a.imag, b.imag, 1e-3);
      expectClose(wasm.inverse(a.real, a.imag), x, 1e-5);
      const mp = wasm.getMagnitudeAndPhase(b.real, b.imag);
      const jp = js.getMagnitudeAndPhase(b.real, b.imag);
      expectClose(mp.magnitudes, jp.magnitudes, 1e-4);
      expectClose(wasm.getMagnitude(b.real, b.imag), jp.magnitudes, 1e-4);
      expectClose(mp.phases, jp.phases, 1e-5);
      const half = jp.magnitudes.subarray(0, size / 4);
      const rebuilt = wasm.fromMagnitudeAndPhase(half, jp.phases);
      const expected = js.fromMagnitudeAndPhase(half, jp.phases);
      expectClose(rebuilt.real, expected.real, 1e-4);
      expectClose(rebuilt.imag, expected.imag, 1e-4);
      expectClose(wasm.applyHannWindow(x.subarray(0, 300)), js.applyHannWindow(x.subarray(0, 300)), 1e-7);
      expectClose(wasm.applyHannWindow(x), js.applyHannWindow(x), 1e-7);
    }
  });

  it('surfaces an abort from the module as "WASM abort"', async () => {
    const k = await kernel();
    k.exports.init(16);
    expect(() => k.exports.forward(0, 0, 0)).toThrow('WASM abort');
    expect(() => k.exports.allocateF32(0x7fffffff)).toThrow('WASM abort');
  });
});

describe('loading the module', () => {
  it('loads once for the page, shares the attempt and moves instances to it', async () => {
    const source = vi.fn(() => readFile(wasmFile('fft.wasm')));
    const before = new AcceleratedFFT(512);
    expect(before.useWasm).toBe(false);
    const [a, b] = await Promise.all([loadFftModule(source), loadFftModule(source)]);
    expect(a).not.toBeNull();
    expect(a).toBe(b);
    expect(source).toHaveBeenCalledTimes(1);
    expect(new AcceleratedFFT(2048).useWasm).toBe(true);
    expect(await before.ensureWasm()).toBe(true);
    expect(getSharedFFT(2048)).toBe(getSharedFFT(2048));
    expect(getSharedFFT(1024).size).toBe(1024);
  });

  it('falls back silently when the module cannot be had, and never retries', async () => {
    vi.resetModules();
    const fresh = await import('./fft');
    const failing = vi.fn(() => Promise.reject(new Error('offline')));
    const fft = new fresh.AcceleratedFFT(256);
    expect(await fresh.loadFftModule(failing)).toBeNull();
    expect(await fft.ensureWasm()).toBe(false);
    expect(await fresh.loadFftModule(() => readFile(wasmFile('fft.wasm')))).toBeNull();
    const x = noise(256);
    expect(fft.forward(x)).toEqual(new fresh.FFT(256).forward(x));
  });

  it('has no module without WebAssembly', async () => {
    vi.resetModules();
    vi.stubGlobal('WebAssembly', undefined);
    try {
      const fresh = await import('./fft');
      expect(await new fresh.AcceleratedFFT(256).ensureWasm()).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
