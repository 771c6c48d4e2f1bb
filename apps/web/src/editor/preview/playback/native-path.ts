/**
 * The native video path: plain video clips (speed 1, forwards, unprocessed, not overlapping, no
 * transition) play through hidden, muted video elements, one per source, and the compositor draws
 * the playing element's frame onto the stage every animation frame with the images, text, graphics
 * and subtitles around it; anything else is played by the frame loop. The browser
 * decodes and times the pictures; an element more than 0.1 s off the master clock is sought to it,
 * and within that its pace takes out the steady offset of the media pipeline from the frames drawn.
 * No frame waits for an element: the clock runs from the start, and while an element loads or
 * seeks the stage keeps its last picture (the still frame at first), so a slow machine shows fewer
 * pictures rather than a stalled clock. A seek made while the clock runs aims ahead by how far
 * behind the time sought the element's latest seeks landed (before any, by what its last seek
 * took). An element that fails on its file, or spends most of the time seeking
 * after the clock (a large picture on a slow decoder) or showing pictures off the sound (a machine
 * busier than its cores), hands the run over to the frame loop, which decodes the file itself. The
 * sound comes from the realtime audio graph.
 */
import type { Clip, MediaItem } from '@/project/types';
import { ComposeState, composeFrame, FRAME_BACKGROUND } from '@/engines/compose/compose-frame';
import { StillImages, type PictureSource } from '@/engines/compose/picture-source';
import { applyFrameRules, clipEnd, FRAME_INTERVAL_MS, clipSourceTime, pushPlayhead, type NativeClip, type NativePlan, type PlaybackHost, type PlaybackRun } from './playback-scene';
import type { PreviewAudio } from './preview-audio';
import { once, previewComposeScene } from '../still-frame';
import { DEFAULT_PACE, ElementPace, StallWatch } from './element-pace';
import { hiddenVideo, releaseMediaElement } from '@/project/media-element';

const LOAD_WAIT_MS = 1200;
const SYNC_TOLERANCE = DEFAULT_PACE.tolerance;
/** The most a seek aims ahead of the clock, seconds. */
const MAX_SEEK_LEAD = 0.5;
const PREPARE_AHEAD = 1;

interface Element {
  video: HTMLVideoElement;
  url: string;
}

const hasData = (v: HTMLVideoElement) => v.readyState >= 2;

/** The frame an element shows now, taken so that what is drawn is known. */
interface Shot {
  /** What to draw: the frame itself, or the element where its frame cannot stand for it. */
  source: VideoFrame | HTMLVideoElement;
  /** Timestamp of the frame, source seconds. */
  time: number;
  /** Whether the time is that of the picture drawn. */
  exact: boolean;
}

/**
 * Takes the element's current frame as a video frame, whose timestamp is that of the picture it
 * holds. Drawing the element itself may draw another frame than a video frame taken a moment before
 * (WebKitGTK draws the one on screen, up to a frame older than its newest), so the frame is drawn
 * instead, unless the platform turns or sizes it otherwise than the element. Where no video frame
 * can be taken, the element's current time (which may run ahead of its picture).
 */
function takeShot(video: HTMLVideoElement): Shot {
  if (typeof VideoFrame === 'function') {
    try {
      const frame: VideoFrame & { rotation?: number; flip?: boolean } = new VideoFrame(video);
      const time = frame.timestamp / 1e6;
      const turned = Boolean(frame.rotation) || frame.flip === true;
      if (!turned && frame.displayWidth === video.videoWidth && frame.displayHeight === video.videoHeight) return { source: frame, time, exact: true };
      frame.close();
      return { source: video, time, exact: false };
    } catch {
      // No frame yet: fall through.
    }
  }
  return { source: video, time: video.currentTime, exact: false };
}

const releaseShot = (shot: Shot) => {
  if (shot.source instanceof HTMLVideoElement) return;
  shot.source.close();
};

export class NativePath {
  private readonly elements = new Map<string, Element>();
  private readonly loading = new Map<string, Promise<void>>();
  private readonly images = new StillImages();
  private readonly state = new ComposeState();
  private readonly paces = new WeakMap<HTMLVideoElement, ElementPace>();
  /** Per element: when its seek in flight started (page ms), and how long its last seek took (s). */
  private readonly seeks = new WeakMap<HTMLVideoElement, { startedAt: number | null; took: number }>();
  private readonly stalls = new WeakMap<HTMLVideoElement, StallWatch>();
  private alive = false;
  private frameId: number | null = null;
  private plan: NativePlan = { clips: [], images: [] };
  private run: PlaybackRun | null = null;

  constructor(
    private readonly host: PlaybackHost,
    private readonly audio: PreviewAudio,
    /** Called when an element fails on a file while the path plays (perhaps more than once): the frame loop takes over. */
    private readonly onFailure: (media: MediaItem, reason: string) => void = () => undefined,
  ) {}

  private stopped = false;

  isAlive(): boolean {
    return this.alive;
  }

  /**
   * Starts the path at t0 and gives its stop operation; `onEnd` is called at once when there is
   * nothing to play (the end of playback itself goes through the shared frame rules).
   */
  async start(run: PlaybackRun, plan: NativePlan, t0: number, onEnd: () => void): Promise<() => void> {
    const canvas = this.host.canvas();
    if (!canvas || !canvas.getContext('2d') || plan.clips.length === 0) {
      onEnd();
      return () => undefined;
    }
    this.run = run;
    this.plan = plan;
    this.alive = true;
    const scene = this.host.scene();
    for (const { clip } of plan.images) {
      const media = scene.getMediaItem(clip.mediaId);
      if (media?.type === 'image' && media.blob) await this.images.get(media);
    }
    // The sound at the playhead is decoded (and rendered) before the clock starts; later sound joins when it is there.
    const sound = this.audio.warmUpAround(t0).catch((error) => console.warn('[Preview] Audio warmup failed:', error));
    const first = plan.clips.find((n) => n.clip.startTime <= t0 && t0 < clipEnd(n.clip)) ?? plan.clips[0]!;
    for (const n of [first, ...plan.clips.filter((c) => c !== first)]) void this.prepare(n).catch(() => undefined);
    // The clock starts once the first element has its data (or has failed, or shown no sign of it
    // within its wait): started earlier, the sound would run under a standing picture.
    await this.prepare(first).catch(() => undefined);
    await sound;
    if (!this.live()) return () => this.stop();
    const clock = this.host.clock();
    clock.setDuration(scene.contentEnd);
    clock.seek(t0);
    await this.audio.setUpTracks(t0);
    if (!this.live()) return () => this.stop();
    // The scheduler starts with the clock, its first turn inside the clock's start.
    this.audio.startScheduler(clock);
    await clock.play();
    if (!this.live()) return () => this.stop();
    this.request();
    return () => this.stop();
  }

  /**
   * Ends the path once. A start that was overtaken by a newer run stops its path again when it
   * returns: by then the clock and the scheduler belong to the newer run and are left alone.
   */
  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.alive = false;
    if (this.frameId !== null) cancelAnimationFrame(this.frameId);
    this.frameId = null;
    for (const key of [...this.elements.keys()]) this.release(key);
    this.loading.clear();
    this.images.clear();
    this.state.dispose();
    this.host.clock().stop();
    this.audio.graph().stopScheduler();
  }

  private live(): boolean {
    return this.alive && this.run?.active === true;
  }

  private release(key: string): void {
    const entry = this.elements.get(key);
    if (!entry) return;
    this.elements.delete(key);
    releaseMediaElement(entry.video, entry.url);
  }

  private request(): void {
    this.frameId = requestAnimationFrame(() => {
      this.frameId = null;
      void this.frame().catch((error) => {
        console.error('[Preview] Native frame error:', error);
        if (this.live()) this.request();
      });
    });
  }

  private keyOf(n: NativeClip): string {
    return n.media.id;
  }

  prepare(n: NativeClip): Promise<void> {
    const key = this.keyOf(n);
    const running = this.loading.get(key);
    if (running) return running;
    const existing = this.elements.get(key);
    if ((existing && hasData(existing.video)) || !n.media.blob) return Promise.resolve();
    if (existing) return once(existing.video, ['loadeddata', 'canplay'], LOAD_WAIT_MS);
    const video = hiddenVideo();
    const url = URL.createObjectURL(n.media.blob);
    this.elements.set(key, { video, url });
    video.addEventListener('error', () => {
      if (!this.live() || this.elements.get(key)?.video !== video) return;
      this.onFailure(n.media, video.error?.message || `media error ${video.error?.code ?? '?'}`);
    });
    const loaded = once(video, ['loadeddata', 'canplay', 'error'], LOAD_WAIT_MS).finally(() => this.loading.delete(key));
    this.loading.set(key, loaded);
    video.src = url;
    video.load();
    return loaded;
  }

  /**
   * Brings the element towards the clock without waiting for it; whether it holds a picture that
   * may be drawn now (loaded, not seeking).
   */
  private sync(video: HTMLVideoElement, n: NativeClip, clip: Clip, t: number): boolean {
    if (video.seeking) return false;
    const target = clipSourceTime(clip, t);
    const pace = this.paceOf(video, n.media);
    const ahead = video.currentTime - target;
    // A correcting seek aimed ahead of the clock, where its pipeline lands: it is not out of step.
    if (ahead < -SYNC_TOLERANCE || ahead > SYNC_TOLERANCE + pace.allowance()) {
      pace.reset(this.seek(video, clip, target, pace.seekLead()) - target);
      return false;
    }
    if (!hasData(video)) {
      if (video.readyState >= 1) pace.reset(this.seek(video, clip, target, pace.seekLead()) - target);
      return false;
    }
    return true;
  }

  /**
   * Seeks the element ahead of `target` so that it lands where the clock will be: by `lead`, what
   * its pace learned from where its seeks landed, or else by what its last seek took; gives the
   * time sought.
   */
  private seek(video: HTMLVideoElement, clip: Clip, target: number, lead: number | null): number {
    let state = this.seeks.get(video);
    if (!state) {
      const fresh = { startedAt: null as number | null, took: 0 };
      state = fresh;
      this.seeks.set(video, fresh);
      video.addEventListener('seeked', () => {
        if (fresh.startedAt === null) return;
        fresh.took = Math.min(MAX_SEEK_LEAD, (performance.now() - fresh.startedAt) / 1000);
        fresh.startedAt = null;
      });
    }
    state.startedAt = performance.now();
    const to = Math.min(clip.outPoint, Math.max(clip.inPoint, target + (lead ?? state.took)));
    video.currentTime = to;
    return to;
  }

  /** Drawn from the element, the frame is known when the element still shows it after the draw. */
  private stillShows(video: HTMLVideoElement, time: number): boolean {
    const after = takeShot(video);
    releaseShot(after);
    return Math.abs(after.time - time) < 0.001;
  }

  /** The element's pace, which knows the file's frame duration where the file's probe gave its rate. */
  private paceOf(video: HTMLVideoElement, media: MediaItem): ElementPace {
    let pace = this.paces.get(video);
    if (!pace) {
      const rate = media.metadata.frameRate;
      this.paces.set(video, (pace = new ElementPace(DEFAULT_PACE, rate >= 1 && rate <= 240 ? 1 / rate : undefined)));
    }
    return pace;
  }

  /**
   * Within the tolerance a playing element is left to play at rate 1; after each drawn frame its
   * pace compares the frame with the clock and, for a steady offset, seeks it a little ahead.
   */
  private pace(video: HTMLVideoElement, n: NativeClip, clip: Clip, clock: number, frame: number): void {
    if (video.paused || video.seeking) return;
    const to = this.paceOf(video, n.media).drawn(clipSourceTime(clip, clock), frame);
    if (to !== null) video.currentTime = Math.min(clip.outPoint, Math.max(clip.inPoint, to));
  }

  private liveClip(clip: Clip): Clip {
    for (const track of this.host.scene().tracks) {
      const found = track.clips.find((c) => c.id === clip.id);
      if (found) return found;
    }
    return clip;
  }

  private next(): void {
    pushPlayhead(this.host, this.run!);
    if (this.live()) this.request();
  }

  private async frame(): Promise<void> {
    if (!this.live()) return;
    const host = this.host;
    const run = this.run!;
    if (applyFrameRules(host, run, () => this.stop()) !== 'go') {
      return;
    }
    const t = host.clock().currentTime;
    const canvas = host.canvas();
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return this.next();
    const W = canvas.width;
    const H = canvas.height;
    const scene = host.scene();

    const current = this.plan.clips.find((n) => n.clip.startTime <= t && t < clipEnd(n.clip));
    let shot: Shot | null = null;
    let clip: Clip | null = null;
    if (current) {
      const key = this.keyOf(current);
      if (!this.elements.has(key)) {
        void this.prepare(current).catch(() => undefined);
        return this.next();
      }
      const video = this.elements.get(key)!.video;
      clip = this.liveClip(current.clip);
      const ready = this.sync(video, current, clip, t);
      // A drawn picture is judged after its draw (below).
      if (!ready) this.watchKeepingUp(video, current.media, t, false);
      if (video.paused) void video.play().catch(() => undefined);
      if (clipEnd(clip) - t <= PREPARE_AHEAD) {
        const following = this.plan.clips.find((n) => n.clip.startTime >= clipEnd(current.clip) && n !== current);
        if (following) void this.prepare(following).catch(() => undefined);
      }
      // The stage keeps its last picture until the element has this one.
      if (!ready) return this.next();
      shot = takeShot(video);
    }
    const now = host.clock().currentTime;
    const began = performance.now();
    const taken = shot;
    const pictures: PictureSource = {
      pictureAt: async (asked) => {
        const media = scene.getMediaItem(asked.mediaId);
        if (media?.type === 'image') {
          const image = await this.images.get(media);
          return image ? { image, width: image.width, height: image.height } : null;
        }
        if (!taken || asked.id !== clip?.id) return null;
        const video = this.elements.get(this.keyOf(current!))!.video;
        return { image: taken.source, width: video.videoWidth, height: video.videoHeight, time: taken.time };
      },
      release: () => undefined,
    };
    try {
      await composeFrame(previewComposeScene(scene, pictures, this.state, FRAME_BACKGROUND, W, H), t, { ctx, width: W, height: H });
    } finally {
      if (shot) releaseShot(shot);
    }
    if (!this.live()) return;
    host.frameTime?.(performance.now() - began, FRAME_INTERVAL_MS / Math.max(0.1, host.playbackRate()), canvas);
    if (shot && clip && current) {
      const video = this.elements.get(this.keyOf(current))!.video;
      const frame = shot.time;
      const known = shot.exact || this.stillShows(video, frame);
      if (known) this.pace(video, current, clip, now, frame);
      const shown = clip.startTime + frame - clip.inPoint;
      host.clock().reportVideoTime(shown);
      run.drawn = { clock: now, frame: shown };
      this.watchKeepingUp(video, current.media, t, true, !known || this.onTime(video, current.media, clipSourceTime(clip, now), frame));
    }
    this.next();
  }

  /**
   * Whether a drawn frame is the one due: the clock (as source time `target`) lies within half a
   * frame of the frame's interval. A pipeline that falls behind and back again (a machine busier
   * than its cores) draws pictures inside the seek tolerance but off the sound for most of the time.
   */
  private onTime(video: HTMLVideoElement, media: MediaItem, target: number, frame: number): boolean {
    const d = this.paceOf(video, media).frameDuration();
    const offset = target - frame;
    return (offset < 0 ? -offset : Math.max(0, offset - d)) <= d / 2;
  }

  /** One frame of the element, with or without the picture due: the frame loop takes over from one that cannot keep up. */
  private watchKeepingUp(video: HTMLVideoElement, media: MediaItem, t: number, ready: boolean, due = ready): void {
    let stalls = this.stalls.get(video);
    if (!stalls) this.stalls.set(video, (stalls = new StallWatch()));
    if (stalls.frame(t, ready, due)) this.onFailure(media, 'it cannot keep up with the clock');
  }
}
