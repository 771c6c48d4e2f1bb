/**
 * A clip's masks in the composed frame. The clip keeps its masks (`clip.masks`, saved and undone with
 * the project); the mask engine turns each into transparency, and every frame path masks through
 * here, each mask by its outline as the frame resolver has it at the frame's time (its keyframed
 * outlines blended). A track matte's region comes from its source clip as the frame resolver has it at the
 * frame's time: the rectangle of its bounds, or its picture (a text clip laid out on the frame) for
 * an alpha or luminance matte. (A clip's green-screen key is one of its video effects, drawn with
 * the others: the chroma-key engine only holds the section's settings.)
 */
import type { Clip } from '@/project/types';
import type { Mask, MaskEngine, MaskPath } from '@/engines/effects/mask-engine';
import { drawTextClipInFrame, prepareTextClip } from '@/engines/compositing/layer-drawing';
import type { MatteBounds, ResolvedMedia, ResolvedText } from './resolve-frame';
import { createSurface, context2D, type Surface } from '@/engines/graphics/surface';
import { mediaFrameRect, mergePreviewTransform } from '@/engines/compositing/media-frame';
import { imageSize } from './picture-source';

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

/** A 2D affine map: x' = a·x + c·y + e, y' = b·x + d·y + f. */
type Affine = { a: number; b: number; c: number; d: number; e: number; f: number };

/**
 * The map from the project's frame (its pixels) onto the clip's picture of `size` (its pixels), the
 * inverse of the clip's placement as the compositor draws it: fitted, cropped, scaled, turned in
 * the frame's plane and moved by its resolved transform. A track matte's region lies on the frame;
 * the mask cuts the picture before it is placed, so the region is carried onto the picture through
 * this. Null for a picture or placement with no extent.
 */
function frameToPicture(transform: ResolvedMedia['transform'], size: { width: number; height: number }, frame: { width: number; height: number }): Affine | null {
  const t = mergePreviewTransform(transform);
  const rect = mediaFrameRect(size.width, size.height, t, frame.width, frame.height);
  const src = rect.source;
  if (!(src.width > 0 && src.height > 0 && rect.width > 0 && rect.height > 0)) return null;
  const turn = ((t.rotation + (t.rotate3d?.z ?? 0)) * Math.PI) / 180;
  const [cos, sin] = [Math.cos(turn), Math.sin(turn)];
  // Forward: frame = centre + R·S·(rect corner + K·(picture − source corner)), K the picture-to-layer scale.
  const [kx, ky] = [(rect.width / src.width) * t.scale.x, (rect.height / src.height) * t.scale.y];
  const [a, b, c, d] = [cos * kx, sin * kx, -sin * ky, cos * ky];
  const [lx, ly] = [rect.x * t.scale.x, rect.y * t.scale.y];
  const e = frame.width / 2 + t.position.x + cos * lx - sin * ly - (a * src.x + c * src.y);
  const f = frame.height / 2 + t.position.y + sin * lx + cos * ly - (b * src.x + d * src.y);
  const det = a * d - b * c;
  if (!Number.isFinite(det) || Math.abs(det) < 1e-12) return null;
  return { a: d / det, b: -b / det, c: -c / det, d: a / det, e: (c * f - d * e) / det, f: (b * e - a * f) / det };
}

/** Whether the clip has a mask. */
export function clipHasMatting(clip: Pick<Clip, 'masks'>): boolean {
  return (clip.masks?.length ?? 0) > 0;
}

// Kept from frame to frame: the bounds outline of a track matte, the picture of its source on the frame and carried onto the clip's picture.
const bounds: MaskPath = { points: [0, 1, 2, 3].map(() => ({ x: 0, y: 0 })), closed: true };
let sourceSurface: Surface | null = null;
let placedSurface: Surface | null = null;

/**
 * The resolved rectangle of the source clip's bounds on the frame as the kept outline, in fractions
 * of the clip's picture of `size` (through `toPicture`; as fractions of the frame without it).
 */
function boundsOutline({ cx, cy, hw, hh }: MatteBounds, toPicture: Affine | null, frame: { width: number; height: number }, size: { width: number; height: number }): MaskPath {
  const corners = [[cx - hw, cy - hh], [cx + hw, cy - hh], [cx + hw, cy + hh], [cx - hw, cy + hh]] as const;
  corners.forEach(([x, y], i) => {
    const point = bounds.points[i]!;
    if (!toPicture) [point.x, point.y] = [x, y];
    else {
      const [fx, fy] = [x * frame.width, y * frame.height];
      point.x = (toPicture.a * fx + toPicture.c * fy + toPicture.e) / size.width;
      point.y = (toPicture.b * fx + toPicture.d * fy + toPicture.f) / size.height;
    }
  });
  return bounds;
}

/**
 * A text source's picture as it lies on the frame, carried onto the clip's picture of `size`
 * (through `toPicture`; stretched over it without it), on surfaces kept from frame to frame: the
 * resolved text drawn where it lies, nothing while it is not on. Null without a 2D context.
 */
async function sourcePicture(scene: MatteScene, text: ResolvedText | null, toPicture: Affine | null, size: { width: number; height: number }): Promise<Surface | null> {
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
  if (!toPicture) return sourceSurface;
  const pw = Math.max(1, Math.round(size.width));
  const ph = Math.max(1, Math.round(size.height));
  if (placedSurface?.width !== pw || placedSurface.height !== ph) placedSurface = createSurface(pw, ph);
  const placed = context2D(placedSurface);
  if (!placed) return null;
  placed.setTransform(1, 0, 0, 1, 0, 0);
  placed.clearRect(0, 0, pw, ph);
  // The frame's pixels (w × h of the frame's width × height) onto the picture's.
  placed.setTransform(toPicture.a, toPicture.b, toPicture.c, toPicture.d, toPicture.e, toPicture.f);
  placed.imageSmoothingEnabled = true;
  placed.drawImage(sourceSurface, 0, 0, width, height);
  placed.setTransform(1, 0, 0, 1, 0, 0);
  return placedSurface;
}

/**
 * The picture through each of the resolved clip's masks in order, its track mattes cut by their
 * resolved sources: drawable until the next clip is masked (the mask engine hands out canvases it
 * reuses).
 */
export async function maskClipPicture(media: Pick<ResolvedMedia, 'clip' | 'mattes' | 'outlines' | 'transform'>, image: CanvasImageSource, scene: MatteScene): Promise<CanvasImageSource> {
  const masks = media.clip.masks;
  if (!masks || masks.length === 0) return image;
  const engine = await theMasker();
  let current = image;
  for (const mask of masks) current = (await inTurn(() => applyOne(engine, scene, mask, current, media))).image;
  return current;
}

// One matte at a time: the kept outline and source picture serve one mask until it is applied.
let turn: Promise<unknown> = Promise.resolve();
function inTurn<T>(run: () => Promise<T>): Promise<T> {
  const next = turn.then(run);
  turn = next.catch(() => undefined);
  return next;
}

async function applyOne(engine: Masker, scene: MatteScene, mask: Mask, image: CanvasImageSource, media: Pick<ResolvedMedia, 'mattes' | 'outlines' | 'transform'>) {
  // The outline as the frame resolver has it at the frame's time (keyframed outlines blended).
  const outline = media.outlines.get(mask.id) ?? mask.path;
  if (mask.type !== 'track-matte' || !mask.sourceClipId) return engine.applyMask(image as never, mask, undefined, outline);
  const matte = media.mattes.get(mask.sourceClipId);
  if (!matte) return engine.applyMask(image as never, mask, undefined, outline);
  const size = imageSize(image);
  const toPicture = size.width > 0 && size.height > 0 ? frameToPicture(media.transform, size, scene.frame) : null;
  if (matte.text !== undefined && (mask.matteSource === 'alpha' || mask.matteSource === 'luminance')) {
    const picture = await sourcePicture(scene, matte.text, toPicture, size);
    if (picture) return engine.applyMask(image as never, mask, undefined, undefined, picture);
  }
  return engine.applyMask(image as never, mask, undefined, boundsOutline(matte.bounds, toPicture, scene.frame, size));
}
