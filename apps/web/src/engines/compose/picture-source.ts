/**
 * Where the compositor takes a clip's picture from. Each caller brings its own backend (the paused
 * preview's decoded or element frames, playback's decoded samples, the export's exact frames); the
 * compositor asks for a clip's picture at a source time, draws it at once and releases it.
 */
import type { Clip, MediaItem } from '@/project/types';

export interface PictureSize {
  width: number;
  height: number;
}

/** A clip's picture, drawable until it is released. */
export interface Picture {
  image: CanvasImageSource;
  width: number;
  height: number;
  /** The source time of the frame shown, where the backend knows it. */
  time?: number;
  /** The clip's own colour grading is in the pixels already: the compositor does not grade it again. */
  graded?: boolean;
}

export interface PictureSource {
  /**
   * The clip's picture at the source time, about `size` (the output's frame), upright and of the
   * source's aspect; null when there is none to draw. A backend that must not substitute a picture
   * (the export's) throws instead.
   */
  pictureAt(clip: Clip, sourceTime: number, size: PictureSize): Promise<Picture | null>;
  release(picture: Picture): void;
  /**
   * The clips whose pictures the frame will ask for, with their source times, before it asks: a
   * backend whose pictures take time to make (decoders) makes them side by side.
   */
  prepare?(wanted: ReadonlyArray<{ clip: Clip; sourceTime: number }>): Promise<void>;
  /**
   * The size of the clip's pictures where they are known to be opaque (decoded video without
   * alpha), else null: the compositor leaves out what such a picture hides.
   */
  opaqueSize?(clip: Clip): PictureSize | null;
}

/** The display size of anything the compositor draws. */
export function imageSize(image: CanvasImageSource | ImageData): PictureSize {
  if (typeof VideoFrame !== 'undefined' && image instanceof VideoFrame) return { width: image.displayWidth, height: image.displayHeight };
  if (typeof HTMLVideoElement !== 'undefined' && image instanceof HTMLVideoElement) return { width: image.videoWidth, height: image.videoHeight };
  if (typeof HTMLImageElement !== 'undefined' && image instanceof HTMLImageElement) return { width: image.naturalWidth, height: image.naturalHeight };
  const sized = image as { width?: number | { baseVal?: { value: number } }; height?: number | { baseVal?: { value: number } } };
  const read = (v: unknown) => (typeof v === 'number' ? v : ((v as { baseVal?: { value: number } } | undefined)?.baseVal?.value ?? 0));
  return { width: read(sized.width), height: read(sized.height) };
}

/** A picture of a decoded bitmap that the holder keeps (release leaves it open). */
export const heldPicture = (image: ImageBitmap): Picture => ({ image, width: image.width, height: image.height });

/**
 * Still images of the media on the timeline, decoded once per item and kept until `clear`: the
 * preview's backends share it (the export's frame sources keep their own, with GIF frames).
 */
export class StillImages {
  private readonly decoded = new Map<string, Promise<ImageBitmap | null>>();

  get(media: MediaItem): Promise<ImageBitmap | null> {
    let found = this.decoded.get(media.id);
    if (!found) {
      const blob = media.blob;
      found = blob
        ? createImageBitmap(blob).catch((error: unknown) => {
            console.warn(`[Compose] The picture of ${media.name} could not be decoded:`, error);
            this.decoded.delete(media.id);
            return null;
          })
        : Promise.resolve(null);
      this.decoded.set(media.id, found);
    }
    return found;
  }

  clear(): void {
    for (const p of this.decoded.values()) void p.then((b) => b?.close());
    this.decoded.clear();
  }
}
