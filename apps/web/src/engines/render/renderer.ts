/**
 * The compositing interface shared by the WebGPU renderer and its Canvas2D fallback, and the layer
 * records handed to them. Callers never construct a backend: they ask the renderer factory.
 *
 * Frame coordinates: origin at the frame centre, x to the right, y downwards, in frame pixels;
 * rotation in degrees, clockwise on screen; anchors are fractions of the layer from its top-left.
 */
import type { Effect } from '@/project/types';

export type RendererType = 'webgpu' | 'canvas2d';

/** 500 MiB: the default budget of the WebGPU frame texture cache. */
export const DEFAULT_MAX_TEXTURE_CACHE = 500 * 1024 * 1024;

export interface RendererConfig {
  /** The caller's canvas; neither backend draws on it (each keeps an offscreen canvas of its own). */
  canvas: HTMLCanvasElement | OffscreenCanvas | null;
  width: number;
  height: number;
  preferredRenderer: RendererType;
  /** Bytes; the WebGPU frame texture cache budget. */
  maxTextureCache?: number;
}

/** An effect as a renderer applies it (the document record without its bookkeeping fields). */
export type RenderEffect = Pick<Effect, 'id' | 'type' | 'enabled' | 'params'>;

/** Opaque: a GPU texture for the WebGPU backend, the `ImageBitmap` itself for Canvas2D. */
export type RenderTexture = GPUTexture | ImageBitmap | object;

/** The WebGPU device, as `getDevice` hands it out. */
export type RenderDevice = GPUDevice;

export interface Vec2 {
  x: number;
  y: number;
}

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LayerTransform {
  /** Offset from the layer's rest place, pixels; positive y moves it down. */
  position: Vec2;
  scale: Vec2;
  /** Degrees, clockwise on screen. */
  rotation: number;
  /** Pivot of scale and rotation, fractions of the layer; {0, 0} is its top-left corner. */
  anchor: Vec2;
  opacity: number;
  /** Fractions of the texture shown (WebGPU only); absent means the whole texture. */
  crop?: CropRect;
  /** Carried along; the layer's own `borderRadius` counts. */
  borderRadius?: number;
}

/** Kept for the compositor's records. */
export type RenderTransform = LayerTransform;

export interface RenderLayer {
  /** A layer whose texture is not of the backend's kind is skipped. */
  texture: RenderTexture;
  transform: LayerTransform;
  /** Applied before drawing (WebGPU only). */
  effects: RenderEffect[];
  /** Multiplied with `transform.opacity`. */
  opacity: number;
  /** WebGPU: per cent of the layer's size (50 or more is an ellipse); Canvas2D: pixels. */
  borderRadius: number;
}

export type ImageSource = ImageBitmap | HTMLCanvasElement | OffscreenCanvas | VideoFrame;

export interface Renderer {
  readonly type: RendererType;
  /** False (never a rejection) when the backend cannot work. */
  initialize(): Promise<boolean>;
  isSupported(): boolean;
  destroy(): void;
  /** Starts a frame: forgets the previous frame's layers. */
  beginFrame(): void;
  /** Appends a layer (bottom first); nothing is drawn yet. */
  renderLayer(layer: RenderLayer): void;
  /** Draws the layers over a transparent frame; rejects when the backend is not usable. */
  endFrame(): Promise<ImageBitmap>;
  createTextureFromImage(image: ImageSource): RenderTexture;
  releaseTexture(texture: RenderTexture): void;
  /** The texture with the effects applied, or the same texture when the backend cannot apply them. */
  applyEffects(texture: RenderTexture, effects: RenderEffect[]): RenderTexture;
  onDeviceLost(callback: () => void): void;
  recreateDevice(): Promise<boolean>;
  resize(width: number, height: number): void;
  /** Bytes the backend's frame storage takes, by its own estimate. */
  getMemoryUsage(): number;
  /** Null for Canvas2D: callers take a non-null device as the sign that GPU compositing is available. */
  getDevice(): RenderDevice | null;
}

/** An offscreen surface of the given size (a detached canvas where OffscreenCanvas is missing). */
export function createSurface(width: number, height: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  return Object.assign(document.createElement('canvas'), { width, height });
}

export function isImageBitmap(value: unknown): value is ImageBitmap {
  return typeof ImageBitmap !== 'undefined' && value instanceof ImageBitmap;
}
