/**
 * Graphics engine: holds the shape, SVG and sticker clips of the timeline while a
 * project is edited. Items name their track by id and place themselves by fractions
 * of the frame.
 */
import type { EmphasisAnimation, Keyframe, ShapeClip, StickerClip, SVGClip, Transform, Vector2 } from '@/project/types';
import { timedRandomId } from '@/project/random-id';
import { CENTRED_OVERLAY_TRANSFORM } from '@/project/factory';
import { AnimationEngine } from '@/engines/animation/animation-engine';
import { applyEmphasisAnimation as emphasisDelta, type EmphasisDelta } from '@/engines/animation/emphasis';
import { isLoadableDocumentUrl } from './document-url';
import type { SVGViewBox } from './svg-raster';
import {
  applyGraphicAnimation,
  getAnimatedGraphicState,
  getAnimatedGraphicTransform,
  getAnimatedSVGSourceInset,
  renderGraphic,
  type AnimatedGraphicState,
  type GraphicAnimationDelta,
  type RenderedGraphic,
} from './graphics-rendering';

export type { AnimatedGraphicState, GraphicAnimationDelta, RenderedGraphic } from './graphics-rendering';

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
  stroke: Object.freeze({ color: '#1d4ed8', width: 2, opacity: 1 }),
});

/** An entry or exit animation of an SVG graphic: type, seconds and easing name. */
export interface GraphicAnimation {
  type: string;
  duration: number;
  easing: string;
}

export interface SVGColorStyle {
  colorMode: 'none' | 'tint' | 'replace' | string;
  tintColor: string;
  tintOpacity: number;
}

export const DEFAULT_GRAPHIC_TRANSFORM: Readonly<Transform> = CENTRED_OVERLAY_TRANSFORM;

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

/** A fresh copy of `DEFAULT_GRAPHIC_TRANSFORM`. */
export function defaultTransform(): Transform {
  return {
    position: { ...DEFAULT_GRAPHIC_TRANSFORM.position },
    scale: { ...DEFAULT_GRAPHIC_TRANSFORM.scale },
    rotation: 0,
    anchor: { ...DEFAULT_GRAPHIC_TRANSFORM.anchor },
    opacity: 1,
  };
}

/** The style with fill and stroke merged field by field and every other field replaced. */
export function mergeShapeStyle(base: Record<string, unknown>, change: Record<string, unknown> | undefined): ShapeStyle {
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

function replaceHeld<T extends { id: string }>(items: Map<string, T>, item: T): boolean {
  if (!items.has(item.id)) return false;
  items.set(item.id, item);
  return true;
}

const leadingNumber = (value: string | null): number | null => {
  const n = Number.parseFloat(value ?? '');
  return Number.isFinite(n) ? n : null;
};

/** The root svg element's viewBox: four numbers; another form gives 0 0 100 100; none, the root's width and height. */
function viewBoxOf(root: Element): SVGViewBox {
  const attribute = root.getAttribute('viewBox');
  if (attribute !== null) {
    const parts = attribute.trim().split(/[\s,]+/).filter(Boolean).map(Number);
    if (parts.length === 4 && parts.every((n) => Number.isFinite(n))) {
      return { minX: parts[0]!, minY: parts[1]!, width: parts[2]!, height: parts[3]! };
    }
    return { minX: 0, minY: 0, width: 100, height: 100 };
  }
  return { minX: 0, minY: 0, width: leadingNumber(root.getAttribute('width')) ?? 100, height: leadingNumber(root.getAttribute('height')) ?? 100 };
}

function svgRoot(svgText: string): Element | null {
  const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
  const root = doc.documentElement;
  if (root && root.nodeName.toLowerCase() === 'svg' && doc.getElementsByTagName('parsererror').length === 0) return root;
  return doc.getElementsByTagName('svg')[0] ?? null;
}

export class GraphicsEngine {
  private shapes = new Map<string, ShapeClip>();
  private svgs = new Map<string, SVGClip>();
  private stickers = new Map<string, StickerClip>();
  private imageCache = new Map<string, HTMLImageElement>();
  private svgCache = new Map<string, unknown>();
  private readonly animation: AnimationEngine;

  constructor(animation?: AnimationEngine) {
    this.animation = animation ?? new AnimationEngine();
  }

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
      style: mergeShapeStyle(DEFAULT_SHAPE_STYLE as Record<string, unknown>, options.style as Record<string, unknown> | undefined),
      transform: defaultTransform(),
      keyframes: [],
    };
    if (options.points) shape.points = options.points;
    if (options.metadata) shape.metadata = options.metadata;
    this.shapes.set(shape.id, shape);
    return shape;
  }

  createRectangle(trackId: string, startTime: number, duration: number, width: number, height: number, style?: CreateShapeOptions['style']): ShapeClip {
    return this.createShape({ shapeType: 'rectangle', width, height, style }, trackId, startTime, duration);
  }

  createCircle(trackId: string, startTime: number, duration: number, radius: number, style?: CreateShapeOptions['style']): ShapeClip {
    return this.createShape({ shapeType: 'circle', width: 2 * radius, height: 2 * radius, style }, trackId, startTime, duration);
  }

  /** An arrow pointing right; drawing sizes it from the frame, so the proportions given are not kept. */
  createArrow(
    trackId: string,
    startTime: number,
    duration: number,
    width: number,
    height: number,
    _arrowProps?: Record<string, unknown>,
    style?: CreateShapeOptions['style'],
  ): ShapeClip {
    return this.createShape({ shapeType: 'arrow', width, height, style }, trackId, startTime, duration);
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
    const next: ShapeClip = { ...base, style: mergeShapeStyle(base.style, style) };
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
    const { viewBox } = this.parseSVG(svgContent);
    const clip: SVGClip = {
      id: options.id ?? timedRandomId('svg_', '_'),
      trackId,
      startTime,
      duration,
      svgContent,
      viewBox,
      preserveAspectRatio: 'xMidYMid',
      transform: defaultTransform(),
      keyframes: [],
      colorStyle: { colorMode: 'none', tintColor: '#ffffff', tintOpacity: 1 },
      entryAnimation: this.createGraphicAnimation('none', 0.5, 'ease-out'),
      exitAnimation: this.createGraphicAnimation('none', 0.5, 'ease-in'),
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

  /** The SVG text with the root's viewBox; fails when the text holds no svg element. */
  parseSVG(svgText: string): { svgContent: string; viewBox: SVGViewBox; width: number; height: number } {
    const root = typeof svgText === 'string' ? svgRoot(svgText) : null;
    if (!root) throw new Error('Invalid SVG content: no svg element found');
    const viewBox = viewBoxOf(root);
    return { svgContent: svgText, viewBox, width: viewBox.width, height: viewBox.height };
  }

  createGraphicAnimation(type: string, duration = 0.5, easing = 'ease-out'): GraphicAnimation {
    return { type, duration, easing };
  }

  setSVGAnimation(clip: SVGClip, which: 'entry' | 'exit', animation: GraphicAnimation): SVGClip {
    const base = this.svgs.get(clip.id) ?? clip;
    const next: SVGClip = { ...base, [which === 'entry' ? 'entryAnimation' : 'exitAnimation']: { ...animation } };
    this.svgs.set(next.id, next);
    return next;
  }

  setSVGColorStyle(clip: SVGClip, colorStyle: SVGColorStyle): SVGClip {
    const base = this.svgs.get(clip.id) ?? clip;
    const next: SVGClip = { ...base, colorStyle: { ...colorStyle } };
    this.svgs.set(next.id, next);
    return next;
  }

  updateFill(shape: ShapeClip, fill: Partial<ShapeFill>): ShapeClip {
    return this.updateShapeStyle(shape, { fill });
  }

  updateStroke(shape: ShapeClip, stroke: Partial<ShapeStroke>): ShapeClip {
    return this.updateShapeStyle(shape, { stroke });
  }

  /** A new record with the transform merged; not stored. */
  updateTransform<T extends { transform: Transform }>(clip: T, transform: Partial<Transform>): T {
    return { ...clip, transform: { ...clip.transform, ...transform } };
  }

  /** New records with the keyframe list changed; not stored. */
  addKeyframe<T extends { keyframes: Keyframe[] }>(clip: T, keyframe: Keyframe): T {
    return { ...clip, keyframes: this.animation.addKeyframe(clip.keyframes, keyframe) };
  }

  removeKeyframe<T extends { keyframes: Keyframe[] }>(clip: T, keyframeId: string): T {
    return { ...clip, keyframes: this.animation.removeKeyframe(clip.keyframes, keyframeId) };
  }

  updateKeyframe<T extends { keyframes: Keyframe[] }>(clip: T, keyframeId: string, changes: Partial<Keyframe>): T {
    return { ...clip, keyframes: this.animation.updateKeyframe(clip.keyframes, keyframeId, changes) };
  }

  applyEmphasisAnimation(emphasis: EmphasisAnimation | undefined, time: number): EmphasisDelta {
    return emphasisDelta(emphasis, time, { waveTime: 'clip' });
  }

  /** The clip drawn into a new transparent canvas of the frame's size at clip-local `localTime`. */
  renderGraphic(clip: ShapeClip | SVGClip | StickerClip, localTime: number, width: number, height: number): Promise<RenderedGraphic> {
    return renderGraphic(clip, localTime, width, height);
  }

  getAnimatedGraphicState(clip: ShapeClip | SVGClip | StickerClip, localTime: number): AnimatedGraphicState {
    return getAnimatedGraphicState(clip, localTime);
  }

  getAnimatedTransform(clip: ShapeClip | SVGClip | StickerClip, localTime: number): Transform {
    return getAnimatedGraphicTransform(clip, localTime);
  }

  applyGraphicAnimation(type: string, progress: number, easing: string, isEntry: boolean): GraphicAnimationDelta {
    return applyGraphicAnimation(type, progress, easing, isEntry);
  }

  getAnimatedSVGSourceInset(state: AnimatedGraphicState, rasterWidth: number, rasterHeight: number): number {
    return getAnimatedSVGSourceInset(state, rasterWidth, rasterHeight);
  }

  /**
   * A loaded picture, cached by URL. Only data:, blob: and the app's own addresses are requested;
   * any other address rejects at once as a picture that failed to load.
   */
  loadImage(url: string): Promise<HTMLImageElement> {
    const cached = this.imageCache.get(url);
    if (cached) return Promise.resolve(cached);
    if (!isLoadableDocumentUrl(url)) return Promise.reject(new Error(`Failed to load image: ${url}`));
    return new Promise((resolve, reject) => {
      const image = new Image();
      image.crossOrigin = 'anonymous';
      image.onload = () => {
        this.imageCache.set(url, image);
        resolve(image);
      };
      image.onerror = () => reject(new Error(`Failed to load image: ${url}`));
      image.src = url;
    });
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

  getShapeClipsForTrack(trackId: string): ShapeClip[] {
    return this.getAllShapeClips().filter((c) => c.trackId === trackId);
  }

  getSVGClipsForTrack(trackId: string): SVGClip[] {
    return this.getAllSVGClips().filter((c) => c.trackId === trackId);
  }

  getStickerClipsForTrack(trackId: string): StickerClip[] {
    return this.getAllStickerClips().filter((c) => c.trackId === trackId);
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

  /** Puts the record in place of the held item with its id, keeping its place in the order; false when none is held. */
  replaceShapeClip(clip: ShapeClip): boolean {
    return replaceHeld(this.shapes, clip);
  }

  replaceSVGClip(clip: SVGClip): boolean {
    return replaceHeld(this.svgs, clip);
  }

  replaceStickerClip(clip: StickerClip): boolean {
    return replaceHeld(this.stickers, clip);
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
    this.animation.clearCache();
  }
}

/** The process-wide graphics engine, present from page load. */
export const graphicsEngine = new GraphicsEngine();
