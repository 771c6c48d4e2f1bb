/**
 * Decodes video frames off the main thread on a small pool of decode workers: each request goes to the
 * least busy worker (at most two in flight per worker), the rest wait in arrival order, and the last
 * 100 decoded frames stay in a bitmap cache keyed by clip and time to the millisecond.
 *
 * The worker is a module bundled with the front end (container library included), served from the
 * page's own origin.
 */
import decodeWorkerUrl from './decode-worker.ts?worker&url';
import type { DecodeWorkerRequest, DecodeWorkerResponse } from './protocol';

const TAG = '[ParallelFrameDecoder]';
const MAX_IN_FLIGHT = 2;
const INIT_TIMEOUT_MS = 10_000;

/** Absolute location of the bundled decode-worker module. */
export const DECODE_WORKER_URL = new URL(decodeWorkerUrl, import.meta.url).href;

/** Source of a module worker that loads the bundled decode worker (no bare imports, nothing remote). */
export const decodeWorkerCode = `import ${JSON.stringify(DECODE_WORKER_URL)};\n`;

export function createDecodeWorkerBlob(): Blob {
  return new Blob([decodeWorkerCode], { type: 'application/javascript' });
}

export function createDecodeWorkerUrl(): string {
  return URL.createObjectURL(createDecodeWorkerBlob());
}

export interface FrameDecodeRequest {
  clipId: string;
  blob: Blob;
  time: number;
  width: number;
  height: number;
}

export interface FrameDecodeResult {
  clipId: string;
  bitmap: ImageBitmap | null;
  time: number;
  error?: string;
}

export interface DecoderStats {
  workerCount: number;
  totalDecodes: number;
  averageDecodeTime: number;
  pendingRequests: number;
  cacheHits: number;
  cacheMisses: number;
}

/** What the decoder needs of a worker (a real `Worker`, or a stand-in in tests). */
export interface DecodeWorkerLike {
  postMessage(message: DecodeWorkerRequest, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<DecodeWorkerResponse>) => void): void;
  addEventListener(type: 'error', listener: (event: Event) => void): void;
  terminate(): void;
}

export interface ParallelFrameDecoderOptions {
  createWorker?: (index: number) => DecodeWorkerLike;
  /** Logical processors; `navigator.hardwareConcurrency` by default. */
  hardwareConcurrency?: number;
}

interface Pending {
  resolve: (result: FrameDecodeResult) => void;
  clipId: string;
  startTime: number;
}

interface WorkerRecord {
  worker: DecodeWorkerLike;
  workerId: number;
  busy: boolean;
  pendingRequests: Map<string, Pending>;
  totalDecodes: number;
  totalDecodeTime: number;
  mediabunnyAvailable: boolean;
}

interface Queued {
  request: FrameDecodeRequest;
  resolve: (result: FrameDecodeResult) => void;
}

const defaultCreateWorker = (): DecodeWorkerLike => new Worker(DECODE_WORKER_URL, { type: 'module' }) as unknown as DecodeWorkerLike;

function processorCount(given?: number): number {
  if (given !== undefined) return given > 0 ? given : 4;
  const reported = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : undefined;
  return reported && reported > 0 ? reported : 4;
}

export const frameCacheKey = (clipId: string, time: number): string => `${clipId}:${time.toFixed(3)}`;

export class ParallelFrameDecoder {
  private readonly workerCount: number;
  private workers: WorkerRecord[] = [];
  private queue: Queued[] = [];
  private readonly cache = new Map<string, { bitmap: ImageBitmap; timestamp: number }>();
  private readonly maxCacheSize = 100;
  private cacheHits = 0;
  private cacheMisses = 0;
  private initialized = false;
  private startup: Promise<void> | null = null;
  private requestIdCounter = 0;
  private mediabunnyAvailable = false;
  private readonly createWorker: (index: number) => DecodeWorkerLike;

  constructor(workerCount = 4, options: ParallelFrameDecoderOptions = {}) {
    this.workerCount = Math.max(1, Math.min(workerCount, processorCount(options.hardwareConcurrency)));
    this.createWorker = options.createWorker ?? defaultCreateWorker;
  }

  initialize(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    this.startup ??= Promise.all(Array.from({ length: this.workerCount }, (_, i) => this.startWorker(i))).then(() => {
      this.mediabunnyAvailable = this.workers.some((w) => w.mediabunnyAvailable);
      this.initialized = true;
    });
    return this.startup;
  }

  private startWorker(index: number): Promise<void> {
    return new Promise((resolve, reject) => {
      const worker = this.createWorker(index);
      const record: WorkerRecord = {
        worker,
        workerId: index,
        busy: false,
        pendingRequests: new Map(),
        totalDecodes: 0,
        totalDecodeTime: 0,
        mediabunnyAvailable: false,
      };
      this.workers.push(record);
      let starting = true;
      const timer = setTimeout(() => {
        starting = false;
        reject(new Error(`Worker ${index} initialization timed out`));
      }, INIT_TIMEOUT_MS);
      worker.addEventListener('message', (event) => {
        const message = event.data;
        if (message.type === 'ready') {
          if (!starting) return;
          starting = false;
          clearTimeout(timer);
          record.workerId = message.workerId;
          record.mediabunnyAvailable = message.mediabunnyAvailable ?? false;
          resolve();
        } else if (message.type === 'decoded') {
          this.handleDecoded(record, message);
        }
      });
      worker.addEventListener('error', (event) => {
        console.error(`${TAG} Worker ${index} error:`, event);
        if (starting) {
          starting = false;
          clearTimeout(timer);
          reject(event instanceof ErrorEvent && event.message ? new Error(event.message) : new Error(`Worker ${index} failed to start`));
        }
      });
      worker.postMessage({ type: 'init' });
    });
  }

  isAvailable(): boolean {
    return this.initialized && this.mediabunnyAvailable;
  }

  async decodeFrame(request: FrameDecodeRequest): Promise<FrameDecodeResult> {
    await this.initialize();
    const key = frameCacheKey(request.clipId, request.time);
    const hit = this.cache.get(key);
    if (hit) {
      hit.timestamp = performance.now();
      this.cacheHits++;
      try {
        return { clipId: request.clipId, bitmap: await createImageBitmap(hit.bitmap), time: request.time };
      } catch {
        this.cache.delete(key);
        hit.bitmap.close();
      }
    } else {
      this.cacheMisses++;
    }
    return new Promise((resolve) => {
      const worker = this.leastBusyWorker();
      if (worker && worker.pendingRequests.size < MAX_IN_FLIGHT) this.send(worker, request, resolve);
      else this.queue.push({ request, resolve });
    });
  }

  async decodeFrames(requests: FrameDecodeRequest[]): Promise<Map<string, FrameDecodeResult>> {
    await this.initialize();
    const results = await Promise.all(requests.map((r) => this.decodeFrame(r)));
    return new Map(results.map((r) => [r.clipId, r]));
  }

  async decodeClipsAtTime(clips: { clipId: string; blob: Blob; time: number }[], width: number, height: number): Promise<Map<string, ImageBitmap>> {
    const results = await this.decodeFrames(clips.map((c) => ({ ...c, width, height })));
    const bitmaps = new Map<string, ImageBitmap>();
    for (const [clipId, result] of results) if (result.bitmap) bitmaps.set(clipId, result.bitmap);
    return bitmaps;
  }

  private leastBusyWorker(): WorkerRecord | null {
    let best: WorkerRecord | null = null;
    for (const w of this.workers) if (!best || w.pendingRequests.size < best.pendingRequests.size) best = w;
    return best;
  }

  private send(record: WorkerRecord, request: FrameDecodeRequest, resolve: (r: FrameDecodeResult) => void): void {
    const requestId = `req_${this.requestIdCounter++}`;
    record.pendingRequests.set(requestId, { resolve, clipId: request.clipId, startTime: performance.now() });
    record.busy = true;
    record.worker.postMessage({
      type: 'decode',
      requestId,
      clipId: request.clipId,
      blob: request.blob,
      time: request.time,
      width: request.width,
      height: request.height,
    });
  }

  private handleDecoded(record: WorkerRecord, message: Extract<DecodeWorkerResponse, { type: 'decoded' }>): void {
    const pending = record.pendingRequests.get(message.requestId);
    if (!pending) {
      console.warn(`${TAG} No pending request for ${message.requestId}`);
      return;
    }
    record.pendingRequests.delete(message.requestId);
    record.busy = record.pendingRequests.size > 0;
    record.totalDecodeTime += performance.now() - pending.startTime;
    record.totalDecodes++;
    const finish = (bitmap: ImageBitmap | null) => {
      const result: FrameDecodeResult = { clipId: message.clipId, bitmap, time: message.time };
      if (message.error !== undefined) result.error = message.error;
      pending.resolve(result);
      this.runQueue();
    };
    if (!message.bitmap) return finish(null);
    this.cacheInsert(frameCacheKey(message.clipId, message.time), message.bitmap);
    createImageBitmap(message.bitmap).then(finish, () => finish(null));
  }

  private cacheInsert(key: string, bitmap: ImageBitmap): void {
    const previous = this.cache.get(key);
    if (previous) {
      previous.bitmap.close();
      this.cache.delete(key);
    }
    if (this.cache.size >= this.maxCacheSize) {
      let oldestKey: string | null = null;
      let oldest = Infinity;
      for (const [k, entry] of this.cache) {
        if (entry.timestamp < oldest) {
          oldest = entry.timestamp;
          oldestKey = k;
        }
      }
      if (oldestKey !== null) {
        this.cache.get(oldestKey)?.bitmap.close();
        this.cache.delete(oldestKey);
      }
    }
    this.cache.set(key, { bitmap, timestamp: performance.now() });
  }

  private runQueue(): void {
    while (this.queue.length > 0) {
      const worker = this.leastBusyWorker();
      if (!worker || worker.pendingRequests.size >= MAX_IN_FLIGHT) return;
      const next = this.queue.shift() as Queued;
      this.send(worker, next.request, next.resolve);
    }
  }

  getStats(): DecoderStats {
    const totalDecodes = this.workers.reduce((n, w) => n + w.totalDecodes, 0);
    const totalTime = this.workers.reduce((n, w) => n + w.totalDecodeTime, 0);
    const inFlight = this.workers.reduce((n, w) => n + w.pendingRequests.size, 0);
    return {
      workerCount: this.workerCount,
      totalDecodes,
      averageDecodeTime: totalDecodes > 0 ? totalTime / totalDecodes : 0,
      pendingRequests: inFlight + this.queue.length,
      cacheHits: this.cacheHits,
      cacheMisses: this.cacheMisses,
    };
  }

  clearCache(): void {
    for (const entry of this.cache.values()) entry.bitmap.close();
    this.cache.clear();
    this.cacheHits = 0;
    this.cacheMisses = 0;
  }

  dispose(): void {
    for (const record of this.workers) {
      for (const pending of record.pendingRequests.values()) {
        pending.resolve({ clipId: pending.clipId, bitmap: null, time: 0, error: 'Decoder disposed' });
      }
      record.pendingRequests.clear();
      record.worker.terminate();
    }
    this.workers = [];
    this.clearCache();
    for (const queued of this.queue) {
      queued.resolve({ clipId: queued.request.clipId, bitmap: null, time: queued.request.time, error: 'Decoder disposed' });
    }
    this.queue = [];
    this.startup = null;
    this.initialized = false;
    this.mediabunnyAvailable = false;
  }
}

let instance: ParallelFrameDecoder | null = null;

export function getParallelFrameDecoder(): ParallelFrameDecoder {
  instance ??= new ParallelFrameDecoder(Math.min(4, processorCount()));
  return instance;
}
