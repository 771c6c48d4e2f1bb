/**
 * A file's waveform levels made off the main thread: a few workers each read one stretch of the
 * sound in chunks and decode it, so the time grows with the length divided among them, and the
 * progress is reported as they go.
 */
import waveformWorkerUrl from './waveform-worker.ts?worker&url';
import { LevelBins, type LevelsRoute, type TrackPart } from './audio-levels';

export type WaveformWorkerRequest = { type: 'levels'; blob: Blob; binsPerSecond: number; part: TrackPart };

export type WaveformWorkerResponse =
  | { type: 'progress'; seconds: number; duration: number }
  | { type: 'done'; peaks: Float32Array; sums: Float64Array; counts: Float64Array; seconds: number; duration: number; route: LevelsRoute }
  | { type: 'failed'; error: string };

type Done = Extract<WaveformWorkerResponse, { type: 'done' }>;

export interface OffThreadLevels {
  peaks: Float32Array;
  rms: Float32Array;
  duration: number;
  route: LevelsRoute;
}

/** Absolute location of the bundled waveform-worker module. */
export const WAVEFORM_WORKER_URL = new URL(waveformWorkerUrl, import.meta.url).href;

/** Files from this size on are read by several workers at once. */
const SPLIT_FROM_BYTES = 4 * 1024 * 1024;
const MAX_WORKERS = 4;

/** How many workers read a file of `bytes`. */
export function waveformWorkerCount(bytes: number, cores: number): number {
  return bytes < SPLIT_FROM_BYTES ? 1 : Math.max(1, Math.min(MAX_WORKERS, cores));
}

function readPart(file: Blob, binsPerSecond: number, part: TrackPart, onProgress: (seconds: number, duration: number) => void): Promise<Done> {
  let worker: Worker;
  try {
    worker = new Worker(WAVEFORM_WORKER_URL, { type: 'module' });
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
  return new Promise<Done>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<WaveformWorkerResponse>) => {
      const message = event.data;
      if (message.type === 'progress') onProgress(message.seconds, message.duration);
      else if (message.type === 'done') resolve(message);
      else reject(new Error(message.error));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      reject(new Error(event.message || 'The waveform worker could not start'));
    };
    const request: WaveformWorkerRequest = { type: 'levels', blob: file, binsPerSecond, part };
    worker.postMessage(request);
  }).finally(() => worker.terminate());
}

/**
 * The levels of `file`'s sound at `binsPerSecond`, made in workers that end with the work. Rejects
 * when a worker cannot start or has no decoder for the sound (the caller reads it on the page).
 */
export async function levelsOffThread(file: Blob, binsPerSecond: number, onProgress?: (fraction: number) => void): Promise<OffThreadLevels> {
  if (typeof Worker === 'undefined') throw new Error('Workers are not available');
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 1;
  const count = waveformWorkerCount(file.size, cores);
  const seen = new Float64Array(count);
  const report = (index: number) => (seconds: number, duration: number) => {
    seen[index] = seconds;
    if (onProgress && duration > 0) onProgress(Math.min(1, seen.reduce((a, b) => a + b, 0) / duration));
  };
  const parts = await Promise.all(Array.from({ length: count }, (_, index) => readPart(file, binsPerSecond, { index, count }, report(index))));
  const first = parts[0] as Done;
  const bins = new LevelBins(first.peaks.length, binsPerSecond);
  for (const part of parts) bins.merge(part);
  return { peaks: bins.peaks, rms: bins.rms(), duration: first.duration, route: first.route };
}
