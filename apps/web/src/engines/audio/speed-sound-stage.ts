/**
 * `renderSpeedSound` off the page's main thread: clips are rendered in a small pool of workers, so
 * the clips a mix prepares side by side are stretched side by side (and playback's thread stays
 * free). Where the platform has no workers, or a worker fails, the clip is rendered on this thread
 * by the same function, so the samples are the same either way.
 */
import { SOUND_PIECE_SECONDS, keepsPitch, runSpeedSoundJob, speedPieceSource, type SpanWindow, type SpeedSoundFields } from './speed-sound';

export interface SpeedSoundJob {
  id: number;
  span: Float32Array[];
  clip: SpeedSoundFields;
  rate: number;
  length: number;
  /** A piece of the clip: its clip-local frames [from, to), from the span's frames at `first` on (`renderSpeedPiece`). */
  piece?: { first: number; from: number; to: number };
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
export function renderSpeedSoundOffThread(span: readonly Float32Array[], clip: SpeedSoundFields, rate: number, length: number): Promise<Float32Array[]> {
  return offThread(span, clip, rate, length, undefined);
}

/** `renderSpeedPiece` in a worker of the pool when that pays, else here; the same samples either way. */
export function renderSpeedPieceOffThread(window: SpanWindow, clip: SpeedSoundFields, rate: number, length: number, from: number, to: number): Promise<Float32Array[]> {
  return offThread(window.channels, clip, rate, length, { first: window.first, from, to });
}

async function offThread(span: readonly Float32Array[], clip: SpeedSoundFields, rate: number, length: number, piece: SpeedSoundJob['piece']): Promise<Float32Array[]> {
  const frames = piece ? piece.to - piece.from : length;
  const here = () => runSpeedSoundJob({ span: [...span], clip, rate, length, ...(piece ? { piece } : {}) });
  const workers = frames >= OFF_THREAD_MIN_FRAMES && keepsPitch(clip) ? getPool() : null;
  if (!workers) return here();
  const target = workers.reduce((a, b) => (b.busy < a.busy ? b : a));
  // The worker gets its own copy of the span (the source stays with the caller's cache).
  const copies = span.map((c) => c.slice());
  const id = nextJob++;
  target.busy++;
  const result = await new Promise<SpeedSoundJobResult>((resolve) => {
    pending.set(id, resolve);
    const job: SpeedSoundJob = { id, span: copies, clip: speedFieldsOf(clip), rate, length, ...(piece ? { piece } : {}) };
    target.worker.postMessage(job, copies.map((c) => c.buffer));
  });
  return result.channels ?? here();
}

/** Reads the source span's frames [first, first + frames) (from the in point), one array per channel; null when it cannot. */
export type SpanReader = (first: number, frames: number) => Promise<Float32Array[] | null>;

/**
 * The clip's sound over its clip-local frames [from, to), rendered piece by piece (`SOUND_PIECE_SECONDS`
 * of the clip each), each from its own window of the source that `read` decodes: memory stays with a
 * piece however long the clip, and the samples are the whole rendering's. Null when a window cannot
 * be read.
 */
export async function renderSpeedStretch(read: SpanReader, clip: SpeedSoundFields, rate: number, length: number, from: number, to: number): Promise<Float32Array[] | null> {
  const piece = Math.round(SOUND_PIECE_SECONDS * rate);
  let out: Float32Array[] | null = null;
  for (let a = from; a < to; a = (Math.floor(a / piece) + 1) * piece) {
    const b = Math.min(to, (Math.floor(a / piece) + 1) * piece);
    const { first, frames } = speedPieceSource(clip, rate, length, a, b);
    const channels = await read(first, frames);
    if (!channels || channels.length === 0) return null;
    const part = await renderSpeedPieceOffThread({ channels, first }, clip, rate, length, a, b);
    out ??= part.map(() => new Float32Array(to - from));
    part.forEach((data, c) => out![Math.min(c, out!.length - 1)]!.set(data, a - from));
  }
  return out;
}
