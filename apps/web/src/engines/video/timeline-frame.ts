/**
 * The export's and the playback controller's picture of the timeline at one time, at any output
 * size, put together by the compositor from the document and the engines' items with the frame
 * sources' exact pictures. A frame for the encoder is drawn on the next surface of a rotating pool
 * and handed over as a video frame made from that surface; other callers get a pooled surface of
 * their own, which they give back with `release` (nothing is copied out per frame).
 */
import type { Clip, Project, ShapeClip, StickerClip, SVGClip, TextClip, Track } from '@/project/types';
import { filterActiveClips } from '@/engines/compositing/layer-drawing';
import { ComposeState, composeFrame, type ComposeScene, type ParticleSource } from '@/engines/compose/compose-frame';
import { OutputSurfaces } from '@/engines/compose/output-surfaces';
import type { Picture, PictureSource } from '@/engines/compose/picture-source';
import type { VideoEffectsEngine } from '@/engines/effects/video-effects-engine';
import { imageSize } from '@/engines/compose/picture-source';
import { getVidstabEngine } from '@/engines/stabilization/vidstab-engine';
import type { Surface } from '@/engines/graphics/surface';
import type { FrameSources } from './frame-sources';

export type { FrameParticle, ParticleSource } from '@/engines/compose/compose-frame';
export { activeTransition as findActiveTransition, drawParticleDots } from '@/engines/compose/compose-frame';

/** One rendered frame of the timeline. */
export interface FrameRenderResult {
  /** The picture: a surface of the renderer's pool, the caller's until it calls `release`. */
  image: Surface;
  /** Gives the surface back to the pool (once; later calls do nothing): it is then drawn over. */
  release(): void;
  timestamp: number;
  width: number;
  height: number;
}

/** A frame for the encoder: a video frame of a pooled surface (the surface itself where there are no video frames). */
export interface EncoderFrameResult {
  image: CanvasImageSource & { close?: () => void };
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

export interface FrameRenderContext {
  sources: FrameSources;
  items(): FrameItems;
  /** The effects engine at the output size, made on first use. */
  effectsEngine(width: number, height: number): Promise<VideoEffectsEngine>;
  dropEffectsEngine(): void;
  particles(): ParticleSource | null;
  /** What the compositor keeps between the encoder's frames (the export's particle clock among it). */
  state: ComposeState;
}

export const EXPORT_FRAME_RATE = 30;

/** Clips with start ≤ t < start + duration, in the track's order. */
export function getClipsAtTime(track: Pick<Track, 'clips'>, t: number): Clip[] {
  return filterActiveClips(track.clips, t);
}

/** The frame sources as the compositor's picture source: decoded stills and GIF frames, exact video frames. */
class SourcePictures implements PictureSource {
  constructor(
    private readonly sources: FrameSources,
    private readonly project: Project,
    private readonly time: number,
  ) {}

  async pictureAt(clip: Clip, sourceTime: number): Promise<Picture | null> {
    const item = this.project.mediaLibrary.items.find((m) => m.id === clip.mediaId);
    if (!item?.blob) return null;
    const local = this.time - clip.startTime;
    const P = this.project.settings;
    // A stabilised clip is read from its stabilised file.
    const shown = item.type === 'image' ? null : getVidstabEngine().pictureSource(clip, item, sourceTime);
    const image = !shown ? await this.sources.imagePicture(item, local) : await this.sources.decodeVideo(clip, shown.media, shown.sourceTime, P.width, P.height);
    if (!image) return null;
    const { width, height } = imageSize(image);
    return { image, width, height };
  }

  release(picture: Picture): void {
    this.sources.releaseFrame(picture.image);
  }
}

export class TimelineFrameRenderer {
  /** The encoder's frames: every surface in turn, each read back whole every frame. */
  private readonly outputs = new OutputSurfaces({ rotate: true, readBack: true });
  /** Frames handed out as surfaces: one surface while each is given back before the next, more only while callers hold several. */
  private readonly held = new OutputSurfaces();

  /** The frames asked for outside the export (a scrub, an edit) keep their own working surfaces and particle clock. */
  private readonly frameState = new ComposeState();
  /** The states a frame is being drawn with: a call that overlaps one draws with a state of its own. */
  private readonly busy = new Set<ComposeState>();

  constructor(private readonly context: FrameRenderContext) {}

  dispose(): void {
    this.releaseSurfaces();
    this.context.state.dispose();
    this.frameState.dispose();
  }

  /** Gives back the output surfaces; the next frame draws on a fresh one. */
  releaseSurfaces(): void {
    this.outputs.clear();
    this.held.clear();
  }

  private scene(project: Project, time: number, W: number, H: number, state: ComposeState): ComposeScene {
    const items = this.context.items();
    return {
      frame: { width: project.settings.width, height: project.settings.height },
      tracks: project.timeline.tracks,
      texts: items.texts,
      graphics: [...items.shapes, ...items.svgs, ...items.stickers],
      subtitles: project.timeline.subtitles ?? [],
      media: (id) => project.mediaLibrary.items.find((m) => m.id === id),
      pictures: new SourcePictures(this.context.sources, project, time),
      background: '#000000',
      effects: () => this.context.effectsEngine(W, H),
      effectsFailed: () => this.context.dropEffectsEngine(),
      particles: this.context.particles(),
      state,
    };
  }

  /** The frame drawn on a surface of the pool; a frame that fails gives its surface back. */
  private async draw(pool: OutputSurfaces, kept: ComposeState, project: Project, time: number, width?: number, height?: number) {
    const W = Math.max(1, Math.round(width ?? project.settings.width));
    const H = Math.max(1, Math.round(height ?? project.settings.height));
    const output = pool.take(W, H);
    // Two calls that overlap (one that its caller gave up waiting for, and the next) never share
    // working surfaces or a particle clock: the later one draws with a state of its own.
    const own = this.busy.has(kept);
    const state = own ? new ComposeState() : kept;
    if (own) state.particleTime = kept.particleTime;
    this.busy.add(state);
    try {
      await composeFrame(this.scene(project, time, W, H, state), time, { ctx: output.ctx, width: W, height: H });
    } catch (error) {
      output.give();
      throw error;
    } finally {
      this.busy.delete(state);
      if (own) state.dispose();
    }
    return { output, W, H };
  }

  /** The frame on a pooled surface, the caller's until it releases it. */
  async render(project: Project, time: number, width?: number, height?: number): Promise<FrameRenderResult> {
    const { output, W, H } = await this.draw(this.held, this.frameState, project, time, width, height);
    return { image: output.surface, release: output.give, timestamp: time, width: W, height: H };
  }

  /** The frame for the encoder, without a copy: the pool's surface stays the frame's until it is closed. */
  async renderForEncoder(project: Project, time: number, width?: number, height?: number): Promise<EncoderFrameResult> {
    const { output, W, H } = await this.draw(this.outputs, this.context.state, project, time, width, height);
    return { image: output.hand(time), timestamp: time, width: W, height: H };
  }
}
