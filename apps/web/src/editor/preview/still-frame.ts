/**
 * The paused preview's frame at a time, put together by the compositor: video pictures decoded at
 * the exact source time by a decoder kept open for each file while paused (a seek decodes from the
 * nearest key frame before the time, see seek-decoder), from a hidden video element only
 * where that decoder cannot read the file; drawn in an offscreen canvas and copied to the stage's
 * canvas in one step; a placeholder frame (media names, "Drop media here", the empty-project hint)
 * when no picture can be made.
 */
import type { Clip, MediaItem, Subtitle, TextClip, Track } from '@/project/types';
import { drawGraphicClip, drawTextClip, filterActiveClips, type GraphicClip } from '@/engines/compositing/layer-drawing';
import { drawSubtitle, filterActiveSubtitles } from '@/engines/compositing/subtitle-layer';
import { formatTimecode } from '@/engines/compositing/media-frame';
import { ComposeState, composeFrame, FRAME_BACKGROUND, hasContentAt, layerTrackOrder, type ComposeScene } from '@/engines/compose/compose-frame';
import { EffectsHolder } from '@/engines/compose/effects-holder';
import { StillImages, type Picture, type PictureSource } from '@/engines/compose/picture-source';
import type * as Mediabunny from 'mediabunny';
import { needsSdTag, SdRetagger } from '@/engines/media/frame-colour';
import { getVidstabEngine } from '@/engines/stabilization/vidstab-engine';
import { inBetweenFrame, smoothFramesAt } from '@/engines/video/frame-sources';
import { SeekDecoder, type DecoderFactory } from '@/engines/video/seek-decoder';
import { hiddenVideo, MEDIA_STALL_MS, releaseMediaElement, whenMediaEvent } from '@/project/media-element';
import { memoryCanvas } from '@/engines/graphics/surface';

/** How many times a paused frame that drew as nothing is decoded again. */
const STILL_REDECODES = 3;

export interface StillScene {
  tracks: readonly Track[];
  texts: readonly TextClip[];
  graphics: readonly GraphicClip[];
  subtitles: readonly Subtitle[];
  getMediaItem(id: string): MediaItem | undefined;
  dark: boolean;
  screenColor: string;
  /** The particle simulation drawn into the frame, where there is one. */
  particles?: () => ComposeScene['particles'];
  /** The project's frame where the stage shows it at another size (the stage's own size otherwise). */
  frame?: { width: number; height: number };
}

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

let mediabunny: Promise<typeof Mediabunny> | null = null;
/** The media container library, loaded on first use (the playing frame loop shares it). */
export const loadMediabunny = () => (mediabunny ??= import('mediabunny'));

const isMediaTrack = (t: Track) => t.type === 'video' || t.type === 'image';
const activeMediaClips = (tracks: readonly Track[], t: number) =>
  tracks.filter((tr) => !tr.hidden && isMediaTrack(tr)).flatMap((tr) => filterActiveClips(tr.clips, t));

// ---------------------------------------------------------------------------------------------------
// Frame grabbing
// ---------------------------------------------------------------------------------------------------

interface GrabEntry {
  video: HTMLVideoElement;
  url: string;
  lastUsed: number;
}

const wait = <T>(ms: number, value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));

/** Resolves on the first of the events, or after the time-out. */
export function once(target: EventTarget, events: string[], timeoutMs: number): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      for (const e of events) target.removeEventListener(e, done);
      resolve();
    };
    const timer = setTimeout(done, timeoutMs);
    for (const e of events) target.addEventListener(e, done, { once: true });
  });
}

/** A decoded picture ready to draw, upright, of its display size. */
interface StillPicture {
  width: number;
  height: number;
  draw(ctx: OffscreenCanvasRenderingContext2D, x: number, y: number, w: number, h: number): void;
  close(): void;
  /** The key frame's picture given in place of a frame after it. */
  key?: boolean;
}

/** How many files keep a decoder open while paused. */
const WARM_DECODERS = 4;

interface Decoder {
  input: Mediabunny.Input;
  /** Null when this file's video cannot be decoded here (the element serves it). */
  seeker: SeekDecoder | null;
  /** The stream's first frame time: earlier times show that frame. */
  first: number;
  /** Set where the stream's frames are converted as BT.601 (see frame-colour). */
  retagger: SdRetagger | null;
  lastUsed: number;
}

/**
 * Decoders of the files on the timeline, kept open while the preview is paused: the picture at a
 * time is the decoded sample at or before it.
 */
export class StillDecoders {
  private readonly open = new Map<string, Promise<Decoder | null>>();

  private decoder(media: MediaItem & { blob: Blob }): Promise<Decoder | null> {
    let opening = this.open.get(media.id);
    if (!opening) {
      opening = (async () => {
        try {
          const mb = await loadMediabunny();
          const input = new mb.Input({ source: new mb.BlobSource(media.blob), formats: mb.ALL_FORMATS });
          const track = await input.getPrimaryVideoTrack();
          const decodable = track && typeof VideoDecoder !== 'undefined' && (await track.canDecode());
          const seeker = decodable ? new SeekDecoder(new mb.VideoSampleSink(track) as unknown as DecoderFactory, new mb.EncodedPacketSink(track)) : null;
          const first = track && seeker ? await track.getFirstTimestamp() : 0;
          const retagger = track && seeker && needsSdTag(await track.getColorSpace(), track.displayHeight) ? new SdRetagger() : null;
          return { input, seeker, first, retagger, lastUsed: performance.now() };
        } catch {
          return null;
        }
      })();
      this.open.set(media.id, opening);
      void this.trim();
    }
    return opening;
  }

  /**
   * The picture shown at the source time, as a frame the caller closes (null when there is none),
   * or undefined when the file's video cannot be decoded here; `fresh` decodes it again even where
   * the decoder kept it; with `keyFirst`, the picture of the key frame the frame is decoded from
   * where the exact frame takes a run of decodes (marked `key`).
   */
  async frameAt(media: MediaItem & { blob: Blob }, source: number, fresh = false, keyFirst = false): Promise<StillPicture | null | undefined> {
    const decoder = await this.decoder(media);
    if (!decoder?.seeker) return undefined;
    decoder.lastUsed = performance.now();
    const time = Math.max(decoder.first, source);
    const key = keyFirst && !fresh ? await decoder.seeker.keyPictureAt(time) : null;
    const sample = key ?? (await decoder.seeker.sampleAt(time, fresh));
    if (!sample) return null;
    const picture = await this.picture(decoder, sample);
    return key ? { ...picture, key: true } : picture;
  }

  private async picture(decoder: Decoder, sample: Mediabunny.VideoSample): Promise<StillPicture> {
    const width = sample.displayWidth;
    const height = sample.displayHeight;
    // A turned picture is drawn upright by the sample itself.
    if (!decoder.retagger || sample.rotation !== 0) return { width, height, draw: (ctx, x, y, w, h) => sample.draw(ctx, x, y, w, h), close: () => sample.close() };
    const decoded = sample.toVideoFrame();
    sample.close();
    const tagged = await decoder.retagger.retag(decoded).catch(() => decoded);
    if (tagged !== decoded) decoded.close();
    return { width, height, draw: (ctx, x, y, w, h) => ctx.drawImage(tagged, x, y, w, h), close: () => tagged.close() };
  }

  private async trim(): Promise<void> {
    if (this.open.size <= WARM_DECODERS) return;
    const entries = await Promise.all([...this.open].map(async ([id, p]) => [id, await p] as const));
    entries.sort((a, b) => (a[1]?.lastUsed ?? 0) - (b[1]?.lastUsed ?? 0));
    for (const [id, decoder] of entries.slice(0, Math.max(0, this.open.size - WARM_DECODERS))) {
      this.open.delete(id);
      decoder?.seeker?.close();
      decoder?.input.dispose();
    }
  }

  /** Keeps only the files `keep` names (the media still on the timeline). */
  prune(keep: ReadonlySet<string>): void {
    for (const [id, opening] of [...this.open]) {
      if (keep.has(id)) continue;
      this.open.delete(id);
      void opening.then((d) => {
        d?.seeker?.close();
        d?.input.dispose();
      });
    }
  }

  dispose(): void {
    this.prune(new Set());
  }
}

/** Whether a draw left anything on the canvas: the pixels at its centre and a third of the way in. */
function drewSomething(ctx: OffscreenCanvasRenderingContext2D, width: number, height: number): boolean {
  for (const [x, y] of [[width / 2, height / 2], [width / 3, height / 3]] as const) {
    if (ctx.getImageData(Math.floor(x), Math.floor(y), 1, 1).data[3] !== 0) return true;
  }
  return false;
}

/** Canvases that hold one picture each, kept by key and reused while the size stays. */
class PictureCanvases {
  private readonly canvases = new Map<string, OffscreenCanvas>();

  get(key: string, width: number, height: number): OffscreenCanvasRenderingContext2D {
    let canvas = this.canvases.get(key);
    if (!canvas || canvas.width !== width || canvas.height !== height) {
      canvas = new OffscreenCanvas(Math.max(1, width), Math.max(1, height));
      this.canvases.set(key, canvas);
      if (this.canvases.size > WARM_DECODERS) this.canvases.delete(this.canvases.keys().next().value!);
    }
    const ctx = canvas.getContext('2d')!;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    return ctx;
  }

  clear(): void {
    this.canvases.clear();
  }
}

/**
 * The paused preview's pictures: each video picture comes from the file's decoder, or from a hidden
 * video element where that cannot read the file. A newer picture request or a release overtakes
 * one still on its way: that one gives no picture, and the render it belongs to hears of it.
 */
export class FrameGrabber {
  private cache = new Map<string, GrabEntry>();
  readonly decoders = new StillDecoders();
  readonly images = new StillImages();
  readonly state = new ComposeState();
  private readonly canvases = new PictureCanvases();
  private generation = 0;
  private waiting: ((v: null) => void) | null = null;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  /**
   * Set for a first, quick render of a seek: a picture whose exact frame takes a run of decodes comes
   * as its key frame's, and `gaveKeyPictures` is set (the exact render then follows).
   */
  keyFirst = false;
  gaveKeyPictures = false;

  release(): void {
    this.waiting?.(null);
    this.waiting = null;
    this.generation += 1;
    for (const key of [...this.cache.keys()]) this.drop(key);
    this.canvases.clear();
  }

  private drop(key: string): void {
    const entry = this.cache.get(key);
    if (!entry) return;
    this.cache.delete(key);
    const v = entry.video;
    v.onerror = null;
    v.onloadedmetadata = null;
    releaseMediaElement(v, entry.url);
  }

  private idle(): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => this.release(), 350);
  }

  /** The picture source of one render: `onOvertaken` hears when a picture was overtaken. */
  pictures(media: (id: string) => MediaItem | undefined, onOvertaken: () => void): PictureSource {
    return {
      pictureAt: async (clip, sourceTime) => {
        const item = media(clip.mediaId);
        const shown = item ? getVidstabEngine().pictureSource(clip, item, sourceTime) : null;
        const source = shown?.sourceTime ?? sourceTime;
        const blended = shown?.media ? await this.inBetween(clip, shown.media, source, onOvertaken) : undefined;
        return blended !== undefined ? blended : this.grab(clip, shown?.media, source, onOvertaken);
      },
      release: () => undefined,
    };
  }

  /**
   * Where smooth slow motion blends two frames of the clip's media at the source time, the frame
   * between them as the export makes it; undefined where the clip shows a frame as it is (or the
   * decoder cannot read the file: the picture then comes as any other).
   */
  private async inBetween(clip: Clip, media: MediaItem, source: number, onOvertaken: () => void): Promise<Picture | null | undefined> {
    const frames = media.blob && media.type !== 'image' ? smoothFramesAt(clip, media, source) : null;
    if (!frames) return undefined;
    const withBlob = media as MediaItem & { blob: Blob };
    const a = await this.decoded(withBlob, frames.timeA, onOvertaken, `${media.id}|before`);
    if (!a) return a;
    const b = await this.decoded(withBlob, frames.timeB, onOvertaken, `${media.id}|after`);
    if (!b) return b === undefined ? undefined : null;
    const generation = this.generation;
    const into = this.canvases.get(`${media.id}|between`, a.width, a.height).canvas;
    const frame = await inBetweenFrame(clip, media.id, frames, a.image as OffscreenCanvas, b.image as OffscreenCanvas, into);
    if (generation !== this.generation) {
      onOvertaken();
      return null;
    }
    return { image: frame, width: a.width, height: a.height };
  }

  /** The clip's picture through the decoder (drawn on the canvas kept under `slot`); undefined when the decoder cannot read the file. */
  private async decoded(media: MediaItem & { blob: Blob }, source: number, onOvertaken: () => void, slot = media.id): Promise<Picture | null | undefined> {
    const generation = ++this.generation;
    this.waiting?.(null);
    let found: StillPicture | null | undefined;
    try {
      found = await this.decoders.frameAt(media, source, false, this.keyFirst);
      if (found?.key) this.gaveKeyPictures = true;
    } catch (error) {
      console.warn(`[Preview] Decoding the paused frame of ${media.name} failed:`, error);
      return null;
    }
    if (found === undefined) return undefined;
    if (!found) return null;
    try {
      if (generation !== this.generation) {
        onOvertaken();
        return null;
      }
      const ctx = this.canvases.get(slot, found.width, found.height);
      found.draw(ctx, 0, 0, found.width, found.height);
      // WebKit now and then draws a decoded frame as nothing at all (more often on a busy machine); the
      // same frame decoded again draws. A picture with real transparency draws the same each time and is
      // kept after the last try.
      for (let again = 0; again < STILL_REDECODES && !drewSomething(ctx, found.width, found.height); again++) {
        found.close();
        found = await this.decoders.frameAt(media, source, true).catch(() => null);
        if (!found || generation !== this.generation) return found === undefined ? undefined : null;
        found.draw(ctx, 0, 0, found.width, found.height);
      }
      return { image: ctx.canvas, width: found.width, height: found.height };
    } finally {
      found?.close();
    }
  }

  /** The clip's picture at the source time, or null. */
  private async grab(clip: Clip, media: MediaItem | undefined, source: number, onOvertaken: () => void): Promise<Picture | null> {
    if (!media?.blob) return null;
    if (media.type === 'image') {
      const image = await this.images.get(media);
      return image ? { image, width: image.width, height: image.height } : null;
    }
    const decoded = await this.decoded(media as MediaItem & { blob: Blob }, source, onOvertaken);
    if (decoded !== undefined) return decoded;
    const generation = ++this.generation;
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.waiting?.(null);
    const debounced = await new Promise<unknown>((resolve) => {
      this.waiting = resolve;
      setTimeout(() => resolve(true), 50);
    });
    if (this.waiting) this.waiting = null;
    const overtaken = () => {
      onOvertaken();
      return null;
    };
    const stale = () => generation !== this.generation;
    if (!debounced || stale()) return overtaken();
    const key = media.id;
    try {
      let entry = this.cache.get(key);
      if (!entry) {
        const video = hiddenVideo();
        video.crossOrigin = 'anonymous';
        const url = URL.createObjectURL(media.blob);
        entry = { video, url, lastUsed: 0 };
        await new Promise<void>((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error('Video load timeout')), 10_000);
          video.onloadedmetadata = () => (clearTimeout(timer), resolve());
          video.onerror = () => (clearTimeout(timer), reject(new Error('Video load failed')));
          video.src = url;
        });
        if (stale()) {
          this.cache.set(key, entry);
          this.drop(key);
          return overtaken();
        }
        this.cache.set(key, entry);
        while (this.cache.size > 2) {
          const oldest = [...this.cache.entries()].sort((a, b) => a[1].lastUsed - b[1].lastUsed)[0]![0];
          this.drop(oldest);
        }
      }
      entry.lastUsed = performance.now();
      const video = entry.video;
      let target = Math.min(source, video.duration - 0.001);
      if (target <= 0) target = video.duration > 0.002 ? 0.001 : 0;
      // The seek is waited on however long it takes while the element works on it; an element that
      // has stopped working (or failed) gives no picture rather than the one it held before.
      if (Math.abs(video.currentTime - target) > 0.01 || video.readyState < 2) {
        video.currentTime = target;
        if (!(await whenMediaEvent(video, ['seeked'], MEDIA_STALL_MS, true))) {
          if (stale()) return overtaken();
          this.drop(key);
          this.idle();
          return null;
        }
      }
      if (stale()) return overtaken();
      // The frame callback brings the sought frame to the element's surface where the engine has
      // one for a paused element; one that has none for it goes on after a moment.
      if ('requestVideoFrameCallback' in video) {
        await Promise.race([new Promise((r) => video.requestVideoFrameCallback(() => r(null))), wait(300, null)]);
      }
      if (video.readyState < 2 && !(await whenMediaEvent(video, ['loadeddata', 'canplay'], MEDIA_STALL_MS, true))) {
        if (stale()) return overtaken();
        this.drop(key);
        this.idle();
        return null;
      }
      if (stale()) return overtaken();
      const width = video.videoWidth;
      const height = video.videoHeight;
      if (!width || !height) return null;
      const ctx = this.canvases.get(key, width, height);
      ctx.drawImage(video, 0, 0, width, height);
      this.idle();
      return { image: ctx.canvas, width, height };
    } catch {
      // A release during the load unloads the element, which fails the load.
      if (stale()) return overtaken();
      this.drop(key);
      this.idle();
      return null;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------------------------------

/** The preview's effects engine, shared by the paused frame and playback. */
export const previewEffects = new EffectsHolder();

/** The compositor's scene of a preview frame on a W × H stage (of the project's frame's size, unless the scene gives that frame). */
export function previewComposeScene(scene: StillScene, pictures: PictureSource, state: ComposeState, background: string, W: number, H: number): ComposeScene {
  return {
    frame: scene.frame ?? { width: W, height: H },
    tracks: scene.tracks,
    texts: scene.texts,
    graphics: scene.graphics,
    subtitles: scene.subtitles,
    media: scene.getMediaItem,
    pictures,
    background,
    effects: () => previewEffects.get(W, H),
    effectsFailed: () => previewEffects.drop(),
    particles: scene.particles?.() ?? null,
    state,
  };
}

/**
 * A canvas the stage's frames are composed in before they are shown, its pixels kept in memory:
 * the pictures drawn on it (decoded frames converted by script, graded pictures) come from memory,
 * and an accelerated canvas (WebKitGTK's, on a software GL) takes each one up to the GL first,
 * which costs more than the whole composition in memory and the one copy onto the stage.
 */
export function stageCompositionCanvas(width: number, height: number): OffscreenCanvas {
  return memoryCanvas(width, height);
}

/**
 * Draws the frame at `t` into `offscreen` and copies it to `visible`; whether anything was drawn.
 * A render whose video picture was overtaken by a newer grab or a release would show the frame
 * without that video, and one that ends once `wanted` says no (playback has begun) would cover
 * the playing picture: either leaves the stage as it is and answers true.
 */
export async function renderStillFrame(
  visible: HTMLCanvasElement,
  offscreen: OffscreenCanvas,
  scene: StillScene,
  grabber: FrameGrabber,
  t: number,
  wanted: () => boolean = () => true,
  /** Called once the composed picture is on the visible canvas. */
  shown?: () => void,
): Promise<boolean> {
  return renderOnce(visible, offscreen, scene, grabber, t, wanted, shown);
}

/**
 * As `renderStillFrame`, a seek's key frame pictures first where its exact frames take a run of
 * decodes: that frame is shown (`keyShown`), then the exact one (`shown`). The exact render is left
 * out once `wanted` says no.
 */
export async function renderSeekFrame(
  visible: HTMLCanvasElement,
  offscreen: OffscreenCanvas,
  scene: StillScene,
  grabber: FrameGrabber,
  t: number,
  wanted: () => boolean,
  shown: () => void,
  keyShown: () => void,
): Promise<boolean> {
  grabber.keyFirst = true;
  grabber.gaveKeyPictures = false;
  let drawn: boolean;
  try {
    drawn = await renderOnce(visible, offscreen, scene, grabber, t, wanted, () => (grabber.gaveKeyPictures ? keyShown() : shown()));
  } finally {
    grabber.keyFirst = false;
  }
  if (!grabber.gaveKeyPictures || !wanted()) return drawn;
  return renderOnce(visible, offscreen, scene, grabber, t, wanted, shown);
}

async function renderOnce(
  visible: HTMLCanvasElement,
  offscreen: OffscreenCanvas,
  scene: StillScene,
  grabber: FrameGrabber,
  t: number,
  wanted: () => boolean,
  shown?: () => void,
): Promise<boolean> {
  const W = visible.width;
  const H = visible.height;
  if (offscreen.width !== W || offscreen.height !== H) {
    offscreen.width = W;
    offscreen.height = H;
  }
  const ctx = offscreen.getContext('2d');
  if (!ctx || !hasContentAt({ ...scene, media: scene.getMediaItem }, t)) return false;
  let overtaken = false;
  const pictures = grabber.pictures(scene.getMediaItem, () => {
    overtaken = true;
  });
  const { drawn, layers } = await composeFrame(previewComposeScene(scene, pictures, grabber.state, FRAME_BACKGROUND, W, H), t, { ctx, width: W, height: H });
  if (overtaken || !wanted()) return true;
  // Nothing at all drawn (a file that cannot be decoded gives no picture): the placeholder shows instead.
  if (!drawn || layers === 0) return false;
  const out = visible.getContext('2d');
  if (!out) return false;
  out.clearRect(0, 0, W, H);
  out.drawImage(offscreen, 0, 0);
  shown?.();
  return true;
}

const PLACEHOLDER_COLOURS = {
  dark: { background: '#0f0f11', muted: '#52525b', text: '#ffffff', secondary: '#a1a1aa', media: '#18181b' },
  light: { background: '#ffffff', muted: '#a1a1aa', text: '#18181b', secondary: '#71717a', media: '#f4f4f5' },
};

/** Straight on the visible canvas: media names and times, placeholders, or the empty-project hint. */
export function drawPlaceholderFrame(ctx: Ctx, scene: StillScene, t: number, W: number, H: number): void {
  const c = scene.dark ? PLACEHOLDER_COLOURS.dark : PLACEHOLDER_COLOURS.light;
  const media = activeMediaClips(scene.tracks, t);
  ctx.save();
  ctx.fillStyle = media.length > 0 ? c.media : c.background;
  ctx.fillRect(0, 0, W, H);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  let wrote = false;
  const graphics = filterActiveClips(scene.graphics, t);
  const texts = filterActiveClips(scene.texts, t);
  for (const track of layerTrackOrder(scene.tracks)) {
    if (isMediaTrack(track)) {
      for (const clip of filterActiveClips(track.clips, t)) {
        const item = scene.getMediaItem(clip.mediaId);
        if (item) {
          ctx.font = 'bold 24px Inter, sans-serif';
          ctx.fillStyle = c.text;
          ctx.fillText(item.name, W / 2, H / 2);
          ctx.font = '16px Inter, sans-serif';
          ctx.fillStyle = c.secondary;
          ctx.fillText(`${formatTimecode(t)} / ${formatTimecode(clip.duration)}`, W / 2, H / 2 + 30);
          wrote = true;
        } else if (clip.isPlaceholder) {
          ctx.font = 'bold 20px Inter, sans-serif';
          ctx.fillStyle = c.secondary;
          ctx.fillText('Drop media here', W / 2, H / 2);
          ctx.font = '14px Inter, sans-serif';
          ctx.fillStyle = c.muted;
          ctx.fillText('Replace this placeholder with your content', W / 2, H / 2 + 28);
          wrote = true;
        }
      }
    } else if (track.type === 'graphics') {
      for (const clip of graphics) if (clip.trackId === track.id) drawGraphicClip(ctx, clip, W, H, t);
    } else if (track.type === 'text') {
      for (const clip of texts) if (clip.trackId === track.id) drawTextClip(ctx, clip, W, H, t);
    }
  }
  for (const subtitle of filterActiveSubtitles(scene.subtitles, t)) drawSubtitle(ctx, subtitle, W, H, t);
  // The hint is for an empty timeline only: a gap or the time after the last clip stays plain.
  const empty = scene.tracks.every((tr) => tr.clips.length === 0) && scene.texts.length === 0 && scene.graphics.length === 0;
  if (!wrote && empty) {
    ctx.font = '24px Inter, sans-serif';
    ctx.fillStyle = c.muted;
    ctx.fillText('Import media to get started', W / 2, H / 2);
  }
  ctx.restore();
}
