/** Z-ordered layers composited through a renderer (WebGPU or its Canvas2D fallback) into one bitmap. */
import type { RenderEffect, RenderTexture, RenderTransform, Renderer, RenderDevice } from '@/engines/render/renderer';

export interface GPUCompositorConfig {
  width: number;
  height: number;
  backgroundColor: [number, number, number, number];
  antialias?: boolean;
}

export interface CompositorLayer {
  id: string;
  texture: RenderTexture | ImageBitmap | HTMLCanvasElement | OffscreenCanvas;
  transform: RenderTransform;
  effects: RenderEffect[];
  opacity: number;
  blendMode: string;
  visible: boolean;
  zIndex: number;
  borderRadius: number;
}

export interface CompositorStats {
  layersComposited: number;
  lastCompositeDuration: number;
  averageCompositeDuration: number;
  texturesCreated: number;
  texturesReleased: number;
}

const MAX_DURATION_SAMPLES = 60;

const isBitmap = (v: unknown): v is ImageBitmap => typeof ImageBitmap !== 'undefined' && v instanceof ImageBitmap;
const isCanvas = (v: unknown): v is HTMLCanvasElement | OffscreenCanvas =>
  (typeof OffscreenCanvas !== 'undefined' && v instanceof OffscreenCanvas) ||
  (typeof HTMLCanvasElement !== 'undefined' && v instanceof HTMLCanvasElement);

export class GPUCompositor {
  private config: Required<GPUCompositorConfig>;
  private renderer: Renderer | null = null;
  private readonly layers = new Map<string, CompositorLayer>();
  private sortedLayerIds: string[] = [];
  private isDirty = true;
  private stats: CompositorStats = { layersComposited: 0, lastCompositeDuration: 0, averageCompositeDuration: 0, texturesCreated: 0, texturesReleased: 0 };
  private durations: number[] = [];

  constructor(config: GPUCompositorConfig) {
    this.config = { antialias: true, ...config };
  }

  setRenderer(renderer: Renderer): void {
    this.renderer = renderer;
    this.isDirty = true;
  }

  getRenderer(): Renderer | null {
    return this.renderer;
  }

  getDevice(): RenderDevice | null {
    return this.renderer?.getDevice() ?? null;
  }

  setBackgroundColor(color: [number, number, number, number]): void {
    this.config.backgroundColor = color;
    this.isDirty = true;
  }

  resize(width: number, height: number): void {
    this.config.width = width;
    this.config.height = height;
    this.renderer?.resize(width, height);
    this.isDirty = true;
  }

  private sort(): void {
    // Array sort is stable: equal z indices keep the order in which the layers were added.
    this.sortedLayerIds = [...this.layers.values()].sort((a, b) => a.zIndex - b.zIndex).map((l) => l.id);
  }

  addLayer(layer: CompositorLayer): void {
    this.layers.set(layer.id, layer);
    this.sort();
    this.isDirty = true;
  }

  updateLayer(id: string, changes: Partial<CompositorLayer>): void {
    const layer = this.layers.get(id);
    if (!layer) return;
    Object.assign(layer, changes);
    if ('zIndex' in changes) this.sort();
    this.isDirty = true;
  }

  removeLayer(id: string): void {
    const layer = this.layers.get(id);
    if (!layer) return;
    if (this.renderer) {
      this.renderer.releaseTexture(layer.texture);
      this.stats.texturesReleased++;
    }
    this.layers.delete(id);
    this.sort();
    this.isDirty = true;
  }

  clearLayers(): void {
    if (this.renderer) {
      for (const layer of this.layers.values()) {
        this.renderer.releaseTexture(layer.texture);
        this.stats.texturesReleased++;
      }
    }
    this.layers.clear();
    this.sortedLayerIds = [];
    this.isDirty = true;
  }

  getLayer(id: string): CompositorLayer | undefined {
    return this.layers.get(id);
  }

  getLayers(): CompositorLayer[] {
    return this.sortedLayerIds.map((id) => this.layers.get(id)).filter((l): l is CompositorLayer => l !== undefined);
  }

  setLayerVisibility(id: string, visible: boolean): void {
    this.updateLayer(id, { visible });
  }

  setLayerOpacity(id: string, opacity: number): void {
    this.updateLayer(id, { opacity: Math.max(0, Math.min(1, opacity)) });
  }

  setLayerBlendMode(id: string, blendMode: string): void {
    this.updateLayer(id, { blendMode });
  }

  setLayerTransform(id: string, transform: RenderTransform): void {
    this.updateLayer(id, { transform });
  }

  setLayerZIndex(id: string, zIndex: number): void {
    this.updateLayer(id, { zIndex });
  }

  private requireRenderer(): Renderer {
    if (!this.renderer) throw new Error('Renderer not set');
    return this.renderer;
  }

  async createTextureFromCanvas(canvas: HTMLCanvasElement | OffscreenCanvas): Promise<RenderTexture> {
    const renderer = this.requireRenderer();
    const bitmap = await createImageBitmap(canvas);
    const texture = renderer.createTextureFromImage(bitmap);
    if (texture !== bitmap) bitmap.close();
    this.stats.texturesCreated++;
    return texture;
  }

  createTextureFromBitmap(bitmap: ImageBitmap): RenderTexture {
    const texture = this.requireRenderer().createTextureFromImage(bitmap);
    this.stats.texturesCreated++;
    return texture;
  }

  async composite(): Promise<ImageBitmap> {
    const renderer = this.requireRenderer();
    const start = performance.now();
    renderer.beginFrame();
    let count = 0;
    for (const id of this.sortedLayerIds) {
      const layer = this.layers.get(id);
      if (!layer || !layer.visible) continue;
      let texture: RenderTexture;
      if (isBitmap(layer.texture)) {
        texture = renderer.createTextureFromImage(layer.texture);
      } else if (isCanvas(layer.texture)) {
        const bitmap = await createImageBitmap(layer.texture);
        texture = renderer.createTextureFromImage(bitmap);
        if (texture !== bitmap) bitmap.close();
      } else {
        texture = layer.texture;
      }
      const effects = [...layer.effects];
      if (layer.blendMode !== 'normal') {
        effects.push({ id: `blend-${layer.id}`, type: 'blend', enabled: true, params: { mode: layer.blendMode } });
      }
      if (effects.length > 0) texture = renderer.applyEffects(texture, effects);
      renderer.renderLayer({ texture, transform: layer.transform, effects: [], opacity: layer.opacity, borderRadius: layer.borderRadius });
      count++;
    }
    const frame = await renderer.endFrame();
    const duration = performance.now() - start;
    this.durations.push(duration);
    if (this.durations.length > MAX_DURATION_SAMPLES) this.durations.shift();
    this.stats.lastCompositeDuration = duration;
    this.stats.averageCompositeDuration = this.durations.reduce((a, b) => a + b, 0) / this.durations.length;
    this.stats.layersComposited = count;
    this.isDirty = false;
    return frame;
  }

  async compositeToCanvas(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D): Promise<void> {
    const frame = await this.composite();
    ctx.drawImage(frame, 0, 0);
    frame.close();
  }

  isDirtyFrame(): boolean {
    return this.isDirty;
  }

  markDirty(): void {
    this.isDirty = true;
  }

  getStats(): CompositorStats {
    return { ...this.stats };
  }

  resetStats(): void {
    this.stats = { layersComposited: 0, lastCompositeDuration: 0, averageCompositeDuration: 0, texturesCreated: 0, texturesReleased: 0 };
    this.durations = [];
  }

  dispose(): void {
    this.clearLayers();
    this.renderer = null;
  }
}

let current: GPUCompositor | null = null;

export function initializeGPUCompositor(config: GPUCompositorConfig): GPUCompositor {
  current?.dispose();
  current = new GPUCompositor(config);
  return current;
}
