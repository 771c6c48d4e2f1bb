/**
 * What the layer stack shares besides the drawers: the content's end, a media clip's animated
 * transform, and text drawn behind the subject of the picture under it.
 */
import type { Clip, TextClip, Track, Transform } from '@/project/types';
import { getEmphasisedTransform } from '@/engines/animation/frame-animation';
import { drawTextClip, type Ctx2D } from './layer-drawing';
import { DEFAULT_PREVIEW_TRANSFORM } from './media-frame';

/** The latest end of any clip, text clip or graphics clip; 0 when there is none. */
export function contentEnd(tracks: readonly Track[], items: ReadonlyArray<{ startTime: number; duration: number }>): number {
  let end = 0;
  for (const track of tracks) for (const c of track.clips) end = Math.max(end, c.startTime + c.duration);
  for (const item of items) end = Math.max(end, item.startTime + item.duration);
  return end;
}

/** A media clip's keyframed and emphasised transform at timeline time t (positions in pixels from the centre). */
export function animatedMediaTransform(clip: Pick<Clip, 'startTime' | 'transform' | 'keyframes' | 'emphasisAnimation'>, t: number, W: number, H: number): Transform {
  const base = (clip.transform ?? DEFAULT_PREVIEW_TRANSFORM) as Transform;
  return getEmphasisedTransform({ ...clip, transform: base }, t - clip.startTime, W, H);
}

export type Snapshot = ImageBitmap | HTMLCanvasElement | OffscreenCanvas;

/** The person-segmentation service the subject mask needs; none is registered until it exists. */
export interface SubjectMasker {
  isInitialized(): boolean;
  getPersonMask(snapshot: Snapshot): ImageData | null;
}

let subjectMasker: SubjectMasker | null = null;

export function setSubjectMasker(masker: SubjectMasker | null): void {
  subjectMasker = masker;
}

function canvasOf(w: number, h: number): OffscreenCanvas {
  return new OffscreenCanvas(Math.max(1, w), Math.max(1, h));
}

/** Draws the text, then, for a clip behind the subject, the person of the snapshot back over it. */
export function drawTextWithSubjectMask(ctx: Ctx2D, clip: TextClip, W: number, H: number, t: number, snapshot: Snapshot | null): void {
  drawTextClip(ctx, clip, W, H, t);
  if (!clip.behindSubject || !snapshot || !subjectMasker?.isInitialized()) return;
  try {
    const mask = subjectMasker.getPersonMask(snapshot);
    if (!mask) return;
    const person = canvasOf(W, H);
    const pctx = person.getContext('2d')!;
    pctx.drawImage(snapshot, 0, 0, W, H);
    const maskCanvas = canvasOf(mask.width, mask.height);
    maskCanvas.getContext('2d')!.putImageData(mask, 0, 0);
    pctx.globalCompositeOperation = 'destination-in';
    pctx.drawImage(maskCanvas, 0, 0, W, H);
    ctx.drawImage(person, 0, 0);
  } catch {
    // the text stays as drawn
  }
}
