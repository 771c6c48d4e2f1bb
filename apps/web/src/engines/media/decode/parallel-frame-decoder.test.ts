import { afterEach, describe, expect, it, vi } from 'vitest';
import { ParallelFrameDecoder, decodeWorkerCode, frameCacheKey, type DecodeWorkerLike } from './parallel-frame-decoder';
import type { DecodeWorkerRequest, DecodeWorkerResponse } from './protocol';

/** A stand-in worker: answers init at once (unless silent) and keeps decode requests for the test to answer. */
class FakeWorker implements DecodeWorkerLike {
  readonly decodes: Extract<DecodeWorkerRequest, { type: 'decode' }>[] = [];
  terminated = false;
  private readonly listeners: { message: ((e: MessageEvent<DecodeWorkerResponse>) => void)[]; error: ((e: Event) => void)[] } = { message: [], error: [] };
  constructor(
    private readonly index: number,
    private readonly silent = false,
  ) {}
  addEventListener(type: 'message' | 'error', listener: (event: never) => void): void {
    (this.listeners[type] as ((event: never) => void)[]).push(listener);
  }
  postMessage(message: DecodeWorkerRequest): void {
    if (message.type === 'init') {
      if (!this.silent) queueMicrotask(() => this.emit({ type: 'ready', workerId: 1000 + this.index, mediabunnyAvailable: true }));
    } else {
      this.decodes.push(message);
    }
  }
  emit(data: DecodeWorkerResponse): void {
    for (const l of this.listeners.message) l({ data } as MessageEvent<DecodeWorkerResponse>);
  }
  answer(i = 0, bitmap: ImageBitmap | null = null, error?: string): void {
    const r = this.decodes.splice(i, 1)[0]!;
    this.emit({ type: 'decoded', requestId: r.requestId, clipId: r.clipId, bitmap, time: r.time, ...(error ? { error } : {}) });
  }
  terminate(): void {
    this.terminated = true;
  }
}

function pool(count: number, options: { silent?: number[]; cpus?: number } = {}) {
  const workers: FakeWorker[] = [];
  const decoder = new ParallelFrameDecoder(count, {
    hardwareConcurrency: options.cpus ?? 8,
    createWorker: (i) => {
      const w = new FakeWorker(i, options.silent?.includes(i));
      workers.push(w);
      return w;
    },
  });
  return { decoder, workers };
}

const request = (clipId: string, time = 0) => ({ clipId, blob: new Blob(), time, width: 64, height: 36 });
const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('ParallelFrameDecoder', () => {
  it.each([
    [2, 2],
    [0, 4],
    [16, 4],
  ])('with %i logical processors reported the pool has %i workers', (cpus, expected) => {
    expect(new ParallelFrameDecoder(4, { hardwareConcurrency: cpus }).getStats().workerCount).toBe(expected);
  });

  it('sends two requests per worker, queues the rest and sends it to the first worker with a free slot', async () => {
    const { decoder, workers } = pool(4);
    await decoder.initialize();
    expect(decoder.isAvailable()).toBe(true);
    const results = Array.from({ length: 9 }, (_, i) => decoder.decodeFrame(request(`clip${i}`)));
    await flush();
    expect(workers.map((w) => w.decodes.length)).toEqual([2, 2, 2, 2]);
    expect(decoder.getStats().pendingRequests).toBe(9);
    workers[2]!.answer(0, null, 'No frame at requested time');
    expect(await results[2]).toEqual({ clipId: 'clip2', bitmap: null, time: 0, error: 'No frame at requested time' });
    expect(workers.map((w) => w.decodes.length)).toEqual([2, 2, 2, 2]);
    expect(workers[2]!.decodes[1]!.clipId).toBe('clip8');
    expect(workers[0]!.decodes.map((d) => d.requestId)).toEqual(['req_0', 'req_4']);
    expect(decoder.getStats()).toMatchObject({ totalDecodes: 1, pendingRequests: 8, cacheMisses: 9 });
  });

  it('fails start-up when a worker never answers init, until disposed', async () => {
    vi.useFakeTimers();
    const { decoder } = pool(2, { silent: [0] });
    const startup = decoder.initialize();
    const outcome = expect(startup).rejects.toThrow('Worker 0 initialization timed out');
    await vi.advanceTimersByTimeAsync(9_999);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    await expect(decoder.initialize()).rejects.toThrow('Worker 0 initialization timed out');
    decoder.dispose();
    vi.useRealTimers();
  });

  it('caches decoded frames per clip and millisecond, and disposal fails what is waiting', async () => {
    const copies: string[] = [];
    vi.stubGlobal('createImageBitmap', async (b: { label: string; close(): void }) => {
      copies.push(b.label);
      return { label: `copy of ${b.label}`, close() {} };
    });
    const { decoder, workers } = pool(1);
    const first = decoder.decodeFrame(request('a', 1.0001));
    await flush();
    const bitmap = { label: 'frame', close: vi.fn() } as unknown as ImageBitmap;
    workers[0]!.answer(0, bitmap);
    expect((await first).bitmap).toMatchObject({ label: 'copy of frame' });
    const second = await decoder.decodeFrame(request('a', 1.0004));
    expect(second.bitmap).toMatchObject({ label: 'copy of frame' });
    expect(frameCacheKey('a', 1.0004)).toBe('a:1.000');
    expect(decoder.getStats()).toMatchObject({ cacheHits: 1, cacheMisses: 1 });
    expect(workers[0]!.decodes).toHaveLength(0);

    const inFlight = [decoder.decodeFrame(request('b')), decoder.decodeFrame(request('c')), decoder.decodeFrame(request('d'))];
    await flush();
    decoder.dispose();
    for (const r of await Promise.all(inFlight)) expect(r).toMatchObject({ bitmap: null, error: 'Decoder disposed' });
    expect(bitmap.close).toHaveBeenCalled();
    expect(workers[0]!.terminated).toBe(true);
    expect(decoder.getStats()).toMatchObject({ cacheHits: 0, cacheMisses: 0, pendingRequests: 0 });
  });

  it('drops answers nobody waits for', async () => {
    const { decoder, workers } = pool(1);
    await decoder.initialize();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    workers[0]!.emit({ type: 'decoded', requestId: 'req_99', clipId: 'x', bitmap: null, time: 0 });
    expect(warn).toHaveBeenCalledWith('[ParallelFrameDecoder] No pending request for req_99');
  });

  it('starts workers from the bundled module, never from a remote address', () => {
    expect(decodeWorkerCode).toMatch(/^import "[^"]+decode-worker/);
    expect(decodeWorkerCode).not.toMatch(/https?:\/\/(?!localhost|127\.0\.0\.1)/);
  });
});
