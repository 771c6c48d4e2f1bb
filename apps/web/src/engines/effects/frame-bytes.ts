/**
 * A picture's bytes (straight RGBA, rows top down) copied into a buffer the caller keeps, through
 * `VideoFrame.copyTo` where it gives the bytes `getImageData` gives: far cheaper than reading a canvas
 * back, and no fresh buffer per frame.
 */

/** How `VideoFrame.copyTo` hands out a canvas's colour: as `getImageData` does, premultiplied by alpha, or not usably. */
export type CopiedColour = 'straight' | 'premultiplied' | null;

let copyKind: Promise<CopiedColour> | null = null;

/**
 * What `VideoFrame.copyTo` of a canvas gives next to `getImageData`, found on a half-transparent
 * pixel (tested once per page): the same bytes, the colour premultiplied by alpha (within a level),
 * or anything else.
 */
export function canvasCopyColour(): Promise<CopiedColour> {
  copyKind ??= (async (): Promise<CopiedColour> => {
    try {
      if (typeof VideoFrame === 'undefined') return null;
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
      if (got.every((v, i) => v === expected[i])) return 'straight';
      const alpha = expected[7]!;
      const premultiplied = got.every((v, i) => (i < 4 || i === 7 ? v === expected[i] : Math.abs(v - (expected[i]! * alpha) / 255) <= 1));
      return premultiplied ? 'premultiplied' : null;
    } catch {
      return null;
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
  const frame = new VideoFrame(image, { timestamp: 0 });
  try {
    await frame.copyTo(into, { format: 'RGBA' } as VideoFrameCopyToOptions);
    return colour;
  } finally {
    frame.close();
  }
}
