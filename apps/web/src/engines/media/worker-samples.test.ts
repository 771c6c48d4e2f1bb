import { afterEach, describe, expect, it, vi } from 'vitest';
import { openWorkerSamples, PREFETCH, WorkerSamples, workerDecoding, type WorkerLike } from './worker-samples';
import type { PlaybackWorkerRequest, PlaybackWorkerResponse, WorkerSampleMessage } from './playback-decode-protocol';

/** A stand-in decode worker: keeps what the page sends; the test answers for it. */
class FakeWorker implements WorkerLike {
  readonly sent: PlaybackWorkerRequest[] = [];
  onmessage: ((event: MessageEvent<PlaybackWorkerResponse>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  terminated = false;
  postMessage(message: PlaybackWorkerRequest): void {
    this.sent.push(message);
  }
  emit(data: PlaybackWorkerResponse): void {
    this.onmessage?.({ data } as MessageEvent<PlaybackWorkerResponse>);
  }
  sample(run: number, id: number, timestamp: number): void {
    const message: WorkerSampleMessage = { type: 'sample', run, id, timestamp, duration: 1 / 30, rotation: 0, displayWidth: 4, displayHeight: 2, format: 'I420', decodeMs: 1 };
    this.emit(message);
  }
  of<T extends PlaybackWorkerRequest['type']>(type: T): Extract<PlaybackWorkerRequest, { type: T }>[] {
    return this.sent.filter((m): m is Extract<PlaybackWorkerRequest, { type: T }> => m.type === type);
  }
  terminate(): void {
    this.terminated = true;
  }
}

class FakeFrame {
  closed = false;
  close(): void {
    this.closed = true;
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.unstubAllGlobals();
  workerDecoding.enabled = false;
});

describe('WorkerSamples', () => {
  it('reads a run in order, granting the worker one more sample per pull, and closes what a new run leaves', async () => {
    const worker = new FakeWorker();
    const samples = new WorkerSamples(worker);
    const first = samples.samples(2);
    expect(worker.of('run')).toEqual([{ type: 'run', run: 0, start: 2, credit: PREFETCH }]);
    const pulled = first.next();
    worker.sample(0, 10, 2);
    worker.sample(0, 11, 2.033);
    expect((await pulled).value?.timestamp).toBe(2);
    expect(worker.of('credit')).toHaveLength(1);

    // A new run: the unread sample of the old one closes at once, and late ones of it as they come.
    const second = samples.samples(8);
    expect(worker.of('close').map((m) => m.id)).toEqual([11]);
    worker.sample(0, 12, 2.066);
    expect(worker.of('close').map((m) => m.id)).toEqual([11, 12]);
    expect(await first.next()).toEqual({ value: undefined, done: true });
    worker.sample(1, 20, 8);
    expect((await second.next()).value?.timestamp).toBe(8);
    worker.emit({ type: 'end', run: 1, error: 'decoder failed' });
    await expect(second.next()).rejects.toThrow('decoder failed');
  });

  it('asks for a picture once per factor, and gives its buffer back when the sample closes (also when it comes after)', async () => {
    vi.stubGlobal(
      'ImageData',
      class {
        constructor(
          readonly data: Uint8ClampedArray,
          readonly width: number,
          readonly height: number,
        ) {}
      },
    );
    const worker = new FakeWorker();
    const samples = new WorkerSamples(worker);
    const run = samples.samples(0);
    const pulled = run.next();
    worker.sample(0, 1, 0);
    worker.sample(0, 2, 1 / 30);
    const sample = (await pulled).value!;
    const whole = sample.picture(1);
    expect(sample.picture(1)).toBe(whole);
    expect(worker.of('picture')).toEqual([{ type: 'picture', id: 1, k: 1 }]);
    const buffer = new ArrayBuffer(32);
    worker.emit({ type: 'picture', id: 1, k: 1, picture: { k: 1, width: 4, height: 2, buffer }, convertMs: 2 });
    const image = await whole;
    expect([image?.width, image?.height, image?.data.buffer]).toEqual([4, 2, buffer]);

    // A reduced picture still on its way when the sample closes goes straight back; a third factor
    // asked meanwhile is answered apart from it.
    const reduced = sample.picture(2);
    const third = sample.picture(3);
    worker.emit({ type: 'picture', id: 1, k: 3, picture: null, convertMs: 0 });
    expect(await third).toBeNull();
    sample.close();
    expect(worker.of('close').map((m) => m.id)).toEqual([1]);
    expect(worker.of('release').map((m) => m.buffer)).toEqual([buffer]);
    const late = new ArrayBuffer(8);
    worker.emit({ type: 'picture', id: 1, k: 2, picture: { k: 2, width: 2, height: 1, buffer: late }, convertMs: 1 });
    expect(await reduced).toBeNull();
    expect(worker.of('release').map((m) => m.buffer)).toEqual([buffer, late]);
    expect(await sample.picture(4)).toBeNull();
  });

  it('hands out the held frame until the sample closes, then closes it; disposal answers what waits with nothing', async () => {
    const worker = new FakeWorker();
    const samples = new WorkerSamples(worker);
    const run = samples.samples(0);
    const pulled = run.next();
    worker.sample(0, 5, 0);
    const sample = (await pulled).value!;
    const held = sample.frame();
    expect(sample.frame()).toBe(held);
    const frame = new FakeFrame();
    worker.emit({ type: 'frame', id: 5, frame: frame as unknown as VideoFrame });
    expect(await held).toBe(frame);
    sample.close();
    await flush();
    expect(frame.closed).toBe(true);

    const next = run.next();
    worker.sample(0, 6, 1 / 30);
    const other = (await next).value!;
    const waiting = other.picture(1);
    samples.dispose();
    expect(await waiting).toBeNull();
    expect(worker.terminated).toBe(true);
    expect(await run.next()).toEqual({ value: undefined, done: true });
  });
});

describe('openWorkerSamples', () => {
  class Probe extends FakeFrame {}

  it.each([
    ['the worker opens the file and its probe frame arrives', (w: FakeWorker) => w.emit({ type: 'opened', ok: true, probe: new Probe() as unknown as VideoFrame }), true],
    ['the worker cannot decode there', (w: FakeWorker) => w.emit({ type: 'opened', ok: false, reason: 'no decoder in workers' }), false],
    ['the worker fails to load', (w: FakeWorker) => w.onerror?.(new Event('error')), false],
  ])('when %s', async (_, answer, usable) => {
    workerDecoding.enabled = true;
    vi.stubGlobal('Worker', class {});
    vi.stubGlobal('VideoFrame', Probe);
    const worker = new FakeWorker();
    const opening = openWorkerSamples(new Blob(), () => worker);
    expect(worker.of('open')).toHaveLength(1);
    answer(worker);
    const opened = await opening;
    expect(opened !== null).toBe(usable);
    expect(worker.terminated).toBe(!usable);
  });

  it('is not tried where the engine has no workers, or where it is turned off', async () => {
    const create = vi.fn(() => new FakeWorker());
    workerDecoding.enabled = true;
    vi.stubGlobal('Worker', undefined);
    expect(await openWorkerSamples(new Blob(), create)).toBeNull();
    vi.stubGlobal('Worker', class {});
    vi.stubGlobal('VideoFrame', FakeFrame);
    workerDecoding.enabled = false;
    expect(await openWorkerSamples(new Blob(), create)).toBeNull();
    expect(create).not.toHaveBeenCalled();
  });
});
