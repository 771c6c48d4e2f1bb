/**
 * A picture's bytes (straight RGBA, rows top down) copied into a buffer the caller keeps, through
 * `VideoFrame.copyTo` where it gives the bytes `getImageData` gives: far cheaper than reading a canvas
 * back, and no fresh buffer per frame.
 */

/** How `VideoFrame.copyTo` hands out a canvas's colour: as `getImageData` does, premultiplied by alpha, or not usably. */
export type CopiedColour = 'straight' | 'premultiplied' | null;

/**
 * How `VideoFrame.copyTo` of a canvas lays out its bytes: the channel order (an engine may keep its
 * own whatever format is asked: WebKitGTK gives BGRA) and whether the colour is premultiplied.
 */
export interface CopiedLayout {
  order: 'RGBA' | 'BGRA';
  premultiplied: boolean;
}

let copyLayout: Promise<CopiedLayout | null> | null = null;

/**
 * The layout of a canvas's bytes through `VideoFrame.copyTo`, found once per page on a
 * half-transparent pixel next to `getImageData`: either order, the colour the same or premultiplied
 * by alpha (within a level); null where neither fits.
 */
export function canvasCopyLayout(): Promise<CopiedLayout | null> {
  copyLayout ??= (async (): Promise<CopiedLayout | null> => {
    try {
      if (typeof VideoFrame === 'undefined' || typeof OffscreenCanvas === 'undefined') return null;
      const ctx = new OffscreenCanvas(2, 1).getContext('2d', { willReadFrequently: true })!;
      ctx.putImageData(new ImageData(new Uint8ClampedArray([10, 20, 30, 255, 200, 100, 50, 128]), 2, 1), 0, 0);
      const expected = ctx.getImageData(0, 0, 2, 1).data;
      const got = new Uint8ClampedArray(8);
      const frame = new VideoFrame(ctx.canvas, { timestamp: 0 });
      try {
        await frame.copyTo(got, { format: 'RGBA' } as VideoFrameCopyToOptions);
      } finally {
        frame.close();
      }
      const alpha = expected[7]!;
      for (const order of ['RGBA', 'BGRA'] as const) {
        const at = (i: number) => (order === 'BGRA' && i % 4 !== 3 ? got[i - (i % 4) + 2 - (i % 4)]! : got[i]!);
        if ([0, 1, 2, 3, 4, 5, 6, 7].every((i) => at(i) === expected[i])) return { order, premultiplied: false };
        if ([0, 1, 2, 3, 4, 5, 6, 7].every((i) => (i < 4 || i === 7 ? at(i) === expected[i] : Math.abs(at(i) - (expected[i]! * alpha) / 255) <= 1))) return { order, premultiplied: true };
      }
      return null;
    } catch {
      return null;
    }
  })();
  return copyLayout;
}

/** The colour a canvas's copy gives in RGBA order; null where the copy is unusable or comes blue first. */
export async function canvasCopyColour(): Promise<CopiedColour> {
  const layout = await canvasCopyLayout();
  if (!layout || layout.order !== 'RGBA') return null;
  return layout.premultiplied ? 'premultiplied' : 'straight';
}

/** Whether `VideoFrame.copyTo` of a canvas gives the bytes `getImageData` gives. */
export async function canvasCopyWorks(): Promise<boolean> {
  return (await canvasCopyColour()) === 'straight';
}

/** Whether the picture is a canvas or a bitmap, whose frame copies as the canvas check found. */
function isCanvasLike(image: unknown): image is OffscreenCanvas | HTMLCanvasElement | ImageBitmap {
  return (
    (typeof OffscreenCanvas !== 'undefined' && image instanceof OffscreenCanvas) ||
    (typeof HTMLCanvasElement !== 'undefined' && image instanceof HTMLCanvasElement) ||
    (typeof ImageBitmap !== 'undefined' && image instanceof ImageBitmap)
  );
}

/**
 * Copies a canvas's or a bitmap's pixels into `into` (width × height × 4 bytes) and tells how their
 * colour came (`premultiplied` only where the caller takes it); null, with nothing copied, for any
 * other picture or where the copy does not give the canvas's own bytes.
 */
export async function copyPictureBytes(image: unknown, into: Uint8Array | Uint8ClampedArray, takesPremultiplied = false): Promise<CopiedColour> {
  if (!isCanvasLike(image)) return null;
  const colour = await canvasCopyColour();
  if (colour === null || (colour === 'premultiplied' && !takesPremultiplied)) return null;
  await copyFrame(image, into);
  return colour;
}

/** A 2D context whose canvas a video frame can be made of. */
type CanvasContext = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

/** Pixels of a size in a buffer the caller keeps (an ImageData, or a view of a kept buffer). */
export interface KeptPixels {
  readonly width: number;
  readonly height: number;
  readonly data: Uint8ClampedArray;
}

/**
 * A canvas's pixels as `getImageData` gives them (straight RGBA), into the kept `into` of the
 * canvas's size: copied through a video frame where that gives the canvas's bytes (blue first too,
 * swapped here; premultiplied too where every pixel is opaque, which premultiplying leaves alone),
 * else read back.
 */
export async function readCanvasPixels(ctx: CanvasContext, into: KeptPixels): Promise<void> {
  const layout = await canvasCopyLayout();
  const { width, height, data } = into;
  if (layout) {
    await copyFrame(ctx.canvas, data);
    // Alpha is the high byte of each word: typed arrays are little-endian on every engine's platforms.
    const words = new Uint32Array(data.buffer, data.byteOffset, width * height);
    if (!layout.premultiplied || allOpaque(words)) {
      if (layout.order === 'BGRA') swapRedBlue(words);
      return;
    }
  }
  data.set(ctx.getImageData(0, 0, width, height).data);
}

function allOpaque(words: Uint32Array): boolean {
  for (let i = 0; i < words.length; i++) if (words[i]! < 0xff000000) return false;
  return true;
}

function swapRedBlue(words: Uint32Array): void {
  for (let i = 0; i < words.length; i++) {
    const w = words[i]!;
    words[i] = (w & 0xff00ff00) | ((w & 0xff) << 16) | ((w >>> 16) & 0xff);
  }
}

/**
 * A canvas's alpha, a byte a pixel, into `alpha`, through `scratch` (kept, of the canvas's size):
 * alpha comes alike in either order, premultiplied or not.
 */
export async function readCanvasAlpha(ctx: CanvasContext, scratch: KeptPixels, alpha: Uint8Array): Promise<void> {
  const { width, height } = scratch;
  let data = scratch.data;
  if (await canvasCopyLayout()) await copyFrame(ctx.canvas, data);
  else data = ctx.getImageData(0, 0, width, height).data;
  for (let i = 0, n = width * height; i < n; i++) alpha[i] = data[i * 4 + 3]!;
}

/** The picture's bytes through a video frame, as the engine lays them out. */
async function copyFrame(image: OffscreenCanvas | HTMLCanvasElement | ImageBitmap, into: Uint8Array | Uint8ClampedArray): Promise<void> {
  const frame = new VideoFrame(image, { timestamp: 0 });
  try {
    await frame.copyTo(into, { format: 'RGBA' } as VideoFrameCopyToOptions);
  } finally {
    frame.close();
  }
}
