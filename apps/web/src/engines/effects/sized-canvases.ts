/**
 * The working canvases of an image engine: all of one size, made on first use (2D contexts for
 * frequent reading), resized together.
 */
type Ctx = OffscreenCanvasRenderingContext2D;

export class SizedCanvases {
  private readonly made: ({ canvas: OffscreenCanvas; ctx: Ctx } | null)[];

  constructor(
    private width: number,
    private height: number,
    count: number,
  ) {
    this.made = Array.from({ length: count }, () => null);
  }

  /** Changes the size unless a side is 0 or less or the size is unchanged. */
  resizeTo(width: number, height: number): void {
    if (width <= 0 || height <= 0 || (width === this.width && height === this.height)) return;
    this.resize(width, height);
  }

  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    for (const c of this.made) {
      if (!c) continue;
      c.canvas.width = width;
      c.canvas.height = height;
    }
  }

  getDimensions(): { width: number; height: number } {
    return { width: this.width, height: this.height };
  }

  /** Canvas `index` with its context. */
  get(index: number): { canvas: OffscreenCanvas; ctx: Ctx } {
    let c = this.made[index];
    if (!c) {
      const canvas = new OffscreenCanvas(this.width, this.height);
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      if (!ctx) throw new Error('2D canvas unavailable');
      c = { canvas, ctx };
      this.made[index] = c;
    }
    return c;
  }
}

/** An engine working on its own canvases: the size operations its callers see. */
export class CanvasSizedEngine {
  protected readonly canvases: SizedCanvases;

  constructor(width: number, height: number, canvasCount: number) {
    this.canvases = new SizedCanvases(width, height, canvasCount);
  }

  /** The current canvas size. */
  get width(): number {
    return this.canvases.getDimensions().width;
  }

  get height(): number {
    return this.canvases.getDimensions().height;
  }

  resizeTo(width: number, height: number): void {
    this.canvases.resizeTo(width, height);
  }

  resize(width: number, height: number): void {
    this.canvases.resize(width, height);
  }

  getDimensions(): { width: number; height: number } {
    return this.canvases.getDimensions();
  }
}
