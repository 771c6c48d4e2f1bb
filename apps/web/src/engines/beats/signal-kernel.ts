/**
 * The numeric helpers of beat detection in two forms with the same results: the script form below,
 * and the WebAssembly module built from src/wasm/beats (served at /wasm/beats.wasm). Sums run in
 * double precision in index order and arrays hold 32-bit floats, in both forms, so their values are
 * bit-identical. The module is loaded once per page; where it cannot be loaded the script form stays.
 */
import { supportsWasmSimd } from '../page-module';

export interface SignalKernel {
  readonly accelerated: boolean;
  /** One RMS value per frame of `window` samples every `hop` samples, for `frames` frames. */
  computeRMSEnergies(samples: Float32Array, window: number, hop: number, frames: number): Float32Array;
  /** Centred moving average over `width` values with indices clamped to the ends. */
  smoothArray(values: Float32Array, width: number): Float32Array;
  calculateMedian(values: Float32Array): number;
  calculateMean(values: Float32Array): number;
  calculateStdDev(values: Float32Array): number;
  /** Per frame, from the median and mean of the energies within `radius` frames. */
  calculateAdaptiveThreshold(energies: Float32Array, sensitivity: number, radius: number): Float32Array;
  /** Onset frames: sharp local rises above the thresholds, `minSpacing` frames apart at least. */
  findPeaks(energies: Float32Array, thresholds: Float32Array, minSpacing: number): Int32Array;
}

function median(values: Float32Array): number {
  if (values.length === 0) return 0;
  const sorted = Float32Array.from(values).sort();
  const mid = values.length >> 1;
  return values.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

function mean(values: Float32Array): number {
  if (values.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < values.length; i++) sum += values[i]!;
  return sum / values.length;
}

/** The reference form, in plain script. */
export const scriptKernel: SignalKernel = {
  accelerated: false,
  computeRMSEnergies(samples, window, hop, frames) {
    const out = new Float32Array(Math.max(0, frames));
    for (let i = 0; i < out.length; i++) {
      const start = i * hop;
      const end = Math.min(start + window, samples.length);
      let sum = 0;
      for (let k = start; k < end; k++) sum += samples[k]! * samples[k]!;
      out[i] = Math.sqrt(sum / window);
    }
    return out;
  },
  smoothArray(values, width) {
    const out = new Float32Array(values.length);
    const half = Math.floor(width / 2);
    const last = values.length - 1;
    for (let i = 0; i <= last; i++) {
      let sum = 0;
      for (let k = i - half; k <= i + half; k++) sum += values[Math.min(last, Math.max(0, k))]!;
      out[i] = sum / width;
    }
    return out;
  },
  calculateMedian: median,
  calculateMean: mean,
  calculateStdDev(values) {
    if (values.length === 0) return 0;
    const m = mean(values);
    let sum = 0;
    for (let i = 0; i < values.length; i++) sum += (values[i]! - m) * (values[i]! - m);
    return Math.sqrt(sum / values.length);
  },
  calculateAdaptiveThreshold(energies, sensitivity, radius) {
    const out = new Float32Array(energies.length);
    for (let i = 0; i < energies.length; i++) {
      const window = energies.subarray(Math.max(0, i - radius), Math.min(energies.length, i + radius));
      const m = median(window);
      const u = mean(window);
      out[i] = (m + (u - m) * (1 - sensitivity)) * (1.5 - 0.5 * sensitivity);
    }
    return out;
  },
  findPeaks(energies, thresholds, minSpacing) {
    const frames: number[] = [];
    let last = -1;
    for (let f = 1; f < energies.length - 1; f++) {
      const e = energies[f]!;
      const previous = energies[f - 1]!;
      const threshold = thresholds[f]!;
      if (e > previous && e >= energies[f + 1]! && e > threshold && e - previous > 0.3 * threshold && (last < 0 || f - last >= minSpacing)) {
        frames.push(f);
        last = f;
      }
    }
    return Int32Array.from(frames);
  },
};

interface BeatsModuleExports {
  memory: WebAssembly.Memory;
  allocateF32(count: number): number;
  allocateI32(count: number): number;
  resetAllocator(): void;
  computeRMSEnergies(samples: number, sampleCount: number, window: number, hop: number, out: number, frames: number): void;
  smoothArray(input: number, out: number, count: number, width: number): void;
  calculateMedian(values: number, count: number): number;
  calculateMean(values: number, count: number): number;
  calculateStdDev(values: number, count: number): number;
  calculateAdaptiveThreshold(energies: number, count: number, sensitivity: number, radius: number, out: number): void;
  findPeaks(energies: number, thresholds: number, count: number, minSpacing: number, out: number): number;
}

/** The module's form: inputs are copied into module memory, outputs read back. */
class WasmSignalKernel implements SignalKernel {
  readonly accelerated = true;

  constructor(private readonly exports: BeatsModuleExports) {}

  private put(values: Float32Array): number {
    const at = this.exports.allocateF32(values.length);
    new Float32Array(this.exports.memory.buffer, at, values.length).set(values);
    return at;
  }

  private floats(at: number, count: number): Float32Array {
    return new Float32Array(this.exports.memory.buffer, at, count).slice();
  }

  /** Runs one operation with a fresh heap, released afterwards. */
  private run<T>(operation: (m: BeatsModuleExports) => T): T {
    this.exports.resetAllocator();
    try {
      return operation(this.exports);
    } finally {
      this.exports.resetAllocator();
    }
  }

  computeRMSEnergies(samples: Float32Array, window: number, hop: number, frames: number): Float32Array {
    const count = Math.max(0, frames);
    return this.run((m) => {
      const input = this.put(samples);
      const out = m.allocateF32(count);
      m.computeRMSEnergies(input, samples.length, window, hop, out, count);
      return this.floats(out, count);
    });
  }

  smoothArray(values: Float32Array, width: number): Float32Array {
    return this.run((m) => {
      const input = this.put(values);
      const out = m.allocateF32(values.length);
      m.smoothArray(input, out, values.length, width);
      return this.floats(out, values.length);
    });
  }

  calculateMedian(values: Float32Array): number {
    return this.run((m) => m.calculateMedian(this.put(values), values.length));
  }

  calculateMean(values: Float32Array): number {
    return this.run((m) => m.calculateMean(this.put(values), values.length));
  }

  calculateStdDev(values: Float32Array): number {
    return this.run((m) => m.calculateStdDev(this.put(values), values.length));
  }

  calculateAdaptiveThreshold(energies: Float32Array, sensitivity: number, radius: number): Float32Array {
    return this.run((m) => {
      const input = this.put(energies);
      const out = m.allocateF32(energies.length);
      m.calculateAdaptiveThreshold(input, energies.length, sensitivity, radius, out);
      return this.floats(out, energies.length);
    });
  }

  findPeaks(energies: Float32Array, thresholds: Float32Array, minSpacing: number): Int32Array {
    return this.run((m) => {
      const e = this.put(energies);
      const t = this.put(thresholds);
      const out = m.allocateI32(energies.length);
      const found = m.findPeaks(e, t, energies.length, minSpacing, out);
      return new Int32Array(m.memory.buffer, out, found).slice();
    });
  }
}

/** Instantiates the module from its bytes; `abort` from the module throws "WASM abort". */
export async function instantiateBeatsKernel(bytes: BufferSource): Promise<SignalKernel> {
  const imports = {
    env: {
      abort: () => {
        throw new Error('WASM abort');
      },
    },
  };
  const { instance } = await WebAssembly.instantiate(bytes, imports);
  return new WasmSignalKernel(instance.exports as unknown as BeatsModuleExports);
}

async function fetchModule(): Promise<BufferSource> {
  const base = typeof location !== 'undefined' ? location.href : 'http://127.0.0.1/';
  const response = await fetch(new URL(supportsWasmSimd() ? '/wasm/beats-simd.wasm' : '/wasm/beats.wasm', base).href);
  if (!response.ok) throw new Error(`Beats module answered ${response.status}`);
  return response.arrayBuffer();
}

let loaded: SignalKernel | null = null;
let loading: Promise<SignalKernel | null> | null = null;

/**
 * Loads the module once for the page (concurrent requests share the attempt; a failure stands and
 * is silent). `source` replaces the fetch of the page's asset, for hosts without one such as Node.
 */
export function loadBeatsKernel(source: () => Promise<BufferSource> = fetchModule): Promise<SignalKernel | null> {
  loading ??= (async () => {
    if (typeof WebAssembly === 'undefined') return null;
    try {
      loaded = await instantiateBeatsKernel(await source());
      return loaded;
    } catch {
      return null;
    }
  })();
  return loading;
}

/** The kernel in use now: the module once loaded, the script form until then or without it. */
export function getSignalKernel(): SignalKernel {
  return loaded ?? scriptKernel;
}
