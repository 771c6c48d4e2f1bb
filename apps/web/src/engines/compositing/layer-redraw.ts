/** The 2D context the preview's drawers draw on, and the redraw asked for when a layer's image arrives. */
export type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

let redrawCallback: (() => void) | null = null;

/** The function called whenever an image used by a layer (sticker, SVG raster) finishes loading. */
export function setLayerRedrawCallback(callback: (() => void) | null): void {
  redrawCallback = callback;
}

export function notifyLayerRedraw(): void {
  redrawCallback?.();
}
