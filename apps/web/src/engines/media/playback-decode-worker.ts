/**
 * Playback's decode worker, one per clip playing: reads the clip's file with the container library,
 * decodes its samples forwards from where the page starts a run, keeps each one's frame and tells
 * the page of it. The page asks for the pictures of the samples it shows, converted to RGBA at the
 * size it draws them (whole, or reduced by a whole factor for an inset), so that its own thread only
 * puts the pixels in place; samples passed over are closed unconverted. Demuxing, decoding, copying
 * the planes and converting them run here, beside the other clips' workers.
 * Converted pictures go out in buffers that come back when the page is done with them: a run of
 * pictures of one size allocates nothing new after the first few.
 */
import type * as Mediabunny from 'mediabunny';
import { needsSdTag } from './frame-colour';
import { yuvToRgba } from './frame-copy';
import { reducedSize, reducePlanesToRgba, scalesFormat } from './frame-scale';
import { getLoadedYuvKernel, loadYuvKernel } from './yuv-kernel';
import type { ConvertedPicture, PlaybackWorkerRequest, PlaybackWorkerResponse, WorkerSampleMessage } from './playback-decode-protocol';

interface WorkerScope {
  postMessage(message: PlaybackWorkerResponse, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<PlaybackWorkerRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;

interface Run {
  id: number;
  iterator: AsyncGenerator<Mediabunny.VideoSample, void, unknown>;
  credit: number;
  closed: boolean;
  wake: (() => void) | null;
}

let sink: Mediabunny.VideoSampleSink | null = null;
let sd = false;
/** The frames of the samples sent, kept until the page closes them. */
const frames = new Map<number, { frame: VideoFrame; rotation: number }>();
let nextId = 0;
let current: Run | null = null;
/** Returned buffers by size. */
const pool = new Map<number, ArrayBuffer[]>();
let planes: Uint8Array | null = null;

function buffer(bytes: number): ArrayBuffer {
  return pool.get(bytes)?.pop() ?? new ArrayBuffer(bytes);
}

async function open(blob: Blob): Promise<void> {
  const fail = (reason: string) => scope.postMessage({ type: 'opened', ok: false, reason });
  if (typeof VideoDecoder === 'undefined' || typeof VideoFrame === 'undefined') return fail('no decoder in workers');
  try {
    const mb = await import('mediabunny');
    const input = new mb.Input({ source: new mb.BlobSource(blob), formats: mb.ALL_FORMATS });
    const track = await input.getPrimaryVideoTrack();
    if (!track || !(await track.canDecode())) return fail('the track does not decode here');
    sd = needsSdTag(await track.getColorSpace(), track.displayHeight);
    sink = new mb.VideoSampleSink(track);
    void loadYuvKernel();
    // Frames must move to the page: a tiny one shows that they do.
    const probe = new VideoFrame(new Uint8Array(6), { format: 'I420', codedWidth: 2, codedHeight: 2, timestamp: 0 });
    try {
      scope.postMessage({ type: 'opened', ok: true, probe }, [probe as unknown as Transferable]);
    } catch (error) {
      probe.close();
      fail(`frames do not transfer: ${String(error)}`);
    }
  } catch (error) {
    fail(error instanceof Error ? error.message : String(error));
  }
}

/** The frame's picture reduced by k (1: whole), or null where its format or shape is not one converted here. */
async function convert(frame: VideoFrame, rotation: number, k: number): Promise<ConvertedPicture | null> {
  const format = frame.format;
  if (k < 1 || rotation !== 0 || !format) return null;
  const width = frame.visibleRect?.width ?? frame.codedWidth;
  const height = frame.visibleRect?.height ?? frame.codedHeight;
  if (frame.displayWidth !== width || frame.displayHeight !== height) return null;
  if (k === 1 ? format !== 'I420' && format !== 'I420A' && format !== 'NV12' : !scalesFormat(format)) return null;
  const size = frame.allocationSize();
  if (!planes || planes.length < size) planes = new Uint8Array(size);
  const src = planes.subarray(0, size);
  const layout = await frame.copyTo(src);
  // As the page converts them: an untagged SD stream as BT.601.
  if (k === 1) {
    const colorSpace = sd ? { matrix: 'smpte170m' as const, fullRange: false } : frame.colorSpace;
    const out = buffer(width * height * 4);
    const pixels = new Uint8ClampedArray(out);
    const kernel = getLoadedYuvKernel();
    if (kernel) kernel.convert(src, layout, format as 'I420' | 'I420A' | 'NV12', colorSpace, width, height, pixels);
    else yuvToRgba(src, layout, format as 'I420' | 'I420A' | 'NV12', colorSpace, width, height, pixels);
    return { k, width, height, buffer: out };
  }
  const colorSpace = sd ? { matrix: 'smpte170m' as const, fullRange: frame.colorSpace.fullRange ?? false } : frame.colorSpace;
  const reduced = reducedSize(width, height, k);
  const out = buffer(reduced.width * reduced.height * 4);
  reducePlanesToRgba(src, layout, format as 'I420' | 'NV12', colorSpace, width, height, k, new Uint8ClampedArray(out));
  return { k, width: reduced.width, height: reduced.height, buffer: out };
}

/** Converts one picture at a time: they share the planes buffer. */
let converting: Promise<void> = Promise.resolve();

function answerPicture(id: number, k: number): void {
  converting = converting.then(async () => {
    const kept = frames.get(id);
    const began = performance.now();
    const picture = kept ? await convert(kept.frame, kept.rotation, k).catch(() => null) : null;
    scope.postMessage({ type: 'picture', id, k, picture, convertMs: performance.now() - began }, picture ? [picture.buffer] : []);
  });
}

function answerFrame(id: number): void {
  const kept = frames.get(id);
  const frame = kept ? kept.frame.clone() : null;
  scope.postMessage({ type: 'frame', id, frame }, frame ? [frame as unknown as Transferable] : []);
}

async function pump(run: Run): Promise<void> {
  try {
    while (!run.closed) {
      if (run.credit <= 0) {
        await new Promise<void>((resolve) => (run.wake = resolve));
        run.wake = null;
        continue;
      }
      const began = performance.now();
      const { value, done } = await run.iterator.next();
      if (run.closed) {
        value?.close();
        break;
      }
      if (done || !value) {
        scope.postMessage({ type: 'end', run: run.id });
        break;
      }
      run.credit -= 1;
      const id = nextId++;
      try {
        const frame = value.toVideoFrame();
        frames.set(id, { frame, rotation: value.rotation });
        const message: WorkerSampleMessage = {
          type: 'sample',
          run: run.id,
          id,
          timestamp: value.timestamp,
          duration: value.duration,
          rotation: value.rotation,
          displayWidth: value.displayWidth,
          displayHeight: value.displayHeight,
          format: frame.format,
          decodeMs: performance.now() - began,
        };
        scope.postMessage(message);
      } finally {
        value.close();
      }
    }
  } catch (error) {
    if (!run.closed) scope.postMessage({ type: 'end', run: run.id, error: error instanceof Error ? error.message : String(error) });
  }
}

function stop(run: Run | null): void {
  if (!run) return;
  run.closed = true;
  run.wake?.();
  void run.iterator.return(undefined).catch(() => undefined);
}

scope.onmessage = (event: MessageEvent<PlaybackWorkerRequest>) => {
  const message = event.data;
  switch (message.type) {
    case 'open':
      void open(message.blob);
      break;
    case 'run': {
      stop(current);
      if (!sink) {
        scope.postMessage({ type: 'end', run: message.run, error: 'not open' });
        break;
      }
      const run: Run = { id: message.run, iterator: sink.samples(message.start), credit: message.credit, closed: false, wake: null };
      current = run;
      void pump(run);
      break;
    }
    case 'credit':
      if (current && current.id === message.run) {
        current.credit += 1;
        current.wake?.();
      }
      break;
    case 'picture':
      answerPicture(message.id, message.k);
      break;
    case 'frame':
      answerFrame(message.id);
      break;
    case 'close':
      frames.get(message.id)?.frame.close();
      frames.delete(message.id);
      break;
    case 'release': {
      const bytes = message.buffer.byteLength;
      let kept = pool.get(bytes);
      if (!kept) pool.set(bytes, (kept = []));
      // A size no longer asked for is let go.
      if (kept.length < 8) kept.push(message.buffer);
      break;
    }
  }
};
