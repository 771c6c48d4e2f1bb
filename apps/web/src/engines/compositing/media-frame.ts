/**
 * Drawing one decoded video or image frame with its layer transform onto the preview's 2D
 * context: placement in pixels from the frame centre, fit, anchor, rounded corners and crop, and a
 * turn about X or Y seen in perspective (through the shared 3D layer renderer).
 */
import type { CropRect, FitMode, Vector2 } from '@/project/types';
import { layerRenderer3D } from './layer-3d';

export interface MediaFrameTransform {
  position: Vector2;
  scale: Vector2;
  /** Degrees, clockwise. */
  rotation: number;
  opacity: number;
  anchor: Vector2;
  borderRadius: number;
  fitMode: FitMode;
  /** Fractions of the source size. */
  crop?: CropRect;
  /** Degrees about X, Y and Z; the turn about Z adds to `rotation`. */
  rotate3d?: { x?: number; y?: number; z?: number };
  /** How far the viewer is from the frame, in output pixels (the 3D renderer's default when missing). */
  perspective?: number;
}

export type PartialMediaFrameTransform = Partial<Omit<MediaFrameTransform, 'position' | 'scale' | 'anchor'>> & {
  position?: Partial<Vector2>;
  scale?: Partial<Vector2>;
  anchor?: Partial<Vector2>;
};

export const DEFAULT_PREVIEW_TRANSFORM: Readonly<MediaFrameTransform> = Object.freeze({
  position: Object.freeze({ x: 0, y: 0 }),
  scale: Object.freeze({ x: 1, y: 1 }),
  rotation: 0,
  opacity: 1,
  anchor: Object.freeze({ x: 0.5, y: 0.5 }),
  borderRadius: 0,
  fitMode: 'contain' as FitMode,
});

export type MediaFrameSource = ImageBitmap | HTMLCanvasElement | OffscreenCanvas | HTMLImageElement | HTMLVideoElement | VideoFrame;
type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Minutes, seconds and hundredths, each two digits at least: 75.5 s is "01:15:50". */
export function formatTimecode(seconds: number): string {
  // Counted in whole hundredths (from the milliseconds, so 75.5 s stays 7550), which carry into the
  // seconds and minutes: 59.9996 s is 01:00:00, never 00:59:100.
  const total = Math.floor(Math.round(Math.max(0, seconds) * 1000) / 10);
  const minutes = Math.floor(total / 6000);
  const whole = Math.floor(total / 100) % 60;
  const hundredths = total % 100;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(minutes)}:${two(whole)}:${two(hundredths)}`;
}

/**
 * A layer's opacity as the canvas can take it: within 0 to 1. A canvas ignores a `globalAlpha`
 * outside that range and would draw a clip set below 0 fully opaque; a value that is no number
 * counts as 1.
 */
export function layerOpacity(opacity: number | undefined): number {
  if (typeof opacity !== 'number' || Number.isNaN(opacity)) return 1;
  return Math.min(1, Math.max(0, opacity));
}

export function mergePreviewTransform(t: PartialMediaFrameTransform = {}): MediaFrameTransform {
  const d = DEFAULT_PREVIEW_TRANSFORM;
  return {
    ...d,
    ...t,
    position: { ...d.position, ...t.position },
    scale: { ...d.scale, ...t.scale },
    anchor: { ...d.anchor, ...t.anchor },
    opacity: layerOpacity(t.opacity),
  } as MediaFrameTransform;
}

function sourceSize(source: MediaFrameSource, outW: number, outH: number): { width: number; height: number } {
  if (typeof HTMLVideoElement !== 'undefined' && source instanceof HTMLVideoElement) {
    return source.videoWidth && source.videoHeight ? { width: source.videoWidth, height: source.videoHeight } : { width: outW, height: outH };
  }
  if (typeof VideoFrame !== 'undefined' && source instanceof VideoFrame) return { width: source.displayWidth, height: source.displayHeight };
  const width = (source as { width?: number }).width;
  const height = (source as { height?: number }).height;
  return width && height ? { width, height } : { width: outW, height: outH };
}

/** Draws a source of `sourceWidth` × `sourceHeight` fitted whole into the W × H area at the origin, centred. */
export function drawLetterboxed(ctx: Ctx2D, source: CanvasImageSource, sourceWidth: number, sourceHeight: number, W: number, H: number): void {
  if (sourceWidth / sourceHeight > W / H) {
    const h = (W * sourceHeight) / sourceWidth;
    ctx.drawImage(source, 0, (H - h) / 2, W, h);
  } else {
    const w = (H * sourceWidth) / sourceHeight;
    ctx.drawImage(source, (W - w) / 2, 0, w, H);
  }
}

/** The drawn size of a source of aspect `s` in an output of the given size by fit mode. */
export function fitSize(fitMode: FitMode | undefined, sourceAspect: number, outW: number, outH: number): { width: number; height: number } {
  const o = outW / outH;
  if (fitMode === 'stretch') return { width: outW, height: outH };
  if (fitMode === 'cover') return sourceAspect > o ? { width: outH * sourceAspect, height: outH } : { width: outW, height: outW / sourceAspect };
  return sourceAspect > o ? { width: outW, height: outW / sourceAspect } : { width: outH * sourceAspect, height: outH };
}

/** Where the frame lands, in the layer's own coordinates (origin at its placed anchor). */
export function mediaFrameRect(
  sourceWidth: number,
  sourceHeight: number,
  transform: MediaFrameTransform,
  outW: number,
  outH: number,
): { x: number; y: number; width: number; height: number; source: { x: number; y: number; width: number; height: number } } {
  const crop = transform.crop;
  const source = crop
    ? { x: crop.x * sourceWidth, y: crop.y * sourceHeight, width: crop.width * sourceWidth, height: crop.height * sourceHeight }
    : { x: 0, y: 0, width: sourceWidth, height: sourceHeight };
  const { width, height } = crop ? fitSize('contain', source.width / source.height, outW, outH) : fitSize(transform.fitMode, sourceWidth / sourceHeight, outW, outH);
  return { x: -width * transform.anchor.x, y: -height * transform.anchor.y, width, height, source };
}

/** Whether decoded video of a pixel format has no alpha. */
export function isOpaqueFormat(format: string | null | undefined): boolean {
  return typeof format === 'string' && !/A(P\d+)?$/.test(format);
}

const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Whether a placement turns the picture about X or Y, out of the frame's plane. */
export function turnsOutOfPlane(transform: Pick<PartialMediaFrameTransform, 'rotate3d'> | undefined): boolean {
  const r = transform?.rotate3d;
  return !!r && (finite(r.x) % 360 !== 0 || finite(r.y) % 360 !== 0);
}

/** The turn in the frame's plane, in degrees clockwise: the rotation and the turn about Z. */
function inPlaneRotation(t: MediaFrameTransform): number {
  return t.rotation + finite(t.rotate3d?.z);
}

/** Whether a placement draws its source at full opacity, unrotated and with square corners. */
function solidAndUpright(t: MediaFrameTransform): boolean {
  return t.opacity >= 1 && t.borderRadius <= 0 && inPlaneRotation(t) % 360 === 0 && !turnsOutOfPlane(t);
}

/**
 * Whether `drawMediaFrame` draws a source of the given size as it is: solid, upright, uncropped and
 * at its own pixel size.
 */
export function drawsPlainly(transform: PartialMediaFrameTransform, width: number, height: number, outW: number, outH: number): boolean {
  const t = mergePreviewTransform(transform);
  if (!solidAndUpright(t) || t.crop) return false;
  const rect = mediaFrameRect(width, height, t, outW, outH);
  return Math.abs(rect.width * Math.abs(t.scale.x) - width) < 0.5 && Math.abs(rect.height * Math.abs(t.scale.y) - height) < 0.5;
}

/** Whether an opaque source of the size, drawn by the placement, paints every pixel of the output. */
export function placementCoversOutput(size: { width: number; height: number }, transform: PartialMediaFrameTransform, outW: number, outH: number): boolean {
  const t = mergePreviewTransform(transform);
  if (!solidAndUpright(t)) return false;
  const rect = mediaFrameRect(size.width, size.height, t, outW, outH);
  const span = (centre: number, scale: number, from: number, length: number) => {
    const a = centre + scale * from;
    const b = centre + scale * (from + length);
    return [Math.min(a, b), Math.max(a, b)] as const;
  };
  const [left, right] = span(outW / 2 + t.position.x, t.scale.x, rect.x, rect.width);
  const [top, bottom] = span(outH / 2 + t.position.y, t.scale.y, rect.y, rect.height);
  return left <= 0 && top <= 0 && right >= outW && bottom >= outH;
}

/**
 * A map of the picture's plane onto the output in homogeneous coordinates, row by row:
 * [x·w, y·w, w] = M · [u, v, 1], (u, v) the picture's pixels and (x, y) the output's. A placement
 * in the frame's plane has w = 1 (an affine map); a turn about X or Y is seen in perspective.
 */
export type PlaneMap = readonly [number, number, number, number, number, number, number, number, number];

/**
 * Where each pixel of a picture of `size` lands in the W × H output by the placement, as
 * `drawMediaFrame` draws it: fitted, cropped, anchored, scaled, turned in the frame's plane, and,
 * when `turned`, turned about X and Y on a plane seen from the perspective distance (the 3D
 * renderer's camera: at that distance from the frame's centre, showing the plane of the frame as the
 * output). Null for a picture or placement with no extent.
 */
export function pictureToOutput(size: { width: number; height: number }, transform: PartialMediaFrameTransform, outW: number, outH: number, turned = turnsOutOfPlane(transform)): PlaneMap | null {
  const t = mergePreviewTransform(transform);
  const rect = mediaFrameRect(size.width, size.height, t, outW, outH);
  const src = rect.source;
  if (!(src.width > 0 && src.height > 0 && rect.width > 0 && rect.height > 0)) return null;
  const [kx, ky] = [rect.width / src.width, rect.height / src.height];
  // The picture's point in the layer, scaled, in a space whose y runs up (the 3D scene's):
  // p = (sx·(rect.x + kx·(u − src.x)), −sy·(rect.y + ky·(v − src.y)), 0).
  const pu = [t.scale.x * kx, 0] as const;
  const pv = [0, -t.scale.y * ky] as const;
  const p1 = [t.scale.x * (rect.x - kx * src.x), -t.scale.y * (rect.y - ky * src.y)] as const;
  // The turn R = Rx·Ry·Rz (Euler "XYZ"), z by minus the clockwise in-plane turn: columns 0 and 1 act on p.
  const rad = Math.PI / 180;
  const [ax, ay, az] = turned ? [finite(t.rotate3d?.x) * rad, finite(t.rotate3d?.y) * rad, -inPlaneRotation(t) * rad] : [0, 0, -inPlaneRotation(t) * rad];
  const [cx, sx, cy, sy, cz, sz] = [Math.cos(ax), Math.sin(ax), Math.cos(ay), Math.sin(ay), Math.cos(az), Math.sin(az)];
  const R = [
    [cy * cz, -cy * sz],
    [cx * sz + sx * sy * cz, cx * cz - sx * sy * sz],
    [sx * sz - cx * sy * cz, sx * cz + cx * sy * sz],
  ] as const;
  const along = (row: readonly [number, number], p: readonly [number, number]) => row[0] * p[0] + row[1] * p[1];
  const at = [t.position.x, -t.position.y, 0];
  // q = R·p + T in the scene; each of its rows as [·u, ·v, ·1].
  const q = R.map((row, i) => [along(row, pu), along(row, pv), along(row, p1) + at[i]!] as const);
  const [qx, qy, qz] = [q[0]!, q[1]!, q[2]!];
  // Seen from d: x = W/2 + qx / w, y = H/2 − qy / w with w = 1 − qz / d.
  const d = turned ? (finite(t.perspective) > 0 ? finite(t.perspective) : DEFAULT_TURN_PERSPECTIVE) : Infinity;
  const w = Number.isFinite(d) ? [-qz[0] / d, -qz[1] / d, 1 - qz[2] / d] : [0, 0, 1];
  const m: PlaneMap = [
    (outW / 2) * w[0]! + qx[0],
    (outW / 2) * w[1]! + qx[1],
    (outW / 2) * w[2]! + qx[2],
    (outH / 2) * w[0]! - qy[0],
    (outH / 2) * w[1]! - qy[1],
    (outH / 2) * w[2]! - qy[2],
    w[0]!,
    w[1]!,
    w[2]!,
  ];
  return m.every(Number.isFinite) ? m : null;
}

/** The camera's distance when a turned placement names none (the 3D renderer's own default). */
const DEFAULT_TURN_PERSPECTIVE = 1000;

type FrameRect = ReturnType<typeof mediaFrameRect>;

/** The picture's part drawn into `rect` of the 2D context's current space, its corners rounded by the radius. */
function drawPicture(ctx: Ctx2D, source: MediaFrameSource, rect: FrameRect, borderRadius: number): void {
  if (borderRadius > 0) {
    const radius = Math.min(borderRadius, rect.width / 2, rect.height / 2);
    ctx.beginPath();
    ctx.roundRect(rect.x, rect.y, rect.width, rect.height, radius);
    ctx.clip();
  }
  const s = rect.source;
  ctx.drawImage(source, s.x, s.y, s.width, s.height, rect.x, rect.y, rect.width, rect.height);
}

/**
 * Draws a picture turned about X or Y through the shared 3D renderer: the picture is drawn flat,
 * at about the size it shows, on the renderer's kept canvas, laid on a plane placed by the
 * transform and seen from the perspective distance; the result is drawn over the frame with the
 * layer's opacity and the context's composite operation. False while no renderer is at hand.
 */
function drawTurned(ctx: Ctx2D, source: MediaFrameSource, t: MediaFrameTransform, rect: FrameRect, outW: number, outH: number): boolean {
  if (!(rect.width > 0 && rect.height > 0)) return true;
  const renderer = layerRenderer3D(outW, outH);
  if (!renderer) return false;
  renderer.clear();
  const picture = renderer.mediaPictureContext();
  if (!picture) return false;
  const width = Math.min(picture.canvas.width, Math.max(1, Math.round(rect.width * Math.abs(t.scale.x))));
  const height = Math.min(picture.canvas.height, Math.max(1, Math.round(rect.height * Math.abs(t.scale.y))));
  picture.imageSmoothingEnabled = true;
  picture.imageSmoothingQuality = 'high';
  picture.scale(width / rect.width, height / rect.height);
  picture.translate(-rect.x, -rect.y);
  drawPicture(picture, source, rect, t.borderRadius);
  const plane = renderer.renderMediaPlane({
    position: t.position,
    scale: t.scale,
    rotation: inPlaneRotation(t),
    rotateX: finite(t.rotate3d?.x),
    rotateY: finite(t.rotate3d?.y),
    perspective: finite(t.perspective),
    rect,
    picture: { width, height },
  });
  if (!plane) return true;
  renderer.getScene().add(plane);
  const canvas = renderer.render();
  ctx.save();
  try {
    ctx.globalAlpha = t.opacity;
    ctx.drawImage(canvas, 0, 0, outW, outH);
  } finally {
    ctx.restore();
  }
  return true;
}

export function drawMediaFrame(ctx: Ctx2D, source: MediaFrameSource, transform: PartialMediaFrameTransform, outW: number, outH: number): void {
  const t = mergePreviewTransform(transform);
  const size = sourceSize(source, outW, outH);
  const rect = mediaFrameRect(size.width, size.height, t, outW, outH);
  if (turnsOutOfPlane(t) && drawTurned(ctx, source, t, rect, outW, outH)) return;
  ctx.save();
  try {
    ctx.globalAlpha = t.opacity;
    ctx.translate(outW / 2 + t.position.x, outH / 2 + t.position.y);
    ctx.rotate((inPlaneRotation(t) * Math.PI) / 180);
    ctx.scale(t.scale.x, t.scale.y);
    const s = rect.source;
    // A picture drawn at its own size, unturned, needs no resampling filter: the high-quality one
    // costs WebKit several times the draw even then (a 1080p frame ~60 ms), and bilinear moves a
    // fractional offset just as well.
    if (ctx.imageSmoothingQuality === 'high' && rect.width === s.width && rect.height === s.height) {
      const m = ctx.getTransform();
      if (m.a === 1 && m.d === 1 && m.b === 0 && m.c === 0) ctx.imageSmoothingQuality = 'low';
    }
    drawPicture(ctx, source, rect, t.borderRadius);
  } finally {
    ctx.restore();
  }
}
