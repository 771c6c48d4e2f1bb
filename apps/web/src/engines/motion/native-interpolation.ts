/**
 * In-between frames made by the desktop shell: the same flow kernel as the page's worker, built
 * natively and run on several threads there, so the frames are the worker's pixel for pixel at a
 * fraction of the time. A session holds one frame size and quality. The pair goes to the shell as one
 * request's body on its local scheme (frame A then frame B, from a buffer the caller keeps), and the
 * answer is the pair's field; each in-between frame is the answer to a request of its own, read into
 * the caller's kept pixels. (The channel's messages carry text only: frames through them would go as
 * Base64 at about a tenth of the speed.)
 */
import { shellInvoke } from '@/services/shell-channel';
import type { FlowField, InterpolationQualityPreset } from './optical-flow';

export interface NativeInterpolation {
  readonly width: number;
  readonly height: number;
  /** RGBA bytes of one frame. */
  readonly frameBytes: number;
  /** Holds the pair (`pair`: frame A then frame B, 2 × frameBytes) and answers its field. */
  setPair(pair: Uint8Array<ArrayBuffer>): Promise<FlowField>;
  /** The frame at fraction t (0 … 1) of the pair held, into `out` (frameBytes). */
  frame(t: number, out: Uint8ClampedArray): Promise<void>;
  close(): void;
}

interface Opened {
  session: number;
  frameBytes: number;
  upload: string;
}

async function request(url: string, body?: Uint8Array<ArrayBuffer>): Promise<ArrayBuffer> {
  const response = await fetch(url, { method: 'POST', body, cache: 'no-store' });
  if (!response.ok) throw new Error((await response.text().catch(() => '')) || `the shell refused the request (${response.status})`);
  return response.arrayBuffer();
}

/** Whether the page runs in the shell, which makes in-between frames itself. */
export function nativeInterpolationAvailable(): boolean {
  return shellInvoke() !== null;
}

/** A session of the shell's for frames of the size at the preset; null outside the shell. Rejects with the shell's reason. */
export async function openNativeInterpolation(width: number, height: number, preset: InterpolationQualityPreset): Promise<NativeInterpolation | null> {
  const invoke = shellInvoke();
  if (!invoke) return null;
  const opened = (await invoke('plugin:interpolation|open', { width, height, block: preset.blockSize, radius: preset.searchRadius, levels: preset.pyramidLevels })) as Opened;
  const fieldWidth = Math.ceil(width / preset.blockSize);
  const fieldHeight = Math.ceil(height / preset.blockSize);
  let closed = false;
  return {
    width,
    height,
    frameBytes: opened.frameBytes,
    async setPair(pair) {
      if (pair.byteLength !== 2 * opened.frameBytes) throw new Error(`a pair of ${pair.byteLength} bytes where ${2 * opened.frameBytes} were expected`);
      const vectors = new Float32Array(await request(`${opened.upload}/pair`, pair));
      if (vectors.length !== fieldWidth * fieldHeight * 2) throw new Error('the shell answered a field of another size');
      return { width: fieldWidth, height: fieldHeight, vectors };
    },
    async frame(t, out) {
      if (!(t >= 0 && t <= 1)) throw new Error(`no frame at ${t}`);
      // A plain decimal number, as the shell reads it.
      const bytes = await request(`${opened.upload}/frame/${t.toFixed(12)}`);
      if (bytes.byteLength !== opened.frameBytes || out.byteLength !== opened.frameBytes) throw new Error('the shell answered a frame of another size');
      out.set(new Uint8Array(bytes));
    },
    close() {
      if (closed) return;
      closed = true;
      invoke('plugin:interpolation|close', { session: opened.session }).catch(() => undefined);
    },
  };
}
