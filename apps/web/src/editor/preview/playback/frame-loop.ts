/**
 * The composited frame loop, the general picture path of preview playback: on each animation frame
 * it reads the master clock, decodes the frame of every active video clip at its exact source time
 * with Mediabunny, processes it, composites all layers (on the WebGPU renderer or in 2D) in the
 * offscreen canvas and copies that to the stage. Empty stretches are jumped over with one seek.
 * It paces itself to (1000 / 30) ms divided by the playback rate, less the time the frame took; a
 * frame that takes longer is simply the next picture shown, so a slow machine drops pictures evenly
 * while the clock and the counter run on.
 */
import type * as Mediabunny from 'mediabunny';
import type { Clip, TextClip, Track } from '@/project/types';
import { drawMediaFrame, findPreviewTransition, processClipFrame, renderPreviewTransitionToCanvas } from '@/bridges/preview-frames';
import { drawGraphicClip, drawTextClip, filterActiveClips, type GraphicClip } from '@/engines/compositing/layer-drawing';
import { animatedMediaTransform, drawTextWithSubjectMask, renderAllLayersWithGPU, snapshotContext, type GpuLayer } from '@/engines/compositing/layer-composition';
import { coversOutput, DEFAULT_PREVIEW_TRANSFORM, drawsPlainly } from '@/engines/compositing/media-frame';
import { drawSubtitle, filterActiveSubtitles } from '@/engines/compositing/subtitle-layer';
import type { Transform } from '@/project/types';
import type { TransitionSource } from '@/engines/transitions/transition-engine';
import {
  applyFrameRules,
  clipSourceTime,
  FRAME_INTERVAL_MS,
  hasPreviewProcessing,
  isActiveAt,
  isMediaTrack,
  pushPlayhead,
  type PlaybackHost,
  type PlaybackRun,
  type PlaybackScene,
} from './playback-scene';
import type { PreviewAudio } from './preview-audio';
import { needsSdTag, SdRetagger } from './frame-colour';

type Ctx = OffscreenCanvasRenderingContext2D;
type Source = ImageBitmap | HTMLCanvasElement | OffscreenCanvas | VideoFrame;

interface DecodeResource {
  input: Mediabunny.Input;
  sink: Mediabunny.VideoSampleSink;
  mediaId: string;
  clipId: string;
  trackIndex: number;
  /** The samples in order from the last seek: the one shown and the one after it. */
  frames: { iterator: AsyncGenerator<Mediabunny.VideoSample, void, unknown>; current: Mediabunny.VideoSample | null; next: Mediabunny.VideoSample | null } | null;
  /** The picture of the shown sample, drawn once per sample. */
  canvas: OffscreenCanvas | null;
  drawnSample: Mediabunny.VideoSample | null;
  /** Set where the stream's frames are converted as BT.601, as the paused frame converts them. */
  retagger: SdRetagger | null;
}

/** How far ahead of the current frame a time may lie and still be reached by decoding on. */
const DECODE_ON_LIMIT = 1;
/** How far a time may lie before the current frame and still show it (a walk starts at the frame at or after its time). */
const BEHIND_LIMIT = 0.1;

function closeFrames(resource: DecodeResource): void {
  const frames = resource.frames;
  if (!frames) return;
  void frames.iterator.return(undefined);
  frames.current?.close();
  frames.next?.close();
  resource.frames = null;
  resource.drawnSample = null;
}

/**
 * The sample shown at a source time. Playback reads the frames in order, so the samples are walked
 * forwards from the last seek (each decoded once); only a jump back or far ahead seeks again.
 */
async function sampleAt(resource: DecodeResource, source: number): Promise<Mediabunny.VideoSample | null> {
  let frames = resource.frames;
  const far = !frames?.current || source < frames.current.timestamp - BEHIND_LIMIT || source > frames.current.timestamp + DECODE_ON_LIMIT;
  if (!frames || far) {
    closeFrames(resource);
    const iterator = resource.sink.samples(source);
    const current = (await iterator.next()).value ?? null;
    const next = current ? ((await iterator.next()).value ?? null) : null;
    frames = resource.frames = { iterator, current, next };
  }
  while (frames.next && frames.next.timestamp <= source + 0.0005) {
    frames.current?.close();
    frames.current = frames.next;
    frames.next = (await frames.iterator.next()).value ?? null;
  }
  return frames.current;
}

/** The sample's picture upright in a canvas of its display size, drawn once per sample. */
function pictureOf(resource: DecodeResource, sample: Mediabunny.VideoSample): OffscreenCanvas | null {
  if (resource.drawnSample !== sample || !resource.canvas) {
    const w = sample.displayWidth;
    const h = sample.displayHeight;
    if (!resource.canvas || resource.canvas.width !== w || resource.canvas.height !== h) resource.canvas = new OffscreenCanvas(w, h);
    const ctx = resource.canvas.getContext('2d');
    if (!ctx) return null;
    sample.draw(ctx, 0, 0, w, h);
    resource.drawnSample = sample;
  }
  return resource.canvas;
}

/**
 * The upright decoded frame a sample holds, which can be drawn as it is, or null when the sample
 * keeps raw data (each read would make a new frame that closes itself) or a rotation.
 */
function heldFrame(sample: Mediabunny.VideoSample): VideoFrame | null {
  if (sample.rotation !== 0 || typeof VideoFrame === 'undefined') return null;
  const source = sample.toCanvasImageSource();
  return source instanceof VideoFrame && source === sample.toCanvasImageSource() ? source : null;
}

interface ActiveClip {
  clip: Clip;
  track: Track;
  trackIndex: number;
}

export interface Layer {
  clip: Clip;
  /** Timeline time of the video frame (absent for images). */
  frameTime?: number;
  trackIndex: number;
  transform: Transform;
  frame: Source;
  cleanup(): void;
}

let mediabunny: Promise<typeof Mediabunny> | null = null;
/** The media container library, loaded on first use. */
export const loadMediabunny = () => (mediabunny ??= import('mediabunny'));

const isBitmap = (f: unknown): f is ImageBitmap => typeof ImageBitmap !== 'undefined' && f instanceof ImageBitmap;

/**
 * A decoded picture through the clip's background removal, effects and grading when it has any;
 * the bitmaps made on the way are added to `made` for the caller to close.
 */
async function withClipLook(clip: Clip, picture: OffscreenCanvas, made: Array<{ close(): void }>): Promise<Source> {
  if (!hasPreviewProcessing(clip)) return picture;
  const bitmap = await createImageBitmap(picture);
  made.push(bitmap);
  const processed = (await processClipFrame(clip.id, bitmap)) as Source;
  if (isBitmap(processed) && processed !== bitmap) made.push(processed);
  return processed;
}

/** Active clips of the visible video and image tracks at t, by track index. */
export function activeVisualClips(tracks: readonly Track[], t: number): ActiveClip[] {
  const active: ActiveClip[] = [];
  tracks.forEach((track, trackIndex) => {
    if (track.hidden || !isMediaTrack(track)) return;
    for (const clip of track.clips) if (isActiveAt(clip, t)) active.push({ clip, track, trackIndex });
  });
  return active;
}

/**
 * The next time after t, before the end, at which something to show or hear starts, when nothing is
 * active at t; t itself when something is; null when nothing comes.
 */
export function nextContentTime(scene: Pick<PlaybackScene, 'tracks' | 'texts' | 'graphics' | 'contentEnd'>, t: number): number | null {
  const items: Array<{ startTime: number; duration: number }> = [...scene.texts, ...scene.graphics];
  for (const track of scene.tracks) {
    if (track.hidden || track.type === 'text' || track.type === 'graphics') continue;
    items.push(...track.clips);
  }
  if (items.some((c) => isActiveAt(c, t))) return t;
  let next: number | null = null;
  for (const c of items) if (c.startTime > t && c.startTime < scene.contentEnd && (next === null || c.startTime < next)) next = c.startTime;
  return next;
}

/**
 * The media layers that an opaque layer over the whole frame hides: everything drawn before the
 * topmost such layer (tracks bottom first, a track's layers in order). Converting a decoded 1080p
 * frame costs milliseconds, so hidden ones are not drawn; the result is the same picture.
 */
export function coveredLayers(tracks: readonly Track[], layers: readonly Layer[], W: number, H: number): Set<Layer> {
  const order: Layer[] = [];
  for (let index = tracks.length - 1; index >= 0; index--) {
    if (tracks[index]!.hidden || !isMediaTrack(tracks[index]!)) continue;
    for (const layer of layers) if (layer.trackIndex === index) order.push(layer);
  }
  let cover = -1;
  order.forEach((layer, i) => {
    if (coversOutput(layer.frame, layer.transform, W, H)) cover = i;
  });
  return new Set(order.slice(0, Math.max(0, cover)));
}

export class FrameLoop {
  private readonly resources = new Map<string, DecodeResource>();
  private readonly opening = new Map<string, Promise<DecodeResource | null>>();
  private readonly images = new Map<string, ImageBitmap>();
  /**
   * The last composited frame: a bitmap copy, or the offscreen canvas that still holds it. The copy
   * is taken only when it is needed (a frame without layers, or teardown, after which a still frame
   * may draw on the shared canvas): copying every frame cost about as much as drawing a layer.
   */
  private lastFrame: ImageBitmap | null = null;
  private lastHeldBy: OffscreenCanvas | null = null;
  private lastGeneration = 0;
  private busy = false;
  private previousEnd = 0;
  private pending: { frame: number | null; timer: ReturnType<typeof setTimeout> | null } = { frame: null, timer: null };
  private run: PlaybackRun | null = null;
  /**
   * For the benchmark: frames drawn, frames that came later than their interval, and new pictures
   * (frames whose top video layer shows a sample the frame before did not).
   */
  readonly stats = { frames: 0, late: 0, pictures: 0 };

  constructor(
    private readonly host: PlaybackHost,
    private readonly audio: PreviewAudio,
  ) {}

  async start(run: PlaybackRun, t0: number): Promise<void> {
    this.run = run;
    const scene = this.host.scene();
    const active = activeVisualClips(scene.tracks, t0);
    void this.warmImages().catch((error) => console.warn('[Preview] Image warmup failed:', error));
    // Sound still decoding joins when it is there: the picture does not wait for it.
    void this.audio.warmUp().catch((error) => console.warn('[Preview] Audio warmup failed:', error));
    // Nor does the clock wait for the decoders: the first frames open them while it runs.
    for (const a of active) void this.open(a.clip, a.trackIndex);
    await this.audio.setUpTracks(t0);
    const canvas = this.host.canvas();
    if (!canvas?.getContext('2d')) {
      console.error('[Preview] Failed to get 2D context');
      this.host.pause();
      return;
    }
    if (!this.host.offscreen()?.getContext('2d')) {
      console.error('[Preview] Failed to get offscreen 2D context');
      this.host.pause();
      return;
    }
    if (!run.active) return;
    const clock = this.host.clock();
    clock.setDuration(scene.contentEnd);
    clock.seek(t0);
    this.audio.graph().seekTo(t0);
    await clock.play();
    if (!run.active) return;
    this.audio.startScheduler(clock);
    this.previousEnd = performance.now();
    this.request(0);
  }

  /** Cancels the pending frame (teardown). */
  cancel(): void {
    if (this.pending.frame !== null) cancelAnimationFrame(this.pending.frame);
    if (this.pending.timer !== null) clearTimeout(this.pending.timer);
    this.pending = { frame: null, timer: null };
    void this.keepLastFrame();
  }

  /** Playback stopped: every decoder, the image cache and the last frame go. */
  dispose(): void {
    this.cancel();
    this.disposeResources();
    for (const bitmap of this.images.values()) bitmap.close();
    this.images.clear();
    this.lastGeneration += 1;
    this.lastHeldBy = null;
    this.lastFrame?.close();
    this.lastFrame = null;
  }

  /** Copies the last frame out of the offscreen canvas that holds it. */
  private keepLastFrame(): Promise<void> {
    const canvas = this.lastHeldBy;
    if (!canvas) return Promise.resolve();
    this.lastHeldBy = null;
    const generation = this.lastGeneration;
    return createImageBitmap(canvas).then(
      (bitmap) => {
        if (generation !== this.lastGeneration) return bitmap.close();
        this.lastFrame?.close();
        this.lastFrame = bitmap;
      },
      () => undefined,
    );
  }

  private request(wait: number): void {
    const next = () => {
      this.pending.timer = null;
      this.pending.frame = requestAnimationFrame(() => {
        this.pending.frame = null;
        void this.frame();
      });
    };
    if (wait > 0) this.pending.timer = setTimeout(next, wait);
    else next();
  }

  private disposeResources(keep?: Set<string>): void {
    for (const [clipId, r] of this.resources) {
      if (keep?.has(clipId)) continue;
      this.resources.delete(clipId);
      try {
        closeFrames(r);
        r.input.dispose();
      } catch {
        // already closed
      }
    }
  }

  private async warmImages(): Promise<void> {
    const scene = this.host.scene();
    for (const track of scene.tracks) {
      if (track.hidden || track.type !== 'image') continue;
      for (const clip of track.clips) {
        if (this.images.has(clip.id)) continue;
        const media = scene.getMediaItem(clip.mediaId);
        if (!media?.blob) continue;
        try {
          this.images.set(clip.id, await createImageBitmap(media.blob));
        } catch (error) {
          console.warn(`[Preview] Failed to pre-cache image clip ${clip.id}:`, error);
        }
      }
    }
  }

  private open(clip: Clip, trackIndex: number): Promise<DecodeResource | null> {
    const kept = this.resources.get(clip.id);
    if (kept) return Promise.resolve(kept);
    const running = this.opening.get(clip.id);
    if (running) return running;
    const media = this.host.scene().getMediaItem(clip.mediaId);
    if (!media?.blob || media.type === 'image') return Promise.resolve(null);
    const blob = media.blob;
    const opened = (async (): Promise<DecodeResource | null> => {
      try {
        const mb = await loadMediabunny();
        const input = new mb.Input({ source: new mb.BlobSource(blob), formats: mb.ALL_FORMATS });
        const track = await input.getPrimaryVideoTrack();
        if (!track || !(await track.canDecode())) {
          input.dispose();
          return null;
        }
        const retagger = needsSdTag(await track.getColorSpace(), track.displayHeight) ? new SdRetagger() : null;
        const resource: DecodeResource = { input, sink: new mb.VideoSampleSink(track), mediaId: media.id, clipId: clip.id, trackIndex, frames: null, canvas: null, drawnSample: null, retagger };
        this.resources.set(clip.id, resource);
        return resource;
      } catch (error) {
        console.warn(`[Preview] Failed to init resources for clip ${clip.id}:`, error);
        return null;
      } finally {
        this.opening.delete(clip.id);
      }
    })();
    this.opening.set(clip.id, opened);
    return opened;
  }

  private async decode(clip: Clip, t: number): Promise<OffscreenCanvas | null> {
    const found = await this.sampleTimed(clip, t);
    return found ? pictureOf(found.resource, found.sample) : null;
  }

  /** The sample shown at t with the timeline time it belongs to. */
  private async sampleTimed(clip: Clip, t: number): Promise<{ resource: DecodeResource; sample: Mediabunny.VideoSample; frameTime: number } | null> {
    const resource = this.resources.get(clip.id);
    if (!resource) return null;
    const source = clipSourceTime(clip, t);
    const sample = await sampleAt(resource, source);
    if (!sample) return null;
    const speed = Math.max(0.01, Math.abs(clip.speed ?? 1));
    return { resource, sample, frameTime: t - Math.abs(source - sample.timestamp) / speed };
  }

  private stopSelf = (): void => {
    this.disposeResources();
    this.audio.stop();
  };

  private async frame(): Promise<void> {
    const run = this.run;
    if (!run?.active) {
      this.disposeResources();
      this.host.clock().pause();
      return;
    }
    if (this.busy) return;
    this.busy = true;
    const started = performance.now();
    try {
      const host = this.host;
      const clock = host.clock();
      const t = clock.currentTime;
      const rule = applyFrameRules(host, run, () => {
        this.stopSelf();
        clock.stop();
      });
      if (rule !== 'go') {
        this.busy = false;
        return;
      }
      // The counter follows the clock while the picture of this frame is made.
      pushPlayhead(host, run);
      const scene = host.scene();
      const next = nextContentTime(scene, t);
      if (next === null) {
        this.stopSelf();
        if (!host.isScrubbing()) {
          clock.stop();
          run.startPosition = 0;
          host.setPlayhead(0);
          host.pause();
        }
        this.busy = false;
        return;
      }
      if (next > t) {
        clock.seek(next);
        this.audio.graph().seekTo(next);
        this.busy = false;
        this.request(0);
        return;
      }
      const active = activeVisualClips(scene.tracks, t);
      await Promise.all(active.map((a) => this.open(a.clip, a.trackIndex)));
      if (!run.active) {
        this.busy = false;
        return;
      }
      const blend = await this.transitionLayer(scene, t);
      const drawn = await this.drawLayers(scene, active, t, blend);
      if (!run.active) {
        this.busy = false;
        return;
      }
      if (!drawn && (this.lastFrame || this.lastHeldBy)) await this.copyLast(scene, t);
      clock.reportVideoTime(t);
      pushPlayhead(host, run);
      this.pace(started);
    } catch (error) {
      this.busy = false;
      console.error('[Preview] Multi-track frame error:', error);
      this.disposeResources();
      this.host.pause();
    }
  }

  private pace(started: number): void {
    const now = performance.now();
    const interval = FRAME_INTERVAL_MS / Math.max(0.1, this.host.playbackRate());
    const elapsed = now - this.previousEnd;
    const wait = Math.max(0, interval - elapsed);
    this.stats.frames += 1;
    if (now - started > interval) this.stats.late += 1;
    this.previousEnd = now;
    this.busy = false;
    if (this.run?.active) this.request(wait);
  }

  private output(): { ctx: Ctx; W: number; H: number } | null {
    const offscreen = this.host.offscreen();
    const ctx = offscreen?.getContext('2d') ?? null;
    return offscreen && ctx ? { ctx, W: offscreen.width, H: offscreen.height } : null;
  }

  private finish(scene: PlaybackScene, ctx: Ctx, t: number, W: number, H: number, keepCopy: boolean): void {
    for (const subtitle of filterActiveSubtitles(scene.subtitles, t)) drawSubtitle(ctx, subtitle, W, H);
    const visible = this.host.canvas()?.getContext('2d');
    if (visible) {
      visible.clearRect(0, 0, W, H);
      visible.drawImage(ctx.canvas, 0, 0);
    }
    if (!keepCopy) return;
    // A copy still being taken of an earlier frame is dropped.
    this.lastGeneration += 1;
    this.lastHeldBy = ctx.canvas as OffscreenCanvas;
  }

  private async copyLast(scene: PlaybackScene, t: number): Promise<void> {
    await this.keepLastFrame();
    const out = this.output();
    if (!out || !this.lastFrame || !this.run?.active) return;
    out.ctx.drawImage(this.lastFrame, 0, 0, out.W, out.H);
    this.finish(scene, out.ctx, t, out.W, out.H, false);
  }

  /**
   * The transition active at t as one full-frame layer in its track's place, with the ids of its
   * two clips, which it stands for; null when there is none or it cannot be drawn.
   */
  private async transitionLayer(scene: PlaybackScene, t: number): Promise<{ layer: Layer; clipIds: Set<string> } | null> {
    const transition = findPreviewTransition(t, scene.tracks);
    if (!transition) return null;
    const locate = (id: string) => {
      for (const [index, track] of scene.tracks.entries()) {
        const clip = track.clips.find((c) => c.id === id);
        if (clip) return { clip, index };
      }
      return null;
    };
    const a = locate(transition.clipA.id);
    const b = locate(transition.clipB.id);
    if (!a || !b) return null;
    await Promise.all([this.open(a.clip, a.index), this.open(b.clip, b.index)]);
    const decodeOne = (clip: Clip) =>
      this.decode(clip, t).catch((error) => {
        console.warn(`[Preview] Transition decode failed for clip ${clip.id}:`, error);
        return null;
      });
    const [fa, fb] = await Promise.all([decodeOne(a.clip), decodeOne(b.clip)]);
    if (!fa || !fb) return null;
    const made: Array<{ close(): void }> = [];
    const cleanup = () => made.forEach((m) => m.close());
    try {
      // Each side keeps its own look through the transition, as in the paused frame and the export.
      const [pa, pb] = await Promise.all([withClipLook(a.clip, fa, made), withClipLook(b.clip, fb, made)]);
      const picture = await renderPreviewTransitionToCanvas(transition, pa as TransitionSource, pb as TransitionSource);
      // The blend's canvas is reused by the next render: the layer keeps a bitmap of its own.
      const frame = await createImageBitmap(picture as ImageBitmapSource);
      made.push(frame);
      const transform = { ...DEFAULT_PREVIEW_TRANSFORM, fitMode: 'stretch' } as Transform;
      return { layer: { clip: b.clip, trackIndex: a.index, transform, frame, cleanup }, clipIds: new Set([a.clip.id, b.clip.id]) };
    } catch (error) {
      cleanup();
      console.warn('[Preview] Transition render failed, falling back to normal compositing:', error);
      return null;
    }
  }

  /**
   * An image clip's layer: its cached bitmap (a clip not cached yet is left out of this frame), put
   * through the clip's effects and grading when it has any, as the paused frame and the export do.
   */
  private async imageLayer(a: ActiveClip, t: number, W: number, H: number): Promise<Layer | null> {
    const bitmap = this.images.get(a.clip.id);
    if (!bitmap) return null;
    const layer: Layer = { clip: a.clip, trackIndex: a.trackIndex, transform: animatedMediaTransform(a.clip, t, W, H), frame: bitmap, cleanup: () => undefined };
    if (!hasPreviewProcessing(a.clip)) return layer;
    const processed = (await processClipFrame(a.clip.id, bitmap)) as Source;
    // The cached bitmap belongs to the cache; only a picture made here is closed with the layer.
    if (processed === bitmap) return layer;
    const frame = isBitmap(processed) ? processed : await createImageBitmap(processed);
    return { ...layer, frame, cleanup: () => frame.close() };
  }

  private async videoLayer(a: ActiveClip, t: number, W: number, H: number, force: boolean, direct: boolean): Promise<Layer | null> {
    try {
      const found = await this.sampleTimed(a.clip, t);
      if (!found || !this.run?.active) return null;
      const made: Array<{ close(): void }> = [];
      const processing = hasPreviewProcessing(a.clip);
      const transform = animatedMediaTransform(a.clip, t, W, H);
      // Unprocessed and drawn as it is, the decoded frame goes straight into the composition,
      // converted once where it lands; it stays open until this clip's walk moves on, in a later
      // frame. Other layers go through the frame's canvas: WebKit draws a VideoFrame at full
      // opacity whatever the context's global alpha, and scaling one while converting it cost
      // Chromium more than converting it into the canvas and scaling that.
      const plain = drawsPlainly(transform, found.sample.displayWidth, found.sample.displayHeight, W, H);
      let held = direct && !processing && plain ? heldFrame(found.sample) : null;
      if (held && found.resource.retagger) {
        const tagged = await found.resource.retagger.retag(held).catch(() => held!);
        if (tagged !== held) made.push(tagged);
        held = tagged;
      }
      let frame: Source;
      if (held) frame = held;
      else {
        const canvas = pictureOf(found.resource, found.sample);
        if (!canvas) return null;
        frame = await withClipLook(a.clip, canvas, made);
      }
      if (force && !isBitmap(frame)) {
        frame = await createImageBitmap(frame);
        made.push(frame);
      }
      return {
        clip: a.clip,
        trackIndex: a.trackIndex,
        frameTime: found.frameTime,
        transform,
        frame,
        cleanup: () => made.forEach((b) => b.close()),
      };
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      if (!message.includes('disposed') && this.run?.active) console.warn(`[Preview] Failed to get frame for clip ${a.clip.id}:`, error);
      return null;
    }
  }

  /** Composites the layers at t bottom first; a transition's layer takes the place of its two clips. */
  private async drawLayers(scene: PlaybackScene, all: ActiveClip[], t: number, blend: { layer: Layer; clipIds: Set<string> } | null = null): Promise<boolean> {
    const out = this.output();
    if (!out) {
      blend?.layer.cleanup();
      return false;
    }
    const { ctx, W, H } = out;
    const keep = new Set([...all.map((a) => a.clip.id), ...(blend?.clipIds ?? [])]);
    this.disposeResources(keep);
    const active = blend ? all.filter((a) => !blend.clipIds.has(a.clip.id)) : all;
    const texts = filterActiveClips(scene.texts, t);
    const graphics = filterActiveClips(scene.graphics, t);
    const behind = texts.some((c) => c.behindSubject);
    const renderer = this.host.renderer();
    const gpu = renderer?.type === 'webgpu' && !behind;

    const made = (list: Array<Layer | null>) => list.filter((l): l is Layer => l !== null);
    const [imageLayers, videoLayers] = await Promise.all([
      Promise.all(active.filter((a) => a.track.type === 'image').map((a) => this.imageLayer(a, t, W, H))).then(made),
      Promise.all(active.filter((a) => a.track.type === 'video').map((a) => this.videoLayer(a, t, W, H, gpu, !behind))).then(made),
    ]);
    const layers = [...imageLayers, ...videoLayers, ...(blend ? [blend.layer] : [])];
    if (!this.run?.active) {
      layers.forEach((l) => l.cleanup());
      return false;
    }
    if (layers.length === 0 && texts.length === 0 && graphics.length === 0) return false;
    const top = videoLayers.reduce<Layer | null>((best, l) => (!best || l.trackIndex < best.trackIndex ? l : best), null);
    if (top?.frameTime !== undefined && this.run) {
      const previous = this.run.drawn?.frame;
      if (previous === undefined || Math.abs(previous - top.frameTime) > 1e-6) this.stats.pictures += 1;
      this.run.drawn = { clock: this.host.clock().currentTime, frame: top.frameTime };
    }
    try {
      ctx.fillStyle = scene.screenColor;
      ctx.fillRect(0, 0, W, H);
      if (gpu && renderer) await this.compositeGpu(ctx, scene, layers, texts, graphics, t, W, H, renderer);
      else await this.composite2d(ctx, scene, layers, texts, graphics, t, W, H, behind);
    } finally {
      layers.forEach((l) => l.cleanup());
    }
    this.finish(scene, ctx, t, W, H, true);
    return true;
  }

  private async composite2d(ctx: Ctx, scene: PlaybackScene, layers: Layer[], texts: TextClip[], graphics: GraphicClip[], t: number, W: number, H: number, behind: boolean): Promise<void> {
    const hidden = behind ? new Set<Layer>() : coveredLayers(scene.tracks, layers, W, H);
    let snapshot: ImageBitmap | null = null;
    try {
      for (let index = scene.tracks.length - 1; index >= 0; index--) {
        const track = scene.tracks[index]!;
        if (track.hidden) continue;
        if (isMediaTrack(track)) {
          for (const layer of layers) {
            if (layer.trackIndex !== index || hidden.has(layer)) continue;
            drawMediaFrame(ctx, layer.frame, layer.transform, W, H);
            if (behind) {
              snapshot?.close();
              snapshot = await snapshotContext(ctx, W, H);
            }
          }
        } else if (track.type === 'graphics') {
          for (const g of graphics) if (g.trackId === track.id) drawGraphicClip(ctx, g, W, H, t);
        } else if (track.type === 'text') {
          for (const c of texts) if (c.trackId === track.id) drawTextWithSubjectMask(ctx, c, W, H, t, snapshot);
        }
      }
    } finally {
      snapshot?.close();
    }
  }

  private async compositeGpu(
    ctx: Ctx,
    scene: PlaybackScene,
    layers: Layer[],
    texts: TextClip[],
    graphics: GraphicClip[],
    t: number,
    W: number,
    H: number,
    renderer: NonNullable<ReturnType<PlaybackHost['renderer']>>,
  ): Promise<void> {
    const gpuLayers: Array<GpuLayer & { layer?: Layer }> = [];
    const textBitmaps: ImageBitmap[] = [];
    try {
      for (let index = scene.tracks.length - 1; index >= 0; index--) {
        const track = scene.tracks[index]!;
        if (track.hidden) continue;
        if (track.type === 'video') {
          for (const layer of layers) if (layer.trackIndex === index && isBitmap(layer.frame)) gpuLayers.push({ bitmap: layer.frame, transform: layer.transform, layer });
        } else if (track.type === 'image') {
          for (const layer of layers) if (layer.trackIndex === index) drawMediaFrame(ctx, layer.frame, layer.transform, W, H);
        } else if (track.type === 'graphics') {
          for (const g of graphics) if (g.trackId === track.id) drawGraphicClip(ctx, g, W, H, t);
        } else if (track.type === 'text') {
          for (const c of texts) {
            if (c.trackId !== track.id) continue;
            const surface = new OffscreenCanvas(W, H);
            const sctx = surface.getContext('2d');
            if (!sctx) continue;
            drawTextClip(sctx, c, W, H, t);
            const bitmap = await createImageBitmap(surface);
            textBitmaps.push(bitmap);
            gpuLayers.push({ bitmap, transform: { ...DEFAULT_PREVIEW_TRANSFORM, opacity: 1, scale: { x: 1, y: 1 }, position: { x: 0, y: 0 }, anchor: { x: 0, y: 0 } } });
          }
        }
      }
      if (gpuLayers.length === 0) return;
      const composed = await renderAllLayersWithGPU(renderer, gpuLayers, W, H);
      if (composed) {
        ctx.drawImage(composed, 0, 0, W, H);
        composed.close();
      } else {
        for (const g of gpuLayers) drawMediaFrame(ctx, g.bitmap, g.transform, W, H);
      }
    } finally {
      textBitmaps.forEach((b) => b.close());
    }
  }
}
