/**
 * Drawing one SVG clip on the preview: rasterised at a size that suits the output and the clip's
 * scale (in steps of 0.5), cached, recoloured, revealed progressively ("draw"), clipped for wipes,
 * with its entry and exit animations. The transform arrives already keyframed and emphasised.
 */
import type { SVGClip } from '@/project/types';
import { notifyLayerRedraw, type Ctx2D } from './layer-redraw';
import { clamp01, namedEasing } from '@/engines/animation/easing';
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

export interface MotionState {
  opacity: number;
  scale: number;
  flipX: number;
  flipY: number;
  dx: number;
  dy: number;
  spin: number;
  clip: [number, number, number, number] | null;
  draw: number;
}

const easeQuad = (z: number) => (z < 0.5 ? 2 * z * z : 1 - (2 - 2 * z) ** 2 / 2);
const easeCubic = (z: number) => (z < 0.5 ? 4 * z ** 3 : 1 - (2 - 2 * z) ** 3 / 2);

function applyEntry(type: string, z: number, m: MotionState, w: number, h: number, W: number, H: number) {
  switch (type) {
    case 'fade': m.opacity *= z; break;
    case 'scale': m.scale *= z; break;
    case 'slide-left': m.dx = -(1 - z) * W; break;
    case 'slide-right': m.dx = (1 - z) * W; break;
    case 'slide-up': m.dy = -(1 - z) * H; break;
    case 'slide-down': m.dy = (1 - z) * H; break;
    case 'rotate': m.spin += (1 - z) * 360; m.opacity *= z; break;
    case 'bounce': m.scale *= easeQuad(z); m.opacity *= z; break;
    case 'pop': m.scale *= z < 0.5 ? 2.2 * z : 1 + 0.2 * (1 - z); break;
    case 'draw': m.draw = z; m.opacity *= Math.min(1, 2 * z); break;
    case 'wipe-left': m.clip = [0, 0, w * z, h]; break;
    case 'wipe-right': m.clip = [w * (1 - z), 0, w * z, h]; break;
    case 'wipe-up': m.clip = [0, h * (1 - z), w, h * z]; break;
    case 'wipe-down': m.clip = [0, 0, w, h * z]; break;
    case 'reveal-center': m.scale *= z; m.clip = [(w * (1 - z)) / 2, (h * (1 - z)) / 2, w * z, h * z]; break;
    case 'reveal-edges': m.clip = [0, (h * (1 - z)) / 2, w, h * z]; break;
    case 'elastic': m.scale *= easeCubic(z); break;
    case 'flip-horizontal': m.flipX *= z; m.opacity *= z; break;
    case 'flip-vertical': m.flipY *= z; m.opacity *= z; break;
    default:
  }
}

function applyExit(type: string, e: number, m: MotionState, w: number, h: number, W: number, H: number) {
  switch (type) {
    case 'fade': m.opacity *= 1 - e; break;
    case 'scale': m.scale *= 1 - e; break;
    case 'slide-left': m.dx = -e * W; break;
    case 'slide-right': m.dx = e * W; break;
    case 'slide-up': m.dy = -e * H; break;
    case 'slide-down': m.dy = e * H; break;
    case 'rotate': m.spin += e * 360; m.opacity *= 1 - e; break;
    case 'bounce': m.scale *= 1 - easeQuad(e); m.opacity *= 1 - e; break;
    case 'pop': m.scale *= e < 0.5 ? Math.max(0, 1 - 0.2 * e) : Math.max(0, 1 - 2.2 * e); break;
    case 'draw': m.draw = 1 - e; m.opacity *= Math.max(0, 1 - 2 * e); break;
    case 'wipe-left': m.clip = [w * e, 0, w * (1 - e), h]; break;
    case 'wipe-right': m.clip = [0, 0, w * (1 - e), h]; break;
    case 'wipe-up': m.clip = [0, 0, w, h * (1 - e)]; break;
    case 'wipe-down': m.clip = [0, h * e, w, h * (1 - e)]; break;
    case 'reveal-center': m.clip = [(w * e) / 2, (h * e) / 2, w * (1 - e), h * (1 - e)]; break;
    case 'reveal-edges': m.clip = [0, (h * e) / 2, w, h * (1 - e)]; break;
    case 'elastic': m.scale *= Math.max(0, 1 - easeCubic(e)); break;
    case 'flip-horizontal': m.flipX *= 1 - e; m.opacity *= 1 - e; break;
    case 'flip-vertical': m.flipY *= 1 - e; m.opacity *= 1 - e; break;
    default:
  }
}

type Motion = { type?: string; duration?: number; easing?: string } | undefined;

/** The motion's progress through its easing (one it names, else straight), clamped to 0..1. */
function easedProgress(motion: NonNullable<Motion>, p: number): number {
  const ease = namedEasing(motion.easing);
  return clamp01(ease ? ease(clamp01(p)) : p);
}

export function svgMotionState(clip: SVGClip, local: number, W: number, H: number): MotionState {
  const v = clipViewBox(clip);
  const m: MotionState = { opacity: 1, scale: 1, flipX: 1, flipY: 1, dx: 0, dy: 0, spin: 0, clip: null, draw: 0 };
  const entry = clip.entryAnimation as Motion;
  const exit = clip.exitAnimation as Motion;
  if (entry?.type && entry.duration && local < entry.duration) applyEntry(entry.type, easedProgress(entry, local / entry.duration), m, v.width, v.height, W, H);
  if (exit?.type && exit.duration && local > clip.duration - exit.duration) {
    applyExit(exit.type, easedProgress(exit, (local - (clip.duration - exit.duration)) / exit.duration), m, v.width, v.height, W, H);
  }
  return m;
}

/** The raster the clip is drawn from at this time and output size (made on first use), or null. */
function clipRaster(clip: SVGClip, W: number, H: number, time: number): { raster: Raster; size: ReturnType<typeof svgRasterSize>; m: MotionState } | null {
  const t = clip.transform;
  const viewBox = clipViewBox(clip);
  const m = svgMotionState(clip, time - clip.startTime, W, H);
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
export async function prepareSVGClip(clip: SVGClip, W: number, H: number, time: number): Promise<void> {
  const made = clipRaster(clip, W, H, time);
  if (made) await imageLoaded(made.raster.image, `svg:${clip.id}`);
}

export function drawSVGClip(ctx: Ctx2D, clip: SVGClip, W: number, H: number, time: number): void {
  const t = clip.transform;
  const viewBox = clipViewBox(clip);
  const made = clipRaster(clip, W, H, time);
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
      const canvas = new OffscreenCanvas(pw, ph);
      const off = canvas.getContext('2d');
      if (off) {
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
