/**
 * Drawing one shape, SVG, sticker or emoji clip into a transparent frame-sized canvas at a
 * clip-local time. The pictures are the preview's own: the same layer drawer (keyframes, emphasis,
 * SVG entry and exit, blend opacity) draws here after the pictures it needs have loaded, so a
 * rendered graphic looks as it does on the stage.
 */
import type { ShapeClip, StickerClip, SVGClip, Transform } from '@/project/types';
import { drawResolvedGraphic, prepareGraphicClip, type GraphicClip } from '@/engines/compositing/layer-drawing';
import { resolveGraphicClip } from '@/engines/compose/resolve-frame';
import { svgMotionState, type MotionState } from '@/engines/animation/svg-motion';
import { animateClip } from '@/engines/animation/clip-animation';
import { EASING_FUNCTIONS } from '@/engines/animation/easing';
import { applyEmphasisAnimation, type EmphasisDelta } from '@/engines/animation/emphasis';
import { context2D, createSurface, type Surface } from './surface';

/** The emphasis components (offsets as fractions of the frame) with the entry and exit laid in, and the final transform. */
export interface AnimatedGraphicState extends EmphasisDelta {
  /** The transform with everything applied. */
  transform: Transform;
  /** Pixels. */
  blur: number;
}

export interface GraphicAnimationDelta {
  opacity: number;
  scale: number;
  offsetX: number;
  offsetY: number;
  rotation: number;
  blur: number;
}

export interface RenderedGraphic {
  canvas: Surface;
  width: number;
  height: number;
}

const isSVG = (clip: GraphicClip): clip is SVGClip => (clip as { type?: string }).type === 'svg' || 'svgContent' in clip;

/** The clip's transform with its keyframes applied (its own transform when it has none). */
export function getAnimatedGraphicTransform(clip: Pick<GraphicClip, 'transform' | 'keyframes'>, localTime: number): Transform {
  if (!clip.keyframes || clip.keyframes.length === 0) return clip.transform;
  return animateClip(clip, localTime).transform;
}

function deltaOf(m: MotionState): GraphicAnimationDelta {
  return { opacity: m.opacity, scale: m.scale, offsetX: m.dx, offsetY: m.dy, rotation: m.spin, blur: 0 };
}

/**
 * An SVG entry (or exit) at eased progress 0..1, as the layer drawer plays it; offsets are
 * fractions of the frame. An entry ends at rest, an exit starts from rest.
 */
export function applyGraphicAnimation(type: string, progress: number, easing: string, isEntry: boolean): GraphicAnimationDelta {
  const p = Math.min(1, Math.max(0, progress));
  const e = (EASING_FUNCTIONS[easing] ?? EASING_FUNCTIONS.linear ?? ((x: number) => x))(p);
  const motion = { type, duration: 1 };
  const probe = { id: 'probe', startTime: 0, duration: 1, svgContent: '', viewBox: { minX: 0, minY: 0, width: 1, height: 1 } } as unknown as SVGClip;
  // The drawer's windows: the entry while its time is below 1, the exit once past the clip's start.
  const clip = isEntry ? { ...probe, entryAnimation: motion, duration: 2 } : { ...probe, exitAnimation: motion };
  const local = isEntry ? Math.min(e, 1 - 1e-9) : Math.max(e, 1e-9);
  return deltaOf(svgMotionState(clip, local, 1, 1));
}

/**
 * The graphic's animated state at τ: keyframes, then the SVG entry and exit as the drawer plays
 * them, then the emphasis (which a playing entry or exit of an SVG holds back).
 */
export function getAnimatedGraphicState(clip: GraphicClip, localTime: number): AnimatedGraphicState {
  const base = getAnimatedGraphicTransform(clip, localTime);
  const state: AnimatedGraphicState = { transform: base, opacity: base.opacity, scale: 1, scaleX: 1, scaleY: 1, offsetX: 0, offsetY: 0, rotation: 0, blur: 0 };
  if (isSVG(clip)) {
    const m = svgMotionState(clip, localTime, 1, 1);
    state.scale *= m.scale;
    state.offsetX += m.dx;
    state.offsetY += m.dy;
    state.rotation += m.spin;
    state.opacity *= m.opacity;
  }
  const emphasis = clip.emphasisAnimation;
  if (emphasis && emphasis.type !== 'none') {
    const u = applyEmphasisAnimation(emphasis, localTime, { waveTime: 'clip' });
    state.scale *= u.scale;
    state.scaleX *= u.scaleX;
    state.scaleY *= u.scaleY;
    state.offsetX += u.offsetX;
    state.offsetY += u.offsetY;
    state.rotation += u.rotation;
    state.opacity *= u.opacity;
  }
  state.transform = {
    ...base,
    position: { x: base.position.x + state.offsetX, y: base.position.y + state.offsetY },
    scale: { x: base.scale.x * state.scale * state.scaleX, y: base.scale.y * state.scale * state.scaleY },
    rotation: base.rotation + state.rotation,
    opacity: state.opacity,
  };
  return state;
}

const AT_REST = 0.001;

/** Pixels to trim from each edge of an animated SVG raster (0 while the graphic is at rest). */
export function getAnimatedSVGSourceInset(state: Pick<AnimatedGraphicState, 'scale' | 'scaleX' | 'scaleY' | 'offsetX' | 'offsetY' | 'rotation'>, rasterWidth: number, rasterHeight: number): number {
  const atRest =
    Math.abs(state.scale - 1) <= AT_REST &&
    Math.abs(state.scaleX - 1) <= AT_REST &&
    Math.abs(state.scaleY - 1) <= AT_REST &&
    Math.abs(state.offsetX) <= AT_REST &&
    Math.abs(state.offsetY) <= AT_REST &&
    Math.abs(state.rotation) <= AT_REST;
  if (atRest || rasterWidth <= 2 || rasterHeight <= 2) return 0;
  const side = Math.min(rasterWidth, rasterHeight);
  return Math.min(16, Math.max(2, Math.ceil(0.0125 * side)), Math.floor((side - 1) / 2));
}

/**
 * A new transparent canvas of the frame's size with the clip drawn at τ. Rejects with the loading
 * error when its picture cannot be loaded, and with "Failed to get canvas context" without a 2D context.
 */
export async function renderGraphic(clip: ShapeClip | SVGClip | StickerClip, localTime: number, width: number, height: number): Promise<RenderedGraphic> {
  const canvas = createSurface(width, height);
  const ctx = context2D(canvas);
  if (!ctx) throw new Error('Failed to get canvas context');
  const time = clip.startTime + localTime;
  const resolved = resolveGraphicClip(clip, time, width, height);
  if (resolved.clip.transform.opacity <= 0) return { canvas, width, height };
  await prepareGraphicClip(resolved, width, height);
  drawResolvedGraphic(ctx, resolved, width, height);
  return { canvas, width, height };
}
