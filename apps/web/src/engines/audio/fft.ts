/**
 * Fast Fourier transforms of 32-bit float frames of power-of-two size: `FFT` in script, and
 * `AcceleratedFFT`, which runs the same operations in the FFT WebAssembly module once it has loaded
 * and falls back to `FFT` whenever it has not.
 */
import { PageModule, pageModuleUrl, supportsWasmSimd } from '@/engines/page-module';

export { supportsWasmSimd };

export interface ComplexSpectrum {
  real: Float32Array;
  imag: Float32Array;
}

export interface MagnitudePhase {
  magnitudes: Float32Array;
  phases: Float32Array;
}

type Samples = ArrayLike<number>;

function assertPowerOfTwo(size: number): void {
  if (!Number.isInteger(size) || size <= 0 || (size & (size - 1)) !== 0) throw new Error('FFT size must be a power of 2');
}

const hannWindows = new Map<number, Float64Array>();

/** The Hann window of a length, kept per length. */
function hannWindow(length: number): Float64Array {
  let window = hannWindows.get(length);
  if (!window) {
    window = new Float64Array(length);
    for (let n = 0; n < length; n++) window[n] = 0.5 * (1 - Math.cos((2 * Math.PI * n) / (length - 1)));
    hannWindows.set(length, window);
  }
  return window;
}

/** The samples under the Hann window of their length, written into `into` (grown when short). */
function windowed(samples: Samples, into: Float32Array): Float32Array {
  const window = hannWindow(samples.length);
  const out = into.length === samples.length ? into : into.length > samples.length ? into.subarray(0, samples.length) : new Float32Array(samples.length);
  for (let n = 0; n < samples.length; n++) out[n] = samples[n]! * window[n]!;
  return out;
}

/**
 * Iterative radix-2 transform with tables made once per instance. Every operation answers in
 * arrays of the instance's own, made once and valid until the next call of the same operation: a
 * frame-by-frame caller makes no fresh arrays.
 */
export class FFT {
  readonly size: number;
  readonly cosTable: Float32Array;
  readonly sinTable: Float32Array;
  readonly reverseTable: Uint32Array;
  private readonly spectrum: ComplexSpectrum;
  private readonly rebuilt: ComplexSpectrum;
  private readonly work: ComplexSpectrum;
  private readonly signal: Float32Array;
  private readonly magnitudes: Float32Array;
  private readonly phases: Float32Array;
  private readonly power: Float32Array;
  private readonly windowIn: Float32Array;
  private readonly windowOut: Float32Array;

  constructor(size: number) {
    assertPowerOfTwo(size);
    this.size = size;
    const pair = () => ({ real: new Float32Array(size), imag: new Float32Array(size) });
    this.spectrum = pair();
    this.rebuilt = pair();
    this.work = pair();
    this.signal = new Float32Array(size);
    this.magnitudes = new Float32Array(size / 2);
    this.phases = new Float32Array(size / 2);
    this.power = new Float32Array(size / 2);
    this.windowIn = new Float32Array(size);
    this.windowOut = new Float32Array(size);
    this.cosTable = new Float32Array(size / 2);
    this.sinTable = new Float32Array(size / 2);
    for (let i = 0; i < size / 2; i++) {
      const angle = (-2 * Math.PI * i) / size;
      this.cosTable[i] = Math.cos(angle);
      this.sinTable[i] = Math.sin(angle);
    }
    const bits = Math.round(Math.log2(size));
    this.reverseTable = new Uint32Array(size);
    for (let i = 0; i < size; i++) {
      let r = 0;
      for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
      this.reverseTable[i] = r;
    }
  }

  getSize(): number {
    return this.size;
  }

  /** The spectrum in the instance's own two arrays, valid until its next `forward`. */
  forward(input: Samples): ComplexSpectrum {
    const n = this.size;
    const { real, imag } = this.spectrum;
    real.fill(0);
    imag.fill(0);
    const count = Math.min(n, input.length);
    for (let i = 0; i < count; i++) real[this.reverseTable[i]!] = input[i]!;
    this.butterflies(real, imag);
    return { real, imag };
  }

  /** The signal of a spectrum, in the instance's own array (valid until the next `inverse`). */
  inverse(real: Samples, imag: Samples): Float32Array {
    const n = this.size;
    const { real: re, imag: im } = this.work;
    for (let i = 0; i < n; i++) {
      re[this.reverseTable[i]!] = real[i] ?? 0;
      im[this.reverseTable[i]!] = -(imag[i] ?? 0);
    }
    this.butterflies(re, im);
    const out = this.signal;
    for (let i = 0; i < n; i++) out[i] = re[i]! / n;
    return out;
  }

  /** The first N/2 bins' magnitudes; shares its array with `getMagnitudeAndPhase`'s magnitudes. */
  getMagnitude(real: Samples, imag: Samples): Float32Array {
    const out = this.magnitudes;
    for (let i = 0; i < out.length; i++) out[i] = Math.sqrt(real[i]! * real[i]! + imag[i]! * imag[i]!);
    return out;
  }

  getPower(real: Samples, imag: Samples): Float32Array {
    const out = this.power;
    for (let i = 0; i < out.length; i++) out[i] = real[i]! * real[i]! + imag[i]! * imag[i]!;
    return out;
  }

  getMagnitudeAndPhase(real: Samples, imag: Samples): MagnitudePhase {
    const bins = this.size / 2;
    const { magnitudes, phases } = this;
    for (let i = 0; i < bins; i++) {
      magnitudes[i] = Math.sqrt(real[i]! * real[i]! + imag[i]! * imag[i]!);
      phases[i] = Math.atan2(imag[i]!, real[i]!);
    }
    return { magnitudes, phases };
  }

  fromMagnitudeAndPhase(magnitudes: Samples, phases: Samples): ComplexSpectrum {
    const n = this.size;
    const { real, imag } = this.rebuilt;
    real.fill(0);
    imag.fill(0);
    const count = Math.min(magnitudes.length, n);
    for (let i = 0; i < count; i++) {
      const phase = phases[i] ?? 0;
      real[i] = magnitudes[i]! * Math.cos(phase);
      imag[i] = magnitudes[i]! * Math.sin(phase);
      if (i >= 1) {
        real[n - i] = real[i]!;
        imag[n - i] = -imag[i]!;
      }
    }
    return { real, imag };
  }

  /** The frame under the analysis window (its own array, valid until the next call). */
  applyHannWindow(samples: Samples): Float32Array {
    return windowed(samples, this.windowIn);
  }

  /** As `applyHannWindow`, in an array of its own, so that an analysis window between leaves it whole. */
  applySynthesisWindow(samples: Samples): Float32Array {
    return windowed(samples, this.windowOut);
  }

  private butterflies(real: Float32Array, imag: Float32Array): void {
    const n = this.size;
    for (let span = 2; span <= n; span *= 2) {
      const half = span / 2;
      const step = n / span;
      for (let block = 0; block < n; block += span) {
        for (let j = 0; j < half; j++) {
          const cr = this.cosTable[j * step]!;
          const ci = this.sinTable[j * step]!;
          const f = block + j;
          const p = f + half;
          const tr = real[p]! * cr - imag[p]! * ci;
          const ti = real[p]! * ci + imag[p]! * cr;
          real[p] = real[f]! - tr;
          imag[p] = imag[f]! - ti;
          real[f]! += tr;
          imag[f]! += ti;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The WebAssembly module
// ---------------------------------------------------------------------------------------------

/** The FFT module's exports. Arrays are handles: the address of a header whose word at byte 4 is
 *  the address of the first element and whose word at byte 8 is the byte length. */
export interface FftModuleExports {
  memory: WebAssembly.Memory;
  init(n: number): void;
  getSize(): number;
  forward(input: number, real: number, imag: number): void;
  inverse(real: number, imag: number, output: number): void;
  getMagnitude(real: number, imag: number, out: number): void;
  getMagnitudeAndPhase(real: number, imag: number, magnitudes: number, phases: number): void;
  fromMagnitudeAndPhase(magnitudes: number, phases: number, real: number, imag: number): void;
  applyHannWindow(input: number, output: number): void;
  reduceFrame(frame: number, subtract: number, floor: number, smoothing: number, output: number): void;
  allocateF32(length: number): number;
  allocateU32(length: number): number;
}

/** One array in module memory, allocated once and reused. */
class ModuleArray {
  constructor(
    private readonly kernel: FftKernel,
    readonly handle: number,
    readonly capacity: number,
  ) {}

  private get dataStart(): number {
    return this.kernel.words()[(this.handle + 4) >>> 2]!;
  }

  /** Sets how many elements the module sees (at most the capacity). */
  setLength(length: number): void {
    this.kernel.words()[(this.handle + 8) >>> 2] = length * 4;
  }

  write(values: Samples, length = this.capacity): void {
    const view = this.kernel.floats();
    const start = this.dataStart >>> 2;
    const count = Math.min(values.length, length);
    if (values instanceof Float32Array) view.set(count === values.length ? values : values.subarray(0, count), start);
    else for (let i = 0; i < count; i++) view[start + i] = values[i]!;
    if (count < length) view.fill(0, start + count, start + length);
    this.setLength(length);
  }

  read(length = this.capacity): Float32Array {
    const start = this.dataStart >>> 2;
    return this.kernel.floats().slice(start, start + length);
  }

  /** The elements in module memory, without a copy; valid until the module's next call. */
  view(length = this.capacity): Float32Array {
    const start = this.dataStart >>> 2;
    return this.kernel.floats().subarray(start, start + length);
  }
}

interface ExchangeArrays {
  input: ModuleArray;
  output: ModuleArray;
  real: ModuleArray;
  imag: ModuleArray;
  magnitudes: ModuleArray;
  phases: ModuleArray;
  subtract: ModuleArray;
  floor: ModuleArray;
}

/**
 * An instantiated FFT module with its exchange arrays per size (made once per size). The module
 * holds one size at a time; every call switches it to the caller's size first when needed.
 */
export class FftKernel {
  private floatView: Float32Array;
  private wordView: Uint32Array;
  private readonly exchange = new Map<number, ExchangeArrays>();

  constructor(readonly exports: FftModuleExports) {
    this.floatView = new Float32Array(exports.memory.buffer);
    this.wordView = new Uint32Array(exports.memory.buffer);
  }

  /** Views of module memory, renewed after the memory has grown. */
  floats(): Float32Array {
    if (this.floatView.buffer !== this.exports.memory.buffer) this.renewViews();
    return this.floatView;
  }

  words(): Uint32Array {
    if (this.wordView.buffer !== this.exports.memory.buffer) this.renewViews();
    return this.wordView;
  }

  private renewViews(): void {
    this.floatView = new Float32Array(this.exports.memory.buffer);
    this.wordView = new Uint32Array(this.exports.memory.buffer);
  }

  /** The exchange arrays of a size, with the module switched to that size. */
  arrays(size: number): ExchangeArrays {
    if (this.exports.getSize() !== size) this.exports.init(size);
    let arrays = this.exchange.get(size);
    if (!arrays) {
      const make = (length: number) => new ModuleArray(this, this.exports.allocateF32(length), length);
      arrays = { input: make(size), output: make(size), real: make(size), imag: make(size), magnitudes: make(size / 2), phases: make(size / 2), subtract: make(size / 2), floor: make(size / 2) };
      this.exchange.set(size, arrays);
    }
    return arrays;
  }
}

/** Instantiates the module from its bytes; `abort` from the module throws "WASM abort". */
export async function instantiateFftModule(bytes: BufferSource): Promise<FftKernel> {
  const imports = {
    env: {
      abort: () => {
        throw new Error('WASM abort');
      },
    },
  };
  const { instance } = await WebAssembly.instantiate(bytes, imports);
  return new FftKernel(instance.exports as unknown as FftModuleExports);
}

/** The address of the module's file in the page's assets; the SIMD build when the platform runs it. */
export function fftModuleUrl(simd: boolean): string {
  return pageModuleUrl(simd ? 'fft-simd.wasm' : 'fft.wasm');
}

const fftModule = new PageModule(() => (supportsWasmSimd() ? 'fft-simd.wasm' : 'fft.wasm'), instantiateFftModule);

/**
 * Loads the module once for the page; concurrent requests share the attempt and its outcome
 * stands (a failed load is not retried). Failures are silent: the answer is then null.
 * `source` replaces the fetch of the page's asset (for hosts without one, such as Node).
 */
export function loadFftModule(source?: () => Promise<BufferSource>): Promise<FftKernel | null> {
  return fftModule.load(source);
}

/** The loaded module, or null (not loaded yet, or unavailable). */
export function getLoadedFftModule(): FftKernel | null {
  return fftModule.loaded();
}

/** The same operations as `FFT`, run in the module when it is available. */
export class AcceleratedFFT {
  readonly size: number;
  readonly jsFFT: FFT;
  private kernel: FftKernel | null;

  /** `kernel` pins an instance to one module; otherwise the page's module is used once loaded. */
  constructor(size: number, kernel?: FftKernel) {
    assertPowerOfTwo(size);
    this.size = size;
    this.jsFFT = new FFT(size);
    this.kernel = kernel ?? fftModule.loaded();
    this.kernel?.arrays(size);
  }

  get useWasm(): boolean {
    return this.kernel !== null;
  }

  /** Loads the module when needed and switches this instance to it; true when it now uses it. */
  async ensureWasm(): Promise<boolean> {
    if (!this.kernel) {
      this.kernel = await loadFftModule();
      this.kernel?.arrays(this.size);
    }
    return this.kernel !== null;
  }

  getSize(): number {
    return this.size;
  }

  /** The spectrum in the module's memory (or the script's own arrays), valid until the next call. */
  forward(input: Samples): ComplexSpectrum {
    if (!this.kernel) return this.jsFFT.forward(input);
    const a = this.kernel.arrays(this.size);
    a.input.write(input);
    this.kernel.exports.forward(a.input.handle, a.real.handle, a.imag.handle);
    return { real: a.real.view(), imag: a.imag.view() };
  }

  inverse(real: Samples, imag: Samples): Float32Array {
    if (!this.kernel) return this.jsFFT.inverse(real, imag);
    const a = this.kernel.arrays(this.size);
    a.real.write(real);
    a.imag.write(imag);
    this.kernel.exports.inverse(a.real.handle, a.imag.handle, a.output.handle);
    return a.output.read();
  }

  getMagnitude(real: Samples, imag: Samples): Float32Array {
    if (!this.kernel) return this.jsFFT.getMagnitude(real, imag);
    const a = this.kernel.arrays(this.size);
    a.real.write(real);
    a.imag.write(imag);
    this.kernel.exports.getMagnitude(a.real.handle, a.imag.handle, a.magnitudes.handle);
    return a.magnitudes.read();
  }

  getPower(real: Samples, imag: Samples): Float32Array {
    return this.jsFFT.getPower(real, imag);
  }

  getMagnitudeAndPhase(real: Samples, imag: Samples): MagnitudePhase {
    if (!this.kernel) return this.jsFFT.getMagnitudeAndPhase(real, imag);
    const a = this.kernel.arrays(this.size);
    a.real.write(real);
    a.imag.write(imag);
    this.kernel.exports.getMagnitudeAndPhase(a.real.handle, a.imag.handle, a.magnitudes.handle, a.phases.handle);
    return { magnitudes: a.magnitudes.read(), phases: a.phases.read() };
  }

  fromMagnitudeAndPhase(magnitudes: Samples, phases: Samples): ComplexSpectrum {
    const bins = this.size / 2;
    if (!this.kernel || magnitudes.length > bins) return this.jsFFT.fromMagnitudeAndPhase(magnitudes, phases);
    const a = this.kernel.arrays(this.size);
    a.magnitudes.write(magnitudes, magnitudes.length);
    a.phases.write(phases, magnitudes.length);
    this.kernel.exports.fromMagnitudeAndPhase(a.magnitudes.handle, a.phases.handle, a.real.handle, a.imag.handle);
    a.magnitudes.setLength(bins);
    a.phases.setLength(bins);
    return { real: a.real.read(), imag: a.imag.read() };
  }

  applyHannWindow(samples: Samples): Float32Array {
    if (!this.kernel || samples.length > this.size) return this.jsFFT.applyHannWindow(samples);
    const a = this.kernel.arrays(this.size);
    a.input.write(samples, samples.length);
    a.output.setLength(samples.length);
    this.kernel.exports.applyHannWindow(a.input.handle, a.output.handle);
    a.input.setLength(this.size);
    a.output.setLength(this.size);
    return a.output.read(samples.length);
  }

  applySynthesisWindow(samples: Samples): Float32Array {
    return this.jsFFT.applySynthesisWindow(samples);
  }

  /**
   * Spectral reduction of whole frames in the module, in one call per frame: null without the
   * module. `subtract` and `floor` hold the per-bin amounts; the answer reduces one frame starting
   * at a position of a signal (zero past its end) and gives a view valid until the next call.
   */
  frameReducer(subtract: Float32Array, floor: Float32Array, smoothing: number): ((signal: Float32Array, position: number) => Float32Array) | null {
    const kernel = this.kernel;
    if (!kernel || this.size < 2) return null;
    const size = this.size;
    const a = kernel.arrays(size);
    a.subtract.write(subtract);
    a.floor.write(floor);
    return (signal, position) => {
      const arrays = kernel.arrays(size);
      arrays.input.write(signal.subarray(position, Math.min(signal.length, position + size)), size);
      kernel.exports.reduceFrame(arrays.input.handle, arrays.subtract.handle, arrays.floor.handle, smoothing, arrays.output.handle);
      return arrays.output.view();
    };
  }
}

let sharedFFT: AcceleratedFFT | null = null;

/** The page's shared transform: kept while it has the asked size, replaced otherwise. */
export function getSharedFFT(size: number): AcceleratedFFT {
  if (!sharedFFT || sharedFFT.size !== size) sharedFFT = new AcceleratedFFT(size);
  return sharedFFT;
}
