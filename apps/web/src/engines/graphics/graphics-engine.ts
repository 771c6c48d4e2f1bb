/**
 * Graphics engine: holds the shape, SVG and sticker clips of the timeline while a
 * project is edited. Items name their track by id and place themselves by fractions
 * of the frame.
 */
import type { ShapeClip, StickerClip, SVGClip, Transform, Vector2 } from '@/project/types';
import { timedRandomId } from '@/project/random-id';

export interface ShapeFill {
  type: 'solid' | 'none' | string;
  color: string;
  opacity: number;
  [key: string]: unknown;
}

export interface ShapeStroke {
  color: string;
  width: number;
  opacity: number;
  [key: string]: unknown;
}

export interface ShapeStyle {
  fill: ShapeFill;
  stroke: ShapeStroke;
  cornerRadius?: number;
  [key: string]: unknown;
}

export const DEFAULT_SHAPE_STYLE: Readonly<ShapeStyle> = Object.freeze({
  fill: Object.freeze({ type: 'solid', color: '#3b82f6', opacity: 1 }),
  stroke: Object.freeze({ color: '#ffffff', width: 0, opacity: 1 }),
  cornerRadius: 0,
});

export const DEFAULT_GRAPHIC_TRANSFORM: Readonly<Transform> = Object.freeze({
  position: Object.freeze({ x: 0.5, y: 0.5 }),
  scale: Object.freeze({ x: 1, y: 1 }),
  rotation: 0,
  anchor: Object.freeze({ x: 0.5, y: 0.5 }),
  opacity: 1,
});

export interface CreateShapeOptions {
  id?: string;
  shapeType: string;
  width: number;
  height: number;
  style?: Partial<Omit<ShapeStyle, 'fill' | 'stroke'>> & { fill?: Partial<ShapeFill>; stroke?: Partial<ShapeStroke> };
  points?: Vector2[];
  metadata?: ShapeClip['metadata'];
}

export type GraphicChanges = Partial<
  Pick<ShapeClip, 'startTime' | 'duration' | 'keyframes' | 'blendMode' | 'blendOpacity' | 'emphasisAnimation' | 'metadata'>
> & { transform?: Partial<Transform>; [key: string]: unknown };

function defaultTransform(): Transform {
  return {
    position: { ...DEFAULT_GRAPHIC_TRANSFORM.position },
    scale: { ...DEFAULT_GRAPHIC_TRANSFORM.scale },
    rotation: 0,
    anchor: { ...DEFAULT_GRAPHIC_TRANSFORM.anchor },
    opacity: 1,
  };
}

function mergeStyle(base: Record<string, unknown>, change: Record<string, unknown> | undefined): ShapeStyle {
  const out: Record<string, unknown> = { ...base };
  if (change) {
    for (const [key, value] of Object.entries(change)) {
      if ((key === 'fill' || key === 'stroke') && value && typeof value === 'object') {
        out[key] = { ...((base[key] as Record<string, unknown>) ?? {}), ...(value as Record<string, unknown>) };
      } else {
        out[key] = value;
      }
    }
  }
  return out as ShapeStyle;
}

function applyChanges<T extends { transform: Transform }>(current: T, changes: GraphicChanges): T {
  const next = { ...current } as Record<string, unknown>;
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined || key === 'id') continue;
    next[key] = key === 'transform' ? { ...current.transform, ...(value as Partial<Transform>) } : value;
  }
  return next as T;
}

function parseViewBox(svg: string): { x: number; y: number; width: number; height: number } | null {
  const open = /<svg\b[^>]*>/i.exec(svg)?.[0] ?? '';
  const viewBox = /\bviewBox\s*=\s*["']([^"']+)["']/i.exec(open)?.[1];
  if (viewBox) {
    const parts = viewBox.trim().split(/[\s,]+/).map(Number);
    if (parts.length === 4 && parts.every((n) => Number.isFinite(n))) {
      return { x: parts[0]!, y: parts[1]!, width: parts[2]!, height: parts[3]! };
    }
  }
  const width = Number.parseFloat(/\bwidth\s*=\s*["']([^"']+)["']/i.exec(open)?.[1] ?? '');
  const height = Number.parseFloat(/\bheight\s*=\s*["']([^"']+)["']/i.exec(open)?.[1] ?? '');
  if (Number.isFinite(width) && Number.isFinite(height)) return { x: 0, y: 0, width, height };
  return null;
}

export class GraphicsEngine {
  private shapes = new Map<string, ShapeClip>();
  private svgs = new Map<string, SVGClip>();
  private stickers = new Map<string, StickerClip>();
  private imageCache = new Map<string, unknown>();
  private svgCache = new Map<string, unknown>();

  createShape(options: CreateShapeOptions, trackId: string, startTime: number, duration: number): ShapeClip {
    const shape: ShapeClip = {
      id: options.id ?? timedRandomId('graphic_', '_'),
      trackId,
      startTime,
      duration,
      type: 'shape',
      shapeType: options.shapeType,
      width: options.width,
      height: options.height,
      style: mergeStyle(DEFAULT_SHAPE_STYLE as Record<string, unknown>, options.style as Record<string, unknown> | undefined),
      transform: defaultTransform(),
      keyframes: [],
    };
    if (options.points) shape.points = options.points;
    if (options.metadata) shape.metadata = options.metadata;
    this.shapes.set(shape.id, shape);
    return shape;
  }

  updateShapeClip(id: string, changes: GraphicChanges): ShapeClip | undefined {
    const current = this.shapes.get(id);
    if (!current) return undefined;
    const next = applyChanges(current, changes);
    this.shapes.set(id, next);
    return next;
  }

  /** Stores and answers the shape with fill and stroke merged and other style fields replaced. */
  updateShapeStyle(shape: ShapeClip, style: Record<string, unknown>): ShapeClip {
    const base = this.shapes.get(shape.id) ?? shape;
    const next: ShapeClip = { ...base, style: mergeStyle(base.style, style) };
    this.shapes.set(next.id, next);
    return next;
  }

  importSVG(
    svgContent: string,
    trackId: string,
    startTime: number,
    duration: number,
    options: { id?: string; metadata?: SVGClip['metadata'] } = {},
  ): SVGClip {
    if (!/<svg[\s>/]/i.test(svgContent)) throw new Error('Invalid SVG content: no svg element found');
    const clip: SVGClip = {
      id: options.id ?? timedRandomId('svg_', '_'),
      trackId,
      startTime,
      duration,
      svgContent,
      viewBox: parseViewBox(svgContent),
      preserveAspectRatio: 'xMidYMid',
      transform: defaultTransform(),
      keyframes: [],
      colorStyle: { type: 'none' },
      entryAnimation: null,
      exitAnimation: null,
    };
    if (options.metadata) clip.metadata = options.metadata;
    this.svgs.set(clip.id, clip);
    return clip;
  }

  updateSVGClip(id: string, changes: GraphicChanges): SVGClip | undefined {
    const current = this.svgs.get(id);
    if (!current) {
      console.warn(`[GraphicsEngine] SVG clip not found: ${id}`);
      return undefined;
    }
    const next = applyChanges(current, changes);
    this.svgs.set(id, next);
    return next;
  }

  /** Stores the sticker clip unchanged under its id. */
  addStickerClip(sticker: StickerClip): void {
    this.stickers.set(sticker.id, sticker);
  }

  updateStickerClip(id: string, changes: GraphicChanges): StickerClip | undefined {
    const current = this.stickers.get(id);
    if (!current) {
      console.warn(`[GraphicsEngine] Sticker clip not found: ${id}`);
      return undefined;
    }
    const next = applyChanges(current, changes);
    this.stickers.set(id, next);
    return next;
  }

  getShapeClip(id: string): ShapeClip | undefined {
    return this.shapes.get(id);
  }

  getSVGClip(id: string): SVGClip | undefined {
    return this.svgs.get(id);
  }

  getStickerClip(id: string): StickerClip | undefined {
    return this.stickers.get(id);
  }

  getAllShapeClips(): ShapeClip[] {
    return [...this.shapes.values()];
  }

  getAllSVGClips(): SVGClip[] {
    return [...this.svgs.values()];
  }

  getAllStickerClips(): StickerClip[] {
    return [...this.stickers.values()];
  }

  deleteShapeClip(id: string): boolean {
    return this.shapes.delete(id);
  }

  deleteSVGClip(id: string): boolean {
    return this.svgs.delete(id);
  }

  deleteStickerClip(id: string): boolean {
    return this.stickers.delete(id);
  }

  loadShapeClips(clips: ShapeClip[]): void {
    this.shapes = new Map(clips.map((c) => [c.id, c]));
  }

  loadSVGClips(clips: SVGClip[]): void {
    this.svgs = new Map(clips.map((c) => [c.id, c]));
  }

  loadStickerClips(clips: StickerClip[]): void {
    this.stickers = new Map(clips.map((c) => [c.id, c]));
  }

  /** Empties the image and SVG caches and all three clip sets. */
  clearCache(): void {
    this.imageCache.clear();
    this.svgCache.clear();
    this.shapes.clear();
    this.svgs.clear();
    this.stickers.clear();
  }
}

/** The process-wide graphics engine, present from page load. */
export const graphicsEngine = new GraphicsEngine();
