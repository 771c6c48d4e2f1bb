/**
 * Turns rendered pictures into encoder samples without stalling the encoder. An image bitmap is
 * immutable and is wrapped as it is. A canvas that the renderer draws every frame on is not: wrapping
 * it again while the encoder still holds an earlier frame of it costs tens of milliseconds (measured
 * in Chromium: about a third of the encoder's speed), so its picture is first copied onto the next
 * canvas of a small rotating pool, and that one is wrapped.
 */
import type * as Mediabunny from 'mediabunny';

/** Enough canvases that the encoder has let go of one before it comes round again. */
export const FRAME_POOL_SIZE = 16;

type PoolCanvas = OffscreenCanvas | HTMLCanvasElement;

function makeCanvas(width: number, height: number): PoolCanvas | null {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function isReusedSurface(image: CanvasImageSource): boolean {
  return (
    (typeof OffscreenCanvas !== 'undefined' && image instanceof OffscreenCanvas) ||
    (typeof HTMLCanvasElement !== 'undefined' && image instanceof HTMLCanvasElement)
  );
}

export class FrameWrapper {
  private readonly pool: { canvas: PoolCanvas; context: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D }[] = [];
  private next = 0;

  constructor(
    private readonly lib: Pick<typeof Mediabunny, 'VideoSample'>,
    private readonly width: number,
    private readonly height: number,
  ) {}

  wrap(image: CanvasImageSource, timestamp: number, duration: number): Mediabunny.VideoSample {
    const source = isReusedSurface(image) ? (this.copyToPool(image) ?? image) : image;
    return new this.lib.VideoSample(source, { timestamp, duration });
  }

  dispose(): void {
    this.pool.length = 0;
  }

  private copyToPool(image: CanvasImageSource): PoolCanvas | null {
    if (this.pool.length < FRAME_POOL_SIZE) {
      const canvas = makeCanvas(this.width, this.height);
      const context = canvas?.getContext('2d') as OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null | undefined;
      if (!canvas || !context) return null;
      this.pool.push({ canvas, context });
    }
    const slot = this.pool[this.next % this.pool.length]!;
    this.next = (this.next + 1) % FRAME_POOL_SIZE;
    slot.context.clearRect(0, 0, this.width, this.height);
    slot.context.drawImage(image, 0, 0, this.width, this.height);
    return slot.canvas;
  }
}
