/**
 * The per-pixel work on person masks: softening the segmentation mask's edges, applying the detection
 * threshold, and the basic mask used when no segmentation model can run (brightness and saturation).
 * Masks are RGBA images whose alpha (segmentation) or red (basic mask) carries the person's weight.
 */

/**
 * Refines the soft edge of a mask's alpha in place with a 5 × 5 mean: partial values are pushed
 * towards 0 or 255 (m < 128 → m² / 128, else 255 − (255 − m)² / 128). Fully clear or solid pixels and
 * the 2-pixel border keep their values. `copy` is the caller's scratch buffer of width × height.
 */
export function refineMaskEdges(mask: Uint8ClampedArray, width: number, height: number, copy: Uint8Array = new Uint8Array(width * height)): void {
  const R = 2;
  for (let i = 0; i < width * height; i++) copy[i] = mask[i * 4 + 3]!;
  for (let y = R; y < height - R; y++) {
    for (let x = R; x < width - R; x++) {
      const a = copy[y * width + x]!;
      if (a === 0 || a === 255) continue;
      let sum = 0;
      for (let dy = -R; dy <= R; dy++) for (let dx = -R; dx <= R; dx++) sum += copy[(y + dy) * width + x + dx]!;
      const m = sum / 25;
      mask[(y * width + x) * 4 + 3] = m < 128 ? Math.round((m * m) / 128) : Math.round(255 - ((255 - m) * (255 - m)) / 128);
    }
  }
}

/** The alpha a mask value gets at a detection threshold (0..1): solid from the threshold, eased below it. */
export function thresholdAlpha(alpha: number, threshold: number): number {
  const T = Math.round(threshold * 255);
  if (T <= 0 || alpha >= T) return 255;
  return Math.round((alpha * alpha) / T);
}

/** Applies the threshold to every alpha of the mask, in place. */
export function thresholdMask(mask: Uint8ClampedArray, threshold: number): void {
  for (let i = 3; i < mask.length; i += 4) mask[i] = thresholdAlpha(mask[i]!, threshold);
}

/**
 * The basic mask of a picture: foreground where a pixel is neither dark nor near white (luminance
 * between 0.1 and 0.95) and has some colour (saturation above 0.05), smoothed by three 3 × 3 majority
 * rounds, then box-blurred by `edgeBlur`. Written into `out` (RGBA, red = green = blue = weight, alpha
 * 255); `scratch` holds width × height bytes.
 */
export function heuristicMask(pixels: Uint8ClampedArray, width: number, height: number, edgeBlur: number, out: Uint8ClampedArray, scratch: Uint8Array = new Uint8Array(width * height)): void {
  const n = width * height;
  const weight = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const r = pixels[i * 4]!, g = pixels[i * 4 + 1]!, b = pixels[i * 4 + 2]!;
    const y = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
    const max = Math.max(r, g, b);
    const s = max === 0 ? 0 : (max - Math.min(r, g, b)) / max;
    weight[i] = y > 0.1 && y < 0.95 && s > 0.05 ? 255 : 0;
  }
  for (let round = 0; round < 3; round++) {
    scratch.set(weight);
    for (let y = 1; y < height - 1; y++) {
      for (let x = 1; x < width - 1; x++) {
        let sum = 0;
        for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) sum += scratch[(y + dy) * width + x + dx]!;
        weight[y * width + x] = sum / 9 > 127 ? 255 : 0;
      }
    }
  }
  const r = Math.floor(edgeBlur);
  if (r > 0) {
    scratch.set(weight);
    const side = 2 * r + 1;
    for (let y = r; y < height - r; y++) {
      for (let x = r; x < width - r; x++) {
        let sum = 0;
        for (let dy = -r; dy <= r; dy++) for (let dx = -r; dx <= r; dx++) sum += scratch[(y + dy) * width + x + dx]!;
        weight[y * width + x] = Math.round(sum / (side * side));
      }
    }
  }
  for (let i = 0; i < n; i++) {
    out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = weight[i]!;
    out[i * 4 + 3] = 255;
  }
}
