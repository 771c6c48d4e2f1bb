/**
 * Decode worker: opens each clip's file with the container library (bundled into this worker), keeps
 * one canvas sink per clip and answers every request with a bitmap of the frame shown at that time.
 */
import type * as Mediabunny from 'mediabunny';
import type { DecodeWorkerRequest, DecodeWorkerResponse } from './protocol';

type MB = typeof Mediabunny;

interface ClipResources {
  input: Mediabunny.Input;
  sink: Mediabunny.CanvasSink;
  track: Mediabunny.InputVideoTrack;
}

/** The worker's global scope, as far as this module uses it. */
interface WorkerScope {
  postMessage(message: DecodeWorkerResponse, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<DecodeWorkerRequest>) => void) | null;
}
const scope = self as unknown as WorkerScope;
const resources = new Map<string, ClipResources>();
const workerId = Math.floor(Math.random() * 10000);
let mb: MB | null = null;

async function loadLibrary(): Promise<boolean> {
  try {
    mb = await import('mediabunny');
    return true;
  } catch {
    mb = null;
    return false;
  }
}

async function clipResources(library: MB, request: Extract<DecodeWorkerRequest, { type: 'decode' }>): Promise<ClipResources | null> {
  const existing = resources.get(request.clipId);
  if (existing) return existing;
  try {
    const input = new library.Input({ source: new library.BlobSource(request.blob), formats: library.ALL_FORMATS });
    const track = await input.getPrimaryVideoTrack();
    if (!track) {
      input.dispose();
      return null;
    }
    const sink = new library.CanvasSink(track, { width: request.width, height: request.height, fit: 'contain' });
    const built = { input, sink, track };
    resources.set(request.clipId, built);
    return built;
  } catch {
    return null;
  }
}

async function decode(request: Extract<DecodeWorkerRequest, { type: 'decode' }>): Promise<void> {
  const reply = (bitmap: ImageBitmap | null, error?: string) => {
    const message: DecodeWorkerResponse = { type: 'decoded', requestId: request.requestId, clipId: request.clipId, bitmap, time: request.time };
    if (error !== undefined) message.error = error;
    scope.postMessage(message, bitmap ? [bitmap] : []);
  };
  if (!mb) return reply(null, 'MediaBunny not available in worker');
  try {
    const clip = await clipResources(mb, request);
    if (!clip) return reply(null, 'Failed to create decode resources');
    const frame = await clip.sink.getCanvas(request.time);
    if (!frame) return reply(null, 'No frame at requested time');
    reply(await createImageBitmap(frame.canvas));
  } catch (error) {
    reply(null, error instanceof Error && error.message ? error.message : 'Unknown decode error');
  }
}

scope.onmessage = async (event: MessageEvent<DecodeWorkerRequest>) => {
  const message = event.data;
  if (message.type === 'init') {
    const available = await loadLibrary();
    const ready: DecodeWorkerResponse = { type: 'ready', workerId, mediabunnyAvailable: available };
    scope.postMessage(ready);
  } else if (message.type === 'decode') {
    await decode(message);
  }
};
