/**
 * A clip's masks in the composed frame. The mask engine holds the outlines per clip; whoever makes
 * it registers it here, and every frame path masks through it. (A clip's green-screen key is one of
 * its video effects, drawn with the others: the chroma-key engine only holds the section's settings.)
 */
import type { MaskEngine } from '@/engines/effects/mask-engine';

let masker: Pick<MaskEngine, 'getMasksForClip' | 'applyMask'> | null = null;

export function setClipMasker(engine: typeof masker): void {
  masker = engine;
}

/** Whether the clip has a mask. */
export function clipHasMatting(clipId: string): boolean {
  return (masker?.getMasksForClip(clipId).length ?? 0) > 0;
}

/**
 * The picture through each of the clip's masks at clip time `localTime`, in order: drawable until
 * the next clip is masked (the mask engine hands out canvases it reuses).
 */
export async function maskClipPicture(clipId: string, image: CanvasImageSource, localTime: number): Promise<CanvasImageSource> {
  const masks = masker?.getMasksForClip(clipId) ?? [];
  let current = image;
  for (const mask of masks) current = (await masker!.applyMask(current as never, mask, localTime)).image;
  return current;
}
