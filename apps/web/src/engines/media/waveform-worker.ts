/**
 * Waveform worker: reads one file's sound in chunks through the container library (bundled into this
 * worker) and answers with its levels, telling its progress on the way. The page's main thread stays
 * free however long the file is. Sound this worker has no decoder for is answered with a failure, and
 * the page reads it itself (Web Audio exists only there).
 */
import type * as Mediabunny from 'mediabunny';
import { LevelBins, readTrackLevels } from './audio-levels';
import { primaryTracksWithData } from './media-tracks';
import type { WaveformWorkerRequest, WaveformWorkerResponse } from './waveform-levels';

interface WorkerScope {
  postMessage(message: WaveformWorkerResponse, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<WaveformWorkerRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;

/** The file is read through a cache of this size, whatever its length. */
const READ_CACHE_BYTES = 32 * 1024 * 1024;
const PROGRESS_EVERY_MS = 200;

async function levels(request: WaveformWorkerRequest): Promise<void> {
  const mb: typeof Mediabunny = await import('mediabunny');
  const input = new mb.Input({ source: new mb.BlobSource(request.blob, { maxCacheSize: READ_CACHE_BYTES }), formats: mb.ALL_FORMATS });
  let timer: ReturnType<typeof setInterval> | undefined;
  try {
    const { audio: track } = await primaryTracksWithData(mb, input);
    if (!track) throw new Error('No audio track found');
    const duration = await track.computeDuration();
    const bins = new LevelBins(Math.ceil(duration * request.binsPerSecond), request.binsPerSecond);
    timer = setInterval(() => scope.postMessage({ type: 'progress', seconds: bins.seconds, duration }), PROGRESS_EVERY_MS);
    // Web Audio is not there to fall back to: `readTrackLevels` then fails, and the page takes over.
    const route = await readTrackLevels(mb, request.blob, track, bins, undefined, request.part);
    const { peaks, sums, counts, seconds } = bins;
    scope.postMessage({ type: 'done', peaks, sums, counts, seconds, duration, route }, [peaks.buffer, sums.buffer, counts.buffer]);
  } finally {
    clearInterval(timer);
    input.dispose();
  }
}

scope.onmessage = (event) => {
  levels(event.data).catch((error: unknown) => {
    scope.postMessage({ type: 'failed', error: error instanceof Error && error.message ? error.message : String(error) });
  });
};
