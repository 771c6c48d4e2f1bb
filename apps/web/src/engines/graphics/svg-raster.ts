/**
 * SVG rasters for drawing SVG graphics clips: the raster size for an output size and a clip
 * scale, the SVG text padded for rasterising, and a small cache of rasters behind blob URLs.
 */

export interface SVGViewBox {
  minX: number;
  minY: number;
  width: number;
  height: number;
}

/** Raster pixels kept around the graphic on every side, so strokes at the edge are not cut. */
export const SVG_RASTER_PADDING = 16;
export const SVG_RASTER_CACHE_LIMIT = 50;

/**
 * The raster factor steps by 0.5 with the larger scale (at least 1); a landscape graphic spans
 * the output width times the factor, any other the output height times the factor.
 */
export function svgRasterSize(
  viewBox: { width?: number; height?: number } | null | undefined,
  outputWidth: number,
  outputHeight: number,
  scaleX = 1,
  scaleY = 1,
): { width: number; height: number; factor: number } {
  const vw = viewBox?.width && viewBox.width > 0 ? viewBox.width : 200;
  const vh = viewBox?.height && viewBox.height > 0 ? viewBox.height : 200;
  const aspect = vw / vh;
  const factor = Math.ceil(2 * Math.max(Math.abs(scaleX), Math.abs(scaleY), 1)) / 2;
  if (aspect > 1) {
    const width = Math.ceil(outputWidth * factor);
    return { width, height: Math.ceil(width / aspect), factor };
  }
  const height = Math.ceil(outputHeight * factor);
  return { width: Math.ceil(height * aspect), height, factor };
}

/**
 * The SVG text sized to the raster plus `padding` on every side, its viewBox widened by the same
 * amount in its own units and overflow left visible. Text without an svg root comes back unchanged.
 */
export function padSvgForRaster(
  svgText: string,
  rasterWidth: number,
  rasterHeight: number,
  padding: number,
  viewBox?: Partial<SVGViewBox> | null,
): string {
  const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
  const root = doc.documentElement;
  if (!root || root.nodeName.toLowerCase() !== 'svg' || doc.getElementsByTagName('parsererror').length > 0) return svgText;
  const minX = viewBox?.minX ?? 0;
  const minY = viewBox?.minY ?? 0;
  const vw = viewBox?.width ?? rasterWidth;
  const vh = viewBox?.height ?? rasterHeight;
  const px = (padding / rasterWidth) * vw;
  const py = (padding / rasterHeight) * vh;
  root.setAttribute('width', String(rasterWidth + 2 * padding));
  root.setAttribute('height', String(rasterHeight + 2 * padding));
  root.setAttribute('viewBox', `${minX - px} ${minY - py} ${vw + 2 * px} ${vh + 2 * py}`);
  root.setAttribute('overflow', 'visible');
  return new XMLSerializer().serializeToString(doc);
}

export interface SVGRaster {
  image: HTMLImageElement;
  url: string;
  width: number;
  height: number;
}

/**
 * Rasters keyed by clip id and raster size: at most `limit`, the oldest inserted evicted (and its
 * blob URL revoked) when one more is added; hits do not refresh an entry.
 */
export class SVGRasterCache {
  private entries = new Map<string, SVGRaster>();

  constructor(private readonly limit = SVG_RASTER_CACHE_LIMIT) {}

  static key(clipId: string, width: number, height: number): string {
    return `${clipId}_${width}x${height}`;
  }

  get size(): number {
    return this.entries.size;
  }

  /** The cached raster, or a new one whose load calls `onLoad`. */
  get(
    clipId: string,
    svgText: string,
    viewBox: Partial<SVGViewBox> | null | undefined,
    width: number,
    height: number,
    onLoad?: () => void,
  ): SVGRaster {
    const key = SVGRasterCache.key(clipId, width, height);
    const hit = this.entries.get(key);
    if (hit) return hit;
    const text = padSvgForRaster(svgText, width, height, SVG_RASTER_PADDING, viewBox);
    const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
    const image = new Image();
    if (onLoad) image.onload = () => onLoad();
    image.src = url;
    const raster = { image, url, width, height };
    this.entries.set(key, raster);
    while (this.entries.size > this.limit) {
      const [oldestKey, oldest] = this.entries.entries().next().value as [string, SVGRaster];
      this.entries.delete(oldestKey);
      URL.revokeObjectURL(oldest.url);
    }
    return raster;
  }

  clear(): void {
    for (const raster of this.entries.values()) URL.revokeObjectURL(raster.url);
    this.entries.clear();
  }
}
