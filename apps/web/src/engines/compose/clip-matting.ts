/**
 * A clip's masks in the composed frame. The clip keeps its masks (`clip.masks`, saved and undone with
 * the project); the mask engine turns each into transparency, and every frame path masks through
 * here. A track matte's region comes from its source clip at the frame's time: the rectangle of its
 * bounds, or its picture (a text clip laid out on the frame) for an alpha or luminance matte. (A
 * clip's green-screen key is one of its video effects, drawn with the others: the chroma-key engine
 * only holds the section's settings.)
 */
import type { Clip, TextClip, Track } from '@/project/types';
import type { Mask, MaskEngine, MaskPath } from '@/engines/effects/mask-engine';
import { drawTextClipInFrame, prepareTextClip } from '@/engines/compositing/layer-drawing';
import { resolveTextClip } from './resolve-frame';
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

/** What of the frame a track matte's source is found in. */
export interface MatteScene {
  frame: { width: number; height: number };
  tracks: readonly Track[];
  texts: readonly TextClip[];
}

/** Whether the clip has a mask. */
export function clipHasMatting(clip: Pick<Clip, 'masks'>): boolean {
  return (clip.masks?.length ?? 0) > 0;
}

// Kept from frame to frame: the bounds outline of a track matte and the picture of its source.
const bounds: MaskPath = { points: [0, 1, 2, 3].map(() => ({ x: 0, y: 0 })), closed: true };
let sourceSurface: Surface | null = null;

/**
 * The rectangle of the source clip's bounds in fractions of the frame: a media clip's position
 * (pixels from the frame's centre) brought into fractions, a text clip's already in them; null when
 * no clip has that id.
 */
function sourceBounds(scene: MatteScene, sourceId: string): MaskPath | null {
  let cx: number, cy: number, sx: number, sy: number;
  const media = findMediaClip(scene.tracks, sourceId);
  if (media) {
    const { position, scale } = media.transform;
    cx = 0.5 + position.x / Math.max(1, scene.frame.width);
    cy = 0.5 + position.y / Math.max(1, scene.frame.height);
    sx = scale.x;
    sy = scale.y;
  } else {
    const text = scene.texts.find((candidate) => candidate.id === sourceId);
    if (!text) return null;
    ({ x: cx, y: cy } = text.transform.position);
    ({ x: sx, y: sy } = text.transform.scale);
  }
  const hw = 0.5 * Math.max(0.01, Math.abs(sx));
  const hh = 0.5 * Math.max(0.01, Math.abs(sy));
  const [a, b, c, d] = bounds.points as [MaskPath['points'][0], MaskPath['points'][0], MaskPath['points'][0], MaskPath['points'][0]];
  a.x = d.x = cx - hw;
  b.x = c.x = cx + hw;
  a.y = b.y = cy - hh;
  c.y = d.y = cy + hh;
  return bounds;
}

function findMediaClip(tracks: readonly Track[], id: string): Clip | undefined {
  for (const track of tracks) for (const clip of track.clips) if (clip.id === id) return clip;
  return undefined;
}

/**
 * The source clip's picture on the frame at timeline time `time`, on a surface kept from frame to
 * frame: a text clip drawn where it lies, nothing while it is not on. Null for a source that is no
 * text clip (its bounds stand in).
 */
async function sourcePicture(scene: MatteScene, sourceId: string, time: number): Promise<Surface | null> {
  const text = scene.texts.find((candidate) => candidate.id === sourceId);
  if (!text) return null;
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
  if (text.startTime <= time && time < text.startTime + text.duration) {
    await prepareTextClip(text).catch(() => undefined);
    // A text matte is a layer of its own, resolved here at the frame's time.
    await drawTextClipInFrame(ctx, resolveTextClip(text, time, w, h), w, h, time);
  }
  return sourceSurface;
}

/**
 * The picture through each of the clip's masks at clip time `localTime`, in order: drawable until
 * the next clip is masked (the mask engine hands out canvases it reuses).
 */
export async function maskClipPicture(clip: Pick<Clip, 'masks' | 'startTime'>, image: CanvasImageSource, localTime: number, scene: MatteScene): Promise<CanvasImageSource> {
  const masks = clip.masks;
  if (!masks || masks.length === 0) return image;
  const engine = await theMasker();
  let current = image;
  for (const mask of masks) current = (await inTurn(() => applyOne(engine, scene, mask, current, clip.startTime + localTime, localTime))).image;
  return current;
}

// One matte at a time: the kept outline and source picture serve one mask until it is applied.
let turn: Promise<unknown> = Promise.resolve();
function inTurn<T>(run: () => Promise<T>): Promise<T> {
  const next = turn.then(run);
  turn = next.catch(() => undefined);
  return next;
}

async function applyOne(engine: Masker, scene: MatteScene, mask: Mask, image: CanvasImageSource, time: number, localTime: number) {
  if (mask.type !== 'track-matte' || !mask.sourceClipId) return engine.applyMask(image as never, mask, localTime);
  if (mask.matteSource === 'alpha' || mask.matteSource === 'luminance') {
    const picture = await sourcePicture(scene, mask.sourceClipId, time);
    if (picture) return engine.applyMask(image as never, mask, localTime, undefined, picture);
  }
  return engine.applyMask(image as never, mask, localTime, sourceBounds(scene, mask.sourceClipId) ?? undefined);
}
