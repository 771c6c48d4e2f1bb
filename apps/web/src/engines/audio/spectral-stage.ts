/**
 * The spectral stage of profile-based noise reduction: in a worker where the platform has workers,
 * otherwise (or when the worker fails) on this thread with the same reducer.
 */
import type { NoiseProfile } from './noise-profile';
import { SpectralNoiseReducer, type AudioBufferFactory, type NoiseReductionConfig } from './spectral-noise-reducer';

export interface SpectralJob {
  id: number;
  channels: Float32Array[];
  magnitudes: Float32Array;
  standardDeviations: Float32Array;
  config: Pick<NoiseReductionConfig, 'threshold' | 'reduction' | 'smoothing'>;
  fftSize: number;
}

export interface SpectralJobResult {
  id: number;
  channels?: Float32Array<ArrayBuffer>[];
  error?: string;
}

let worker: Worker | null | undefined;
let nextJob = 1;
const pending = new Map<number, (result: SpectralJobResult) => void>();

function getWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./spectral-reducer.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    worker = null;
  }
  if (worker) {
    worker.onmessage = (event: MessageEvent<SpectralJobResult>) => {
      pending.get(event.data.id)?.(event.data);
      pending.delete(event.data.id);
    };
    worker.onerror = () => {
      // A worker that cannot start answers every waiting job with an error; later jobs stay here.
      for (const resolve of pending.values()) resolve({ id: 0, error: 'worker failed' });
      pending.clear();
      worker?.terminate();
      worker = null;
    };
  }
  return worker;
}

function inThisThread(buffer: AudioBuffer, profile: NoiseProfile, config: SpectralJob['config'], factory: AudioBufferFactory): AudioBuffer {
  const reducer = new SpectralNoiseReducer(config);
  reducer.setNoiseProfile(profile);
  return reducer.processBuffer(buffer, factory);
}

export async function runSpectralStage(
  buffer: AudioBuffer,
  profile: NoiseProfile,
  config: SpectralJob['config'],
  factory: AudioBufferFactory,
): Promise<AudioBuffer> {
  const target = getWorker();
  if (!target) return inThisThread(buffer, profile, config, factory);
  const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c).slice());
  const id = nextJob++;
  const result = await new Promise<SpectralJobResult>((resolve) => {
    pending.set(id, resolve);
    const job: SpectralJob = { id, channels, magnitudes: profile.magnitudes, standardDeviations: profile.standardDeviations, config, fftSize: profile.fftSize };
    target.postMessage(job, channels.map((c) => c.buffer));
  });
  if (!result.channels) return inThisThread(buffer, profile, config, factory);
  const out = factory.createBuffer(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
  result.channels.forEach((samples, c) => out.copyToChannel(samples, c));
  return out;
}
