/**
 * Drawing one text clip or one graphic clip (shape, SVG, sticker, emoji) onto a 2D context from its
 * resolved state (`compose/resolve-frame.ts`): nothing here evaluates an animation. Text and
 * graphics place themselves by fractions of the frame; rotations are degrees. The clip records are
 * read, never changed.
 */
import type { ShapeClip, StickerClip, SVGClip, TextClip, Transform } from '@/project/types';
import { hasCanvasFilter } from '@/engines/effects/video-effects-engine';
import type { AnimatedTextState, CharacterState } from '@/engines/titles/text-animation-engine';
import { resolveGraphicClip, resolveTextClip, type GraphicClip, type ResolvedGraphic, type ResolvedText } from '@/engines/compose/resolve-frame';
import { drawSVGClip, imageLoaded, prepareSVGClip } from './svg-layer';
import { notifyLayerRedraw, type Ctx2D } from './layer-redraw';
import { compositeOperationFor, drawLayerIn3D } from './layer-3d';
import { canvasCopyLayout, type CopiedLayout } from '@/engines/effects/frame-bytes';
import { LayerBlur } from './layer-blur';
import { drawTextLine, drawUnderline, lineStart, lineWidth as textLineWidth, underlined } from './text-lines';
import { drawCaptionWords } from './subtitle-layer';
import { castDropShadow, textShadow } from './drop-shadow';
import type { CaptionState } from '@/engines/subtitles/caption-animations';
import type { MotionState } from '@/engines/animation/svg-motion';

export { notifyLayerRedraw, setLayerRedrawCallback, type Ctx2D } from './layer-redraw';
export { combineEmphasis, filterActiveClips, layerBlendOpacity, type GraphicClip } from '@/engines/compose/resolve-frame';

/**
 * Addresses held in a project (sticker pictures, crop sources) are loaded only when they are data:,
 * blob: or of the app's own origin; anything else counts as missing, so opening a shared project
 * fetches nothing from elsewhere.
 */
export function isAllowedDocumentAddress(address: string | undefined | null): address is string {
  if (!address) return false;
  try {
    const base = typeof location !== 'undefined' ? location.href : 'http://localhost/';
    const url = new URL(address, base);
    if (url.protocol === 'data:' || url.protocol === 'blob:') return true;
    return typeof location !== 'undefined' && url.origin === location.origin;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------------------------------

const stickerImages = new Map<string, HTMLImageElement>();
const fontLoads = new Map<string, Promise<unknown>>();

/** Asks the document's font set for the face; resolves after the load or 100 ms, whichever is first. */
export function ensureFontLoaded(family: string, size: number): Promise<void> {
  const key = `${size}px "${family}"`;
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts) return Promise.resolve();
  let load = fontLoads.get(key);
  if (!load) {
    load = fonts.load(key).catch(() => undefined);
    fontLoads.set(key, load);
    setTimeout(() => fontLoads.delete(key), 30_000);
  }
  return Promise.race([load, new Promise((resolve) => setTimeout(resolve, 100))]).then(() => undefined);
}

// ---------------------------------------------------------------------------------------------------
// The 3D way
// ---------------------------------------------------------------------------------------------------

type Rotate3D = { x?: number; y?: number; z?: number };
type Fields3D = { rotate3d?: Rotate3D; perspective?: number };

const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const turnsOutOfPlane = (transform: Fields3D | undefined): boolean => {
  const r = transform?.rotate3d;
  return !!r && (finite(r.x) % 360 !== 0 || finite(r.y) % 360 !== 0);
};
const blends = (blendMode: string | undefined): boolean => !!blendMode && blendMode !== 'normal';

/** The perspective distance of a layer when it names none, in the pixels its sizes are given in. */
const DEFAULT_PERSPECTIVE = 1000;

/**
 * The 3D fields of a clip's own transform, which the animated transforms do not all carry, for the
 * 3D renderer: the perspective distance in output pixels, `unit` of them to one of the layer's own.
 */
function with3DFields(animated: Transform, own: Transform, unit: number): Transform {
  const { rotate3d, perspective } = own as Transform & Fields3D;
  const distance = typeof perspective === 'number' && perspective > 0 ? perspective : DEFAULT_PERSPECTIVE;
  return { ...(rotate3d ? { rotate3d } : {}), ...animated, perspective: distance * unit } as Transform;
}

/** The transform for the 2D way: the turn about Z of the clip's own transform added to the rotation. */
function turnedInPlane(animated: Transform, own: Transform): Transform {
  const z = finite((own as Transform & Fields3D).rotate3d?.z);
  return z === 0 ? animated : { ...animated, rotation: animated.rotation + z };
}

/** Whether a text clip needs the 3D renderer: a turn about X or Y, a blend mode, or extruded text. */
export function textNeeds3D(clip: Pick<TextClip, 'transform' | 'blendMode' | 'text3d'>): boolean {
  return turnsOutOfPlane(clip.transform as Fields3D) || blends(clip.blendMode) || (clip.text3d as { enabled?: unknown } | undefined)?.enabled === true;
}

/** Whether a graphic clip needs the 3D renderer: a turn about X or Y, a blend mode, or a mesh shape. */
export function graphicNeeds3D(clip: GraphicClip): boolean {
  const shapeType = (clip as { shapeType?: unknown }).shapeType;
  return turnsOutOfPlane(clip.transform as Fields3D) || blends(clip.blendMode) || (typeof shapeType === 'string' && shapeType.startsWith('mesh-'));
}

// ---------------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------------

const str = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const numOr = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function textFont(style: Record<string, unknown>): string {
  const weightValue = style.fontWeight;
  const weight = typeof weightValue === 'number' ? weightValue : weightValue === 'bold' ? 700 : 400;
  const parts = [str(style.fontStyle), String(weight), `${numOr(style.fontSize, 48)}px`, `"${str(style.fontFamily, 'Inter')}"`];
  return parts.filter(Boolean).join(' ');
}

/** The middle of the first line, relative to the anchor, for a block of `lines` lines. */
export function firstLineY(lines: number, lineHeight: number, verticalAlign: unknown): number {
  const block = lines * lineHeight;
  if (verticalAlign === 'top') return 0;
  if (verticalAlign === 'bottom') return -block;
  return -block / 2 + lineHeight / 2;
}

function drawCharacters(ctx: Ctx2D, lines: string[], states: CharacterState[], style: Record<string, unknown>, lineHeight: number, y0: number, opacity: number, W: number, H: number) {
  const byIndex = new Map(states.map((s) => [s.index, s]));
  const stroke = str(style.strokeColor) && numOr(style.strokeWidth, 0) > 0;
  const spacing = numOr(style.letterSpacing, 0);
  const underline = underlined(style);
  let index = 0;
  lines.forEach((line, li) => {
    const y = y0 + li * lineHeight;
    const width = textLineWidth(ctx, line, style);
    const start = lineStart(width, style.textAlign);
    if (underline) {
      ctx.save();
      ctx.globalAlpha = opacity;
      drawUnderline(ctx, start, width, y, style);
      ctx.restore();
    }
    // By whole characters, as the states are: an emoji's two code units are one glyph.
    let at = 0;
    let c = 0;
    for (const ch of line) {
      const from = at;
      const nth = c;
      at += ch.length;
      c += 1;
      const state = byIndex.get(index++);
      if (!state) continue;
      const before = ctx.measureText(line.slice(0, from)).width + nth * spacing;
      const cw = ctx.measureText(ch).width;
      ctx.save();
      ctx.globalAlpha = opacity * state.opacity;
      ctx.translate(start + before + cw / 2 + state.offsetX * W, y + state.offsetY * H);
      ctx.rotate((state.rotation * Math.PI) / 180);
      ctx.scale(state.scale, state.scale);
      ctx.textAlign = 'center';
      if (stroke) {
        ctx.strokeStyle = str(style.strokeColor);
        ctx.lineWidth = numOr(style.strokeWidth, 0);
        ctx.strokeText(ch, 0, 0);
      }
      ctx.fillStyle = str(style.color, '#ffffff');
      ctx.fillText(ch, 0, 0);
      ctx.restore();
    }
    index += 1; // the line break keeps its index
  });
}

let blurScratch: OffscreenCanvasRenderingContext2D | null = null;
const layerBlur = new LayerBlur();
/** Whether a blur is reading into the kept buffer (a frame drawn meanwhile reads its own copy). */
let blurBusy = false;

/** One frame-sized canvas, kept, where a blurred text is drawn when the canvas has no working `filter`. */
function blurScratchContext(W: number, H: number): OffscreenCanvasRenderingContext2D | null {
  if (typeof OffscreenCanvas === 'undefined') return null;
  if (!blurScratch || blurScratch.canvas.width !== W || blurScratch.canvas.height !== H) blurScratch = new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true });
  else blurScratch.clearRect(0, 0, W, H);
  return blurScratch;
}

/** A text drawn sharp on the kept canvas, still to be blurred there and laid over the frame. */
interface PendingBlur {
  scratch: OffscreenCanvasRenderingContext2D;
  blur: number;
  blendMode: TextClip['blendMode'];
}

/** Draws the resolved text, or, where its blur needs the pixel pass, draws it sharp on the kept canvas and says so. */
function drawTextLayer(ctx: Ctx2D, text: ResolvedText, W: number, H: number): PendingBlur | null {
  // A caption's words show as its word animation has them, whatever text the text animation shows.
  const { clip, state, transform, opacity, blur, caption } = text;
  if (state.opacity <= 0 || (!caption && !state.visibleText)) return null;
  const style = state.style;
  // The 3D renderer draws whole lines: a caption animated word by word is drawn flat.
  if (textNeeds3D(clip) && !caption) {
    // The renderer gets the layer's blend opacity folded into its opacity and no blend of its own:
    // the layer is blended with the frame when its canvas is drawn over it.
    // Text is sized in pixels of the frame it is drawn on, and so is its perspective distance.
    const layer: TextClip = { ...clip, text: state.visibleText, style, transform: { ...with3DFields(transform, transform, 1), opacity }, blendMode: 'normal', blendOpacity: 100 };
    if (drawLayerIn3D(ctx, W, H, clip.blendMode, (r) => r.renderTextClip(layer, W, H))) return null;
  }
  const flat = turnedInPlane(transform, transform);
  if (blur > 0 && !hasCanvasFilter()) {
    const scratch = blurScratchContext(W, H);
    if (scratch) {
      drawFlatText(scratch, state, flat, opacity, W, H, 'normal', 0, caption);
      return { scratch, blur, blendMode: clip.blendMode };
    }
  }
  drawFlatText(ctx, state, flat, opacity, W, H, clip.blendMode, blur, caption);
  return null;
}

/** Blurs the kept canvas's pixels (as read into `pixels`) and lays the canvas over the frame. */
function finishBlur(ctx: Ctx2D, pending: PendingBlur, pixels: ImageData, layout: CopiedLayout | null): void {
  layerBlur.blur(pixels, pending.blur, layout);
  pending.scratch.putImageData(pixels, 0, 0);
  ctx.save();
  ctx.globalCompositeOperation = compositeOperationFor(pending.blendMode);
  ctx.drawImage(pending.scratch.canvas, 0, 0);
  ctx.restore();
}

/** Draws a text clip at its state at `time`; without a canvas `filter` its blur reads the pixels back at once (a paused or placeholder frame). */
export function drawTextClip(ctx: Ctx2D, clip: TextClip, W: number, H: number, time: number): void {
  const pending = drawTextLayer(ctx, resolveTextClip(clip, time, W, H), W, H);
  if (pending) finishBlur(ctx, pending, pending.scratch.getImageData(0, 0, W, H), null);
}

/**
 * As `drawTextClip`, for the frames of the compositor, from the text's resolved state: without a
 * canvas `filter` the blur reads the pixels into a kept buffer, and nothing of the frame's size is
 * allocated.
 */
export async function drawTextClipInFrame(ctx: Ctx2D, text: ResolvedText, W: number, H: number): Promise<void> {
  const pending = drawTextLayer(ctx, text, W, H);
  if (!pending) return;
  // Another frame's blur is reading into the kept buffer: this one reads its own copy.
  if (blurBusy) return finishBlur(ctx, pending, pending.scratch.getImageData(0, 0, W, H), null);
  blurBusy = true;
  try {
    const layout = await canvasCopyLayout();
    const pixels = layerBlur.pixels(W, H);
    if (layout && typeof VideoFrame !== 'undefined') {
      const frame = new VideoFrame(pending.scratch.canvas, { timestamp: 0 });
      try {
        await frame.copyTo(pixels.data, { format: 'RGBA' } as VideoFrameCopyToOptions);
      } finally {
        frame.close();
      }
      finishBlur(ctx, pending, pixels, layout);
    } else {
      finishBlur(ctx, pending, pending.scratch.getImageData(0, 0, W, H), null);
    }
  } finally {
    blurBusy = false;
  }
}

/**
 * The text drawn on a 2D context at its transform, through a canvas blur of `blur` pixels when above
 * 0; a caption animated word by word as its one line of words, in the clip's font and colours.
 */
function drawFlatText(ctx: Ctx2D, state: AnimatedTextState, transform: Transform, opacity: number, W: number, H: number, blendMode: TextClip['blendMode'], blur: number, caption: CaptionState | null): void {
  const style = state.style;
  const fontSize = numOr(style.fontSize, 48);
  void ensureFontLoaded(str(style.fontFamily, 'Inter'), fontSize);
  const shadowScale = layoutScale(ctx);
  ctx.save();
  try {
    ctx.globalCompositeOperation = compositeOperationFor(blendMode);
    if (blur > 0) ctx.filter = `blur(${blur}px)`;
    ctx.translate(transform.position.x * W, transform.position.y * H);
    ctx.rotate((transform.rotation * Math.PI) / 180);
    ctx.scale(transform.scale.x, transform.scale.y);
    ctx.globalAlpha = opacity;
    ctx.font = textFont(style);
    ctx.textAlign = (str(style.textAlign, 'center') as CanvasTextAlign) || 'center';
    ctx.textBaseline = 'middle';
    castDropShadow(ctx, textShadow(style), shadowScale);
    const lineHeight = fontSize * numOr(style.lineHeight, 1.2);
    if (caption) {
      drawCaptionWords(ctx, caption, 0, firstLineY(1, lineHeight, style.verticalAlign), {
        font: ctx.font,
        lineHeight,
        textColour: str(style.color) || '#ffffff',
        highlightColour: str(style.highlightColor) || '#ffff00',
        ...(str(style.backgroundColor) ? { background: str(style.backgroundColor) } : {}),
      });
      return;
    }
    const lines = state.visibleText.split('\n');
    const y0 = firstLineY(lines.length, lineHeight, style.verticalAlign);
    if (state.characterStates) {
      drawCharacters(ctx, lines, state.characterStates, style, lineHeight, y0, opacity, W, H);
      return;
    }
    const stroke = !!str(style.strokeColor) && numOr(style.strokeWidth, 0) > 0;
    const radius = Math.max(0, numOr(transform.borderRadius, 0));
    lines.forEach((line, i) => {
      const y = y0 + i * lineHeight;
      if (str(style.backgroundColor)) {
        const width = textLineWidth(ctx, line, style) + 20;
        ctx.fillStyle = str(style.backgroundColor);
        if (radius > 0) {
          ctx.beginPath();
          ctx.roundRect(-width / 2, y - lineHeight / 2, width, lineHeight, Math.min(radius, width / 2, lineHeight / 2));
          ctx.fill();
        } else {
          ctx.fillRect(-width / 2, y - lineHeight / 2, width, lineHeight);
        }
      }
      drawTextLine(ctx, line, 0, y, style, stroke);
    });
  } finally {
    ctx.restore();
  }
}

// ---------------------------------------------------------------------------------------------------
// Graphics
// ---------------------------------------------------------------------------------------------------

type GraphicKind = 'svg' | 'sticker' | 'shape';

function graphicKind(clip: GraphicClip): GraphicKind {
  const type = (clip as { type?: string }).type;
  if (type === 'svg' || 'svgContent' in clip) return 'svg';
  if (type === 'sticker' || type === 'emoji') return 'sticker';
  return 'shape';
}

/**
 * A graphic's border radius in output pixels of its own (unscaled) drawing: graphics are sized on a
 * 1080-line frame, as their stroke widths are, so the radius follows the output's size.
 */
export function graphicBorderRadius(transform: Transform, W: number, H: number): number {
  const radius = numOr(transform.borderRadius, 0);
  return radius > 0 ? (radius * Math.min(W, H)) / 1080 : 0;
}

/** Draws a graphic at its state at `time`. */
export function drawGraphicClip(ctx: Ctx2D, clip: GraphicClip, W: number, H: number, time: number): void {
  drawResolvedGraphic(ctx, resolveGraphicClip(clip, time, W, H), W, H);
}

/**
 * An SVG drawn through the 3D renderer: the plane carries its resolved transform with the entry or
 * exit motion's move and spin laid in, and the picture on the plane is the 2D drawer's, centred and
 * at rest but for the motion's scale, flips, opacity, wipe and partial draw.
 */
function svgOnPlane(clip: SVGClip, motion: MotionState | null, W: number, H: number): { plane: Transform; atRest: SVGClip; motion: MotionState | null } {
  const t = clip.transform;
  const plane = { ...t, scale: UNSCALED, ...(motion ? { position: { x: t.position.x + motion.dx / Math.max(1, W), y: t.position.y + motion.dy / Math.max(1, H) }, rotation: t.rotation + motion.spin } : {}) };
  return { plane, atRest: { ...clip, transform: atRest(t) } as SVGClip, motion: motion ? { ...motion, dx: 0, dy: 0, spin: 0 } : null };
}

const UNSCALED = Object.freeze({ x: 1, y: 1 });

/**
 * A flat graphic's transform on the 3D renderer's canvas: centred, unturned and opaque, at its own
 * scale (drawn at the size it shows, so the plane, which takes the rest, magnifies nothing).
 */
function atRest(t: Transform): Transform {
  return { ...t, position: { x: 0.5, y: 0.5 }, rotation: 0, opacity: 1 };
}


/** Draws a graphic from its resolved state. */
export function drawResolvedGraphic(ctx: Ctx2D, graphic: ResolvedGraphic, W: number, H: number): void {
  const animated = graphic.clip;
  const kind = graphicKind(animated);
  if (graphicNeeds3D(animated)) {
    // Graphics are sized on a 1080-line frame (their size follows the output's), and so is their perspective distance.
    const unit = Math.min(W, H) / 1080;
    const svg = kind === 'svg' ? svgOnPlane(animated as SVGClip, graphic.motion, W, H) : null;
    const flatShape = kind === 'shape' && !(animated as ShapeClip).shapeType.startsWith('mesh-');
    const plane = svg ? svg.plane : flatShape ? { ...animated.transform, scale: UNSCALED } : animated.transform;
    const layer = { ...animated, transform: with3DFields(plane, animated.transform, unit), blendMode: 'normal', blendOpacity: 100 } as GraphicClip;
    const drawn = drawLayerIn3D(ctx, W, H, animated.blendMode, (r) =>
      svg
        ? r.renderSVGClip(layer as SVGClip, W, H, (flat, w, h) => drawSVGClip(flat, svg.atRest, w, h, svg.motion))
        : kind === 'sticker'
          ? r.renderStickerClip(layer as StickerClip, W, H)
          : r.renderShapeClip(layer as ShapeClip, W, H, (flat, w, h) => drawShapeClip(flat, { ...(animated as ShapeClip), transform: atRest(animated.transform) }, w, h)),
    );
    if (drawn) return;
  }
  const inPlane = turnedInPlane(animated.transform, animated.transform);
  const flat = inPlane === animated.transform ? animated : ({ ...animated, transform: inPlane } as GraphicClip);
  ctx.save();
  try {
    ctx.globalCompositeOperation = compositeOperationFor(animated.blendMode);
    if (kind === 'svg') drawSVGClip(ctx, flat as SVGClip, W, H, graphic.motion);
    else if (kind === 'sticker') drawStickerClip(ctx, flat as StickerClip, W, H);
    else drawShapeClip(ctx, flat as ShapeClip, W, H);
  } finally {
    ctx.restore();
  }
}

/**
 * Loads what `drawResolvedGraphic` needs for this frame (the SVG raster, the sticker picture), so a
 * renderer that awaits it draws the graphic on the first call; the preview redraws instead.
 * Rejects with the loading error when the picture cannot be had.
 */
export async function prepareGraphicClip(graphic: ResolvedGraphic, W: number, H: number): Promise<void> {
  const resolved = graphic.clip;
  const kind = graphicKind(resolved);
  if (kind === 'svg' && graphicNeeds3D(resolved)) {
    const svg = svgOnPlane(resolved as SVGClip, graphic.motion, W, H);
    await prepareSVGClip(svg.atRest, W, H, svg.motion);
  } else if (kind === 'svg') await prepareSVGClip(resolved as SVGClip, W, H, graphic.motion);
  else if (kind === 'sticker') {
    const url = (resolved as StickerClip).imageUrl;
    const image = isAllowedDocumentAddress(url) ? stickerImage(url) : null;
    if (!image) throw new Error(`Failed to load image: ${url}`);
    await imageLoaded(image, url);
  }
}

/** Waits (at most briefly, as `ensureFontLoaded` does) for the clip's font before it is drawn. */
export function prepareTextClip(clip: TextClip): Promise<void> {
  const style = (clip.style ?? {}) as Record<string, unknown>;
  return ensureFontLoaded(str(style.fontFamily, 'Inter'), numOr(style.fontSize, 48));
}

/** The outline of a shape centred on the origin; h is half the base size. */
export function traceShape(ctx: Ctx2D, shapeType: string, h: number, style: Record<string, unknown>): void {
  ctx.beginPath();
  switch (shapeType) {
    case 'rectangle': {
      const r = numOr(style.cornerRadius, 0);
      if (r > 0) ctx.roundRect(-h, -h, 2 * h, 2 * h, Math.min(r, h));
      else ctx.rect(-h, -h, 2 * h, 2 * h);
      break;
    }
    case 'circle':
    case 'ellipse':
      ctx.arc(0, 0, h, 0, Math.PI * 2);
      break;
    case 'triangle':
      ctx.moveTo(0, -h);
      ctx.lineTo(h, h);
      ctx.lineTo(-h, h);
      ctx.closePath();
      break;
    case 'star': {
      const points = numOr(style.points, 5);
      const inner = numOr(style.innerRadius, 0.5) * h;
      for (let i = 0; i < 2 * points; i += 1) {
        const r = i % 2 === 0 ? h : inner;
        const a = -Math.PI / 2 + (i * Math.PI) / points;
        if (i === 0) ctx.moveTo(r * Math.cos(a), r * Math.sin(a));
        else ctx.lineTo(r * Math.cos(a), r * Math.sin(a));
      }
      ctx.closePath();
      break;
    }
    case 'polygon':
      // A hexagon with a point at the top, as the 3D layer draws it.
      for (let i = 0; i < 6; i += 1) {
        const a = -Math.PI / 2 + (i * Math.PI) / 3;
        if (i === 0) ctx.moveTo(h * Math.cos(a), h * Math.sin(a));
        else ctx.lineTo(h * Math.cos(a), h * Math.sin(a));
      }
      ctx.closePath();
      break;
    case 'arrow':
      ctx.moveTo(-h, 0);
      ctx.lineTo(0.3 * h, 0);
      ctx.lineTo(0.3 * h, -0.4 * h);
      ctx.lineTo(h, 0);
      ctx.lineTo(0.3 * h, 0.4 * h);
      ctx.lineTo(0.3 * h, 0);
      ctx.closePath();
      break;
    case 'line':
      ctx.moveTo(-h, 0);
      ctx.lineTo(h, 0);
      break;
    default:
      ctx.rect(-h, -h, 2 * h, 2 * h);
  }
}

/**
 * How much the context's current transform scales what is drawn: a layer laid out on the project's
 * frame and scaled into a smaller output. Shadows ignore the transform, so their sizes take it here.
 */
export function layoutScale(ctx: Ctx2D): number {
  const m = typeof ctx.getTransform === 'function' ? ctx.getTransform() : undefined;
  return m ? Math.hypot(m.a, m.b) || 1 : 1;
}

export function drawShapeClip(ctx: Ctx2D, clip: ShapeClip, W: number, H: number): void {
  const t = clip.transform;
  const shadowScale = layoutScale(ctx);
  const style = clip.style ?? {};
  const fill = (style.fill ?? {}) as Record<string, unknown>;
  const stroke = (style.stroke ?? {}) as Record<string, unknown>;
  const shadow = (style.shadow ?? {}) as Record<string, unknown>;
  const min = Math.min(W, H);
  ctx.save();
  try {
    ctx.translate(t.position.x * W, t.position.y * H);
    ctx.rotate((t.rotation * Math.PI) / 180);
    ctx.scale(t.scale.x, t.scale.y);
    ctx.globalAlpha = t.opacity;
    // Sizes in the style are pixels of a 1080-line frame, as the stroke's width and the border radius are.
    const unit = min / 1080;
    castDropShadow(ctx, shadow, unit * shadowScale, '#000000');
    const h = (0.15 * min) / 2;
    ctx.fillStyle = str(fill.color, '#3b82f6');
    ctx.strokeStyle = str(stroke.color, '#1d4ed8');
    ctx.lineWidth = (numOr(stroke.width, 0) || 2) * unit;
    const dash = stroke.dashArray;
    if (Array.isArray(dash) && dash.length > 0) ctx.setLineDash(dash as number[]);
    const radius = graphicBorderRadius(t, W, H);
    if (radius > 0 && clip.shapeType !== 'rectangle') {
      // Other outlines keep their own and are cut to the rounded box around them (with the stroke).
      const reach = h + ctx.lineWidth / 2;
      ctx.beginPath();
      ctx.roundRect(-reach, -reach, 2 * reach, 2 * reach, Math.min(radius, reach));
      ctx.clip();
    }
    const cornerRadius = clip.shapeType === 'rectangle' ? Math.max(numOr(style.cornerRadius, 0) * unit, radius) : style.cornerRadius;
    traceShape(ctx, clip.shapeType, h, { ...style, cornerRadius, points: style.points ?? clip.points });
    ctx.globalAlpha = t.opacity * numOr(fill.opacity, 1);
    ctx.fill();
    if (numOr(stroke.width, 0) > 0) {
      ctx.globalAlpha = t.opacity * numOr(stroke.opacity, 1);
      ctx.stroke();
    }
  } finally {
    ctx.restore();
  }
}

function stickerImage(url: string): HTMLImageElement | null {
  let image = stickerImages.get(url);
  if (!image) {
    if (typeof Image === 'undefined') return null;
    image = new Image();
    image.onload = () => notifyLayerRedraw();
    image.src = url;
    stickerImages.set(url, image);
  }
  return image;
}

/** Draws the sticker's picture at its natural size times the scale; a picture from elsewhere draws as missing. */
export function drawStickerClip(ctx: Ctx2D, clip: StickerClip, W: number, H: number): void {
  if (!isAllowedDocumentAddress(clip.imageUrl)) return;
  const image = stickerImage(clip.imageUrl);
  if (!image || !image.complete || image.naturalHeight === 0) return;
  const t = clip.transform;
  const anchor = t.anchor ?? { x: 0.5, y: 0.5 };
  ctx.save();
  try {
    ctx.translate(t.position.x * W, t.position.y * H);
    ctx.rotate((t.rotation * Math.PI) / 180);
    ctx.globalAlpha = t.opacity;
    const crop = t.crop;
    const sx = crop ? crop.x * image.naturalWidth : 0;
    const sy = crop ? crop.y * image.naturalHeight : 0;
    const sw = crop ? crop.width * image.naturalWidth : image.naturalWidth;
    const sh = crop ? crop.height * image.naturalHeight : image.naturalHeight;
    const dw = sw * t.scale.x;
    const dh = sh * t.scale.y;
    // The border radius is in the picture's own pixels, as the picture is drawn at its natural size.
    const radius = numOr(t.borderRadius, 0);
    if (radius > 0 && t.scale.x !== 0 && t.scale.y !== 0) {
      ctx.scale(t.scale.x, t.scale.y);
      ctx.beginPath();
      ctx.roundRect(-sw * anchor.x, -sh * anchor.y, sw, sh, Math.min(radius, sw / 2, sh / 2));
      ctx.scale(1 / t.scale.x, 1 / t.scale.y);
      ctx.clip();
    }
    ctx.drawImage(image, sx, sy, sw, sh, -dw * anchor.x, -dh * anchor.y, dw, dh);
  } finally {
    ctx.restore();
  }
}

