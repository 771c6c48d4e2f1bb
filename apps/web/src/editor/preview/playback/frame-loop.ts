/**
 * The composited frame loop, the general picture path of preview playback: on each animation frame
 * it reads the master clock, decodes the frame of every active video clip at its exact source time
 * with Mediabunny (in the page, or where `workerDecoding` is on in a decode worker per clip that also
 * converts the pictures shown), and has the compositor put the frame together in the offscreen
 * canvas, which is then copied to the stage. Empty stretches are jumped over with one seek, and a
 * clip about to start has its decoder opened and walked to its first frame before its cut.
 * It paces itself to (1000 / 30) ms divided by the playback rate, less the time the frame took; a
 * frame that takes longer is simply the next picture shown, so a slow machine drops pictures evenly
 * while the clock and the counter run on.
 */
import type * as Mediabunny from 'mediabunny';
import type { Clip, ColorGradingState, MediaItem, Track } from '@/project/types';
import { animatedMediaTransform } from '@/engines/compositing/layer-composition';
import { drawsPlainly, isOpaqueFormat, mediaFrameRect, mergePreviewTransform } from '@/engines/compositing/media-frame';
import { ComposeState, composeFrame, FRAME_BACKGROUND } from '@/engines/compose/compose-frame';
import { StillImages, type Picture, type PictureSource } from '@/engines/compose/picture-source';
import { ClipTimeIndex, type TrackClip } from '@/engines/compose/clip-time-index';
import { loadMediabunny, previewComposeScene, previewEffects } from '../still-frame';
import { runPlanSteps } from '@/engines/effects/clip-picture';
import { planPicture } from '@/engines/effects/picture-plan';
import {
  applyFrameRules,
  clipSourceTime,
  FRAME_INTERVAL_MS,
  hasPreviewProcessing,
  onlyGraded,
  pushPlayhead,
  type PlaybackHost,
  type PlaybackRun,
  type PlaybackScene,
} from './playback-scene';
import type { PreviewAudio } from './preview-audio';
import { needsSdTag, SdRetagger } from '@/engines/media/frame-colour';
import { FrameCopier, framesDrawDirectly } from '@/engines/media/frame-copy';
import { FrameScaler, reducedSize, scaleFactor } from '@/engines/media/frame-scale';
import { getVidstabEngine } from '@/engines/stabilization/vidstab-engine';
import { memoryCanvas, releaseSurface } from '@/engines/graphics/surface';
import { ForwardFrames } from './forward-frames';
import { openWorkerSamples, WorkerSample, type WorkerSamples } from '@/engines/media/worker-samples';

export { loadMediabunny };

type Ctx = OffscreenCanvasRenderingContext2D;

/** A decoded sample: from the page's own sink, or from the clip's decode worker. */
type Sample = Mediabunny.VideoSample | WorkerSample;

interface DecodeResource {
  input: Mediabunny.Input;
  /** The samples from the one at or before a start on, in order: the worker's where it decodes the file, else the page's sink. */
  samples: (start: number) => AsyncIterator<Sample, void>;
  /** The clip's decode worker, where it has one. */
  worker: WorkerSamples | null;
  /** The track's packets, read for where its key frames lie. */
  packets: Mediabunny.EncodedPacketSink;
  mediaId: string;
  clipId: string;
  trackIndex: number;
  /** The samples in order from the last seek, decoded ahead in the background. */
  frames: ForwardFrames<Sample> | null;
  /** Where the run of `frames` started: it stands for its place until its first sample has come. */
  runStart: number;
  /** The picture of the shown sample, drawn once per sample. */
  canvas: OffscreenCanvas | null;
  drawnSample: Sample | null;
  /** Draws a sample from its own pixels: a web view may draw a decoded frame as black. */
  copier?: FrameCopier;
  /** Set where the stream's frames are converted as BT.601, as the paused frame converts them. */
  retagger: SdRetagger | null;
  /** Makes the reduced picture of a sample drawn at half its size or less, once per sample. */
  scaler?: FrameScaler;
  scaledSample: Sample | null;
  scaled: OffscreenCanvas | null;
  /** The grading already in the reduced picture's pixels, if any. */
  scaledGrade: ColorGradingState | null;
  /** The canvas a worker's reduced picture is put on. */
  reduced: OffscreenCanvas | null;
  /**
   * What the clip's last frame drew of its sample: its frame (0), its picture whole (1) or reduced
   * by k; a worker is asked for the same of the next sample as soon as the frame has it.
   */
  form: number | null;
}

/** How far ahead of the current frame a time may lie and still be reached by decoding on. */
const DECODE_ON_LIMIT = 1;
/** How far a time may lie before the current frame and still show it (a walk starts at the frame at or after its time). */
const BEHIND_LIMIT = 0.1;

function closeFrames(resource: DecodeResource): void {
  const frames = resource.frames;
  if (!frames) return;
  frames.close();
  frames.release();
  resource.frames = null;
  resource.drawnSample = null;
}

/**
 * Whether reaching `source` from the sample shown takes a seek: a jump back, or a jump far ahead
 * past a later key frame. A seek decodes from the key frame at or before the time, so far ahead
 * with no key frame between, decoding on does the same work without going back to frames already
 * decoded: on a machine that decodes slower than the clock runs, seeking each time it fell behind
 * would decode more each time and show nothing.
 */
export async function needsSeek(resource: Pick<DecodeResource, 'packets'>, shown: { timestamp: number } | null | undefined, source: number): Promise<boolean> {
  if (!shown || source < shown.timestamp - BEHIND_LIMIT) return true;
  if (source <= shown.timestamp + DECODE_ON_LIMIT) return false;
  const key = await resource.packets.getKeyPacket(source, { metadataOnly: true }).catch(() => null);
  return !key || key.timestamp > shown.timestamp;
}

/**
 * The sample shown at a source time, held until the frame releases it. Playback reads the frames in
 * order, so the samples are walked forwards from the last seek (each decoded once), ahead of the
 * frames in the background; only a jump back or ahead past a key frame seeks again. `follow`, while
 * playing: the source time of the clock now. Then the sample is the latest the decoder has reached
 * (a frame late rather than a wait for the walk), and a decoder far behind starts again at the key
 * frame before the time and walks on from there, so it shows pictures while it catches up; else the
 * sample is the one at the time.
 */
async function sampleAt(resource: DecodeResource, source: number, follow: (() => number) | null): Promise<Sample | null> {
  let frames = resource.frames;
  const reached = frames && (frames.current ?? { timestamp: resource.runStart });
  if (!frames || (await needsSeek(resource, reached, source))) {
    const behind = frames?.shown?.timestamp;
    let start = source;
    if (follow && behind !== undefined && source > behind) {
      const key = await resource.packets.getKeyPacket(source, { metadataOnly: true }).catch(() => null);
      if (key && key.timestamp > behind) start = key.timestamp;
    }
    // While playing, the sample shown stays until the new run's first one has come.
    const previous = follow ? frames : null;
    if (!previous) closeFrames(resource);
    frames = resource.frames = new ForwardFrames(resource.samples(start), previous);
    resource.runStart = start;
  }
  return frames.take(source, follow === null, follow);
}

/** Where in the file the decoder reads the clip's source time `at` (a stabilised clip plays from its stabilised file). */
function fileTime(clip: Clip, media: MediaItem, resource: Pick<DecodeResource, 'mediaId'>, at: number): number {
  const shown = getVidstabEngine().pictureSource(clip, media, at);
  return resource.mediaId === shown.media.id ? shown.sourceTime : at;
}

/**
 * The sample as a source of frames for the page's own conversions: a worker's sample hands over its
 * frame (held until the sample closes, so each read is a clone); null once it is gone.
 */
async function frameSource(sample: Sample): Promise<Pick<Mediabunny.VideoSample, 'toVideoFrame' | 'rotation'> | null> {
  if (!(sample instanceof WorkerSample)) return sample;
  const frame = await sample.frame();
  return frame ? { toVideoFrame: () => frame.clone(), rotation: sample.rotation } : null;
}

/**
 * Puts a picture the worker converted onto the canvas, made or resized to its size. A clip's picture
 * canvases keep their pixels in memory, as the scaler's do (frame-scale.ts says why).
 */
function putPicture(canvas: OffscreenCanvas | null, image: ImageData): OffscreenCanvas | null {
  if (!canvas) canvas = memoryCanvas(image.width, image.height);
  else if (canvas.width !== image.width || canvas.height !== image.height) {
    canvas.width = image.width;
    canvas.height = image.height;
  }
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.putImageData(image, 0, 0);
  return canvas;
}

/** Notes what the clip's frame drew of its sample: its worker prepares the same of the samples to come. */
function setForm(resource: DecodeResource, form: number): void {
  resource.form = form;
  if (resource.worker) resource.worker.prefetch = form;
}

/** The sample's picture upright in a canvas of its display size, drawn once per sample. */
async function pictureOf(resource: DecodeResource, sample: Sample): Promise<OffscreenCanvas | null> {
  setForm(resource, 1);
  if (resource.drawnSample !== sample || !resource.canvas) {
    const w = sample.displayWidth;
    const h = sample.displayHeight;
    // Converted whole by the worker: the pixels go in as they are.
    const converted = sample instanceof WorkerSample ? await sample.picture(1) : null;
    if (converted && converted.width === w && converted.height === h) {
      const canvas = putPicture(resource.canvas, converted);
      if (!canvas) return null;
      resource.canvas = canvas;
      resource.drawnSample = sample;
      return canvas;
    }
    if (!resource.canvas || resource.canvas.width !== w || resource.canvas.height !== h) resource.canvas = memoryCanvas(w, h);
    const ctx = resource.canvas.getContext('2d');
    if (!ctx) return null;
    const source = await frameSource(sample);
    if (!source) return null;
    resource.copier ??= new FrameCopier();
    await resource.copier.draw(source, ctx, w, h, 'fill', resource.retagger);
    resource.drawnSample = sample;
  }
  return resource.canvas;
}

/** A clip's colour grading run over a picture's bytes in place, by the effects kernels. */
interface PixelGrade {
  grading: ColorGradingState;
  run(pixels: ImageData): void;
}

/**
 * The sample's picture reduced towards the size it is drawn (`drawnWidth` × `drawnHeight`), where
 * that is half its own or less: null where it is not, or the sample is turned or of a format the
 * scaler does not read. Made once per sample, size and grade. With `grade`, the reduced pixels are
 * graded before they are put on the canvas (`graded`): the picture is put and read once, where
 * grading the canvas would read it back and put it again.
 */
async function scaledPictureOf(resource: DecodeResource, sample: Sample, drawnWidth: number, drawnHeight: number, grade: PixelGrade | null): Promise<{ canvas: OffscreenCanvas; graded: boolean } | null> {
  if (sample.rotation !== 0 || typeof OffscreenCanvas === 'undefined') return null;
  const k = scaleFactor(sample.displayWidth, sample.displayHeight, drawnWidth, drawnHeight);
  if (!k) return null;
  setForm(resource, k);
  const size = reducedSize(sample.displayWidth, sample.displayHeight, k);
  const kept = resource.scaled;
  const grading = grade?.grading ?? null;
  if (resource.scaledSample === sample && resource.scaledGrade === grading && kept && kept.width === size.width && kept.height === size.height) return { canvas: kept, graded: !!grading };
  const made = (canvas: OffscreenCanvas | null) => {
    resource.scaled = canvas;
    resource.scaledSample = canvas ? sample : null;
    resource.scaledGrade = grading;
    return canvas ? { canvas, graded: !!grading } : null;
  };
  // Reduced by the worker: only graded and put in place. The sample keeps its picture, so one
  // already graded (for a grading since changed) is made again from the frame instead.
  const converted = sample instanceof WorkerSample ? await sample.picture(k) : null;
  if (converted && converted.width === size.width && converted.height === size.height && !(grade && gradedPictures.has(converted))) {
    if (grade) {
      grade.run(converted);
      gradedPictures.add(converted);
    }
    const canvas = putPicture(resource.reduced, converted);
    if (canvas) {
      resource.reduced = canvas;
      return made(canvas);
    }
  }
  const source = await frameSource(sample);
  if (!source) return null;
  const frame = source.toVideoFrame();
  try {
    resource.scaler ??= new FrameScaler();
    const colorSpace = resource.retagger ? { matrix: 'smpte170m' as const, fullRange: frame.colorSpace.fullRange ?? false } : frame.colorSpace;
    return made(await resource.scaler.draw(frame, k, colorSpace, grade?.run));
  } finally {
    frame.close();
  }
}

/**
 * The clip's grading over a reduced picture's bytes where the effects kernels have loaded (graded
 * there, a small picture costs a fraction of its trip through a canvas and back); else null, and
 * the compositor grades the picture as any other.
 */
async function pixelGrade(clip: Clip, W: number, H: number): Promise<PixelGrade | null> {
  const grading = clip.colorGrading;
  if (!grading) return null;
  const engine = await previewEffects.get(W, H);
  if (engine.getPixelBackend() !== 'wasm') return null;
  let grade = pixelGrades.get(grading);
  if (!grade || grade.engine !== engine) {
    const plan = planPicture([], grading, true);
    grade = { grading, engine, run: (pixels) => runPlanSteps(pixels.data, pixels.width, pixels.height, plan, engine.getPixelRunner()) };
    pixelGrades.set(grading, grade);
  }
  return grade;
}

// One grade per grading record (an edit makes a new record) and effects engine, its plan made once
// and kept from frame to frame.
const pixelGrades = new WeakMap<ColorGradingState, PixelGrade & { engine: object }>();
/** The worker pictures graded in place. */
const gradedPictures = new WeakSet<ImageData>();

/** The size the clip's picture of `width` × `height` is drawn at on an output `area`, or null where a crop shows part of it. */
function drawnSize(clip: Clip, t: number, W: number, H: number, width: number, height: number, area: { width: number; height: number }): { width: number; height: number } | null {
  const transform = mergePreviewTransform(animatedMediaTransform(clip, t, W, H));
  if (transform.crop) return null;
  const rect = mediaFrameRect(width, height, transform, area.width, area.height);
  return { width: rect.width * Math.abs(transform.scale.x), height: rect.height * Math.abs(transform.scale.y) };
}

/**
 * The upright decoded frame a sample holds, which can be drawn as it is, or null when the sample
 * keeps raw data (each read would make a new frame that closes itself) or a rotation.
 */
async function heldFrame(sample: Sample): Promise<VideoFrame | null> {
  if (sample.rotation !== 0 || typeof VideoFrame === 'undefined') return null;
  if (sample instanceof WorkerSample) return sample.frame();
  const source = sample.toCanvasImageSource();
  return source instanceof VideoFrame && source === sample.toCanvasImageSource() ? source : null;
}

type ActiveClip = TrackClip;
const NO_CLIPS: readonly ActiveClip[] = [];

/**
 * How far ahead of its start a clip's decoder is opened and walked to its first frame while
 * playing: opening a file (a decode worker's above all) and decoding up to its first frame take
 * longer than a frame, which at the cut would hold the picture before it.
 */
const PREROLL_SECONDS = 1;

type ContentScene = Pick<PlaybackScene, 'tracks' | 'texts' | 'graphics' | 'contentEnd' | 'compoundInstances'>;

/**
 * The stretches of the timeline that hold something to show or hear, in order and apart: made
 * once for a set of tracks, items and placed compound clips (an edit makes new lists), so that a
 * playing frame finds its place by a search instead of going through every clip.
 */
interface ContentStretches {
  texts: ContentScene['texts'];
  graphics: ContentScene['graphics'];
  compounds: ContentScene['compoundInstances'];
  starts: Float64Array;
  ends: Float64Array;
  count: number;
}

const contentStretches = new WeakMap<readonly Track[], ContentStretches>();

function stretchesOf(scene: ContentScene): ContentStretches {
  const kept = contentStretches.get(scene.tracks);
  if (kept && kept.texts === scene.texts && kept.graphics === scene.graphics && kept.compounds === scene.compoundInstances) return kept;
  const items: Array<{ startTime: number; duration: number }> = [...scene.texts, ...scene.graphics];
  const shown = new Set<string>();
  for (const track of scene.tracks) {
    // A hidden audio or video track is still heard, so its clips hold their stretch.
    if (track.type === 'text' || track.type === 'graphics' || (track.hidden && track.type !== 'audio' && track.type !== 'video')) continue;
    shown.add(track.id);
    items.push(...track.clips);
  }
  for (const placed of scene.compoundInstances ?? []) if (shown.has(placed.trackId)) items.push(placed);
  items.sort((a, b) => a.startTime - b.startTime);
  const starts = new Float64Array(items.length);
  const ends = new Float64Array(items.length);
  let count = 0;
  for (const item of items) {
    const end = Math.max(item.startTime, item.startTime + item.duration);
    // Stretches that meet or overlap are one.
    if (count > 0 && item.startTime <= ends[count - 1]!) ends[count - 1] = Math.max(ends[count - 1]!, end);
    else {
      starts[count] = item.startTime;
      ends[count] = end;
      count++;
    }
  }
  const made: ContentStretches = { texts: scene.texts, graphics: scene.graphics, compounds: scene.compoundInstances, starts, ends, count };
  contentStretches.set(scene.tracks, made);
  return made;
}

/**
 * The next time after t, before the end, at which something to show or hear starts, when nothing is
 * active at t; t itself when something is; null when nothing comes.
 */
export function nextContentTime(scene: ContentScene, t: number): number | null {
  const { starts, ends, count } = stretchesOf(scene);
  // The first stretch that starts after t.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (starts[mid]! <= t) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && t < ends[lo - 1]!) return t;
  return lo < count && starts[lo]! < scene.contentEnd ? starts[lo]! : null;
}

/** Pushes the playhead from the clock, and runs `each`, on every screen frame until stopped (or the run ends). */
function followClock(host: PlaybackHost, run: PlaybackRun, each: () => void): { stop(): void } {
  let frame: number | null = requestAnimationFrame(function step() {
    if (!run.active) return;
    pushPlayhead(host, run);
    each();
    frame = requestAnimationFrame(step);
  });
  return {
    stop() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    },
  };
}

export class FrameLoop {
  private readonly resources = new Map<string, DecodeResource>();
  private readonly opening = new Map<string, Promise<DecodeResource | null>>();
  private readonly images = new StillImages();
  private readonly state = new ComposeState();
  /**
   * The last composited frame: copied onto a kept canvas, or the offscreen canvas that still holds
   * it. The copy is taken only when it is needed (a frame without layers, or teardown, after which
   * the canvas may be drawn over): copying every frame cost about as much as drawing a layer.
   */
  private lastFrame: OffscreenCanvas | null = null;
  private hasLastFrame = false;
  private lastHeldBy: OffscreenCanvas | null = null;
  private busy = false;
  /** When the next frame was meant to start: a later start is time the page's thread spent elsewhere (or the screen's pace). */
  private plannedStart = 0;
  /** How much later than planned the current frame started, milliseconds. */
  private startDelay = 0;
  private pending: { frame: number | null } = { frame: null };
  /** The size the last frame was composed at. */
  private readonly composed = { width: 0, height: 0 };
  private run: PlaybackRun | null = null;
  /**
   * For the benchmark: frames drawn, frames that came later than their interval, and new pictures
   * (frames whose top video layer shows a sample the frame before did not); the decoders open now
   * (`decoders`), those opened so far and how many of them decode in a worker; decoders opened
   * ahead of their clips' cuts, and the clock's time when the latest of them was.
   */
  readonly stats = { frames: 0, late: 0, pictures: 0, waitMs: 0, pictureMs: 0, composeMs: 0, presentMs: 0, turnMs: 0, startDelayMs: 0, decoders: 0, opened: 0, workerDecoders: 0, prerolled: 0, prerolledAt: null as number | null };
  /** The clips whose decoders a frame keeps, reused from frame to frame. */
  private readonly kept = new Set<string>();
  // Filled afresh by each frame: the clips active at its time, those whose decoders it opened
  // ahead, those the clock's time comes up to, and the decoders still opening that it waits for.
  private readonly activeNow: ActiveClip[] = [];
  private readonly openedAhead: ActiveClip[] = [];
  private readonly comingUp: ActiveClip[] = [];
  private readonly openings: Array<Promise<DecodeResource | null>> = [];

  constructor(
    private readonly host: PlaybackHost,
    private readonly audio: PreviewAudio,
  ) {}

  async start(run: PlaybackRun, t0: number): Promise<void> {
    this.run = run;
    // The particles are stepped from the start's time on, by the time between frames.
    this.state.resetParticles();
    const scene = this.host.scene();
    const active = ClipTimeIndex.of(scene.tracks).activeAt(t0, []);
    void this.warmImages().catch((error) => console.warn('[Preview] Image warmup failed:', error));
    // The clock does not wait for the decoders: the first frames open them while it runs.
    for (const a of active) void this.open(a.clip, a.trackIndex);
    // It waits for the sound at the playhead (decoded, and rendered where the clip needs its own);
    // sound of later clips still decoding joins when it is there.
    await this.audio.warmUpAround(t0).catch((error) => console.warn('[Preview] Audio warmup failed:', error));
    if (!run.active) return;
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
    // The scheduler starts with the clock, its first turn inside the clock's start.
    this.audio.startScheduler(clock);
    await clock.play();
    if (!run.active) return;
    this.plannedStart = 0;
    this.request();
  }

  /** Cancels the pending frame (teardown). */
  cancel(): void {
    if (this.pending.frame !== null) cancelAnimationFrame(this.pending.frame);
    this.pending = { frame: null };
    this.keepLastFrame();
  }

  /** Playback stopped: every decoder, the image cache and the last frame go. */
  dispose(): void {
    this.cancel();
    this.disposeResources();
    this.images.clear();
    this.state.dispose();
    this.lastHeldBy = null;
    this.hasLastFrame = false;
    releaseSurface(this.lastFrame);
    this.lastFrame = null;
  }

  /** Copies the last frame out of the offscreen canvas that holds it, onto the kept canvas. */
  private keepLastFrame(): void {
    const canvas = this.lastHeldBy;
    if (!canvas) return;
    this.lastHeldBy = null;
    if (!this.lastFrame || this.lastFrame.width !== canvas.width || this.lastFrame.height !== canvas.height) this.lastFrame = new OffscreenCanvas(canvas.width, canvas.height);
    const ctx = this.lastFrame.getContext('2d');
    if (!ctx) return;
    ctx.globalCompositeOperation = 'copy';
    ctx.drawImage(canvas, 0, 0);
    ctx.globalCompositeOperation = 'source-over';
    this.hasLastFrame = true;
  }

  /**
   * Runs the next frame at the first screen refresh at which the clock has reached the timeline
   * time `frameTime` (0: the next refresh), at once where the clock has moved back (a loop's wrap,
   * a seek), and at the latest at the page time `deadline` (a clock that stands). Refreshes come in
   * step with the screen, where a timer's wake-up comes late by its own delay and then waits for a
   * refresh as well; and the clock is asked itself, as an audio clock moves in steps of its own.
   */
  private request(frameTime = 0, deadline = 0): void {
    const tick = () => {
      this.pending.frame = null;
      const clock = this.host.clock().currentTime;
      // Short of the frame, and not back past the one before it (a loop's wrap, a seek): wait.
      if (performance.now() < deadline && clock < frameTime && clock > frameTime - (2 * FRAME_INTERVAL_MS) / 1000) {
        this.pending.frame = requestAnimationFrame(tick);
        return;
      }
      void this.frame();
    };
    this.pending.frame = requestAnimationFrame(tick);
  }

  private disposeResources(keep?: Set<string>): void {
    for (const [clipId, r] of this.resources) {
      if (keep?.has(clipId)) continue;
      this.resources.delete(clipId);
      this.stats.decoders = this.resources.size;
      try {
        closeFrames(r);
        r.worker?.dispose();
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
        const media = scene.getMediaItem(clip.mediaId);
        if (media?.blob) await this.images.get(media);
      }
    }
  }

  private open(clip: Clip, trackIndex: number): Promise<DecodeResource | null> {
    const kept = this.resources.get(clip.id);
    if (kept) return Promise.resolve(kept);
    const running = this.opening.get(clip.id);
    if (running) return running;
    const item = this.host.scene().getMediaItem(clip.mediaId);
    if (!item?.blob || item.type === 'image') return Promise.resolve(null);
    // A stabilised clip plays from its stabilised file.
    const media = getVidstabEngine().pictureSource(clip, item, 0).media;
    if (!media.blob) return Promise.resolve(null);
    const blob = media.blob;
    const opened = (async (): Promise<DecodeResource | null> => {
      const workerOpening = openWorkerSamples(blob).catch(() => null);
      try {
        const mb = await loadMediabunny();
        const input = new mb.Input({ source: new mb.BlobSource(blob), formats: mb.ALL_FORMATS });
        const track = await input.getPrimaryVideoTrack();
        if (!track || !(await track.canDecode())) {
          input.dispose();
          void workerOpening.then((w) => w?.dispose());
          return null;
        }
        const retagger = needsSdTag(await track.getColorSpace(), track.displayHeight) ? new SdRetagger() : null;
        // The file is decoded in a worker of its own where the engine lets one decode and hand frames over.
        const worker = await workerOpening;
        const sink = worker ? null : new mb.VideoSampleSink(track);
        const samples = worker ? (start: number) => worker.samples(start) : (start: number) => sink!.samples(start);
        const resource: DecodeResource = { input, samples, worker, packets: new mb.EncodedPacketSink(track), mediaId: media.id, clipId: clip.id, trackIndex, frames: null, runStart: 0, canvas: null, drawnSample: null, retagger, scaledSample: null, scaled: null, scaledGrade: null, reduced: null, form: null };
        this.resources.set(clip.id, resource);
        this.stats.decoders = this.resources.size;
        this.stats.opened += 1;
        if (worker) this.stats.workerDecoders += 1;
        return resource;
      } catch (error) {
        void workerOpening.then((w) => w?.dispose());
        console.warn(`[Preview] Failed to init resources for clip ${clip.id}:`, error);
        return null;
      } finally {
        this.opening.delete(clip.id);
      }
    })();
    this.opening.set(clip.id, opened);
    return opened;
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
    this.startDelay = this.plannedStart > 0 ? Math.max(0, started - this.plannedStart) : 0;
    this.stats.startDelayMs += this.startDelay;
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
        this.request();
        return;
      }
      const index = ClipTimeIndex.of(scene.tracks);
      const active = index.activeAt(t, this.activeNow);
      const ahead = PREROLL_SECONDS * Math.max(0, this.host.playbackRate());
      // The clips about to start are looked for at the clock's time, not the frame's: a frame that
      // opens a file's decoder can take longer than the preroll on a busy machine.
      const lookAhead = () => {
        const now = clock.currentTime;
        if (ahead > 0) this.preroll(scene, index.upcoming(now, ahead, this.comingUp), now);
      };
      // Opening a file's decoder or making a picture can take longer than frames last (much longer
      // on a busy machine): meanwhile the counter goes on with the clock at the screen's pace, and
      // the clips that come within the preroll meanwhile have their decoders opened.
      const following = followClock(host, run, lookAhead);
      let drawn: boolean;
      try {
        const openings = this.openings;
        openings.length = 0;
        for (const a of active) if (!this.resources.has(a.clip.id)) openings.push(this.open(a.clip, a.trackIndex));
        if (openings.length > 0) await Promise.all(openings);
        openings.length = 0;
        if (!run.active) {
          this.busy = false;
          return;
        }
        // Kept: the decoders opened ahead since t, for clips within the preroll of any time from t to now.
        const opened = ahead > 0 ? index.upcoming(t, Math.max(0, clock.currentTime - t) + ahead, this.openedAhead) : NO_CLIPS;
        drawn = await this.drawFrame(scene, t, false, opened);
      } finally {
        following.stop();
      }
      if (!run.active) {
        this.busy = false;
        return;
      }
      if (!drawn && (this.hasLastFrame || this.lastHeldBy)) this.copyLast();
      clock.reportVideoTime(t);
      pushPlayhead(host, run);
      lookAhead();
      this.pace(started, t);
    } catch (error) {
      this.busy = false;
      console.error('[Preview] Multi-track frame error:', error);
      this.disposeResources();
      this.host.pause();
    }
  }

  /**
   * Plans the next frame after the one drawn at timeline time t: when the clock enters the next
   * frame of the timeline's grid, so that each of the grid's frames is drawn once, however long
   * this one took (a turn that ran past the next frame starts the one after at once).
   */
  private pace(started: number, t: number): void {
    const now = performance.now();
    const rate = Math.max(0.1, this.host.playbackRate());
    const interval = FRAME_INTERVAL_MS / rate;
    const frameSeconds = FRAME_INTERVAL_MS / 1000;
    const nextFrame = (Math.floor(t / frameSeconds + 1e-6) + 1) * frameSeconds;
    const wait = Math.max(0, ((nextFrame - this.host.clock().currentTime) * 1000) / rate);
    this.stats.frames += 1;
    this.stats.turnMs += now - started;
    // What the frame cost the page: its turn, and how late the turn began (the page's thread busy
    // elsewhere, decoding among others, which a smaller composition leaves more time for).
    this.host.frameTime?.(now - started + this.startDelay, interval, this.composed);
    if (now - started > interval) this.stats.late += 1;
    this.plannedStart = now + Math.min(wait, interval);
    this.busy = false;
    // A clock that stands is waited no longer than a frame past the planned start.
    if (this.run?.active) this.request(nextFrame - 1e-6, this.plannedStart + interval);
  }

  /** The canvas frames are composed in, at the stage's size (which playing may change). */
  private output(): { ctx: Ctx; W: number; H: number } | null {
    const offscreen = this.host.offscreen();
    const stage = this.host.canvas();
    if (offscreen && stage && (offscreen.width !== stage.width || offscreen.height !== stage.height)) {
      offscreen.width = stage.width;
      offscreen.height = stage.height;
    }
    const ctx = offscreen?.getContext('2d') ?? null;
    return offscreen && ctx ? { ctx, W: offscreen.width, H: offscreen.height } : null;
  }

  private finish(ctx: Ctx, W: number, H: number, keepCopy: boolean): void {
    const visible = this.host.canvas()?.getContext('2d');
    if (visible) {
      visible.clearRect(0, 0, W, H);
      visible.drawImage(ctx.canvas, 0, 0);
    }
    if (!keepCopy) return;
    this.lastHeldBy = ctx.canvas as OffscreenCanvas;
  }

  private copyLast(): void {
    this.keepLastFrame();
    const out = this.output();
    if (!out || !this.lastFrame || !this.hasLastFrame || !this.run?.active) return;
    out.ctx.drawImage(this.lastFrame, 0, 0, out.W, out.H);
    this.finish(out.ctx, out.W, out.H, false);
  }

  /** The sample of a video clip at the source time, its decoder opened first; null for other media. */
  private async sampleFor(clip: Clip, source: number, exact: boolean): Promise<{ resource: DecodeResource; sample: Sample } | null> {
    const scene = this.host.scene();
    const media = scene.getMediaItem(clip.mediaId);
    if (!media?.blob || media.type === 'image') return null;
    const trackIndex = scene.tracks.findIndex((tr) => tr.id === clip.trackId);
    const resource = await this.open(clip, trackIndex);
    if (!resource || !this.run?.active) return null;
    const inFile = (at: number) => fileTime(clip, media, resource, at);
    const clock = this.host.clock();
    const follow = exact ? null : () => inFile(clipSourceTime(clip, clock.currentTime));
    const sample = await sampleAt(resource, inFile(source), follow);
    return sample ? { resource, sample } : null;
  }

  /**
   * Opens the decoders of the clips that start within the preroll (`upcoming`) of the clock's time
   * `now`, and starts each one's walk at its first frame, so that the cut finds the picture decoded.
   */
  private preroll(scene: PlaybackScene, upcoming: readonly ActiveClip[], now: number): void {
    for (const { clip, trackIndex } of upcoming) {
      if (this.resources.get(clip.id)?.frames) continue;
      const media = scene.getMediaItem(clip.mediaId);
      if (!media?.blob || media.type === 'image') continue;
      if (!this.resources.has(clip.id) && !this.opening.has(clip.id)) {
        this.stats.prerolled += 1;
        this.stats.prerolledAt = now;
      }
      void this.open(clip, trackIndex).then((resource) => {
        if (!resource || resource.frames || !this.run?.active || this.resources.get(clip.id) !== resource) return;
        const start = fileTime(clip, media, resource, clipSourceTime(clip, clip.startTime));
        resource.frames = new ForwardFrames(resource.samples(start));
        resource.runStart = start;
      });
    }
  }

  /** The picture source of the frame at t on an output of W × H: decoded samples and cached stills. */
  private pictures(t: number, W: number, H: number, exact: boolean): PictureSource {
    const made = new Set<Picture>();
    return {
      // Each decoder walks to its frame at the same time as the others: one after another, each
      // waited while the rest stood idle.
      prepare: async (wanted) => {
        const began = performance.now();
        await Promise.all(
          wanted.map(async (w) => {
            const found = await this.sampleFor(w.clip, w.sourceTime, exact).catch(() => null);
            // The workers convert the frame's pictures side by side while the frame is drawn.
            const form = found?.resource.form;
            if (found?.sample instanceof WorkerSample && form !== null && form !== undefined) void (form === 0 ? found.sample.frame() : found.sample.picture(form));
          }),
        );
        this.stats.waitMs += performance.now() - began;
      },
      pictureAt: async (clip, source, area) => {
        const media = this.host.scene().getMediaItem(clip.mediaId);
        if (!media?.blob) return null;
        if (media.type === 'image') {
          const image = await this.images.get(media);
          return image ? { image, width: image.width, height: image.height } : null;
        }
        let found: Awaited<ReturnType<FrameLoop['sampleFor']>>;
        try {
          found = await this.sampleFor(clip, source, exact);
        } catch (error) {
          const message = error instanceof Error ? error.message : String(error);
          if (!message.includes('disposed') && this.run?.active) console.warn(`[Preview] Failed to get frame for clip ${clip.id}:`, error);
          return null;
        }
        if (!found) return null;
        const { resource, sample } = found;
        const width = sample.displayWidth;
        const height = sample.displayHeight;
        // Unprocessed and drawn as it is, the decoded frame goes straight into the composition,
        // converted once where it lands; it stays open until this clip's walk moves on, in a later
        // frame. Other pictures go through the frame's canvas: WebKit draws a VideoFrame at full
        // opacity whatever the context's global alpha, and scaling one while converting it cost
        // Chromium more than converting it into the canvas and scaling that.
        const plain = (!clip.blendMode || clip.blendMode === 'normal') && !hasPreviewProcessing(clip);
        const direct = plain && framesDrawDirectly() && drawsPlainly(animatedMediaTransform(clip, t, W, H), width, height, W, H);
        const held = direct ? await heldFrame(sample) : null;
        if (held) setForm(resource, 0);
        // A picture drawn at half its size or less (an inset, or a stage shown small) is made
        // reduced by a whole factor, near the size drawn; processed pictures keep the decoded size,
        // which their results depend on, but for a grading alone, which works pixel by pixel.
        const drawn = (plain || onlyGraded(clip)) && !held ? drawnSize(clip, t, W, H, width, height, area) : null;
        if (drawn) {
          const began = performance.now();
          const scaled = await scaledPictureOf(resource, sample, drawn.width, drawn.height, plain ? null : await pixelGrade(clip, W, H));
          this.stats.pictureMs += performance.now() - began;
          if (scaled) return { image: scaled.canvas, width, height, time: sample.timestamp, graded: scaled.graded };
        }
        if (held && resource.retagger) {
          const tagged = await resource.retagger.retag(held).catch(() => held!);
          if (tagged !== held) {
            const picture = { image: tagged, width, height, time: sample.timestamp };
            made.add(picture);
            return picture;
          }
        }
        const began = performance.now();
        const image = held ?? (await pictureOf(resource, sample));
        this.stats.pictureMs += performance.now() - began;
        return image ? { image, width, height, time: sample.timestamp } : null;
      },
      release: (picture) => {
        if (!made.delete(picture)) return;
        (picture.image as VideoFrame).close();
      },
      opaqueSize: (clip) => {
        const sample = this.resources.get(clip.id)?.frames?.shown;
        return sample && isOpaqueFormat(sample.format) ? { width: sample.displayWidth, height: sample.displayHeight } : null;
      },
    };
  }

  /**
   * Composites the frame at t; whether anything was active. `exact`: every video picture is the
   * one at its time (as the paused frame and the export draw it); while playing, the latest its
   * decoder has reached. The decoders of the `upcoming` clips (opened ahead of their cuts) are kept.
   */
  private async drawFrame(scene: PlaybackScene, t: number, exact = true, upcoming: readonly ActiveClip[] = NO_CLIPS): Promise<boolean> {
    const out = this.output();
    if (!out) return false;
    const { ctx, W, H } = out;
    this.composed.width = W;
    this.composed.height = H;
    // The decoders of the clips drawn at t stay open, both sides of a transition under way among
    // them, and those opened ahead of their clips' cuts; the rest are closed.
    const keep = this.kept;
    keep.clear();
    ClipTimeIndex.of(scene.tracks).addKeptAt(t, keep);
    for (const { clip } of upcoming) keep.add(clip.id);
    this.disposeResources(keep);
    const began = performance.now();
    let result: Awaited<ReturnType<typeof composeFrame>>;
    try {
      result = await composeFrame(previewComposeScene(scene, this.pictures(t, W, H, exact), this.state, FRAME_BACKGROUND, W, H), t, { ctx, width: W, height: H });
    } finally {
      for (const r of this.resources.values()) r.frames?.release();
    }
    this.stats.composeMs += performance.now() - began;
    if (!this.run?.active || !result.drawn) return false;
    if (result.topFrameTime !== undefined && this.run) {
      const previous = this.run.drawn?.frame;
      if (previous === undefined || Math.abs(previous - result.topFrameTime) > 1e-6) this.stats.pictures += 1;
      this.run.drawn = { clock: this.host.clock().currentTime, frame: result.topFrameTime };
    }
    const presented = performance.now();
    this.finish(ctx, W, H, true);
    this.stats.presentMs += performance.now() - presented;
    return true;
  }
}
