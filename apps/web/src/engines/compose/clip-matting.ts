/**
 * A clip's green-screen key and masks in the composed frame. The keying and mask engines hold the
 * settings and outlines per clip; whoever makes them registers them here, and every frame path keys
 * and masks through them.
 */
import type { ChromaKeyEngine } from '@/engines/effects/chroma-key-engine';
import type { MaskEngine } from '@/engines/effects/mask-engine';

let keyer: Pick<ChromaKeyEngine, 'getSettings' | 'applyChromaKeyWithSettings'> | null = null;
let masker: Pick<MaskEngine, 'getMasksForClip' | 'applyMask'> | null = null;

export function setClipKeyer(engine: typeof keyer): void {
  keyer = engine;
}

export function setClipMasker(engine: typeof masker): void {
  masker = engine;
}

type Made = Array<{ close(): void }>;

/** Whether the clip has an enabled key or a mask. */
export function clipHasMatting(clipId: string): boolean {
  return keyer?.getSettings(clipId)?.enabled === true || (masker?.getMasksForClip(clipId).length ?? 0) > 0;
}

/** The picture keyed by the clip's enabled key; the picture itself when it has none. */
export async function keyClipPicture(clipId: string, image: CanvasImageSource, made: Made): Promise<CanvasImageSource> {
  const settings = keyer?.getSettings(clipId);
  if (!keyer || !settings?.enabled) return image;
  const { image: keyed } = await keyer.applyChromaKeyWithSettings(image as never, settings);
  made.push(keyed);
  return keyed;
}

/** The picture through each of the clip's masks at clip time `localTime`, in order. */
export async function maskClipPicture(clipId: string, image: CanvasImageSource, localTime: number, made: Made): Promise<CanvasImageSource> {
  const masks = masker?.getMasksForClip(clipId) ?? [];
  let current = image;
  for (const mask of masks) {
    const { image: masked } = await masker!.applyMask(current as never, mask, localTime);
    made.push(masked);
    current = masked;
  }
  return current;
}
