/**
 * A clip's decoded samples from its own decode worker (playback-decode-worker.ts), for playback:
 * the page's thread neither demuxes, decodes nor converts them. A run reads forwards from a start,
 * as the container library's sample sink does, and the worker stays at most `PREFETCH` samples
 * ahead of the page's pulls. The worker holds each sample's frame: the page asks for the picture
 * (converted there) or the frame of the ones it shows, and closing a sample lets its frame go and
 * gives its pictures' buffers back.
 *
 * Used where the engine has one and `workerDecoding` is on: `openWorkerSamples` answers null where
 * workers cannot decode or hand frames over (the page then decodes itself).
 */
import playbackWorkerUrl from './playback-decode-worker.ts?worker&url';
import type { PlaybackWorkerRequest, PlaybackWorkerResponse, WorkerSampleMessage } from './playback-decode-protocol';

/** Absolute location of the bundled worker module. */
const WORKER_URL = new URL(playbackWorkerUrl, import.meta.url).href;

/** Samples the worker decodes ahead of the page's pulls. */
export const PREFETCH = 2;

/** What a worker is to this module (a real `Worker`, or a stand-in in tests). */
export interface WorkerLike {
  postMessage(message: PlaybackWorkerRequest, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<PlaybackWorkerResponse>) => void) | null;
  onerror: ((event: Event) => void) | null;
  terminate(): void;
}

/** What the decode workers have done, for the benchmark: samples received, pictures converted and the workers' time on them. */
export const workerSampleStats = { samples: 0, pictures: 0, decodeMs: 0, convertMs: 0, runs: 0 };

/** What a sample needs of its source. */
interface SampleHost {
  post(message: PlaybackWorkerRequest, transfer?: Transferable[]): void;
  /** Waits for the worker's answer about the sample (`key`: the picture's factor; 0 for the frame). */
  answer<T extends 'picture' | 'frame'>(id: number, type: T, key: number): Promise<Extract<PlaybackWorkerResponse, { type: T }> | null>;
}

export class WorkerSample {
  private pictures = new Map<number, Promise<ImageData | null>>();
  private buffers: ArrayBuffer[] = [];
  private held: Promise<VideoFrame | null> | null = null;
  private closed = false;

  constructor(
    private readonly message: WorkerSampleMessage,
    private readonly host: SampleHost,
  ) {}

  get timestamp(): number {
    return this.message.timestamp;
  }
  get duration(): number {
    return this.message.duration;
  }
  get rotation(): 0 | 90 | 180 | 270 {
    return this.message.rotation;
  }
  get displayWidth(): number {
    return this.message.displayWidth;
  }
  get displayHeight(): number {
    return this.message.displayHeight;
  }
  get format(): VideoPixelFormat | null {
    return this.message.format;
  }

  /**
   * The sample's picture reduced by k (1: whole), converted by the worker; null where the worker does
   * not convert this frame (its format, turn or pixel shape) or the sample is closed. Asked once per k.
   */
  picture(k: number): Promise<ImageData | null> {
    let found = this.pictures.get(k);
    if (!found) {
      found = this.closed
        ? Promise.resolve(null)
        : (this.host.post({ type: 'picture', id: this.message.id, k }),
          this.host.answer(this.message.id, 'picture', k).then((answer) => {
            const p = answer?.picture;
            if (!p) return null;
            workerSampleStats.pictures += 1;
            workerSampleStats.convertMs += answer.convertMs;
            if (this.closed) {
              this.host.post({ type: 'release', buffer: p.buffer }, [p.buffer]);
              return null;
            }
            this.buffers.push(p.buffer);
            return new ImageData(new Uint8ClampedArray(p.buffer), p.width, p.height);
          }));
      this.pictures.set(k, found);
    }
    return found;
  }

  /** The decoded frame, held by the sample until it is closed (the caller does not close it); null once closed. */
  frame(): Promise<VideoFrame | null> {
    this.held ??= this.closed
      ? Promise.resolve(null)
      : (this.host.post({ type: 'frame', id: this.message.id }),
        this.host.answer(this.message.id, 'frame', 0).then((answer) => {
          const frame = answer?.frame ?? null;
          if (frame && this.closed) {
            frame.close();
            return null;
          }
          return frame;
        }));
    return this.held;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.host.post({ type: 'close', id: this.message.id });
    for (const buffer of this.buffers.splice(0)) this.host.post({ type: 'release', buffer }, [buffer]);
    void this.held?.then((frame) => frame?.close());
  }
}

interface RunState {
  id: number;
  queue: WorkerSample[];
  ended: boolean;
  error: Error | null;
  waiting: (() => void) | null;
}

export class WorkerSamples {
  private nextRun = 0;
  private run: RunState | null = null;
  private disposed = false;
  private readonly waiting = new Map<string, (answer: PlaybackWorkerResponse | null) => void>();
  private readonly host: SampleHost = {
    post: (message, transfer) => {
      if (!this.disposed) this.worker.postMessage(message, transfer);
    },
    answer: <T extends 'picture' | 'frame'>(id: number, type: T, key: number) =>
      new Promise<Extract<PlaybackWorkerResponse, { type: T }> | null>((resolve) => {
        if (this.disposed) return resolve(null);
        this.waiting.set(`${type}:${id}:${key}`, resolve as (answer: PlaybackWorkerResponse | null) => void);
      }),
  };

  constructor(private readonly worker: WorkerLike) {
    worker.onmessage = (event) => this.receive(event.data);
    worker.onerror = () => this.fail(new Error('the decode worker failed'));
  }

  /**
   * What to ask for of each sample as soon as it comes: its frame (0), its picture whole (1) or
   * reduced by k; null: nothing until asked. The frame loop sets what the clip's last frame drew, so
   * the worker converts the next pictures while the page's thread draws.
   */
  prefetch: number | null = null;

  /** The samples from the one at or before `start` on, in order; a new run ends the one before. */
  samples(start: number): AsyncIterator<WorkerSample, void> {
    this.endRun();
    const run: RunState = { id: this.nextRun++, queue: [], ended: false, error: null, waiting: null };
    this.run = run;
    workerSampleStats.runs += 1;
    if (!this.disposed) this.worker.postMessage({ type: 'run', run: run.id, start, credit: PREFETCH });
    else run.ended = true;
    const done = { value: undefined, done: true } as const;
    return {
      next: async () => {
        while (run.queue.length === 0 && !run.ended) await new Promise<void>((resolve) => (run.waiting = resolve));
        const sample = run.queue.shift();
        if (sample) {
          if (this.run === run && !this.disposed) this.worker.postMessage({ type: 'credit', run: run.id });
          return { value: sample, done: false };
        }
        if (run.error) throw run.error;
        return done;
      },
      return: async () => {
        if (this.run === run) this.endRun();
        return done;
      },
    };
  }

  dispose(): void {
    if (this.disposed) return;
    this.endRun();
    this.disposed = true;
    for (const resolve of this.waiting.values()) resolve(null);
    this.waiting.clear();
    this.worker.onmessage = null;
    this.worker.onerror = null;
    this.worker.terminate();
  }

  private endRun(): void {
    const run = this.run;
    if (!run) return;
    this.run = null;
    run.ended = true;
    for (const s of run.queue.splice(0)) s.close();
    run.waiting?.();
  }

  private fail(error: Error): void {
    const run = this.run;
    if (!run) return;
    run.error = error;
    run.ended = true;
    run.waiting?.();
  }

  private receive(message: PlaybackWorkerResponse): void {
    if (message.type === 'picture' || message.type === 'frame') {
      const key = `${message.type}:${message.id}:${message.type === 'picture' ? message.k : 0}`;
      const resolve = this.waiting.get(key);
      this.waiting.delete(key);
      if (resolve) resolve(message);
      else if (message.type === 'frame') message.frame?.close();
      else if (message.picture) this.worker.postMessage({ type: 'release', buffer: message.picture.buffer }, [message.picture.buffer]);
    } else if (message.type === 'sample') {
      workerSampleStats.samples += 1;
      workerSampleStats.decodeMs += message.decodeMs;
      const sample = new WorkerSample(message, this.host);
      const run = this.run;
      if (!run || run.id !== message.run || run.ended) {
        sample.close();
        return;
      }
      run.queue.push(sample);
      const form = this.prefetch;
      if (form !== null) void (form === 0 ? sample.frame() : sample.picture(form));
      run.waiting?.();
    } else if (message.type === 'end') {
      const run = this.run;
      if (!run || run.id !== message.run) return;
      if (message.error) run.error = new Error(message.error);
      run.ended = true;
      run.waiting?.();
    }
  }
}

/**
 * Whether playback decodes in workers where it can. Off for now: since the page converts and reduces
 * pictures in the WebAssembly kernel, the shell draws about as many pictures either way and its
 * graded frames take longer with workers, while Chromium draws more in workers in picture in
 * picture under load. Nothing but the engines' own painting tells the two apart. The benchmark
 * plays each layout both ways.
 */
export const workerDecoding = { enabled: false };

/** Whether this engine can start module workers at all. */
export const hasWorkers = (): boolean => typeof Worker === 'function' && typeof VideoFrame === 'function';

/**
 * A decode worker for the file, once it has opened it and shown that frames move over; null where
 * it cannot (no workers, no decoder in workers, frames that do not transfer, a track it cannot decode).
 */
export async function openWorkerSamples(blob: Blob, createWorker: () => WorkerLike = () => new Worker(WORKER_URL, { type: 'module' }) as unknown as WorkerLike): Promise<WorkerSamples | null> {
  if (!workerDecoding.enabled || !hasWorkers()) return null;
  let worker: WorkerLike;
  try {
    worker = createWorker();
  } catch {
    return null;
  }
  const opened = await new Promise<boolean>((resolve) => {
    worker.onerror = () => resolve(false);
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type !== 'opened') return;
      if (message.ok) {
        const probe = message.probe as unknown;
        const ok = typeof VideoFrame === 'function' && probe instanceof VideoFrame;
        (probe as { close?: () => void } | null)?.close?.();
        resolve(ok);
      } else resolve(false);
    };
    worker.postMessage({ type: 'open', blob });
  });
  if (!opened) {
    worker.terminate();
    return null;
  }
  return new WorkerSamples(worker);
}
