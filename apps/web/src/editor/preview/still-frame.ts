/**
 * The paused preview's frame at a time: video pictures decoded at the exact source time by the same
 * decoder that playback's frame loop reads (kept open while paused, so a seek decodes from the
 * nearest key frame at once), from a hidden video element only where that decoder cannot read the
 * file; layers put together bottom first in an offscreen canvas and copied to the
 * stage's canvas in one step; a placeholder frame (media names, "Drop media here", the empty-project
 * hint) when no picture can be made.
 */
import type { Clip, MediaItem, Subtitle, TextClip, Track } from '@/project/types';
import { drawMediaFrame, findPreviewTransition, formatTimecode, processClipFrame, renderPreviewTransition } from '@/bridges/preview-frames';
import { clipSourceTime } from '@/engines/speed/speed-engine';
import { drawGraphicClip, drawTextClip, filterActiveClips, type GraphicClip } from '@/engines/compositing/layer-drawing';
import { animatedMediaTransform, drawTextWithSubjectMask, snapshotContext } from '@/engines/compositing/layer-composition';
import { drawSubtitle, filterActiveSubtitles } from '@/engines/compositing/subtitle-layer';
import type { FrameSource } from '@/engines/effects/video-effects-engine';
import { drawLetterboxed } from '@/engines/compositing/media-frame';
import type * as Mediabunny from 'mediabunny';
import { loadMediabunny } from './playback/frame-loop';
import { needsSdTag, SdRetagger } from './playback/frame-colour';

export interface StillScene {
  tracks: readonly Track[];
  texts: readonly TextClip[];
  graphics: readonly GraphicClip[];
  subtitles: readonly Subtitle[];
  getMediaItem(id: string): MediaItem | undefined;
  dark: boolean;
  screenColor: string;
}

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

const isMediaTrack = (t: Track) => t.type === 'video' || t.type === 'image';
const visibleLayerTracks = (tracks: readonly Track[]) =>
  tracks.map((track, index) => ({ track, index })).filter(({ track }) => !track.hidden && track.type !== 'audio');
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
}

/** How many files keep a decoder open while paused. */
const WARM_DECODERS = 4;

interface Decoder {
  input: Mediabunny.Input;
  /** Null when this file's video cannot be decoded here (the element serves it). */
  sink: Mediabunny.VideoSampleSink | null;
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
          const sink = track && typeof VideoDecoder !== 'undefined' && (await track.canDecode()) ? new mb.VideoSampleSink(track) : null;
          const first = track && sink ? await track.getFirstTimestamp() : 0;
          const retagger = track && sink && needsSdTag(await track.getColorSpace(), track.displayHeight) ? new SdRetagger() : null;
          return { input, sink, first, retagger, lastUsed: performance.now() };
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
   * or undefined when the file's video cannot be decoded here.
   */
  async frameAt(media: MediaItem & { blob: Blob }, source: number): Promise<StillPicture | null | undefined> {
    const decoder = await this.decoder(media);
    if (!decoder?.sink) return undefined;
    decoder.lastUsed = performance.now();
    const sample = await decoder.sink.getSample(Math.max(decoder.first, source));
    if (!sample) return null;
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
      decoder?.input.dispose();
    }
  }

  /** Keeps only the files `keep` names (the media still on the timeline). */
  prune(keep: ReadonlySet<string>): void {
    for (const [id, opening] of [...this.open]) {
      if (keep.has(id)) continue;
      this.open.delete(id);
      void opening.then((d) => d?.input.dispose());
    }
  }

  dispose(): void {
    this.prune(new Set());
  }
}

export class FrameGrabber {
  private cache = new Map<string, GrabEntry>();
  readonly decoders = new StillDecoders();
  private generation = 0;
  private waiting: ((v: null) => void) | null = null;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly screenColor: () => string) {}

  release(): void {
    this.waiting?.(null);
    this.waiting = null;
    this.generation += 1;
    for (const key of [...this.cache.keys()]) this.drop(key);
  }

  private drop(key: string): void {
    const entry = this.cache.get(key);
    if (!entry) return;
    this.cache.delete(key);
    const v = entry.video;
    v.pause();
    v.removeAttribute('src');
    v.onerror = null;
    v.onloadedmetadata = null;
    v.load();
    URL.revokeObjectURL(entry.url);
  }

  private idle(): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => this.release(), 350);
  }

  /** The clip's picture through the decoder; undefined when the decoder cannot read the file. */
  private async decoded(clip: Clip, media: MediaItem & { blob: Blob }, t: number, W: number, H: number, onOvertaken?: () => void): Promise<ImageBitmap | null | undefined> {
    const generation = ++this.generation;
    this.waiting?.(null);
    let found: StillPicture | null | undefined;
    try {
      found = await this.decoders.frameAt(media, clipSourceTime(clip, t));
    } catch (error) {
      console.warn(`[Preview] Decoding the paused frame of ${media.name} failed:`, error);
      return null;
    }
    if (found === undefined) return undefined;
    if (!found) return null;
    try {
      if (generation !== this.generation) {
        onOvertaken?.();
        return null;
      }
      const canvas = new OffscreenCanvas(W, H);
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = this.screenColor();
      ctx.fillRect(0, 0, W, H);
      const scale = Math.min(W / found.width, H / found.height);
      found.draw(ctx, (W - found.width * scale) / 2, (H - found.height * scale) / 2, found.width * scale, found.height * scale);
      return await createImageBitmap(canvas);
    } finally {
      found.close();
    }
  }

  /**
   * The clip's picture at t, or null. `onOvertaken` is called when the null is because a later grab
   * or a release took over before this one finished (a newer render is on its way).
   */
  async grab(clip: Clip, media: MediaItem | undefined, t: number, W: number, H: number, onOvertaken?: () => void): Promise<ImageBitmap | null> {
    if (!media?.blob) return null;
    if (media.type === 'image') return createImageBitmap(media.blob).catch(() => null);
    const decoded = await this.decoded(clip, media as MediaItem & { blob: Blob }, t, W, H, onOvertaken);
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
      onOvertaken?.();
      return null;
    };
    const stale = () => generation !== this.generation;
    if (!debounced || stale()) return overtaken();
    const key = media.id;
    try {
      let entry = this.cache.get(key);
      if (!entry) {
        const video = document.createElement('video');
        video.muted = true;
        video.playsInline = true;
        video.preload = 'metadata';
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
      let target = Math.min(clipSourceTime(clip, t), video.duration - 0.001);
      if (target <= 0) target = video.duration > 0.002 ? 0.001 : 0;
      if (Math.abs(video.currentTime - target) > 0.01 || video.readyState < 2) {
        video.currentTime = target;
        await once(video, ['seeked'], 250);
      }
      if ('requestVideoFrameCallback' in video) {
        await Promise.race([new Promise((r) => video.requestVideoFrameCallback(() => r(null))), wait(300, null)]);
      }
      if (video.readyState < 2) await once(video, ['loadeddata', 'canplay'], 250);
      if (stale()) return overtaken();
      const canvas = new OffscreenCanvas(W, H);
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = this.screenColor();
      ctx.fillRect(0, 0, W, H);
      drawLetterboxed(ctx, video, video.videoWidth || W, video.videoHeight || H, W, H);
      const bitmap = await createImageBitmap(canvas);
      if (stale()) {
        bitmap.close();
        return overtaken();
      }
      this.idle();
      return bitmap;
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

const hasSize = (f: FrameSource | null | undefined): f is FrameSource => !!f && (f as { width: number }).width > 0 && (f as { height: number }).height > 0;

async function processed(clipId: string, frame: ImageBitmap): Promise<FrameSource> {
  try {
    const out = await processClipFrame(clipId, frame);
    return hasSize(out) ? out : frame;
  } catch {
    return frame;
  }
}

function closeAll(...frames: unknown[]) {
  for (const f of new Set(frames)) if (f && typeof (f as ImageBitmap).close === 'function') (f as ImageBitmap).close();
}

/**
 * Draws the frame at `t` into `offscreen` and copies it to `visible`; whether anything was drawn.
 * A render whose video picture was overtaken by a newer grab or a release would show the frame
 * without that video: it leaves the stage as it is for the newer render and answers true.
 */
export async function renderStillFrame(visible: HTMLCanvasElement, offscreen: OffscreenCanvas, scene: StillScene, grabber: FrameGrabber, t: number): Promise<boolean> {
  const W = visible.width;
  const H = visible.height;
  if (offscreen.width !== W || offscreen.height !== H) {
    offscreen.width = W;
    offscreen.height = H;
  }
  const ctx = offscreen.getContext('2d');
  if (!ctx) return false;
  const graphics = filterActiveClips(scene.graphics, t);
  const texts = filterActiveClips(scene.texts, t);
  const behind = texts.some((c) => c.behindSubject);
  let drawn = false;
  let overtaken = false;
  const markOvertaken = () => {
    overtaken = true;
  };

  // A transition's two clips come as one picture, drawn in their track's place in the stack.
  const transition = findPreviewTransition(t, scene.tracks);
  const made: unknown[] = [];
  try {
    let blended: { picture: FrameSource; trackId: string; clipIds: Set<string> } | null = null;
    if (transition) {
      try {
        const find = (id: string) => scene.tracks.flatMap((tr) => tr.clips).find((c) => c.id === id);
        const clipA = find(transition.clipA.id);
        const clipB = find(transition.clipB.id);
        const a = clipA ? await grabber.grab(clipA, scene.getMediaItem(clipA.mediaId), t, W, H, markOvertaken) : null;
        const b = clipB ? await grabber.grab(clipB, scene.getMediaItem(clipB.mediaId), t, W, H, markOvertaken) : null;
        made.push(a, b);
        let picture: FrameSource | null = null;
        if (a && b) {
          const pa = await processed(transition.clipA.id, a);
          const pb = await processed(transition.clipB.id, b);
          made.push(pa, pb);
          picture = (await renderPreviewTransition(transition, pa as ImageBitmap, pb as ImageBitmap)) as FrameSource;
        } else if (a || b) {
          picture = await processed(a ? transition.clipA.id : transition.clipB.id, (a ?? b)!);
        }
        made.push(picture);
        const trackId = (clipA ?? clipB)?.trackId;
        if (hasSize(picture) && trackId) blended = { picture, trackId, clipIds: new Set([transition.clipA.id, transition.clipB.id]) };
      } catch (error) {
        console.warn('[Preview] Transition render failed:', error);
      }
    }

    const media = activeMediaClips(scene.tracks, t);
    if (!blended && media.length === 0 && texts.length === 0 && graphics.length === 0) return false;
    ctx.fillStyle = media.length > 0 || blended ? '#000000' : scene.dark ? '#0f0f11' : '#ffffff';
    ctx.fillRect(0, 0, W, H);
    let snapshot: ImageBitmap | null = null;
    const drewLayer = async () => {
      drawn = true;
      if (behind) {
        snapshot?.close();
        snapshot = await snapshotContext(ctx, W, H);
      }
    };
    for (const { track } of visibleLayerTracks(scene.tracks).reverse()) {
      if (isMediaTrack(track)) {
        const own = blended?.trackId === track.id ? blended : null;
        if (own) {
          ctx.drawImage(own.picture as CanvasImageSource, 0, 0);
          await drewLayer();
        }
        for (const clip of filterActiveClips(track.clips, t)) {
          if (own?.clipIds.has(clip.id)) continue;
          const frame = await grabber.grab(clip, scene.getMediaItem(clip.mediaId), t, W, H, markOvertaken);
          if (!frame) continue;
          const out = await processed(clip.id, frame);
          drawMediaFrame(ctx, out as ImageBitmap, animatedMediaTransform(clip, t, W, H), W, H);
          closeAll(frame, out);
          await drewLayer();
        }
      } else if (track.type === 'graphics') {
        for (const clip of graphics) {
          if (clip.trackId !== track.id) continue;
          drawGraphicClip(ctx, clip, W, H, t);
          drawn = true;
        }
      } else if (track.type === 'text') {
        for (const clip of texts) {
          if (clip.trackId !== track.id) continue;
          drawTextWithSubjectMask(ctx, clip, W, H, t, snapshot);
          drawn = true;
        }
      }
    }
    (snapshot as ImageBitmap | null)?.close();
  } finally {
    closeAll(...made);
  }
  for (const subtitle of filterActiveSubtitles(scene.subtitles, t)) drawSubtitle(ctx, subtitle, W, H, t);
  if (overtaken) return true;
  if (drawn) {
    const out = visible.getContext('2d');
    if (!out) return false;
    out.clearRect(0, 0, W, H);
    out.drawImage(offscreen, 0, 0);
  }
  return drawn;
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
  for (const { track } of visibleLayerTracks(scene.tracks).reverse()) {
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
