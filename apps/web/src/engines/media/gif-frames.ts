/** Decoded GIF frames with their delays, and the frame to show at a time. */

export interface GifFrameCache {
  frames: ImageBitmap[];
  /** Milliseconds each frame is shown. */
  delays: number[];
  totalDuration: number;
}

export function isAnimatedGif(file: Blob): boolean {
  return file.type === 'image/gif';
}

/**
 * The platform's bitmap decoder yields the first frame only, so the cache holds that frame for 100 ms;
 * null when the image cannot be decoded.
 */
export async function createGifFrameCache(file: Blob): Promise<GifFrameCache | null> {
  try {
    const bitmap = await createImageBitmap(file);
    const probe = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(1, 1).getContext('2d') : document.createElement('canvas').getContext('2d');
    if (!probe) {
      bitmap.close();
      return null;
    }
    return { frames: [bitmap], delays: [100], totalDuration: 100 };
  } catch {
    return null;
  }
}

export function getGifFrameAtTime(cache: GifFrameCache, ms: number): number {
  if (cache.frames.length <= 1 || cache.totalDuration <= 0) return 0;
  const t = ((ms % cache.totalDuration) + cache.totalDuration) % cache.totalDuration;
  let sum = 0;
  for (let i = 0; i < cache.delays.length; i++) {
    sum += cache.delays[i] as number;
    if (sum > t) return i;
  }
  return cache.delays.length - 1;
}
