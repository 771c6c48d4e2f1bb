/**
 * A picture's bytes (straight RGBA, rows top down) copied into a buffer the caller keeps, through
 * `VideoFrame.copyTo` where it gives the bytes `getImageData` gives: far cheaper than reading a canvas
 * back, and no fresh buffer per frame.
 */

/** How `VideoFrame.copyTo` hands out a canvas's colour: as `getImageData` does, premultiplied by alpha, or not usably. */
export type CopiedColour = 'straight' | 'premultiplied' | null;

/** How a canvas's copy comes: its colour, and whether blue comes first (an engine that keeps its own order whatever format is asked). */
export interface CopyKind {
  colour: CopiedColour;
  blueFirst: boolean;
}

let copyKind: Promise<CopyKind> | null = null;

/**
 * What `VideoFrame.copyTo` of a canvas gives next to `getImageData`, found on a half-transparent
 * pixel (tested once per page): the same bytes, the colour premultiplied by alpha (within a level),
 * or anything else.
 */
export async function canvasCopyColour(): Promise<CopiedColour> {
  const kind = await canvasCopyKind();
  return kind.blueFirst ? null : kind.colour;
}

function canvasCopyKind(): Promise<CopyKind> {
  copyKind ??= (async (): Promise<CopyKind> => {
    const none = { colour: null, blueFirst: false };
    try {
      if (typeof VideoFrame === 'undefined') return none;
      const ctx = new OffscreenCanvas(2, 1).getContext('2d', { willReadFrequently: true })!;
      ctx.putImageData(new ImageData(new Uint8ClampedArray([10, 20, 30, 255, 200, 100, 50, 128]), 2, 1), 0, 0);
      const expected = ctx.getImageData(0, 0, 2, 1).data;
      const frame = new VideoFrame(ctx.canvas, { timestamp: 0 });
      const got = new Uint8ClampedArray(8);
      try {
        await frame.copyTo(got, { format: 'RGBA' } as VideoFrameCopyToOptions);
      } finally {
        frame.close();
      }
      const straight = (order: number[]) => got.every((v, i) => v === expected[order[i]!]);
      const premultiplied = (order: number[]) => {
        const alpha = expected[7]!;
        return got.every((v, i) => (i < 4 || i === 7 ? v === expected[order[i]!] : Math.abs(v - (expected[order[i]!]! * alpha) / 255) <= 1));
      };
      const rgba = [0, 1, 2, 3, 4, 5, 6, 7];
      const bgra = [2, 1, 0, 3, 6, 5, 4, 7];
      for (const order of [rgba, bgra]) {
        const blueFirst = order === bgra;
        if (straight(order)) return { colour: 'straight', blueFirst };
        if (premultiplied(order)) return { colour: 'premultiplied', blueFirst };
      }
      return none;
    } catch {
      return none;
    }
  })();
  return copyKind;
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
  return copyFrame(image, into, colour);
}

/**
 * Copies a canvas's or a bitmap's pixels into `into` as they come, in either channel order, and
 * tells how: the colour (straight or premultiplied by alpha) and whether blue comes first (the
 * caller swaps). Null, with nothing copied, for any other picture or an unusable copy.
 */
export async function copyPictureBytesAnyOrder(image: unknown, into: Uint8Array | Uint8ClampedArray): Promise<CopyKind | null> {
  if (!isCanvasLike(image)) return null;
  const kind = await canvasCopyKind();
  if (kind.colour === null) return null;
  await copyFrame(image, into, kind.colour);
  return kind;
}

async function copyFrame(image: OffscreenCanvas | HTMLCanvasElement | ImageBitmap, into: Uint8Array | Uint8ClampedArray, colour: CopiedColour): Promise<CopiedColour> {
  const frame = new VideoFrame(image, { timestamp: 0 });
  try {
    await frame.copyTo(into, { format: 'RGBA' } as VideoFrameCopyToOptions);
    return colour;
  } finally {
    frame.close();
  }
}
