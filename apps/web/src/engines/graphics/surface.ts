/** Drawing surfaces for the engines: an offscreen canvas where the platform has one, else a document canvas. */
export type Surface = OffscreenCanvas | HTMLCanvasElement;
export type Surface2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

export function createSurface(width: number, height: number): Surface {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(w, h);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  return canvas;
}

/** Gives a surface's pixels back now rather than when the collector finds it; it draws nothing afterwards. */
export function releaseSurface(surface: { width: number; height: number } | null | undefined): void {
  if (!surface) return;
  surface.width = 0;
  surface.height = 0;
}

export function context2D(surface: Surface): Surface2D | null {
  return surface.getContext('2d') as Surface2D | null;
}

/**
 * A surface's 2D context with its pixels kept in memory, for surfaces read back or filled from
 * memory every frame: an accelerated canvas (WebKitGTK's, on a software GL) makes each such read or
 * fill a trip to the GPU and back.
 */
export function memoryContext2D(surface: Surface): Surface2D | null {
  return surface.getContext('2d', { willReadFrequently: true }) as Surface2D | null;
}

/** An offscreen canvas whose 2D context keeps its pixels in memory (`memoryContext2D`). */
export function memoryCanvas(width: number, height: number): OffscreenCanvas {
  const canvas = new OffscreenCanvas(width, height);
  memoryContext2D(canvas);
  return canvas;
}
