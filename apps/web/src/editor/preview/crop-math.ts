/**
 * The crop editor's geometry: a crop rectangle in fractions of the source frame, changed by
 * dragging its body, sides or corners, or reshaped to an aspect ratio of its fractions.
 */
import type { CropRect } from '@/project/types';

export type CropHandle = 'center' | 'nw' | 'ne' | 'sw' | 'se' | 'n' | 's' | 'w' | 'e';

export const FULL_CROP: Readonly<CropRect> = Object.freeze({ x: 0, y: 0, width: 1, height: 1 });

/** The ratio buttons; "Free" removes the lock. */
export const CROP_ASPECT_PRESETS: ReadonlyArray<{ label: string; ratio: number | null }> = [
  { label: 'Free', ratio: null },
  { label: '9:16', ratio: 9 / 16 },
  { label: '16:9', ratio: 16 / 9 },
  { label: '1:1', ratio: 1 },
  { label: '4:3', ratio: 4 / 3 },
  { label: '3:4', ratio: 3 / 4 },
];

/** The smallest side a drag leaves; a right or bottom side is not pulled in below 0.1. */
const MIN_SIDE = 0.05;
const MIN_PULL = 0.1;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * The crop after dragging `handle` by (dx, dy) fractions of the displayed frame from the crop
 * at the start of the drag. With an aspect lock, corners change both sizes by the same amount.
 */
export function dragCrop(start: CropRect, handle: CropHandle, dx: number, dy: number, lock: number | null): CropRect {
  const { x: x0, y: y0, width: w0, height: h0 } = start;
  let { x, y, width, height } = start;
  if (handle === 'center') {
    x = clamp(x0 + dx, 0, 1 - w0);
    y = clamp(y0 + dy, 0, 1 - h0);
  } else {
    const left = handle === 'w' || handle === 'nw' || handle === 'sw';
    const top = handle === 'n' || handle === 'nw' || handle === 'ne';
    const right = handle === 'e' || handle === 'ne' || handle === 'se';
    const bottom = handle === 's' || handle === 'sw' || handle === 'se';
    const dxLeft = clamp(dx, -x0, w0 - MIN_SIDE);
    const dyTop = clamp(dy, -y0, h0 - MIN_SIDE);
    const corner = handle.length === 2;
    if (lock !== null && corner) {
      if (handle === 'se') {
        const g = (dx + dy) / 2;
        width = clamp(w0 + g, MIN_PULL, 1 - x0);
        height = clamp(h0 + g, MIN_PULL, 1 - y0);
      } else {
        const m = handle === 'nw' ? (dxLeft + dyTop) / 2 : handle === 'ne' ? (dyTop - dx) / 2 : (dxLeft - dy) / 2;
        if (handle !== 'ne') x = x0 + m;
        if (handle !== 'sw') y = y0 + m;
        width = w0 - m;
        height = h0 - m;
      }
    } else {
      if (left) {
        x = x0 + dxLeft;
        width = w0 - dxLeft;
      }
      if (top) {
        y = y0 + dyTop;
        height = h0 - dyTop;
      }
      // On "ne" and "sw" the far side is only held inside the frame.
      if (right) width = handle === 'ne' ? Math.min(1 - x0, w0 + dx) : Math.min(1 - x0, Math.max(MIN_PULL, w0 + dx));
      if (bottom) height = handle === 'sw' ? Math.min(1 - y0, h0 + dy) : Math.min(1 - y0, Math.max(MIN_PULL, h0 + dy));
    }
  }
  width = clamp(width, MIN_SIDE, 1);
  height = clamp(height, MIN_SIDE, 1);
  return { x: clamp(x, 0, 1 - width), y: clamp(y, 0, 1 - height), width, height };
}

/**
 * The crop reshaped so that width / height of its fractions is `ratio`, about its centre, by
 * trimming the side that is too long.
 */
export function cropToAspect(crop: CropRect, ratio: number): CropRect {
  if (crop.width / crop.height > ratio) {
    const width = crop.height * ratio;
    return { ...crop, x: crop.x + (crop.width - width) / 2, width };
  }
  const height = crop.width / ratio;
  return { ...crop, y: crop.y + (crop.height - height) / 2, height };
}

/** The source's natural size fitted inside the available box. */
export function containSize(natural: { width: number; height: number }, available: { width: number; height: number }): { width: number; height: number } {
  if (natural.width <= 0 || natural.height <= 0 || available.width <= 0 || available.height <= 0) return { width: 0, height: 0 };
  const scale = Math.min(available.width / natural.width, available.height / natural.height);
  return { width: natural.width * scale, height: natural.height * scale };
}
