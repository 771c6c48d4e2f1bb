/**
 * The renderer interface shared by the WebGPU renderer and its Canvas2D fallback, and the fallback
 * itself: layers queued per frame and drawn, in call order, onto a transparent frame.
 */

export interface RenderEffect {
  id: string;
  type: string;
  enabled: boolean;
  params: Record<string, unknown>;
}

export interface RenderTransform {
  /** Pixels from the frame centre. */
  position: { x: number; y: number };
  scale: { x: number; y: number };
  /** Degrees. */
  rotation: number;
  /** Fractions of the texture size. */
  anchor: { x: number; y: number };
  opacity: number;
}

/** A GPU texture for the WebGPU renderer; the 2D fallback draws bitmaps. */
export type RenderTexture = ImageBitmap | object;

/** The WebGPU renderer's device (the platform's GPUDevice). */
export type RenderDevice = object;

export interface RenderLayer {
  texture: RenderTexture;
  transform: RenderTransform;
  effects: RenderEffect[];
  opacity: number;
  borderRadius: number;
}

export interface Renderer {
  beginFrame(): void;
  renderLayer(layer: RenderLayer): void;
  endFrame(): Promise<ImageBitmap>;
  createTextureFromImage(image: ImageBitmap): RenderTexture;
  releaseTexture(texture: RenderTexture): void;
  applyEffects(texture: RenderTexture, effects: RenderEffect[]): RenderTexture;
  resize(width: number, height: number): void;
  getDevice(): RenderDevice | null;
}

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export class Canvas2DFallbackRenderer implements Renderer {
  private readonly canvas: HTMLCanvasElement | OffscreenCanvas;
  private readonly ctx: Context2D | null;
  private layers: RenderLayer[] = [];

  constructor(canvas: HTMLCanvasElement | OffscreenCanvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d') as Context2D | null;
  }

  beginFrame(): void {
    this.layers = [];
    this.ctx?.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  renderLayer(layer: RenderLayer): void {
    this.layers.push(layer);
  }

  async endFrame(): Promise<ImageBitmap> {
    const ctx = this.ctx;
    if (!ctx) throw new Error('Canvas2D context not initialized');
    const { width, height } = this.canvas;
    ctx.clearRect(0, 0, width, height);
    for (const layer of this.layers) {
      const texture = layer.texture;
      if (typeof ImageBitmap === 'undefined' || !(texture instanceof ImageBitmap)) continue;
      const t = layer.transform;
      ctx.save();
      ctx.globalAlpha = layer.opacity * t.opacity;
      ctx.translate(width / 2 + t.position.x, height / 2 + t.position.y);
      ctx.rotate((t.rotation * Math.PI) / 180);
      ctx.scale(t.scale.x, t.scale.y);
      const x = -t.anchor.x * texture.width;
      const y = -t.anchor.y * texture.height;
      if (layer.borderRadius > 0) {
        ctx.beginPath();
        ctx.roundRect(x, y, texture.width, texture.height, layer.borderRadius);
        ctx.clip();
      }
      ctx.drawImage(texture, x, y);
      ctx.restore();
    }
    return createImageBitmap(this.canvas);
  }

  createTextureFromImage(image: ImageBitmap): RenderTexture {
    return image;
  }

  releaseTexture(_texture: RenderTexture): void {
    // bitmaps belong to their owners
  }

  applyEffects(texture: RenderTexture, _effects: RenderEffect[]): RenderTexture {
    return texture;
  }

  resize(width: number, height: number): void {
    this.canvas.width = width;
    this.canvas.height = height;
  }

  getDevice(): RenderDevice | null {
    return null;
  }
}
