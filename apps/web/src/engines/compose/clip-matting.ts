/**
 * A clip's masks in the composed frame. The clip keeps its masks (`clip.masks`, saved and undone with
 * the project); the mask engine turns each into transparency, and every frame path masks through
 * here, each mask by its outline as the frame resolver has it at the frame's time (its keyframed
 * outlines blended). A track matte's region comes from its source clip as the frame resolver has it at the
 * frame's time: the rectangle of its bounds, or its picture (a text clip laid out on the frame) for
 * an alpha or luminance matte. That region lies on the frame, and is carried onto the clip's picture
 * through the clip's placement as the compositor draws it (its stabilisation correction, and a turn
 * about X or Y seen in perspective among it). (A clip's green-screen key is one of its video effects, drawn with
 * the others: the chroma-key engine only holds the section's settings.)
 */
import type { Clip } from '@/project/types';
import type { Mask, MaskEngine, MaskPath } from '@/engines/effects/mask-engine';
import { drawTextClipInFrame, prepareTextClip } from '@/engines/compositing/layer-drawing';
import type { MatteBounds, ResolvedMedia, ResolvedText } from './resolve-frame';
import { createSurface, context2D, type Surface } from '@/engines/graphics/surface';
import { pictureToOutput, type PartialMediaFrameTransform, type PlaneMap } from '@/engines/compositing/media-frame';
import { imageSize } from './picture-source';
import { readCanvasPixels } from '@/engines/effects/frame-bytes';

type Masker = Pick<MaskEngine, 'applyMask'>;

let masker: Masker | null = null;
let loading: Promise<Masker> | null = null;

/** The engine that masks the frames; without one, the first masked frame makes its own. */
export function setClipMasker(engine: Masker | null): void {
  masker = engine;
  loading = null;
}

function theMasker(): Promise<Masker> | Masker {
  if (masker) return masker;
  loading ??= import('@/engines/effects/mask-engine').then((module) => (masker ??= new module.MaskEngine()));
  return loading;
}

/** What of the frame a track matte's source picture is drawn on. */
export interface MatteScene {
  frame: { width: number; height: number };
}

/**
 * The clip's placement as the compositor draws its picture: its resolved transform with its
 * stabilisation correction, in the project's frame (its pixels), and whether a turn about X or Y is
 * drawn in perspective (only where the 3D renderer draws it; it is drawn flat otherwise).
 */
export interface MattePlacement {
  transform: PartialMediaFrameTransform;
  turned: boolean;
}

/**
 * Where the clip's picture of `size` lands on the project's frame by its placement (its pixels onto
 * the frame's), as the compositor draws it. A track matte's region lies on the frame; the mask cuts
 * the picture before it is placed, so the region is carried onto the picture through this map's
 * inverse. Null for a picture or placement with no extent.
 */
function pictureToFrame(placement: MattePlacement, size: { width: number; height: number }, frame: { width: number; height: number }): PlaneMap | null {
  return pictureToOutput(size, placement.transform, frame.width, frame.height, placement.turned);
}

/** Whether the map keeps the frame's plane (no perspective): an affine map, whose third row is (0, 0, 1). */
function isAffine(m: PlaneMap): boolean {
  return m[6] === 0 && m[7] === 0 && m[8] === 1;
}

/** Whether the clip has a mask. */
export function clipHasMatting(clip: Pick<Clip, 'masks'>): boolean {
  return (clip.masks?.length ?? 0) > 0;
}

// Kept from frame to frame: the bounds outline of a track matte, the picture of its source on the frame and carried onto the clip's picture.
const bounds: MaskPath = { points: [], closed: true };
const clipped: Array<[number, number]> = [];
const clipping: Array<[number, number]> = [];
let sourceSurface: Surface | null = null;
let placedSurface: Surface | null = null;
let sourcePixels: ImageData | null = null;
let sourceValues = new Uint8Array(0);
let placedPixels: ImageData | null = null;

/** Keeps the part of the convex polygon `from` where a·u + b·v + c ≥ 0, into `to` (Sutherland–Hodgman). */
function clipBy(from: Array<[number, number]>, to: Array<[number, number]>, a: number, b: number, c: number): void {
  to.length = 0;
  for (let i = 0; i < from.length; i++) {
    const [pu, pv] = from[i]!;
    const [qu, qv] = from[(i + 1) % from.length]!;
    const fp = a * pu + b * pv + c;
    const fq = a * qu + b * qv + c;
    if (fp >= 0) to.push([pu, pv]);
    if (fp >= 0 !== fq >= 0) {
      const k = fp / (fp - fq);
      to.push([pu + (qu - pu) * k, pv + (qv - pv) * k]);
    }
  }
}

/**
 * The resolved rectangle of the source clip's bounds on the frame as the kept outline, in fractions
 * of the clip's picture of `size` (the picture's points that `toFrame` lands inside it; as
 * fractions of the frame without a map). The region is the picture's plane cut by the rectangle's
 * four sides, seen through the map, and by the camera's plane (what lies behind it is not drawn),
 * kept within a margin of the picture's size about it so that softening does not reach its edges.
 */
function boundsOutline({ cx, cy, hw, hh }: MatteBounds, toFrame: PlaneMap | null, frame: { width: number; height: number }, size: { width: number; height: number }): MaskPath {
  const points = bounds.points;
  if (!toFrame) {
    const corners = [[cx - hw, cy - hh], [cx + hw, cy - hh], [cx + hw, cy + hh], [cx - hw, cy + hh]] as const;
    points.length = 0;
    for (const [x, y] of corners) points.push({ x, y });
    return bounds;
  }
  const { width: pw, height: ph } = size;
  clipped.length = 0;
  clipped.push([-pw, -ph], [2 * pw, -ph], [2 * pw, 2 * ph], [-pw, 2 * ph]);
  const [x0, x1, y0, y1] = [(cx - hw) * frame.width, (cx + hw) * frame.width, (cy - hh) * frame.height, (cy + hh) * frame.height];
  const m = toFrame;
  // Each side as a half-plane of the picture's plane: x ≥ x0 is x·w − x0·w ≥ 0 where w > 0.
  const sides: Array<[number, number, number]> = [
    [m[6], m[7], m[8] - 1e-6],
    [m[0] - x0 * m[6], m[1] - x0 * m[7], m[2] - x0 * m[8]],
    [x1 * m[6] - m[0], x1 * m[7] - m[1], x1 * m[8] - m[2]],
    [m[3] - y0 * m[6], m[4] - y0 * m[7], m[5] - y0 * m[8]],
    [y1 * m[6] - m[3], y1 * m[7] - m[4], y1 * m[8] - m[5]],
  ];
  let [from, to] = [clipped, clipping];
  for (const [a, b, c] of sides) {
    clipBy(from, to, a, b, c);
    [from, to] = [to, from];
  }
  points.length = 0;
  for (const [u, v] of from) points.push({ x: u / pw, y: v / ph });
  return bounds;
}

/**
 * The matte's values of the frame's picture `source` (RGBA, the frame's size), one byte a pixel into
 * `values`: its alpha, or its brightness over black (Rec. 709 weights, times its alpha), as the
 * mask engine reads a source picture.
 */
function matteValues(source: ImageData, luminance: boolean, values: Uint8Array): void {
  const d = source.data;
  for (let i = 0, p = 0; i < values.length; i++, p += 4) {
    values[i] = luminance ? Math.round(((0.2126 * d[p]! + 0.7152 * d[p + 1]! + 0.0722 * d[p + 2]!) * d[p + 3]!) / 255) : d[p + 3]!;
  }
}

/**
 * The matte's values on the frame (`values`, sw × sh) seen on the picture's plane: each pixel of
 * `into` takes the value where its centre lands on the frame through `toFrame` (bilinear; none where
 * it lands behind the camera or off the frame), as its alpha, or as its grey on opaque black for a
 * luminance matte, which the mask engine reads back as the same values.
 */
function sampleThrough(values: Uint8Array, sw: number, sh: number, toFrame: PlaneMap, luminance: boolean, into: ImageData): void {
  const { width: pw, height: ph, data: out } = into;
  const m = toFrame;
  out.fill(0);
  for (let v = 0; v < ph; v++) {
    const cv = v + 0.5;
    // The homogeneous point of the row's first pixel centre, stepped by the map's first column.
    let [hx, hy, hw] = [m[0] * 0.5 + m[1] * cv + m[2], m[3] * 0.5 + m[4] * cv + m[5], m[6] * 0.5 + m[7] * cv + m[8]];
    for (let u = 0, o = v * pw * 4; u < pw; u++, o += 4, hx += m[0], hy += m[3], hw += m[6]) {
      if (luminance) out[o + 3] = 255;
      if (!(hw > 1e-6)) continue;
      const x = hx / hw - 0.5;
      const y = hy / hw - 0.5;
      if (!(x > -1 && y > -1 && x < sw && y < sh)) continue;
      const xi = Math.floor(x);
      const yi = Math.floor(y);
      const fx = x - xi;
      const fy = y - yi;
      // The four neighbours; one off the frame counts as none.
      const row0 = yi >= 0 ? yi * sw : -1;
      const row1 = yi + 1 < sh ? (yi + 1) * sw : -1;
      const left = xi >= 0;
      const right = xi + 1 < sw;
      const a = row0 >= 0 && left ? values[row0 + xi]! : 0;
      const b = row0 >= 0 && right ? values[row0 + xi + 1]! : 0;
      const c = row1 >= 0 && left ? values[row1 + xi]! : 0;
      const d = row1 >= 0 && right ? values[row1 + xi + 1]! : 0;
      const value = (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
      if (luminance) out[o] = out[o + 1] = out[o + 2] = value;
      else out[o + 3] = value;
    }
  }
}

/**
 * A text source's picture as it lies on the frame, carried onto the clip's picture of `size`
 * (through the inverse of `toFrame`; stretched over it without it), on surfaces kept from frame to frame: the
 * resolved text drawn where it lies, nothing while it is not on. Null without a 2D context.
 */
async function sourcePicture(scene: MatteScene, text: ResolvedText | null, toFrame: PlaneMap | null, size: { width: number; height: number }, luminance: boolean): Promise<Surface | null> {
  const { width, height } = scene.frame;
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  if (sourceSurface?.width !== w || sourceSurface.height !== h) sourceSurface = createSurface(w, h);
  const ctx = context2D(sourceSurface);
  if (!ctx) return null;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  ctx.clearRect(0, 0, w, h);
  if (text) {
    await prepareTextClip(text.clip).catch(() => undefined);
    await drawTextClipInFrame(ctx, text, w, h);
  }
  if (!toFrame) return sourceSurface;
  const pw = Math.max(1, Math.round(size.width));
  const ph = Math.max(1, Math.round(size.height));
  if (placedSurface?.width !== pw || placedSurface.height !== ph) placedSurface = createSurface(pw, ph);
  const placed = context2D(placedSurface);
  if (!placed) return null;
  placed.setTransform(1, 0, 0, 1, 0, 0);
  placed.clearRect(0, 0, pw, ph);
  if (isAffine(toFrame)) {
    // The frame's pixels onto the picture's, through the inverse of the placement.
    const [a, c, e, b, d, f] = toFrame;
    const det = a * d - b * c;
    if (!Number.isFinite(det) || Math.abs(det) < 1e-12) return placedSurface;
    placed.setTransform(d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det);
    placed.imageSmoothingEnabled = true;
    placed.drawImage(sourceSurface, 0, 0, width, height);
    placed.setTransform(1, 0, 0, 1, 0, 0);
    return placedSurface;
  }
  // Seen in perspective, which a 2D transform cannot carry: pixel by pixel through the map.
  if (sourcePixels?.width !== w || sourcePixels.height !== h) {
    sourcePixels = new ImageData(w, h);
    sourceValues = new Uint8Array(w * h);
  }
  if (placedPixels?.width !== pw || placedPixels.height !== ph) placedPixels = new ImageData(pw, ph);
  await readCanvasPixels(ctx, sourcePixels);
  matteValues(sourcePixels, luminance, sourceValues);
  const scaled: PlaneMap = [toFrame[0] * (w / width), toFrame[1] * (w / width), toFrame[2] * (w / width), toFrame[3] * (h / height), toFrame[4] * (h / height), toFrame[5] * (h / height), toFrame[6], toFrame[7], toFrame[8]];
  sampleThrough(sourceValues, w, h, scaled, luminance, placedPixels);
  placed.putImageData(placedPixels, 0, 0);
  return placedSurface;
}

/**
 * The picture through each of the resolved clip's masks in order, its track mattes cut by their
 * resolved sources where they lie on the frame, carried onto the picture through its `placement`:
 * drawable until the next clip is masked (the mask engine hands out canvases it reuses).
 */
export async function maskClipPicture(media: Pick<ResolvedMedia, 'clip' | 'mattes' | 'outlines'>, image: CanvasImageSource, scene: MatteScene, placement: MattePlacement): Promise<CanvasImageSource> {
  const masks = media.clip.masks;
  if (!masks || masks.length === 0) return image;
  const engine = await theMasker();
  let current = image;
  for (const mask of masks) current = (await inTurn(() => applyOne(engine, scene, mask, current, media, placement))).image;
  return current;
}

// One matte at a time: the kept outline and source picture serve one mask until it is applied.
let turn: Promise<unknown> = Promise.resolve();
function inTurn<T>(run: () => Promise<T>): Promise<T> {
  const next = turn.then(run);
  turn = next.catch(() => undefined);
  return next;
}

async function applyOne(engine: Masker, scene: MatteScene, mask: Mask, image: CanvasImageSource, media: Pick<ResolvedMedia, 'mattes' | 'outlines'>, placement: MattePlacement) {
  // The outline as the frame resolver has it at the frame's time (keyframed outlines blended).
  const outline = media.outlines.get(mask.id) ?? mask.path;
  if (mask.type !== 'track-matte' || !mask.sourceClipId) return engine.applyMask(image as never, mask, undefined, outline);
  const matte = media.mattes.get(mask.sourceClipId);
  if (!matte) return engine.applyMask(image as never, mask, undefined, outline);
  const size = imageSize(image);
  const toFrame = size.width > 0 && size.height > 0 ? pictureToFrame(placement, size, scene.frame) : null;
  if (matte.text !== undefined && (mask.matteSource === 'alpha' || mask.matteSource === 'luminance')) {
    const picture = await sourcePicture(scene, matte.text, toFrame, size, mask.matteSource === 'luminance');
    if (picture) return engine.applyMask(image as never, mask, undefined, undefined, picture);
  }
  return engine.applyMask(image as never, mask, undefined, boundsOutline(matte.bounds, toFrame, scene.frame, size));
}
