/**
 * What the layer stack shares besides the drawers: the content's end, a media clip's resolved
 * transform, and text drawn behind the subject of the picture under it.
 */
import type { Clip, Track, Transform } from '@/project/types';
import { resolveMediaClip, type ResolvedText } from '@/engines/compose/resolve-frame';
import { drawTextClipInFrame, type Ctx2D } from './layer-drawing';
import { getPersonSegmentationEngine } from '@/engines/segmentation/person-segmentation-engine';

/** The latest end of any clip, text clip or graphics clip; 0 when there is none. */
export function contentEnd(tracks: readonly Track[], items: ReadonlyArray<{ startTime: number; duration: number }>): number {
  let end = 0;
  for (const track of tracks) for (const c of track.clips) end = Math.max(end, c.startTime + c.duration);
  for (const item of items) end = Math.max(end, item.startTime + item.duration);
  return end;
}

/** A media clip's resolved transform at timeline time t in a W × H frame (positions in pixels from the centre). */
export function animatedMediaTransform(clip: Clip, t: number, W: number, H: number): Transform {
  return resolveMediaClip(clip, t, { width: W, height: H }).transform;
}

export type Snapshot = ImageBitmap | HTMLCanvasElement | OffscreenCanvas;

/** The picture under the text, on a surface the compositor reuses: `version` tells one picture on it from the next. */
export interface SubjectSnapshot {
  image: Snapshot;
  version: number;
}

/** Where the subject mask of a picture comes from: the person segmentation model unless a test sets another. */
export interface SubjectMasker {
  isInitialized(): boolean;
  getPersonMask(snapshot: Snapshot): Promise<ImageData | null> | ImageData | null;
  initialize?(): Promise<void>;
}

const personMasker: SubjectMasker = {
  isInitialized: () => getPersonSegmentationEngine().isInitialized(),
  getPersonMask: async (snapshot) => {
    const person = await getPersonSegmentationEngine().getPersonMask(snapshot);
    return person ? new ImageData(person.mask as Uint8ClampedArray<ArrayBuffer>, person.width, person.height) : null;
  },
  initialize: () => getPersonSegmentationEngine().initialize(),
};

let subjectMasker: SubjectMasker = personMasker;
let setupTried = false;

export function setSubjectMasker(masker: SubjectMasker | null): void {
  subjectMasker = masker ?? personMasker;
}

/** Whether the subject masker the frames draw with is ready to find the person of a picture. */
export function isSubjectMaskerLoaded(): boolean {
  return subjectMasker.isInitialized();
}

/** Loads the subject masker the frames draw with, for text about to go behind the subject; a failure is passed on. */
export async function loadSubjectMasker(): Promise<void> {
  if (!subjectMasker.isInitialized()) await subjectMasker.initialize?.();
}

/**
 * Loads the subject masker once per page when a frame has text behind the subject (a project opened
 * with such text draws it right in preview and export alike); a failure leaves the text drawn plainly.
 */
export async function prepareSubjectMasker(): Promise<void> {
  if (setupTried || subjectMasker.isInitialized() || !subjectMasker.initialize) return;
  setupTried = true;
  await subjectMasker.initialize().catch((error: unknown) => console.warn('[Compose] The person segmentation model could not be loaded; text behind the subject is drawn in front:', error));
}

/** The persistent surfaces of the cut-out: the person and its mask. */
const surfaces = { person: null as OffscreenCanvas | null, mask: null as OffscreenCanvas | null };
let lastMask: { image: Snapshot; version: number; mask: ImageData | null } | null = null;

function surface(name: keyof typeof surfaces, w: number, h: number): OffscreenCanvas {
  const canvas = (surfaces[name] ??= new OffscreenCanvas(1, 1));
  w = Math.max(1, Math.round(w));
  h = Math.max(1, Math.round(h));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  return canvas;
}

/**
 * Draws the text, then, for a clip behind the subject, the person of the snapshot (the frame as drawn
 * before the text) back over it. The snapshot's mask is made once for all the texts drawn over it.
 */
export async function drawTextWithSubjectMask(ctx: Ctx2D, text: ResolvedText, W: number, H: number, shot: SubjectSnapshot | null): Promise<void> {
  const clip = text.clip;
  await drawTextClipInFrame(ctx, text, W, H);
  if (!clip.behindSubject || !shot || !subjectMasker.isInitialized()) return;
  const snapshot = shot.image;
  try {
    if (lastMask?.image !== snapshot || lastMask.version !== shot.version) lastMask = { image: snapshot, version: shot.version, mask: await subjectMasker.getPersonMask(snapshot) };
    const mask = lastMask.mask;
    if (!mask) return;
    const person = surface('person', W, H);
    const pctx = person.getContext('2d')!;
    pctx.globalCompositeOperation = 'source-over';
    pctx.clearRect(0, 0, person.width, person.height);
    pctx.drawImage(snapshot, 0, 0, person.width, person.height);
    const maskCanvas = surface('mask', mask.width, mask.height);
    maskCanvas.getContext('2d')!.putImageData(mask, 0, 0);
    pctx.globalCompositeOperation = 'destination-in';
    pctx.drawImage(maskCanvas, 0, 0, person.width, person.height);
    pctx.globalCompositeOperation = 'source-over';
    ctx.drawImage(person, 0, 0, W, H);
  } catch {
    // the text stays as drawn
  }
}
