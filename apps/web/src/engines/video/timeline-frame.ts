/**
 * The picture of the whole timeline at one time, at any output size: media clips decoded, animated,
 * processed (background removal, effects, grading) and placed; transitions; text and graphics
 * through the same layer drawers the preview uses; particles; subtitles on top. Each call draws on
 * a composition canvas of its own (taken from a pool), so overlapping calls never share a frame.
 */
import type { Clip, MediaItem, Project, ShapeClip, StickerClip, SVGClip, TextClip, Track, Transition } from '@/project/types';
import { getAnimatedEffects, getEmphasisedTransform } from '@/engines/animation/frame-animation';
import { drawMediaFrame } from '@/engines/compositing/media-frame';
import { drawGraphicClip, filterActiveClips, graphicNeeds3D, prepareGraphicClip, prepareTextClip, textNeeds3D, type GraphicClip } from '@/engines/compositing/layer-drawing';
import { prepareLayerRenderer3D } from '@/engines/compositing/layer-3d';
import { drawTextWithSubjectMask, snapshotContext } from '@/engines/compositing/layer-composition';
import { drawSubtitle, filterActiveSubtitles } from '@/engines/compositing/subtitle-layer';
import { processClipPicture } from '@/engines/effects/clip-picture';
import { frameSize, type FrameSource, type VideoEffectsEngine } from '@/engines/effects/video-effects-engine';
import { getBackgroundRemovalEngine } from '@/engines/segmentation/background-removal-engine';
import { clipSourceTime } from '@/engines/speed/speed-engine';
import type { TransitionEngine, TransitionSource } from '@/engines/transitions/transition-engine';
import { createSurface, context2D, type Surface, type Surface2D } from '@/engines/graphics/surface';
import { FrameDecodeError, type FrameSources } from './frame-sources';

/** One rendered frame of the timeline. */
export interface FrameRenderResult {
  image: ImageBitmap;
  timestamp: number;
  width: number;
  height: number;
}

/** The engine-held items a frame draws besides the document's clips. */
export interface FrameItems {
  texts: readonly TextClip[];
  shapes: readonly ShapeClip[];
  svgs: readonly SVGClip[];
  stickers: readonly StickerClip[];
}

export interface FrameParticle {
  position: { x: number; y: number };
  color: string;
  size: number;
  opacity: number;
  active: boolean;
}

/** What the renderer needs of the particle simulation. */
export interface ParticleSource {
  setCanvasSize(width: number, height: number): void;
  update(time: number, dt: number): void;
  getParticles(): readonly FrameParticle[];
  reset(): void;
}

export interface FrameRenderContext {
  sources: FrameSources;
  items(): FrameItems;
  /** The effects engine at the output size, made on first use. */
  effectsEngine(width: number, height: number): Promise<VideoEffectsEngine>;
  dropEffectsEngine(): void;
  transitionEngine(width: number, height: number): TransitionEngine;
  particles(): ParticleSource | null;
  /** Particle time keeper: the last rendered time, −1 after a reset. */
  lastParticleTime: number;
}

export const EXPORT_FRAME_RATE = 30;
const LAYER_TRACK_TYPES = new Set(['video', 'image', 'text', 'graphics']);

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Clips with start ≤ t < start + duration, in the track's order. */
export function getClipsAtTime(track: Pick<Track, 'clips'>, t: number): Clip[] {
  return filterActiveClips(track.clips, t);
}

/** The first transition of the track active at t (both window ends included) with its progress. */
export function findActiveTransition(track: Pick<Track, 'clips' | 'transitions'>, t: number): { transition: Transition; clipA: Clip; clipB: Clip; progress: number } | null {
  for (const transition of track.transitions ?? []) {
    const clipA = track.clips.find((c) => c.id === transition.clipAId);
    const clipB = track.clips.find((c) => c.id === transition.clipBId);
    if (!clipA || !clipB) continue;
    const cut = clipA.startTime + clipA.duration;
    const d = transition.duration;
    const start = cut - d / 2;
    if (t < start || t > cut + d / 2) continue;
    return { transition, clipA, clipB, progress: d > 0 ? clamp((t - start) / d, 0, 1) : 0 };
  }
  return null;
}

/** The layer tracks in drawing order: the highest index first (bottom), track 0 last (top). */
export function frameTrackOrder(tracks: readonly Track[]): Track[] {
  return tracks.filter((t) => !t.hidden && LAYER_TRACK_TYPES.has(t.type)).reverse();
}

const hasSize = (f: FrameSource | null | undefined): f is FrameSource => {
  if (!f) return false;
  const { width, height } = frameSize(f);
  return width > 0 && height > 0;
};

// ---------------------------------------------------------------------------------------------------
// Composition canvases
// ---------------------------------------------------------------------------------------------------

class CanvasPool {
  private free: Surface[] = [];

  take(width: number, height: number): Surface {
    const index = this.free.findIndex((c) => c.width === width && c.height === height);
    if (index >= 0) return this.free.splice(index, 1)[0]!;
    return createSurface(width, height);
  }

  give(canvas: Surface): void {
    this.free.push(canvas);
    if (this.free.length > 2) this.free.shift();
  }

  clear(): void {
    this.free = [];
  }
}

// ---------------------------------------------------------------------------------------------------
// The renderer
// ---------------------------------------------------------------------------------------------------

export class TimelineFrameRenderer {
  private readonly pool = new CanvasPool();

  constructor(private readonly context: FrameRenderContext) {}

  dispose(): void {
    this.pool.clear();
  }

  async render(project: Project, time: number, width?: number, height?: number): Promise<FrameRenderResult> {
    const P = project.settings;
    const W = Math.max(1, Math.round(width ?? P.width));
    const H = Math.max(1, Math.round(height ?? P.height));
    const rx = W / P.width;
    const ry = H / P.height;
    const tracks = project.timeline.tracks;
    const visible = new Map(tracks.filter((t) => !t.hidden).map((t) => [t.id, t]));
    const items = this.context.items();
    const onTrack = <T extends { trackId: string }>(list: readonly T[], type: string) =>
      filterActiveClips(list as readonly (T & { startTime: number; duration: number })[], time).filter((c) => visible.get(c.trackId)?.type === type);
    const texts = onTrack(items.texts, 'text');
    const shapes = onTrack(items.shapes, 'graphics');
    const svgs = onTrack(items.svgs, 'graphics');
    const stickers = onTrack(items.stickers, 'graphics');
    const graphics: GraphicClip[] = [...shapes, ...svgs, ...stickers];
    await Promise.all([
      ...graphics.map((c) => prepareGraphicClip(c, W, H, time).catch(() => undefined)),
      ...texts.map((c) => prepareTextClip(c).catch(() => undefined)),
      // 3D layers draw flat until the renderer's code has arrived: a rendered frame waits for it.
      graphics.some(graphicNeeds3D) || texts.some(textNeeds3D) ? prepareLayerRenderer3D() : undefined,
    ]);

    const canvas = this.pool.take(W, H);
    const ctx = context2D(canvas);
    if (!ctx) throw new Error('Failed to get canvas context');
    try {
      ctx.save();
      ctx.globalAlpha = 1;
      ctx.globalCompositeOperation = 'source-over';
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.fillStyle = '#000000';
      ctx.fillRect(0, 0, W, H);
      ctx.restore();
      const behind = texts.some((c) => c.behindSubject);
      let snapshot: ImageBitmap | null = null;
      const media = (id: string) => project.mediaLibrary.items.find((m) => m.id === id);
      const takeSnapshot = async () => {
        if (!behind) return;
        snapshot?.close();
        snapshot = await snapshotContext(ctx, W, H);
      };
      // Titles are laid out on the project's frame, as the preview draws them, and scaled with the
      // picture to the output size (their font sizes are the project's pixels).
      const drawTexts = (trackId: string) => {
        ctx.save();
        try {
          ctx.scale(rx, ry);
          for (const clip of texts) if (clip.trackId === trackId) drawTextWithSubjectMask(ctx, clip, P.width, P.height, time, snapshot);
        } finally {
          ctx.restore();
        }
      };

      for (const track of frameTrackOrder(tracks)) {
        if (track.type === 'video' || track.type === 'image') {
          const drawnByTransition = await this.drawTransition(ctx, track, project, time, W, H, media);
          if (drawnByTransition.size > 0) await takeSnapshot();
          for (const clip of getClipsAtTime(track, time)) {
            if (drawnByTransition.has(clip.id)) continue;
            const item = media(clip.mediaId);
            if (!item?.blob) continue;
            if (await this.drawClip(ctx, clip, item, project, time, W, H, rx, ry)) await takeSnapshot();
          }
        } else if (track.type === 'graphics') {
          for (const list of [shapes, svgs, stickers] as GraphicClip[][]) {
            for (const clip of list) if (clip.trackId === track.id) drawGraphicClip(ctx, clip, W, H, time);
          }
        } else {
          drawTexts(track.id);
        }
      }
      (snapshot as ImageBitmap | null)?.close();
      this.drawParticles(ctx, time, W, H);
      for (const subtitle of filterActiveSubtitles(project.timeline.subtitles ?? [], time)) drawSubtitle(ctx, subtitle, W, H);
      const image = await createImageBitmap(canvas);
      return { image, timestamp: time, width: W, height: H };
    } finally {
      this.pool.give(canvas);
    }
  }

  /** Background removal, then the clip's effects and grading; a failure keeps the frame so far. */
  private async processFrame(clip: Clip, frame: ImageBitmap, localTime: number, W: number, H: number, made: unknown[]): Promise<FrameSource> {
    let current: FrameSource = frame;
    try {
      const removal = getBackgroundRemovalEngine();
      if (removal.isInitialized() && removal.getSettings(clip.id).enabled) {
        const { width, height } = frameSize(current);
        const removed = await removal.processFrame(clip.id, current, width, height);
        if (removed !== current && hasSize(removed)) {
          made.push(removed);
          current = removed;
        }
      }
    } catch {
      // the frame stays
    }
    const effects = getAnimatedEffects(clip, localTime);
    if (!effects.some((e) => e.enabled) && !clip.colorGrading) return current;
    try {
      const engine = await this.context.effectsEngine(W, H);
      const processed = await processClipPicture(engine, current, { effects, colorGrading: clip.colorGrading });
      if (processed) {
        made.push(processed);
        current = processed;
      }
    } catch (error) {
      console.warn(`Failed to apply effects to clip ${clip.id}:`, error);
      this.context.dropEffectsEngine();
    }
    return current;
  }

  private async drawClip(ctx: Surface2D, clip: Clip, item: MediaItem, project: Project, time: number, W: number, H: number, rx: number, ry: number): Promise<boolean> {
    const P = project.settings;
    const local = time - clip.startTime;
    const sources = this.context.sources;
    const sourceTime = clipSourceTime(clip, time);
    const frame = item.type === 'image' ? await sources.decodeImage(item, local) : await sources.decodeVideo(clip, item, sourceTime, local, P.width, P.height);
    if (!frame) return false;
    const made: unknown[] = [];
    try {
      const transform = getEmphasisedTransform(clip, local, P.width, P.height);
      const picture = await this.processFrame(clip, frame, local, W, H, made);
      drawMediaFrame(
        ctx,
        picture as ImageBitmap,
        {
          ...transform,
          position: { x: transform.position.x * rx, y: transform.position.y * ry },
          borderRadius: (transform.borderRadius ?? 0) * Math.min(rx, ry),
        },
        W,
        H,
      );
      return true;
    } finally {
      for (const m of made) sources.releaseFrame(m);
      sources.releaseFrame(frame);
    }
  }

  /** Draws the track's active transition; the ids of the clips it drew (none when it drew nothing). */
  private async drawTransition(
    ctx: Surface2D,
    track: Track,
    project: Project,
    time: number,
    W: number,
    H: number,
    media: (id: string) => MediaItem | undefined,
  ): Promise<Set<string>> {
    const active = findActiveTransition(track, time);
    if (!active) return new Set();
    const { transition, clipA, clipB, progress } = active;
    const itemA = media(clipA.mediaId);
    const itemB = media(clipB.mediaId);
    if (!itemA?.blob || !itemB?.blob) return new Set();
    const sources = this.context.sources;
    const made: unknown[] = [];
    try {
      const [a, b] = await Promise.all([
        sources.decodeClipBitmap(clipA, itemA, time, W, H),
        sources.decodeClipBitmap(clipB, itemB, time, W, H),
      ]);
      made.push(a, b);
      if (!a || !b) return new Set();
      // Each side keeps its own look (effects, grading) through the transition, as in the preview.
      const pa = await this.processFrame(clipA, a, time - clipA.startTime, W, H, made);
      const pb = await this.processFrame(clipB, b, time - clipB.startTime, W, H, made);
      const { frame } = await this.context.transitionEngine(W, H).renderTransition(pa as TransitionSource, pb as TransitionSource, transition, progress);
      try {
        ctx.drawImage(frame, 0, 0, W, H);
      } finally {
        frame.close();
      }
      return new Set([clipA.id, clipB.id]);
    } catch (error) {
      // A clip whose picture cannot be decoded stops an export; the preview draws on without it.
      if (error instanceof FrameDecodeError) throw error;
      console.warn(`[VideoEngine] transition render failed (clipA=${clipA.id} clipB=${clipB.id}):`, error);
      return new Set();
    } finally {
      for (const m of made) sources.releaseFrame(m);
    }
  }

  private drawParticles(ctx: Surface2D, time: number, W: number, H: number): void {
    const engine = this.context.particles();
    if (!engine) return;
    engine.setCanvasSize(W, H);
    const last = this.context.lastParticleTime;
    const dt = last >= 0 ? Math.max(0, time - last) : 1 / EXPORT_FRAME_RATE;
    this.context.lastParticleTime = time;
    engine.update(time, dt);
    drawParticleDots(ctx, engine.getParticles());
  }
}

/** Each live particle as a filled circle of its size (diameter) in its colour at its opacity. */
export function drawParticleDots(ctx: Surface2D, particles: readonly FrameParticle[]): void {
  ctx.save();
  try {
    for (const p of particles) {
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
