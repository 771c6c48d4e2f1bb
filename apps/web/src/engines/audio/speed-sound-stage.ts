/**
 * `renderSpeedSound` off the page's main thread: clips are rendered in a small pool of workers, so
 * the clips a mix prepares side by side are stretched side by side (and playback's thread stays
 * free). Where the platform has no workers, or a worker fails, the clip is rendered on this thread
 * by the same function, so the samples are the same either way.
 */
import { keepsPitch, renderSpeedSound, type SpeedSoundFields } from './speed-sound';

export interface SpeedSoundJob {
  id: number;
  span: Float32Array[];
  clip: SpeedSoundFields;
  rate: number;
  length: number;
}

export interface SpeedSoundJobResult {
  id: number;
  channels?: Float32Array<ArrayBuffer>[];
  error?: string;
}

/** Renders shorter than this many frames, or without pitch correction (a plain resampling), stay on this thread: moving them costs more than it saves. */
const OFF_THREAD_MIN_FRAMES = 48000 * 2;

interface PoolWorker {
  worker: Worker;
  busy: number;
}

let pool: PoolWorker[] | null | undefined;
let nextJob = 1;
const pending = new Map<number, (result: SpeedSoundJobResult) => void>();

function poolSize(): number {
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 2;
  return Math.max(1, Math.min(4, cores - 1));
}

function startWorker(): PoolWorker | null {
  try {
    const worker = new Worker(new URL('./speed-sound.worker.ts', import.meta.url), { type: 'module' });
    const entry: PoolWorker = { worker, busy: 0 };
    worker.onmessage = (event: MessageEvent<SpeedSoundJobResult>) => {
      entry.busy = Math.max(0, entry.busy - 1);
      pending.get(event.data.id)?.(event.data);
      pending.delete(event.data.id);
    };
    worker.onerror = () => {
      // A worker that cannot start: every waiting job is rendered here instead, and the pool is given up.
      for (const resolve of pending.values()) resolve({ id: 0, error: 'worker failed' });
      pending.clear();
      for (const w of pool ?? []) w.worker.terminate();
      pool = null;
    };
    return entry;
  } catch {
    return null;
  }
}

function getPool(): PoolWorker[] | null {
  if (pool !== undefined) return pool;
  if (typeof Worker === 'undefined') return (pool = null);
  const started: PoolWorker[] = [];
  for (let i = 0; i < poolSize(); i++) {
    const entry = startWorker();
    if (entry) started.push(entry);
  }
  pool = started.length > 0 ? started : null;
  return pool;
}

/** Only the fields the rendering reads, as plain data. */
function speedFieldsOf(clip: SpeedSoundFields): SpeedSoundFields {
  const { inPoint, outPoint, speed, reversed, speedKeyframes, freezeFrames, pitchCorrection } = clip;
  return JSON.parse(JSON.stringify({ inPoint, outPoint, speed, reversed, speedKeyframes, freezeFrames, pitchCorrection })) as SpeedSoundFields;
}

/** `renderSpeedSound` in a worker of the pool when that pays, else here; the same samples either way. */
export async function renderSpeedSoundOffThread(span: readonly Float32Array[], clip: SpeedSoundFields, rate: number, length: number): Promise<Float32Array[]> {
  const workers = length >= OFF_THREAD_MIN_FRAMES && keepsPitch(clip) ? getPool() : null;
  if (!workers) return renderSpeedSound(span, clip, rate, length);
  const target = workers.reduce((a, b) => (b.busy < a.busy ? b : a));
  // The worker gets its own copy of the span (the source stays with the caller's cache).
  const copies = span.map((c) => c.slice());
  const id = nextJob++;
  target.busy++;
  const result = await new Promise<SpeedSoundJobResult>((resolve) => {
    pending.set(id, resolve);
    const job: SpeedSoundJob = { id, span: copies, clip: speedFieldsOf(clip), rate, length };
    target.worker.postMessage(job, copies.map((c) => c.buffer));
  });
  return result.channels ?? renderSpeedSound(span, clip, rate, length);
}
