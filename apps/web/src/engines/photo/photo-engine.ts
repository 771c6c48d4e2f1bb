/**
 * Photo editing: layered documents of pictures with opacity, blend mode, visibility, lock and a 2D
 * transform, composited into one bitmap, flattened or merged down. Every operation but the
 * rendering ones is a pure function from one project to a new one; the engine keeps only its
 * compositing canvas.
 */
import { blendModeToCompositeOperation } from '@/engines/blend/blend-modes';
import { generateId } from '@/project/factory';

/** A blend-mode id ("soft-light"); camelCase spellings ("softLight") are read as the same mode. */
export type PhotoBlendMode = string;

export type PhotoContent = CanvasImageSource | ImageBitmap;

export interface PhotoLayerTransform {
  x: number;
  y: number;
  scale: number;
  rotation: number;
  anchorX: number;
  anchorY: number;
}

export const DEFAULT_LAYER_OPACITY = 1;
export const DEFAULT_BLEND_MODE: PhotoBlendMode = 'normal';
export const DEFAULT_LAYER_TRANSFORM: Readonly<PhotoLayerTransform> = Object.freeze({ x: 0, y: 0, scale: 1, rotation: 0, anchorX: 0.5, anchorY: 0.5 });

export interface PhotoLayer {
  id: string;
  name: string;
  type: 'image' | 'adjustment' | 'text' | 'shape' | string;
  content: PhotoContent | null;
  opacity: number;
  blendMode: PhotoBlendMode;
  visible: boolean;
  locked: boolean;
  mask: null;
  adjustments: unknown[];
  transform: PhotoLayerTransform;
}

export interface PhotoProject {
  id: string;
  name: string;
  width: number;
  height: number;
  layers: PhotoLayer[];
  selectedLayerIndex: number;
  backgroundColor: string;
}

export interface PhotoLayerOptions {
  name?: string;
  type?: PhotoLayer['type'];
  content?: PhotoContent | null;
  /** Older callers' name for `content`. */
  image?: PhotoContent | null;
  opacity?: number;
  blendMode?: PhotoBlendMode;
  /** Where to insert; just above the selected layer when absent. */
  insertAt?: number;
  /** Older callers' name for `insertAt`. */
  index?: number;
}

export interface ReorderLayersResult {
  success: boolean;
  layers: PhotoLayer[];
  error?: string;
}

export interface RenderCompositeOptions {
  width?: number;
  height?: number;
  includeHidden?: boolean;
  backgroundColor?: string;
}

function contentSize(image: PhotoContent): { width: number; height: number } {
  const source = image as { naturalWidth?: number; naturalHeight?: number; videoWidth?: number; videoHeight?: number; width?: unknown; height?: unknown };
  const width = source.naturalWidth || source.videoWidth || (typeof source.width === 'number' ? source.width : 0);
  const height = source.naturalHeight || source.videoHeight || (typeof source.height === 'number' ? source.height : 0);
  return { width, height };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

type Ctx = OffscreenCanvasRenderingContext2D;

/** Draws the layers bottom first onto a context already filled with its background. */
export function drawLayers(ctx: Ctx, layers: readonly PhotoLayer[], includeHidden = false): void {
  for (const layer of layers) {
    if (!layer.visible && !includeHidden) continue;
    if (layer.type === 'image' && !layer.content) continue;
    ctx.globalAlpha = layer.opacity;
    ctx.globalCompositeOperation = blendModeToCompositeOperation(layer.blendMode);
    if (layer.content) {
      const { width: w, height: h } = contentSize(layer.content);
      const t = layer.transform;
      ctx.save();
      ctx.translate(t.x + w * t.anchorX, t.y + h * t.anchorY);
      ctx.rotate((t.rotation * Math.PI) / 180);
      ctx.scale(t.scale, t.scale);
      ctx.translate(-w * t.anchorX, -h * t.anchorY);
      ctx.drawImage(layer.content, 0, 0);
      ctx.restore();
    }
  }
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
}

export class PhotoEngine {
  readonly width: number;
  readonly height: number;
  private canvas: OffscreenCanvas | null = null;
  private ctx: Ctx | null = null;
  private disposed = false;

  constructor(width = 1920, height = 1080) {
    this.width = width;
    this.height = height;
  }

  createProject(width = this.width, height = this.height, name = 'Untitled'): PhotoProject {
    return { id: generateId(), name, width, height, layers: [], selectedLayerIndex: -1, backgroundColor: '#ffffff' };
  }

  importPhoto(project: PhotoProject, picture: PhotoContent, name = 'Background'): PhotoProject {
    const { width, height } = contentSize(picture);
    return { ...project, width, height, layers: [this.createLayer({ name, type: 'image', content: picture })], selectedLayerIndex: 0 };
  }

  createLayer(options: PhotoLayerOptions = {}): PhotoLayer {
    return {
      id: generateId(),
      name: options.name ?? 'Layer',
      type: options.type ?? 'image',
      content: options.content ?? options.image ?? null,
      opacity: options.opacity ?? DEFAULT_LAYER_OPACITY,
      blendMode: options.blendMode ?? DEFAULT_BLEND_MODE,
      visible: true,
      locked: false,
      mask: null,
      adjustments: [],
      transform: { ...DEFAULT_LAYER_TRANSFORM },
    };
  }

  addLayer(project: PhotoProject, options: PhotoLayerOptions = {}): PhotoProject {
    const layer = this.createLayer(options);
    const wanted = options.insertAt ?? options.index ?? project.selectedLayerIndex + 1;
    const at = Math.min(project.layers.length, Math.max(0, wanted));
    const layers = [...project.layers.slice(0, at), layer, ...project.layers.slice(at)];
    return { ...project, layers, selectedLayerIndex: at };
  }

  removeLayer(project: PhotoProject, layerId: string): PhotoProject {
    const removed = project.layers.findIndex((l) => l.id === layerId);
    if (removed === -1) return project;
    const layers = project.layers.filter((l) => l.id !== layerId);
    let selected = project.selectedLayerIndex;
    if (layers.length === 0) selected = -1;
    else if (selected >= layers.length) selected = layers.length - 1;
    else if (selected > removed) selected -= 1;
    return { ...project, layers, selectedLayerIndex: selected };
  }

  reorderLayers(project: PhotoProject, fromIndex: number, toIndex: number): ReorderLayersResult {
    const count = project.layers.length;
    const valid = (i: number) => Number.isInteger(i) && i >= 0 && i < count;
    if (!valid(fromIndex) || !valid(toIndex)) return { success: false, layers: project.layers, error: 'Invalid layer index' };
    if (fromIndex === toIndex) return { success: true, layers: project.layers };
    const layers = [...project.layers];
    const [moved] = layers.splice(fromIndex, 1);
    layers.splice(toIndex, 0, moved!);
    return { success: true, layers };
  }

  setLayerOpacity(project: PhotoProject, layerId: string, opacity: number): PhotoProject {
    return this.updateLayer(project, layerId, { opacity: clamp01(opacity) });
  }

  setLayerVisibility(project: PhotoProject, layerId: string, visible?: boolean): PhotoProject {
    const layer = this.getLayer(project, layerId);
    return layer ? this.updateLayer(project, layerId, { visible: visible ?? !layer.visible }) : project;
  }

  setLayerBlendMode(project: PhotoProject, layerId: string, blendMode: PhotoBlendMode): PhotoProject {
    return this.updateLayer(project, layerId, { blendMode });
  }

  setLayerTransform(project: PhotoProject, layerId: string, transform: Partial<PhotoLayerTransform>): PhotoProject {
    const layer = this.getLayer(project, layerId);
    return layer ? this.updateLayer(project, layerId, { transform: { ...layer.transform, ...transform } }) : project;
  }

  setLayerLocked(project: PhotoProject, layerId: string, locked: boolean): PhotoProject {
    return this.updateLayer(project, layerId, { locked });
  }

  renameLayer(project: PhotoProject, layerId: string, name: string): PhotoProject {
    return this.updateLayer(project, layerId, { name });
  }

  duplicateLayer(project: PhotoProject, layerId: string): PhotoProject {
    const at = project.layers.findIndex((l) => l.id === layerId);
    if (at === -1) return project;
    const source = project.layers[at]!;
    const copy: PhotoLayer = { ...source, id: generateId(), name: `${source.name} Copy`, transform: { ...source.transform }, adjustments: [...source.adjustments] };
    const layers = [...project.layers.slice(0, at + 1), copy, ...project.layers.slice(at + 1)];
    return { ...project, layers, selectedLayerIndex: at + 1 };
  }

  selectLayer(project: PhotoProject, layerId: string): PhotoProject {
    const at = project.layers.findIndex((l) => l.id === layerId);
    return at === -1 ? project : { ...project, selectedLayerIndex: at };
  }

  getSelectedLayer(project: PhotoProject): PhotoLayer | null {
    return project.layers[project.selectedLayerIndex] ?? null;
  }

  getLayer(project: PhotoProject, layerId: string): PhotoLayer | null {
    return project.layers.find((l) => l.id === layerId) ?? null;
  }

  canModifyLayer(project: PhotoProject, layerId: string): boolean {
    const layer = this.getLayer(project, layerId);
    return !!layer && !layer.locked;
  }

  getVisibleLayers(project: PhotoProject): PhotoLayer[] {
    return project.layers.filter((l) => l.visible);
  }

  getLayerCount(project: PhotoProject): number {
    return project.layers.length;
  }

  // --- rendering ------------------------------------------------------------------------------

  private context(width: number, height: number): Ctx {
    if (!this.canvas || !this.ctx || this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas = new OffscreenCanvas(width, height);
      const ctx = this.canvas.getContext('2d', { willReadFrequently: true });
      if (!ctx) throw new Error('2D canvas unavailable');
      this.ctx = ctx;
    }
    return this.ctx;
  }

  async renderComposite(project: PhotoProject, options: RenderCompositeOptions = {}): Promise<ImageBitmap> {
    const width = options.width ?? project.width;
    const height = options.height ?? project.height;
    const ctx = this.context(width, height);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.clearRect(0, 0, width, height);
    ctx.fillStyle = options.backgroundColor ?? project.backgroundColor;
    ctx.fillRect(0, 0, width, height);
    drawLayers(ctx, project.layers, options.includeHidden ?? false);
    return createImageBitmap(this.canvas!);
  }

  /** A layer holding `content` as drawn already: default transform, full opacity, normal blending. */
  private bakedLayer(base: PhotoLayer, content: ImageBitmap): PhotoLayer {
    return { ...base, type: 'image', content, opacity: 1, blendMode: 'normal', transform: { ...DEFAULT_LAYER_TRANSFORM } };
  }

  async flattenLayers(project: PhotoProject): Promise<PhotoProject> {
    if (project.layers.length === 0) return project;
    const composite = await this.renderComposite(project);
    const layer = this.bakedLayer(this.createLayer({ name: 'Flattened' }), composite);
    return { ...project, layers: [layer], selectedLayerIndex: 0 };
  }

  async mergeLayerDown(project: PhotoProject, layerId: string): Promise<PhotoProject> {
    const at = project.layers.findIndex((l) => l.id === layerId);
    if (at <= 0) return project;
    const below = project.layers[at - 1]!;
    const canvas = new OffscreenCanvas(project.width, project.height);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('2D canvas unavailable');
    drawLayers(ctx, [below, project.layers[at]!]);
    const merged = this.bakedLayer(below, await createImageBitmap(canvas));
    const layers = [...project.layers.slice(0, at - 1), merged, ...project.layers.slice(at + 1)];
    return { ...project, layers, selectedLayerIndex: Math.min(project.selectedLayerIndex, layers.length - 1) };
  }

  isDisposed(): boolean {
    return this.disposed;
  }

  dispose(): void {
    this.canvas = null;
    this.ctx = null;
    this.disposed = true;
  }

  private updateLayer(project: PhotoProject, layerId: string, changes: Partial<PhotoLayer>): PhotoProject {
    if (!project.layers.some((l) => l.id === layerId)) return project;
    return { ...project, layers: project.layers.map((l) => (l.id === layerId ? { ...l, ...changes, id: l.id } : l)) };
  }
}

let photoEngine: PhotoEngine | null = null;

/** The process-wide photo engine, created on first call at 1920 by 1080. */
export function getPhotoEngine(): PhotoEngine {
  photoEngine ??= new PhotoEngine();
  return photoEngine;
}
