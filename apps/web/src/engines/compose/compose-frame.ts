/**
 * The picture of the timeline at one time, the same for the paused preview, playback and export:
 * the layer tracks bottom first (track 0 on top), each media clip's picture through background
 * removal, its effects and grading, its key and masks, placed by its animated transform with its
 * blend mode; a track's active transition drawn from both clips' processed pictures; text and
 * graphics through the layer drawers; particles and subtitles on top. After a track's clips come
 * the compound clips placed on it (their own timeline's picture, drawn as one clip), then its
 * adjustment layers, whose effects process the picture of that track and every track below it.
 *
 * The project's frame is fitted whole into the output (centred, bars of the background colour where
 * the shapes differ) and everything is laid out on the project's frame and scaled uniformly into it,
 * so an output of another shape neither squashes text nor moves it against the picture.
 */
import type { Clip, MediaItem, Subtitle, TextClip, Track, Transform } from '@/project/types';
import { drawMediaFrame, layerOpacity, mergePreviewTransform, placementCoversOutput, turnsOutOfPlane, type MediaFrameTransform } from '@/engines/compositing/media-frame';
import { drawResolvedGraphic, graphicNeeds3D, prepareGraphicClip, prepareTextClip, textNeeds3D, type Ctx2D, type GraphicClip } from '@/engines/compositing/layer-drawing';
import { prepareLayerRenderer3D, renders3D } from '@/engines/compositing/layer-3d';
import { drawTextWithSubjectMask, prepareSubjectMasker, type SubjectSnapshot } from '@/engines/compositing/layer-composition';
import { drawResolvedSubtitle } from '@/engines/compositing/subtitle-layer';
import { processClipPicture } from '@/engines/effects/clip-picture';
import { hasGrading } from '@/engines/effects/color-grading';
import type { VideoEffectsEngine } from '@/engines/effects/video-effects-engine';
import { blendModeToCompositeOperation } from '@/engines/blend/blend-modes';
import { getBackgroundRemovalEngine, removesBackground } from '@/engines/segmentation/background-removal-engine';
import { getStabilizedTransform, hasStabilizationProfile } from '@/engines/stabilization/stabilization-engine';
import { getVidstabEngine } from '@/engines/stabilization/vidstab-engine';
import { TransitionEngine, type TransitionSource } from '@/engines/transitions/transition-engine';
import { createSurface, context2D, type Surface, type Surface2D } from '@/engines/graphics/surface';
import { clipHasMatting, maskClipPicture } from './clip-matting';
import type { ParticleBlendRuns } from '@/engines/particles/particle-blend';
import { imageSize, type Picture, type PictureSource } from './picture-source';
import { compoundsAt } from './timeline-layers';
import { activeTransition, filterActiveClips, isMediaTrack, resolveFrame, type ResolvedAdjustment, type ResolvedCompound, type ResolvedFrame, type ResolvedMedia, type ResolvedTransition } from './resolve-frame';

export { activeTransition, layerTrackOrder } from './resolve-frame';

export interface FrameParticle {
  position: { x: number; y: number };
  color: string;
  size: number;
  opacity: number;
  active: boolean;
}

/** What the compositor needs of the particle simulation. */
export interface ParticleSource {
  setCanvasSize(width: number, height: number): void;
  update(time: number, dt: number): void;
  /** The particles as they stand at `time`, whatever was drawn before (a first frame, a jump in time). */
  settleAt?(time: number): void;
  getParticles(): readonly FrameParticle[];
  /** The runs of `getParticles()`'s list by blend operation; without them every particle is painted over. */
  blendRuns?(): ParticleBlendRuns | null;
  reset(): void;
}

export interface ComposeScene {
  /** The project's frame, in which everything is laid out. */
  frame: { width: number; height: number };
  tracks: readonly Track[];
  /** The title engine's and graphics engine's items (all of them: the active ones are found here). */
  texts: readonly TextClip[];
  graphics: readonly GraphicClip[];
  subtitles: readonly Subtitle[];
  media(id: string): MediaItem | undefined;
  pictures: PictureSource;
  /** The colour under everything. */
  background: string;
  /** The effects engine that processes clip pictures. */
  effects(): Promise<VideoEffectsEngine>;
  /** Called when the effects engine failed, so that the next frame makes a new one. */
  effectsFailed?(): void;
  particles?: ParticleSource | null;
  /** What persists from frame to frame: working surfaces, the transition drawer, the particle clock. */
  state: ComposeState;
}

export interface ComposeTarget {
  ctx: Surface2D;
  width: number;
  height: number;
}

export interface ComposeResult {
  /** Whether anything was active at the time (nothing is drawn when not). */
  drawn: boolean;
  /**
   * How many layers were drawn: pictures, transitions, compound clips, texts and graphics (a clip
   * whose picture could not be had, a file that does not decode, is not counted).
   */
  layers: number;
  /** The timeline time of the picture of the topmost video clip, where its backend knows it. */
  topFrameTime?: number;
}

/**
 * The colour under every clip inside the project's frame, the same on the paused stage, the
 * playing stage and in the export (the screen's own colour shows only outside the frame).
 */
export const FRAME_BACKGROUND = '#000000';

/** The frame rate of the particle clock's first step, for a source that cannot settle at a time. */
export const PARTICLE_FIRST_STEP = 1 / 30;
/**
 * The longest time between two frames that the particles are stepped over; a frame further from the
 * last (or before it, or the first) shows the particles as they stand at its time, where the source can
 * settle them there (else it is stepped as far as the time moved on, by nothing for an earlier time).
 */
export const PARTICLE_LONGEST_STEP = 0.5;

export type ActiveTransition = NonNullable<ReturnType<typeof activeTransition>>;

/** Where the project's frame lands in the output: fitted whole and centred, with its uniform scale. */
export function frameRect(frame: { width: number; height: number }, W: number, H: number): { x: number; y: number; width: number; height: number; scale: number } {
  const fw = Math.max(1, frame.width);
  const fh = Math.max(1, frame.height);
  const scale = Math.min(W / fw, H / fh);
  // Within a pixel of the output's size the frame fills it (rounding of the output's size).
  const width = Math.abs(fw * scale - W) < 1 ? W : fw * scale;
  const height = Math.abs(fh * scale - H) < 1 ? H : fh * scale;
  return { x: (W - width) / 2, y: (H - height) / 2, width, height, scale };
}

/**
 * The working surfaces of a frame: the two sides of a transition, the picture under adjustment
 * layers, a compound clip's picture, the picture that text behind the subject is cut out of.
 */
export type WorkSlot = 0 | 1 | 2 | 3 | 4;
const ADJUSTED_SLOT: WorkSlot = 2;
const COMPOUND_SLOT: WorkSlot = 3;
const SNAPSHOT_SLOT: WorkSlot = 4;
/** Counts the pictures copied for text behind the subject: the copy's surface is the same from frame to frame, its picture is not. */
let snapshots = 0;

/** Surfaces and drawers a caller's frames reuse, one set per caller. */
export class ComposeState {
  private readonly sides: Array<Surface | null> = [null, null, null, null, null];
  private transitions: TransitionEngine | null = null;
  /** The particle clock: the last composed time, −1 after a reset. */
  particleTime = -1;

  /** A cleared working surface of the size, kept in its slot from frame to frame. */
  side(index: WorkSlot, width: number, height: number): { surface: Surface; ctx: Surface2D } {
    let surface = this.sides[index];
    if (!surface || surface.width !== width || surface.height !== height) {
      surface = createSurface(width, height);
      this.sides[index] = surface;
    }
    const ctx = context2D(surface);
    if (!ctx) throw new Error('Canvas context not available');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.clearRect(0, 0, width, height);
    return { surface, ctx };
  }

  transitionEngine(width: number, height: number): TransitionEngine {
    const size = this.transitions?.getEngineDimensions();
    if (!this.transitions || size?.width !== width || size?.height !== height) {
      this.transitions?.dispose();
      this.transitions = new TransitionEngine(width, height);
    }
    return this.transitions;
  }

  resetParticles(): void {
    this.particleTime = -1;
  }

  dispose(): void {
    this.sides.fill(null);
    this.transitions?.dispose();
    this.transitions = null;
  }
}

/** Things made while processing one picture, closed once it is drawn. */
type Made = Array<{ close(): void }>;

/**
 * The clip's picture after background removal, effects (its key among them) and grading, then its
 * masks: drawable until
 * the next clip is processed (the effects stage hands out a surface it reuses).
 */
async function processPicture(scene: ComposeScene, media: ResolvedMedia, picture: Picture, placed: PlacedPicture, made: Made): Promise<CanvasImageSource> {
  const { clip } = media;
  let image: CanvasImageSource = picture.image;
  const removal = getBackgroundRemovalEngine();
  if (removal && removesBackground(clip.id)) {
    try {
      // The mask is made for this very frame: the source drawn and its time.
      const source = `${clip.mediaId}${clip.stabilization?.enabled ? ':stabilized' : ''}`;
      const frame = { source, time: picture.time ?? media.sourceTime };
      const removed = await removal.processFrame(clip.id, image, picture.width, picture.height, frame);
      if (removed !== image && imageSize(removed).width > 0) {
        if (typeof (removed as ImageBitmap).close === 'function') made.push(removed as ImageBitmap);
        image = removed;
      }
    } catch {
      // the picture stays
    }
  }
  const effects = media.effects;
  const colorGrading = picture.graded ? undefined : clip.colorGrading;
  if (effects.some((e) => e.enabled) || colorGrading) {
    try {
      const engine = await scene.effects();
      const processed = await processClipPicture(engine, image as never, { effects, colorGrading });
      if (processed) image = processed;
    } catch (error) {
      console.warn(`[Compose] The effects of clip ${clip.id} failed:`, error);
      scene.effectsFailed?.();
    }
  }
  // Track mattes lie on the frame: carried onto the picture through its placement as drawn.
  image = await maskClipPicture(media, image, scene, { transform: placed, turned: turnsOutOfPlane(placed) && renders3D() });
  return image;
}

/** Whether the clip is drawn with its own stabilisation analysis (a clip read from its vid.stab file is not). */
export function stabilizedInApp(clip: Clip): boolean {
  return hasStabilizationProfile(clip) && !getVidstabEngine().readsStabilizedFile(clip);
}

/**
 * The clip's resolved transform in a W × H layout, with its stabilisation correction for the
 * picture of `size` shown at media time `sourceTime`.
 */
export function placedMediaTransform(media: ResolvedMedia, W: number, H: number, size: { width: number; height: number }, sourceTime: number): Transform {
  const { clip, transform } = media;
  if (!stabilizedInApp(clip)) return transform;
  return getStabilizedTransform(clip, transform, sourceTime, { canvasWidth: W, canvasHeight: H, sourceWidth: size.width, sourceHeight: size.height });
}

/** How far the viewer is from the project's frame, in its pixels, when a clip names no perspective. */
const DEFAULT_PERSPECTIVE = 1000;

/** A clip's picture's placement in the project's frame (its pixels), as drawn. */
type PlacedPicture = MediaFrameTransform;

/**
 * Where the clip's picture is placed in the project's frame: its resolved transform with its
 * stabilisation correction for the picture shown, its perspective distance, and its opacity with
 * its blend opacity.
 */
function placePicture(media: ResolvedMedia, picture: Picture, frame: { width: number; height: number }): PlacedPicture {
  const transform = placedMediaTransform(media, frame.width, frame.height, picture, picture.time ?? media.sourceTime);
  return mergePreviewTransform({
    ...transform,
    perspective: (transform.perspective ?? 0) > 0 ? transform.perspective! : DEFAULT_PERSPECTIVE,
    opacity: layerOpacity(transform.opacity) * layerOpacity(media.blendOpacity),
  });
}

/**
 * Draws a processed picture by its placement in the project's frame as laid out in `rect`, by the
 * clip's blend mode unless `blend` is false (a transition's side is drawn alone).
 */
function drawClipPicture(ctx: Ctx2D, media: ResolvedMedia, image: CanvasImageSource, placed: PlacedPicture, rect: { width: number; height: number; scale: number }, blend = true): void {
  const s = rect.scale;
  ctx.save();
  try {
    ctx.globalCompositeOperation = blend ? blendModeToCompositeOperation(media.blendMode) : 'source-over';
    drawMediaFrame(
      ctx,
      image as never,
      {
        ...placed,
        position: { x: placed.position.x * s, y: placed.position.y * s },
        borderRadius: placed.borderRadius * s,
        // The perspective distance is in the project's pixels, as the position is.
        perspective: (placed.perspective ?? DEFAULT_PERSPECTIVE) * s,
      },
      rect.width,
      rect.height,
    );
  } finally {
    ctx.restore();
  }
}

/**
 * Each live particle as a filled circle of its size (diameter) in its colour at its opacity, blended
 * with what is under it by its effect's blend mode (painted over, added, multiplied or screened).
 */
export function drawParticleDots(ctx: Ctx2D, particles: readonly FrameParticle[], runs: ParticleBlendRuns | null = null): void {
  ctx.save();
  try {
    let run = 0;
    let operation: GlobalCompositeOperation = 'source-over';
    ctx.globalCompositeOperation = operation;
    for (let i = 0; i < particles.length; i++) {
      const p = particles[i]!;
      if (runs) {
        while (run < runs.count - 1 && i >= runs.ends[run]!) run++;
        if (runs.operations[run] !== operation) ctx.globalCompositeOperation = operation = runs.operations[run]!;
      }
      if (!p.active || !(p.opacity > 0)) continue;
      ctx.globalAlpha = Math.min(1, p.opacity);
      ctx.fillStyle = p.color;
      ctx.beginPath();
      ctx.arc(p.position.x, p.position.y, Math.max(0, p.size / 2), 0, Math.PI * 2);
      ctx.fill();
    }
  } finally {
    ctx.restore();
  }
}

/** Whether the clip's picture is drawn as it comes: no processing, key, mask or blend mode. */
function drawnAsItComes(media: ResolvedMedia): boolean {
  const { clip } = media;
  if (removesBackground(clip.id)) return false;
  if (media.effects.some((e) => e.enabled) || hasGrading(clip.colorGrading)) return false;
  if (clipHasMatting(clip)) return false;
  return (clip.blendMode ?? 'normal') === 'normal' && (clip.blendOpacity ?? 100) >= 100;
}

/**
 * The media clips that an opaque picture over the whole frame hides: everything drawn before the
 * topmost such picture (tracks bottom first, a track's clips in order). Converting a decoded 1080p
 * frame costs milliseconds, so hidden ones are not drawn; the picture is the same.
 */
export function coveredClips(scene: Pick<ComposeScene, 'tracks' | 'frame' | 'pictures'>, t: number, resolved: ResolvedFrame = resolveFrame({ ...scene, texts: [], graphics: [] }, t)): Set<string> {
  const opaque = scene.pictures.opaqueSize?.bind(scene.pictures);
  if (!opaque) return new Set();
  // A transition draws both its clips' pictures blended: nothing of it is taken as opaque.
  const order = resolved.tracks.flatMap((track) => track.media);
  const { width: W, height: H } = scene.frame;
  let cover = -1;
  order.forEach((media, i) => {
    const size = opaque(media.clip);
    if (size && drawnAsItComes(media) && placementCoversOutput(size, placedMediaTransform(media, W, H, size, media.sourceTime), W, H)) cover = i;
  });
  return new Set(order.slice(0, Math.max(0, cover)).map((m) => m.clip.id));
}

/**
 * Whether anything of the scene that can be drawn is active at t: a media clip whose media is at
 * hand (a placeholder's is not), a text or graphics item, or such a clip in a placed compound clip.
 * `inner`: the scene is a compound clip's own timeline, whose tracks (copies of the project's, ids
 * and all) hold no placements of their own.
 */
export function hasContentAt(scene: Pick<ComposeScene, 'tracks' | 'texts' | 'graphics' | 'media'>, t: number, inner = false): boolean {
  const visible = new Map(scene.tracks.filter((tr) => !tr.hidden).map((tr) => [tr.id, tr]));
  for (const track of visible.values()) {
    if (!isMediaTrack(track)) continue;
    if (filterActiveClips(track.clips, t).some((c) => scene.media(c.mediaId)?.blob)) return true;
    if (!inner && compoundsAt(track.id, t).some((p) => hasContentAt({ ...scene, tracks: p.tracks, texts: [], graphics: [] }, p.innerTime, true))) return true;
  }
  const on = (c: { trackId: string }) => visible.has(c.trackId);
  return filterActiveClips(scene.texts, t).some(on) || filterActiveClips(scene.graphics, t).some(on);
}

/** Whether a media clip of the resolved frame (a transition's sides among them) is turned about X or Y. */
function turnedMediaIn(resolved: ResolvedFrame): boolean {
  return resolved.tracks.some((track) => mediaOf(track).some((m) => turnsOutOfPlane(m.clip.transform)));
}

/**
 * Whether anything of the resolved frame can be drawn: a media clip whose media is at hand (a
 * placeholder's is not), a text or graphics item, or such a clip in a placed compound clip.
 */
function hasResolvedContent(resolved: ResolvedFrame, media: ComposeScene['media']): boolean {
  return resolved.tracks.some(
    (track) => track.texts.length > 0 || track.graphics.length > 0 || mediaOf(track).some((m) => !!media(m.clip.mediaId)?.blob) || track.compounds.some((c) => hasResolvedContent(c.frame, media)),
  );
}

/**
 * Draws the frame at `time` onto the target. Pictures that cannot be had are left out (the export's
 * backend throws instead, which stops the frame); a failure of one clip's processing keeps its
 * picture as it came.
 */
export function composeFrame(scene: ComposeScene, time: number, target: ComposeTarget): Promise<ComposeResult> {
  // Every layer's state at the time, worked out before anything is drawn. Graphics, like text, are
  // laid out on the project's frame and scaled uniformly into the output.
  return compose(scene, resolveFrame(scene, time), target);
}

/** Draws the resolved frame (a compound clip's own timeline's among them, which carries no compound clips, adjustment layers or subtitles). */
async function compose(scene: ComposeScene, resolved: ResolvedFrame, target: ComposeTarget): Promise<ComposeResult> {
  const { ctx, width: W, height: H } = target;
  const time = resolved.time;
  const frame = scene.frame;
  const rect = frameRect(frame, W, H);
  const visible = new Map(scene.tracks.filter((t) => !t.hidden).map((t) => [t.id, t]));
  const texts = resolved.tracks.flatMap((track) => track.texts);
  const graphics = resolved.tracks.flatMap((track) => track.graphics);
  const drawn = hasResolvedContent(resolved, scene.media);
  const result: ComposeResult = { drawn, layers: 0 };
  // Nothing to draw: the target (reused from frame to frame) is still filled, so it keeps no earlier picture.
  const empty = !drawn && !scene.particles && resolved.subtitles.length === 0;

  await Promise.all([
    ...graphics.map((c) => prepareGraphicClip(c, frame.width, frame.height).catch(() => undefined)),
    ...texts.map((c) => prepareTextClip(c.clip).catch(() => undefined)),
    // 3D layers draw flat until the renderer's code has arrived: a composed frame waits for it.
    graphics.some((c) => graphicNeeds3D(c.clip)) || texts.some((c) => textNeeds3D(c.clip)) || turnedMediaIn(resolved) ? prepareLayerRenderer3D() : undefined,
    texts.some((c) => c.clip.behindSubject) ? prepareSubjectMasker() : undefined,
  ]);

  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.fillStyle = scene.background;
  ctx.fillRect(0, 0, W, H);
  if (empty) {
    ctx.restore();
    return result;
  }
  ctx.translate(rect.x, rect.y);
  if (rect.x > 0 || rect.y > 0) {
    ctx.beginPath();
    ctx.rect(0, 0, rect.width, rect.height);
    ctx.clip();
  }
  const behind = texts.some((c) => c.clip.behindSubject);
  let snapshot: SubjectSnapshot | null = null;
  const takeSnapshot = () => {
    if (!behind) return;
    // The snapshot is of the project's frame as drawn so far, copied onto the state's own surface.
    const w = Math.max(1, Math.round(rect.width));
    const h = Math.max(1, Math.round(rect.height));
    const { surface, ctx: copy } = scene.state.side(SNAPSHOT_SLOT, w, h);
    copy.drawImage(ctx.canvas, Math.round(rect.x), Math.round(rect.y), w, h, 0, 0, w, h);
    snapshot = { image: surface, version: ++snapshots };
  };
  let topIndex = Infinity;
  const noteTop = (trackIndex: number, media: ResolvedMedia, picture: Picture) => {
    const clip = media.clip;
    if (picture.time === undefined || trackIndex > topIndex || visible.get(clip.trackId)?.type !== 'video') return;
    topIndex = trackIndex;
    const speed = Math.max(0.01, Math.abs(clip.speed ?? 1));
    result.topFrameTime = time - Math.abs(media.sourceTime - picture.time) / speed;
  };

  const hidden = behind ? new Set<string>() : coveredClips(scene, time, resolved);
  if (scene.pictures.prepare) {
    const wanted: Array<{ clip: Clip; sourceTime: number }> = [];
    for (let i = resolved.tracks.length - 1; i >= 0; i--) {
      for (const media of inTrackOrder(resolved.tracks[i]!.track, mediaOf(resolved.tracks[i]!))) if (!hidden.has(media.clip.id) && scene.media(media.clip.mediaId)?.blob) wanted.push({ clip: media.clip, sourceTime: media.sourceTime });
    }
    await scene.pictures.prepare(wanted);
  }
  try {
    for (const layer of resolved.tracks) {
      const { track, index: trackIndex } = layer;
      if (isMediaTrack(track)) {
        const transitioned = layer.transition ? await drawTransitionOrWarn(scene, layer.transition, ctx, rect) : false;
        if (transitioned) {
          result.layers++;
          takeSnapshot();
        }
        // A transition that could not be drawn leaves its clips to be drawn as they are.
        const list = transitioned ? layer.media : inTrackOrder(track, mediaOf(layer));
        for (const resolvedMedia of list) {
          const clip = resolvedMedia.clip;
          if (hidden.has(clip.id)) continue;
          const media = scene.media(clip.mediaId);
          if (!media?.blob) continue;
          const picture = await scene.pictures.pictureAt(clip, resolvedMedia.sourceTime, rect);
          if (!picture) continue;
          const made: Made = [];
          try {
            noteTop(trackIndex, resolvedMedia, picture);
            const placed = placePicture(resolvedMedia, picture, frame);
            const image = await processPicture(scene, resolvedMedia, picture, placed, made);
            drawClipPicture(ctx, resolvedMedia, image, placed, rect);
            result.layers++;
          } finally {
            for (const m of made) m.close();
            scene.pictures.release(picture);
          }
          takeSnapshot();
        }
        for (const compound of layer.compounds) {
          if (await drawCompound(scene, compound, ctx, rect)) result.layers++;
          takeSnapshot();
        }
      } else if (track.type === 'graphics') {
        // Stickers, shapes (their corners, strokes and shadows) and SVGs in the project's pixels.
        ctx.save();
        try {
          ctx.scale(rect.scale, rect.scale);
          for (const graphic of layer.graphics) drawResolvedGraphic(ctx, graphic, frame.width, frame.height);
          result.layers += layer.graphics.length;
        } finally {
          ctx.restore();
        }
      } else {
        // Titles are laid out on the project's frame (their sizes are its pixels) and scaled uniformly.
        ctx.save();
        try {
          ctx.scale(rect.scale, rect.scale);
          for (const text of layer.texts) await drawTextWithSubjectMask(ctx, text, frame.width, frame.height, snapshot);
          result.layers += layer.texts.length;
        } finally {
          ctx.restore();
        }
      }
      if (layer.adjustments.length > 0) {
        await applyAdjustmentLayers(scene, layer.adjustments, ctx, rect);
        takeSnapshot();
      }
    }
    // Particles and subtitles too are sized in the project's pixels, whatever the output's size.
    ctx.scale(rect.scale, rect.scale);
    drawParticles(scene, ctx, time, frame.width, frame.height);
    for (const subtitle of resolved.subtitles) drawResolvedSubtitle(ctx, subtitle, frame.width, frame.height);
  } finally {
    ctx.restore();
  }
  return result;
}

/** The media of a resolved track, its transition's sides among them. */
function mediaOf(track: ResolvedFrame['tracks'][number]): ResolvedMedia[] {
  return track.transition ? [...track.media, track.transition.a, track.transition.b] : track.media;
}

/** Resolved media in the order of the track's clips. */
function inTrackOrder(track: Track, media: ResolvedMedia[]): ResolvedMedia[] {
  if (media.length < 2) return media;
  const order = new Map(track.clips.map((c, i) => [c.id, i]));
  return [...media].sort((a, b) => order.get(a.clip.id)! - order.get(b.clip.id)!);
}

/**
 * Draws a track's active transition from both clips' processed pictures, each placed by its own
 * resolved transform in the project's frame; whether it drew anything.
 */
async function drawTransition(scene: ComposeScene, active: ResolvedTransition, ctx: Ctx2D, rect: ReturnType<typeof frameRect>): Promise<boolean> {
  const { transition, a, b, progress } = active;
  if (!scene.media(a.clip.mediaId)?.blob || !scene.media(b.clip.mediaId)?.blob) return false;
  const w = Math.max(1, Math.round(rect.width));
  const h = Math.max(1, Math.round(rect.height));
  const sides: Surface[] = [];
  for (const [index, media] of [a, b].entries()) {
    const picture = await scene.pictures.pictureAt(media.clip, media.sourceTime, rect);
    if (!picture) return false;
    const made: Made = [];
    try {
      const placed = placePicture(media, picture, scene.frame);
      const image = await processPicture(scene, media, picture, placed, made);
      // The processed picture lives until the next clip is processed: it is drawn onto its side at once.
      const { surface, ctx: side } = scene.state.side(index as 0 | 1, w, h);
      const size = imageSize(image);
      if (size.width > 0 && size.height > 0) drawClipPicture(side, media, image, placed, { width: w, height: h, scale: rect.scale * (w / rect.width) }, false);
      sides.push(surface);
    } finally {
      for (const m of made) m.close();
      scene.pictures.release(picture);
    }
  }
  const blended = scene.state.transitionEngine(w, h).renderTransitionToCanvas(sides[0] as TransitionSource, sides[1] as TransitionSource, transition, progress);
  ctx.drawImage(blended, 0, 0, rect.width, rect.height);
  return true;
}

/** A transition that fails is warned of and left out: its clips are then drawn as without it. */
async function drawTransitionOrWarn(scene: ComposeScene, active: ResolvedTransition, ctx: Ctx2D, rect: ReturnType<typeof frameRect>): Promise<boolean> {
  try {
    return await drawTransition(scene, active, ctx, rect);
  } catch (error) {
    console.warn(`[VideoEngine] transition render failed (clipA=${active.a.clip.id} clipB=${active.b.clip.id}):`, error);
    return false;
  }
}

/**
 * Runs the picture drawn so far (the project's frame in the target) through each resolved layer's
 * effects in turn, drawing the result back over it at the layer's opacity and by its blend mode. A
 * failure of the effects leaves the picture as it was.
 */
async function applyAdjustmentLayers(scene: ComposeScene, layers: readonly ResolvedAdjustment[], ctx: Surface2D, rect: ReturnType<typeof frameRect>): Promise<void> {
  const w = Math.max(1, Math.round(rect.width));
  const h = Math.max(1, Math.round(rect.height));
  for (const adjustment of layers) {
    const { surface, ctx: below } = scene.state.side(ADJUSTED_SLOT, w, h);
    below.drawImage(ctx.canvas, Math.round(rect.x), Math.round(rect.y), w, h, 0, 0, w, h);
    try {
      const engine = await scene.effects();
      const processed = await processClipPicture(engine, surface as never, { effects: adjustment.effects });
      if (!processed) continue;
      ctx.save();
      try {
        ctx.globalAlpha = adjustment.opacity;
        ctx.globalCompositeOperation = blendModeToCompositeOperation(adjustment.blendMode);
        ctx.drawImage(processed, 0, 0, rect.width, rect.height);
      } finally {
        ctx.restore();
      }
    } catch (error) {
      console.warn(`[Compose] The adjustment layer ${adjustment.layer.name} failed:`, error);
      scene.effectsFailed?.();
    }
  }
}

/** Draws a placed compound clip: its own timeline's resolved frame composed, placed by its transform as one picture. */
async function drawCompound(scene: ComposeScene, compound: ResolvedCompound, ctx: Ctx2D, rect: ReturnType<typeof frameRect>): Promise<boolean> {
  const w = Math.max(1, Math.round(rect.width));
  const h = Math.max(1, Math.round(rect.height));
  const { surface, ctx: innerCtx } = scene.state.side(COMPOUND_SLOT, w, h);
  const innerScene: ComposeScene = { ...scene, tracks: compound.tracks, texts: [], graphics: [], subtitles: [], particles: null, background: 'rgba(0, 0, 0, 0)' };
  const { layers } = await compose(innerScene, compound.frame, { ctx: innerCtx, width: w, height: h });
  if (layers === 0) return false;
  const transform = compound.transform;
  const s = rect.scale;
  drawMediaFrame(ctx, surface as never, { ...transform, position: { x: transform.position.x * s, y: transform.position.y * s }, opacity: layerOpacity(transform.opacity) }, rect.width, rect.height);
  return true;
}

function drawParticles(scene: ComposeScene, ctx: Ctx2D, time: number, W: number, H: number): void {
  const engine = scene.particles;
  if (!engine) return;
  engine.setCanvasSize(W, H);
  const last = scene.state.particleTime;
  scene.state.particleTime = time;
  const stepped = last >= 0 && time >= last && time - last <= PARTICLE_LONGEST_STEP;
  if (!stepped && engine.settleAt) engine.settleAt(time);
  else engine.update(time, last >= 0 ? Math.max(0, time - last) : PARTICLE_FIRST_STEP);
  drawParticleDots(ctx, engine.getParticles(), engine.blendRuns?.() ?? null);
}
