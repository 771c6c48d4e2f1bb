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

/** Whether the clip has a mask. */
export function clipHasMatting(clip: Pick<Clip, 'masks'>): boolean {
  return (clip.masks?.length ?? 0) > 0;
}

// Kept from frame to frame: the bounds outline of a track matte and the picture of its source.
const bounds: MaskPath = { points: [0, 1, 2, 3].map(() => ({ x: 0, y: 0 })), closed: true };
let sourceSurface: Surface | null = null;

/** The resolved rectangle of the source clip's bounds as the kept outline (fractions of the frame). */
function boundsOutline({ cx, cy, hw, hh }: MatteBounds): MaskPath {
  const [a, b, c, d] = bounds.points as [MaskPath['points'][0], MaskPath['points'][0], MaskPath['points'][0], MaskPath['points'][0]];
  a.x = d.x = cx - hw;
  b.x = c.x = cx + hw;
  a.y = b.y = cy - hh;
  c.y = d.y = cy + hh;
  return bounds;
}

/**
 * A text source's picture on the frame, on a surface kept from frame to frame: the resolved text
 * drawn where it lies, nothing while it is not on (null).
 */
async function sourcePicture(scene: MatteScene, text: ResolvedText | null): Promise<Surface | null> {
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
  return sourceSurface;
}

/**
 * The picture through each of the resolved clip's masks in order, its track mattes cut by their
 * resolved sources: drawable until the next clip is masked (the mask engine hands out canvases it
 * reuses).
 */
export async function maskClipPicture(media: Pick<ResolvedMedia, 'clip' | 'mattes' | 'outlines'>, image: CanvasImageSource, scene: MatteScene): Promise<CanvasImageSource> {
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

async function applyOne(engine: Masker, scene: MatteScene, mask: Mask, image: CanvasImageSource, media: Pick<ResolvedMedia, 'mattes' | 'outlines'>) {
  // The outline as the frame resolver has it at the frame's time (keyframed outlines blended).
  const outline = media.outlines.get(mask.id) ?? mask.path;
  if (mask.type !== 'track-matte' || !mask.sourceClipId) return engine.applyMask(image as never, mask, undefined, outline);
  const matte = media.mattes.get(mask.sourceClipId);
  if (matte && matte.text !== undefined && (mask.matteSource === 'alpha' || mask.matteSource === 'luminance')) {
    const picture = await sourcePicture(scene, matte.text);
    if (picture) return engine.applyMask(image as never, mask, undefined, undefined, picture);
  }
  return engine.applyMask(image as never, mask, undefined, matte ? boundsOutline(matte.bounds) : outline);
}
