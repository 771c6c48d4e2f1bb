/**
 * The preview's stack of layers: track 0 is the top, so tracks are drawn from the highest index
 * down. Text and graphics tracks are drawn below, above or around the video; layers can be
 * composited on the GPU renderer, with a 2D fallback left to the caller.
 */
import type { Clip, FitMode, TextClip, Track, Transform } from '@/project/types';
import type { Renderer, RenderTexture } from '@/engines/render/renderer';
import { getEmphasisedTransform } from '@/engines/animation/frame-animation';
import { drawGraphicClip, drawTextClip, type Ctx2D, type GraphicClip } from './layer-drawing';
import { DEFAULT_PREVIEW_TRANSFORM, layerOpacity, type MediaFrameTransform } from './media-frame';

export type OverlayMode = 'below-video' | 'above-video' | 'all';

const isMediaTrack = (t: Track) => t.type === 'video' || t.type === 'image';
const isOverlayTrack = (t: Track) => t.type === 'text' || t.type === 'graphics';

/** The latest end of any clip, text clip or graphics clip; 0 when there is none. */
export function contentEnd(tracks: readonly Track[], items: ReadonlyArray<{ startTime: number; duration: number }>): number {
  let end = 0;
  for (const track of tracks) for (const c of track.clips) end = Math.max(end, c.startTime + c.duration);
  for (const item of items) end = Math.max(end, item.startTime + item.duration);
  return end;
}

/** Scale pair that turns a full-canvas layer into the fitted size of a w×h source. */
export function computeFitScale(mode: FitMode | undefined, w: number, h: number, W: number, H: number): { x: number; y: number } {
  if (mode === 'stretch' || w <= 0 || h <= 0 || W <= 0 || H <= 0) return { x: 1, y: 1 };
  const a = w / h;
  const c = W / H;
  const cover = mode === 'cover';
  const [dw, dh] = (a > c) !== cover ? [W, W / a] : [H * a, H];
  return { x: dw / W, y: dh / H };
}

/** A media clip's keyframed and emphasised transform at timeline time t (positions in pixels from the centre). */
export function animatedMediaTransform(clip: Pick<Clip, 'startTime' | 'transform' | 'keyframes' | 'emphasisAnimation'>, t: number, W: number, H: number): Transform {
  const base = (clip.transform ?? DEFAULT_PREVIEW_TRANSFORM) as Transform;
  return getEmphasisedTransform({ ...clip, transform: base }, t - clip.startTime, W, H);
}

export interface GpuLayer {
  bitmap: ImageBitmap | HTMLCanvasElement | OffscreenCanvas;
  transform: Partial<MediaFrameTransform> & Pick<MediaFrameTransform, 'position' | 'scale'>;
}

/**
 * The clip's corner radius, held in pixels of the drawn layer, as the per cent of the layer's size
 * that the GPU renderer reads (measured on the shorter side, as the 2D path clamps it).
 */
export function borderRadiusPercent(radiusPx: number | undefined, drawnWidth: number, drawnHeight: number): number {
  if (!radiusPx || radiusPx <= 0) return 0;
  const side = Math.min(drawnWidth, drawnHeight);
  if (side <= 0) return 0;
  return Math.min(50, (radiusPx / side) * 100);
}

export async function renderAllLayersWithGPU(renderer: Renderer, layers: readonly GpuLayer[], W: number, H: number): Promise<ImageBitmap | null> {
  if (!renderer.getDevice() || layers.length === 0) return null;
  const textures: RenderTexture[] = [];
  try {
    renderer.beginFrame();
    for (const layer of layers) {
      const texture = renderer.createTextureFromImage(layer.bitmap);
      textures.push(texture);
      const t = layer.transform;
      const fit = computeFitScale(t.fitMode, layer.bitmap.width, layer.bitmap.height, W, H);
      const scale = { x: t.scale.x * fit.x, y: t.scale.y * fit.y };
      const radius = borderRadiusPercent(t.borderRadius, W * fit.x, H * fit.y);
      renderer.renderLayer({
        texture,
        transform: {
          position: { ...t.position },
          scale,
          rotation: t.rotation ?? 0,
          anchor: { ...(t.anchor ?? DEFAULT_PREVIEW_TRANSFORM.anchor) },
          opacity: 1,
          borderRadius: radius,
        },
        effects: [],
        opacity: layerOpacity(t.opacity),
        borderRadius: radius,
      });
    }
    return await renderer.endFrame();
  } catch (error) {
    console.error('[renderAllLayersWithGPU] Error:', error);
    return null;
  } finally {
    for (const texture of textures) renderer.releaseTexture(texture);
  }
}

/** The visible text and graphics tracks of a mode, in drawing order (highest index first). */
export function overlayTrackOrder(tracks: readonly Track[], mode: OverlayMode): number[] {
  let lowest = Infinity;
  let highest = -1;
  tracks.forEach((t, i) => {
    if (t.hidden || !isMediaTrack(t)) return;
    lowest = Math.min(lowest, i);
    highest = Math.max(highest, i);
  });
  const order: number[] = [];
  for (let i = tracks.length - 1; i >= 0; i -= 1) {
    const t = tracks[i]!;
    if (t.hidden || !isOverlayTrack(t)) continue;
    if (mode === 'below-video' && !(i > highest)) continue;
    if (mode === 'above-video' && !(i < lowest)) continue;
    order.push(i);
  }
  return order;
}

export type Snapshot = ImageBitmap | HTMLCanvasElement | OffscreenCanvas;

/** The person-segmentation service the subject mask needs; none is registered until it exists. */
export interface SubjectMasker {
  isInitialized(): boolean;
  getPersonMask(snapshot: Snapshot): ImageData | null;
}

let subjectMasker: SubjectMasker | null = null;

export function setSubjectMasker(masker: SubjectMasker | null): void {
  subjectMasker = masker;
}

function canvasOf(w: number, h: number): OffscreenCanvas {
  return new OffscreenCanvas(Math.max(1, w), Math.max(1, h));
}

/** Draws the text, then, for a clip behind the subject, the person of the snapshot back over it. */
export function drawTextWithSubjectMask(ctx: Ctx2D, clip: TextClip, W: number, H: number, t: number, snapshot: Snapshot | null): void {
  drawTextClip(ctx, clip, W, H, t);
  if (!clip.behindSubject || !snapshot || !subjectMasker?.isInitialized()) return;
  try {
    const mask = subjectMasker.getPersonMask(snapshot);
    if (!mask) return;
    const person = canvasOf(W, H);
    const pctx = person.getContext('2d')!;
    pctx.drawImage(snapshot, 0, 0, W, H);
    const maskCanvas = canvasOf(mask.width, mask.height);
    maskCanvas.getContext('2d')!.putImageData(mask, 0, 0);
    pctx.globalCompositeOperation = 'destination-in';
    pctx.drawImage(maskCanvas, 0, 0, W, H);
    ctx.drawImage(person, 0, 0);
  } catch {
    // the text stays as drawn
  }
}

export function drawOverlayTracks(
  ctx: Ctx2D,
  tracks: readonly Track[],
  graphics: readonly GraphicClip[],
  texts: readonly TextClip[],
  t: number,
  W: number,
  H: number,
  mode: OverlayMode,
  snapshot: Snapshot | null,
): void {
  for (const index of overlayTrackOrder(tracks, mode)) {
    const track = tracks[index]!;
    if (track.type === 'graphics') {
      for (const clip of graphics) if (clip.trackId === track.id) drawGraphicClip(ctx, clip, W, H, t);
    } else {
      for (const clip of texts) if (clip.trackId === track.id) drawTextWithSubjectMask(ctx, clip, W, H, t, snapshot);
    }
  }
}

/** A bitmap of the context's canvas from (0, 0) at the size, or null when that fails. */
export async function snapshotContext(ctx: Ctx2D, width: number, height: number): Promise<ImageBitmap | null> {
  try {
    return await createImageBitmap(ctx.canvas as OffscreenCanvas, 0, 0, width, height);
  } catch {
    return null;
  }
}
