/**
 * A file's waveform levels made in a worker of their own: the file is read in chunks and decoded
 * there, in time proportional to its length, with the progress reported as it goes.
 */
import waveformWorkerUrl from './waveform-worker.ts?worker&url';
import type { LevelsRoute } from './audio-levels';

export type WaveformWorkerRequest = { type: 'levels'; blob: Blob; binsPerSecond: number };

export type WaveformWorkerResponse =
  | { type: 'progress'; fraction: number }
  | { type: 'done'; peaks: Float32Array; rms: Float32Array; duration: number; route: LevelsRoute }
  | { type: 'failed'; error: string };

export interface OffThreadLevels {
  peaks: Float32Array;
  rms: Float32Array;
  duration: number;
  route: LevelsRoute;
}

/** Absolute location of the bundled waveform-worker module. */
export const WAVEFORM_WORKER_URL = new URL(waveformWorkerUrl, import.meta.url).href;

/**
 * The levels of `file`'s sound at `binsPerSecond`, made in a new worker that ends with the work.
 * Rejects when the worker cannot start or has no decoder for the sound (the caller reads it on the page).
 */
export function levelsOffThread(file: Blob, binsPerSecond: number, onProgress?: (fraction: number) => void): Promise<OffThreadLevels> {
  if (typeof Worker === 'undefined') return Promise.reject(new Error('Workers are not available'));
  let worker: Worker;
  try {
    worker = new Worker(WAVEFORM_WORKER_URL, { type: 'module' });
  } catch (error) {
    return Promise.reject(error instanceof Error ? error : new Error(String(error)));
  }
  return new Promise<OffThreadLevels>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<WaveformWorkerResponse>) => {
      const message = event.data;
      if (message.type === 'progress') onProgress?.(message.fraction);
      else if (message.type === 'done') resolve({ peaks: message.peaks, rms: message.rms, duration: message.duration, route: message.route });
      else reject(new Error(message.error));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      reject(new Error(event.message || 'The waveform worker could not start'));
    };
    const request: WaveformWorkerRequest = { type: 'levels', blob: file, binsPerSecond };
    worker.postMessage(request);
  }).finally(() => worker.terminate());
}
