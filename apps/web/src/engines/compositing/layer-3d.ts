/**
 * The one 3D layer renderer that the text, graphic and media drawers share. Three.js is loaded on first
 * need, so pages without a 3D layer never fetch it; until it has loaded, and where the web view
 * gives no WebGL, the drawers draw the layer the 2D way and the loaded renderer asks for a redraw.
 * Each layer is rendered alone on the renderer's transparent canvas, which is then composited over
 * the frame with the layer's blend mode.
 */
import type * as THREE from 'three';
import type { ThreeJSLayerRenderer } from '@/engines/three-d/three-layer-renderer';
import { getAvailableBlendModes } from '@/services/presets/blend-modes';
import { notifyLayerRedraw, type Ctx2D } from './layer-redraw';

/** What the drawers use of the 3D layer renderer. */
export type LayerRenderer3D = Pick<
  ThreeJSLayerRenderer,
  | 'clear'
  | 'render'
  | 'resize'
  | 'getScene'
  | 'renderTextClip'
  | 'renderShapeClip'
  | 'renderSVGClip'
  | 'renderStickerClip'
  | 'mediaPictureContext'
  | 'renderMediaPlane'
  | 'setFontReadyCallback'
  | 'setRedrawCallback'
>;

type Factory = (width: number, height: number) => LayerRenderer3D;

let factory: Factory | null = null;
let loading: Promise<boolean> | null = null;
let renderer: LayerRenderer3D | null = null;
let size = { width: 0, height: 0 };
let unavailable = false;

const loadFactory = (): Promise<boolean> =>
  (loading ??= import('@/engines/three-d/three-layer-renderer')
    .then((module) => {
      factory ??= (width, height) => new module.ThreeJSLayerRenderer(width, height);
      return true;
    })
    .catch((error) => {
      console.warn('[Preview] 3D layer renderer could not be loaded:', error);
      loading = null;
      return false;
    }));

/**
 * Loads the renderer's code; resolves true once 3D layers can be drawn. The preview need not
 * await it (it redraws when the code arrives); a frame renderer that must be exact at once does.
 */
export async function prepareLayerRenderer3D(): Promise<boolean> {
  if (unavailable) return false;
  if (!factory) {
    const loaded = await loadFactory();
    if (!loaded) return false;
    notifyLayerRedraw();
  }
  return !unavailable;
}

/** Whether 3D layers are drawn through the renderer: its code has arrived and WebGL has not failed it. */
export function renders3D(): boolean {
  return factory !== null && !unavailable;
}

/**
 * The shared renderer at the output size, made on first need and resized when the size changes;
 * null while its code is loading or when no WebGL context can be had.
 */
export function layerRenderer3D(width: number, height: number): LayerRenderer3D | null {
  if (unavailable) return null;
  if (!factory) {
    void prepareLayerRenderer3D();
    return null;
  }
  if (!renderer) {
    try {
      renderer = factory(width, height);
      renderer.setFontReadyCallback(notifyLayerRedraw);
      renderer.setRedrawCallback(notifyLayerRedraw);
      size = { width, height };
    } catch (error) {
      unavailable = true;
      console.warn('[Preview] 3D layers are drawn flat: no WebGL context:', error);
      return null;
    }
  } else if (size.width !== width || size.height !== height) {
    renderer.resize(width, height);
    size = { width, height };
  }
  return renderer;
}

/** For tests: a renderer factory of their own (null: none, as when no WebGL exists), or the real one (undefined). */
export function setLayerRenderer3DFactoryForTesting(next: Factory | null | undefined): void {
  renderer = null;
  size = { width: 0, height: 0 };
  loading = null;
  factory = next ?? null;
  unavailable = next === null;
}

// Every blend mode a layer can carry is also a 2D composite operation of the same name.
const COMPOSITE_BLEND_MODES = new Set<string>([...getAvailableBlendModes().filter((mode) => mode !== 'normal'), 'hue', 'saturation', 'color', 'luminosity']);

/** The 2D composite operation of a layer blend mode; source-over for "normal" and unknown modes. */
export function compositeOperationFor(blendMode: string | undefined): GlobalCompositeOperation {
  return blendMode && COMPOSITE_BLEND_MODES.has(blendMode) ? (blendMode as GlobalCompositeOperation) : 'source-over';
}

/**
 * Renders one layer through the shared renderer and draws its canvas over the frame at (0, 0)
 * with the blend mode. False when no renderer is at hand, so the caller draws the 2D way.
 */
export function drawLayerIn3D(ctx: Ctx2D, W: number, H: number, blendMode: string | undefined, build: (renderer: LayerRenderer3D) => THREE.Object3D | null): boolean {
  const layers = layerRenderer3D(W, H);
  if (!layers) return false;
  layers.clear();
  const object = build(layers);
  if (!object) return true;
  layers.getScene().add(object);
  const canvas = layers.render();
  ctx.save();
  try {
    ctx.globalCompositeOperation = compositeOperationFor(blendMode);
    ctx.drawImage(canvas, 0, 0);
  } finally {
    ctx.restore();
  }
  return true;
}
