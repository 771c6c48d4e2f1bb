/**
 * Drawing one SVG clip on the preview: rasterised at a size that suits the output and the clip's
 * scale (in steps of 0.5), cached, recoloured, revealed progressively ("draw"), clipped for wipes,
 * with its entry and exit motion. The transform arrives already keyframed and emphasised, the
 * motion already worked out for the frame's time (`compose/resolve-frame.ts`).
 */
import type { SVGClip } from '@/project/types';
import { notifyLayerRedraw, type Ctx2D } from './layer-redraw';
import type { MotionState } from '@/engines/animation/svg-motion';
import { SVG_RASTER_CACHE_LIMIT, SVG_RASTER_PADDING, padSvgForRaster, svgRasterSize as rasterSizeFor } from '@/engines/graphics/svg-raster';

export { SVG_RASTER_PADDING, SVG_RASTER_CACHE_LIMIT };

interface ViewBox {
  minX: number;
  minY: number;
  width: number;
  height: number;
}

interface Raster {
  image: HTMLImageElement;
  url: string;
}

const rasters = new Map<string, Raster>();

/** The rasters held, oldest first (for inspection). */
export function svgRasterKeys(): string[] {
  return [...rasters.keys()];
}

export function clipViewBox(clip: SVGClip): ViewBox {
  const v = (clip.viewBox ?? {}) as Partial<ViewBox>;
  return { minX: v.minX ?? 0, minY: v.minY ?? 0, width: v.width || 200, height: v.height || 200 };
}

/** Raster factor in steps of 0.5 (at least 1) and the raster size for an output. */
export function svgRasterSize(viewBox: ViewBox, scaleX: number, scaleY: number, W: number, H: number): { factor: number; width: number; height: number } {
  return rasterSizeFor(viewBox, W, H, scaleX, scaleY);
}

export { padSvgForRaster };

function raster(clip: SVGClip, width: number, height: number, viewBox: ViewBox): Raster {
  const key = `${clip.id}_${width}x${height}`;
  const cached = rasters.get(key);
  if (cached) return cached;
  const text = padSvgForRaster(clip.svgContent, width, height, SVG_RASTER_PADDING, viewBox);
  const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
  const image = new Image();
  image.onload = () => notifyLayerRedraw();
  image.src = url;
  const entry = { image, url };
  rasters.set(key, entry);
  while (rasters.size > SVG_RASTER_CACHE_LIMIT) {
    const [oldestKey, oldest] = rasters.entries().next().value as [string, Raster];
    rasters.delete(oldestKey);
    URL.revokeObjectURL(oldest.url);
  }
  return entry;
}

/**
 * The canvases a tinted or partly drawn SVG is prepared on, by padded raster size: kept from frame
 * to frame (and shared from SVG to SVG, as each is drawn from its canvas at once), the few sizes
 * last used.
 */
const scratches = new Map<string, OffscreenCanvas>();
const SCRATCH_SIZES = 4;
function scratchOfSize(width: number, height: number): OffscreenCanvas {
  const key = `${width}x${height}`;
  let canvas = scratches.get(key);
  if (canvas) scratches.delete(key);
  else canvas = new OffscreenCanvas(width, height);
  scratches.set(key, canvas);
  if (scratches.size > SCRATCH_SIZES) scratches.delete(scratches.keys().next().value as string);
  return canvas;
}

/** An SVG with no entry or exit playing. */
const AT_REST: Readonly<MotionState> = Object.freeze({ opacity: 1, scale: 1, flipX: 1, flipY: 1, dx: 0, dy: 0, spin: 0, clip: null, draw: 0 });

/** The raster the clip is drawn from in its resolved motion at this output size (made on first use), or null. */
function clipRaster(clip: SVGClip, W: number, H: number, motion: Readonly<MotionState> | null): { raster: Raster; size: ReturnType<typeof svgRasterSize>; m: Readonly<MotionState> } | null {
  const t = clip.transform;
  const viewBox = clipViewBox(clip);
  const m = motion ?? AT_REST;
  const size = svgRasterSize(viewBox, t.scale.x * m.scale, t.scale.y * m.scale, W, H);
  if (typeof Image === 'undefined' || !clip.svgContent) return null;
  return { raster: raster(clip, size.width, size.height, viewBox), size, m };
}

/** Resolves once the image has loaded; rejects with "Failed to load image: <address>" when it cannot. */
export function imageLoaded(image: HTMLImageElement, address: string = image.src): Promise<void> {
  const failed = () => new Error(`Failed to load image: ${address}`);
  if (image.complete) return image.naturalWidth > 0 ? Promise.resolve() : Promise.reject(failed());
  return new Promise((resolve, reject) => {
    image.addEventListener('load', () => resolve(), { once: true });
    image.addEventListener('error', () => reject(failed()), { once: true });
  });
}

/** Makes sure the raster `drawSVGClip` needs for this frame has loaded, so a renderer that awaits it draws the graphic; rejects when it cannot load. */
export async function prepareSVGClip(clip: SVGClip, W: number, H: number, motion: Readonly<MotionState> | null): Promise<void> {
  const made = clipRaster(clip, W, H, motion);
  if (made) await imageLoaded(made.raster.image, `svg:${clip.id}`);
}

/** Draws the SVG clip at its resolved transform and entry or exit motion (null: at rest). */
export function drawSVGClip(ctx: Ctx2D, clip: SVGClip, W: number, H: number, motion: Readonly<MotionState> | null): void {
  const t = clip.transform;
  const viewBox = clipViewBox(clip);
  const made = clipRaster(clip, W, H, motion);
  if (!made) return;
  const { size, m } = made;
  const { image } = made.raster;
  const sx = t.scale.x * m.scale * m.flipX;
  const sy = t.scale.y * m.scale * m.flipY;
  if (!image.complete || image.naturalWidth === 0) return;
  ctx.save();
  try {
    ctx.translate(Math.round(t.position.x * W) + Math.round(m.dx), Math.round(t.position.y * H) + Math.round(m.dy));
    ctx.rotate(((t.rotation + m.spin) * Math.PI) / 180);
    ctx.scale(sx, sy);
    ctx.globalAlpha = t.opacity * m.opacity;
    const dw = size.width / size.factor;
    const dh = size.height / size.factor;
    const pad = SVG_RASTER_PADDING / size.factor;
    // The border radius is in pixels of a 1080-line frame, as the graphic's size follows the output's.
    const radius = typeof t.borderRadius === 'number' && t.borderRadius > 0 ? (t.borderRadius * Math.min(W, H)) / 1080 : 0;
    if (radius > 0) {
      ctx.beginPath();
      ctx.roundRect(-dw / 2, -dh / 2, dw, dh, Math.min(radius, dw / 2, dh / 2));
      ctx.clip();
    }
    if (m.clip) {
      const [cx, cy, cw, ch] = m.clip;
      const kx = dw / viewBox.width;
      const ky = dh / viewBox.height;
      ctx.beginPath();
      ctx.rect(-dw / 2 + cx * kx, -dh / 2 + cy * ky, cw * kx, ch * ky);
      ctx.clip();
    }
    const colour = (clip.colorStyle ?? {}) as { colorMode?: string; tintColor?: string; tintOpacity?: number };
    const recolour = colour.colorMode === 'tint' || colour.colorMode === 'replace';
    const partial = m.draw > 0 && m.draw < 1;
    let source: CanvasImageSource = image;
    if ((colour.colorMode && colour.colorMode !== 'none') || partial) {
      const pw = size.width + 2 * SVG_RASTER_PADDING;
      const ph = size.height + 2 * SVG_RASTER_PADDING;
      const canvas = scratchOfSize(pw, ph);
      const off = canvas.getContext('2d');
      if (off) {
        off.setTransform(1, 0, 0, 1, 0, 0);
        off.globalAlpha = 1;
        off.globalCompositeOperation = 'source-over';
        off.setLineDash([]);
        off.clearRect(0, 0, pw, ph);
        off.drawImage(image, 0, 0, pw, ph);
        if (recolour) {
          off.globalCompositeOperation = 'source-in';
          off.globalAlpha = colour.tintOpacity ?? 1;
          off.fillStyle = colour.tintColor ?? '#ffffff';
          off.fillRect(0, 0, pw, ph);
          off.globalAlpha = 1;
        }
        if (partial) {
          const D = 4 * Math.max(size.width, size.height);
          off.globalCompositeOperation = 'destination-in';
          off.lineWidth = Math.max(size.width, size.height);
          off.setLineDash([D, D]);
          off.lineDashOffset = D * (1 - m.draw);
          off.strokeRect(SVG_RASTER_PADDING, SVG_RASTER_PADDING, size.width, size.height);
        }
        source = canvas;
      }
    }
    ctx.drawImage(source, -dw / 2 - pad, -dh / 2 - pad, dw + 2 * pad, dh + 2 * pad);
  } finally {
    ctx.restore();
  }
}
