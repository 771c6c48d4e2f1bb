/**
 * The Canvas2D backend: layers drawn with a 2D context on an offscreen canvas of its own. A bitmap
 * keeps its own pixel size at scale 1, its anchor point sits at the frame centre plus `position`
 * and is the pivot. It applies no effects and has no device.
 */
import {
  createSurface,
  isImageBitmap,
  type ImageSource,
  type RenderEffect,
  type Renderer,
  type RendererConfig,
  type RenderLayer,
  type RenderTexture,
} from './renderer';

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** A rounded rectangle path, each corner a quadratic curve with the corner as control point. */
export function traceRoundedRect(ctx: Context2D, x: number, y: number, width: number, height: number, radius: number): void {
  const r = Math.min(radius, width / 2, height / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + width - r, y);
  ctx.quadraticCurveTo(x + width, y, x + width, y + r);
  ctx.lineTo(x + width, y + height - r);
  ctx.quadraticCurveTo(x + width, y + height, x + width - r, y + height);
  ctx.lineTo(x + r, y + height);
  ctx.quadraticCurveTo(x, y + height, x, y + height - r);
  ctx.lineTo(x, y + r);
  ctx.quadraticCurveTo(x, y, x + r, y);
  ctx.closePath();
}

export class Canvas2DFallbackRenderer implements Renderer {
  readonly type = 'canvas2d' as const;
  private width: number;
  private height: number;
  private readonly canvas: OffscreenCanvas | HTMLCanvasElement;
  private ctx: Context2D | null = null;
  private layers: RenderLayer[] = [];
  private lossCallbacks: Array<() => void> = [];

  constructor(config: RendererConfig) {
    this.width = config.width;
    this.height = config.height;
    this.canvas = createSurface(config.width, config.height);
  }

  async initialize(): Promise<boolean> {
    try {
      this.ctx = this.canvas.getContext('2d') as Context2D | null;
      return this.ctx !== null;
    } catch {
      return false;
    }
  }

  isSupported(): boolean {
    return true;
  }

  destroy(): void {
    this.ctx = null;
    this.lossCallbacks = [];
    this.layers = [];
  }

  beginFrame(): void {
    if (!this.ctx) return;
    this.ctx.clearRect(0, 0, this.width, this.height);
    this.layers = [];
  }

  renderLayer(layer: RenderLayer): void {
    this.layers.push(layer);
  }

  async endFrame(): Promise<ImageBitmap> {
    const ctx = this.ctx;
    if (!ctx) throw new Error('Canvas2D context not initialized');
    ctx.clearRect(0, 0, this.width, this.height);
    for (const layer of this.layers) this.drawLayer(ctx, layer);
    return createImageBitmap(this.canvas);
  }

  private drawLayer(ctx: Context2D, layer: RenderLayer): void {
    const bitmap = layer.texture;
    if (!isImageBitmap(bitmap)) return;
    const t = layer.transform;
    ctx.save();
    ctx.globalAlpha = layer.opacity * t.opacity;
    ctx.translate(this.width / 2 + t.position.x, this.height / 2 + t.position.y);
    ctx.rotate((t.rotation * Math.PI) / 180);
    ctx.scale(t.scale.x, t.scale.y);
    const x = -bitmap.width * t.anchor.x;
    const y = -bitmap.height * t.anchor.y;
    if (layer.borderRadius > 0) {
      traceRoundedRect(ctx, x, y, bitmap.width, bitmap.height, layer.borderRadius);
      ctx.clip();
    }
    ctx.drawImage(bitmap, x, y);
    ctx.restore();
  }

  createTextureFromImage(image: ImageSource): RenderTexture {
    return image;
  }

  releaseTexture(_texture: RenderTexture): void {
    // the bitmap belongs to whoever made it
  }

  applyEffects(texture: RenderTexture, _effects: RenderEffect[]): RenderTexture {
    return texture;
  }

  onDeviceLost(callback: () => void): void {
    this.lossCallbacks.push(callback);
  }

  async recreateDevice(): Promise<boolean> {
    return true;
  }

  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.canvas.width = width;
    this.canvas.height = height;
  }

  getMemoryUsage(): number {
    return this.width * this.height * 4;
  }

  getDevice(): null {
    return null;
  }
}
