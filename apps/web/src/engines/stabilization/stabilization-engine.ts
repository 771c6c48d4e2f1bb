/**
 * The in-app stabiliser. Its analysis decodes a clip's source range frame by frame (the decoder the
 * export reads frames with), measures the camera's motion between consecutive frames with the
 * optical-flow kernel in a worker, smooths the accumulated camera path with a Gaussian window whose
 * width follows the strength, and keeps per-frame corrections (a shift, and one zoom for the whole
 * clip that hides the moving borders) as a profile. The renderers add the correction for the frame's
 * source time to the clip's transform; the profile travels in the clip's `stabilization` record, so
 * it survives saving, reloading, splitting and duplicating.
 */
import type { Clip, MotionSample, StabilizationCorrection, StabilizationProfile, Transform } from '@/project/types';
import { mediaFrameRect, mergePreviewTransform } from '@/engines/compositing/media-frame';
import { context2D, type Surface2D } from '@/engines/graphics/surface';
import { getMediaEngine, ExportFrameDecoder } from '@/engines/media/mediabunny-engine';
import { startFlowWorker, type FlowRunner } from '@/engines/motion/flow-runner';
import { computeFlowFieldScript, DominantMotion, INTERPOLATION_QUALITY_PRESETS, type RgbaImage } from '@/engines/motion/optical-flow';

export interface StabilizationConfig {
  /** Smoothing, percent 0 to 100. */
  strength: number;
  /** "auto" zooms in so that moving borders stay outside the frame; any other value keeps scale 1. */
  cropMode: string;
  /** Analyse every n-th frame of the 30-per-second grid (below 1 counts as 1). */
  analysisInterval: number;
}

export const DEFAULT_STABILIZATION_CONFIG: Readonly<StabilizationConfig> = Object.freeze({ strength: 50, cropMode: 'auto', analysisInterval: 2 });

/** The version of the analysis; a clip's profile of another version is not applied. */
export const STABILIZATION_ANALYSIS_VERSION = 3;

export const ANALYSIS_RATE = 30;
export const MAX_ANALYSIS_WIDTH = 960;
export const MAX_BORDER_ZOOM = 1.15;
const ANALYSIS_PRESET = INTERPOLATION_QUALITY_PRESETS.high;

/** The frame geometry of a draw: the output canvas (the layout frame) and the decoded picture, in pixels. */
export interface FrameGeometry {
  canvasWidth: number;
  canvasHeight: number;
  sourceWidth: number;
  sourceHeight: number;
}

// --- Path smoothing and corrections -----------------------------------------------------------------

/**
 * The path smoothed by a Gaussian window: radius min(max(1, ⌊(L − 1) / 2⌋), max(1, round(S / 100 × 60)))
 * samples, σ = radius / 3, the ends repeated beyond either side. A path of one value stays as it is.
 */
export function smoothPath(path: readonly number[], strength: number): number[] {
  const L = path.length;
  if (L <= 1) return [...path];
  const radius = Math.min(Math.max(1, Math.floor((L - 1) / 2)), Math.max(1, Math.round((strength / 100) * 60)));
  const sigma = radius / 3;
  const weights: number[] = [];
  let total = 0;
  for (let k = -radius; k <= radius; k++) {
    const w = Math.exp(-(k * k) / (2 * sigma * sigma));
    weights.push(w);
    total += w;
  }
  return path.map((_, i) => {
    let sum = 0;
    for (let k = -radius; k <= radius; k++) sum += weights[k + radius]! * path[Math.min(L - 1, Math.max(0, i + k))]!;
    return sum / total;
  });
}

/** A step longer than `maxStep` shortened to it, its direction kept. */
export function clampMotionSample(dx: number, dy: number, maxStep: number): { dx: number; dy: number } {
  const length = Math.hypot(dx, dy);
  if (length <= maxStep || length === 0) return { dx, dy };
  return { dx: (dx * maxStep) / length, dy: (dy * maxStep) / length };
}

/** The largest accepted step between two analysed frames of width w. */
export const maxStepFor = (width: number) => Math.max(12, 0.03 * width);

/**
 * The corrections of a run of motion samples on frames of w × h: the camera path (running sums from
 * 0, one entry more than the samples), smoothed, minus the path; with "auto" one zoom for every frame
 * that keeps the largest shift's borders outside the frame, at most 1.15.
 */
export function stabilizationCorrections(
  samples: readonly Pick<MotionSample, 'dx' | 'dy' | 'rotation'>[],
  strength: number,
  cropMode: string,
  width: number,
  height: number,
): { corrections: StabilizationCorrection[]; maxDisplacement: number } {
  const px = [0];
  const py = [0];
  const pr = [0];
  for (const s of samples) {
    px.push(px[px.length - 1]! + s.dx);
    py.push(py[py.length - 1]! + s.dy);
    pr.push(pr[pr.length - 1]! + s.rotation);
  }
  const [sx, sy, sr] = [smoothPath(px, strength), smoothPath(py, strength), smoothPath(pr, strength)];
  let mx = 0;
  let my = 0;
  const corrections = px.map((_, k) => {
    const c = { dx: sx[k]! - px[k]!, dy: sy[k]! - py[k]!, rotation: sr[k]! - pr[k]!, scale: 1 };
    mx = Math.max(mx, Math.abs(c.dx));
    my = Math.max(my, Math.abs(c.dy));
    return c;
  });
  if (cropMode === 'auto' && (mx > 0 || my > 0)) {
    const zoom = Math.min(Math.max(width / Math.max(width - 2 * mx, 1), height / Math.max(height - 2 * my, 1)), MAX_BORDER_ZOOM);
    for (const c of corrections) c.scale = zoom;
  }
  const maxDisplacement = corrections.reduce((m, c) => Math.max(m, Math.hypot(c.dx, c.dy)), 0);
  return { corrections, maxDisplacement };
}

/** The correction at a source time: clamped to the analysed span, linear between its two frames. */
export function correctionAt(profile: StabilizationProfile, sourceTime: number): StabilizationCorrection | null {
  const list = profile.corrections;
  if (list.length === 0) return null;
  const a = Math.min(Math.max(sourceTime - profile.sourceStartTime, 0), profile.duration) / profile.frameInterval;
  const i = Math.min(Math.floor(a), list.length - 1);
  const j = Math.min(i + 1, list.length - 1);
  if (i === j) return { ...list[i]! };
  const f = a - i;
  const [p, q] = [list[i]!, list[j]!];
  const mix = (u: number, v: number) => u + (v - u) * f;
  return { dx: mix(p.dx, q.dx), dy: mix(p.dy, q.dy), rotation: mix(p.rotation, q.rotation), scale: mix(p.scale, q.scale) };
}

/**
 * The transform with a correction added. The shift is the picture's own (analysis pixels), so it is
 * carried into the layout by the picture's drawn size, the clip's scale and zoom and its rotation:
 * the content lands on the smoothed path whatever the clip's placement. Without a picture size the
 * shift is taken as layout pixels.
 */
export function applyCorrection(transform: Transform, c: StabilizationCorrection, analysis: { width: number; height: number }, geometry?: FrameGeometry): Transform {
  const t = mergePreviewTransform(transform);
  let lx = c.dx;
  let ly = c.dy;
  if (geometry && geometry.sourceWidth > 0 && geometry.sourceHeight > 0 && analysis.width > 0 && analysis.height > 0) {
    const rect = mediaFrameRect(geometry.sourceWidth, geometry.sourceHeight, t, geometry.canvasWidth, geometry.canvasHeight);
    lx *= (geometry.sourceWidth / analysis.width) * (rect.width / rect.source.width);
    ly *= (geometry.sourceHeight / analysis.height) * (rect.height / rect.source.height);
  }
  const scale = { x: t.scale.x * c.scale, y: t.scale.y * c.scale };
  const r = (t.rotation * Math.PI) / 180;
  const ox = lx * scale.x;
  const oy = ly * scale.y;
  return {
    ...transform,
    position: { x: t.position.x + Math.cos(r) * ox - Math.sin(r) * oy, y: t.position.y + Math.sin(r) * ox + Math.cos(r) * oy },
    rotation: t.rotation + (c.rotation * 180) / Math.PI,
    scale,
  };
}

// --- Frames and motion ------------------------------------------------------------------------------

/** Where the analysis reads a clip's frames. */
export interface AnalysisFrames {
  /** The picture's size; 0 when the file has no picture. */
  videoWidth: number;
  videoHeight: number;
  /** Media seconds; not finite when unknown. */
  duration: number;
  /** RGBA pixels of the frame shown at media time `time`, drawn at width × height; null when there is none. */
  frameAt(time: number, width: number, height: number): Promise<RgbaImage | null>;
  close(): void;
}

/** The frames of a media file through the export's decoder, so each analysed frame is the one export draws. */
export async function openAnalysisFrames(file: Blob): Promise<AnalysisFrames> {
  const media = getMediaEngine();
  await media.initialize();
  const mb = media.ensureInitialized();
  const input = new mb.Input({ source: new mb.BlobSource(file), formats: mb.ALL_FORMATS });
  let size = { width: 0, height: 0, duration: NaN };
  try {
    const track = await input.getPrimaryVideoTrack();
    if (track && (await track.canDecode())) size = { width: track.displayWidth, height: track.displayHeight, duration: await input.computeDuration() };
  } catch {
    // no picture to analyse
  } finally {
    input.dispose();
  }
  let decoder: ExportFrameDecoder | null = null;
  let reader: Surface2D | null = null;
  return {
    videoWidth: size.width,
    videoHeight: size.height,
    duration: size.duration,
    async frameAt(time, width) {
      if (!decoder) {
        decoder = new ExportFrameDecoder(mb, file, width);
        if (!(await decoder.initialize())) throw new Error('Stabilization analysis requires loaded video metadata');
      }
      const surface = await decoder.getFrame(time);
      if (!surface) return null;
      reader ??= context2D(surface);
      if (!reader) throw new Error('no 2D context');
      const pixels = reader.getImageData(0, 0, surface.width, surface.height);
      return { data: pixels.data, width: pixels.width, height: pixels.height };
    },
    close() {
      decoder?.dispose();
      decoder = null;
    },
  };
}

/** Measures the camera's motion frame to frame: each call gives the dominant motion from the frame before (null for the first). */
export interface MotionMeter {
  measure(frame: RgbaImage, first: boolean): Promise<{ dx: number; dy: number } | null>;
  dispose(): void;
}

/** The kernel in a flow worker of its own: each frame is handed over and copied into the kernel once. */
export function workerMotionMeter(runner: FlowRunner): MotionMeter {
  return {
    async measure(frame, first) {
      const whole = frame.data.byteOffset === 0 && frame.data.byteLength === frame.data.buffer.byteLength;
      const buffer = (whole ? frame.data.buffer : frame.data.slice().buffer) as ArrayBuffer;
      const result = await runner.run({ key: '', preset: ANALYSIS_PRESET, step: { frame: buffer, width: frame.width, height: frame.height, first } }, [buffer]);
      if (result.error) throw new Error(result.error);
      return result.motion ?? null;
    },
    dispose: () => runner.dispose?.(),
  };
}

/** The script estimator on this thread, where no worker can start (and as the kernel's reference in tests). */
export function scriptMotionMeter(): MotionMeter {
  let previous: RgbaImage | null = null;
  const dominant = new DominantMotion();
  return {
    async measure(frame, first) {
      const before = first ? null : previous;
      previous = { data: frame.data.slice(), width: frame.width, height: frame.height };
      return before ? dominant.of(computeFlowFieldScript(before, frame, ANALYSIS_PRESET)) : null;
    },
    dispose: () => void (previous = null),
  };
}

function defaultMeter(): MotionMeter {
  const runner = startFlowWorker();
  return runner ? workerMotionMeter(runner) : scriptMotionMeter();
}

const aborted = () => Object.assign(new Error('cancelled'), { name: 'AbortError' });

// --- Engine -----------------------------------------------------------------------------------------

export class StabilizationEngine {
  private readonly profiles = new Map<string, StabilizationProfile>();

  constructor(private readonly meter: () => MotionMeter = defaultMeter) {}

  /**
   * Analyses `duration` media seconds of the clip from `sourceStartTime` and keeps the profile for
   * the clip (replacing any it had). A failure or a cancel keeps nothing.
   */
  async analyzeClip(
    clipId: string,
    frames: AnalysisFrames,
    duration: number,
    sourceStartTime = 0,
    config: Partial<StabilizationConfig> = DEFAULT_STABILIZATION_CONFIG,
    onProgress?: (fraction: number) => void,
    signal?: AbortSignal,
  ): Promise<StabilizationProfile> {
    if (!Number.isFinite(duration) || duration <= 0) throw new Error('Stabilization analysis requires a positive duration');
    if (!Number.isFinite(sourceStartTime) || sourceStartTime < 0) throw new Error('Stabilization analysis requires a valid source start time');
    if (!(frames.videoWidth > 0) || !(frames.videoHeight > 0)) throw new Error('Stabilization analysis requires loaded video metadata');
    const strength = config.strength ?? DEFAULT_STABILIZATION_CONFIG.strength;
    const cropMode = config.cropMode ?? DEFAULT_STABILIZATION_CONFIG.cropMode;
    const n = Math.max(1, Math.floor(config.analysisInterval ?? DEFAULT_STABILIZATION_CONFIG.analysisInterval));
    const u = n / ANALYSIS_RATE;
    const l = Math.max(1, Math.ceil((duration * ANALYSIS_RATE) / n));
    const d = Math.max(duration - 0.001, 0);
    const end = Number.isFinite(frames.duration) ? Math.max(frames.duration - 0.001, 0) : sourceStartTime + d;
    const w = Math.min(MAX_ANALYSIS_WIDTH, frames.videoWidth);
    const h = Math.round((w * frames.videoHeight) / frames.videoWidth);
    const maxStep = maxStepFor(w);

    const meter = this.meter();
    const samples: MotionSample[] = [];
    try {
      for (let v = 0; v <= l; v++) {
        if (signal?.aborted) throw aborted();
        const time = Math.min(sourceStartTime + Math.min(v * u, d), end);
        const frame = await frames.frameAt(time, w, h);
        if (!frame) throw new Error(`Stabilization analysis found no frame at ${time.toFixed(3)} s`);
        const motion = await meter.measure(frame, v === 0);
        if (v > 0) {
          const step = clampMotionSample(motion?.dx ?? 0, motion?.dy ?? 0, maxStep);
          samples.push({ time, dx: step.dx, dy: step.dy, rotation: 0 });
        }
        onProgress?.(v / l);
      }
    } finally {
      meter.dispose();
    }
    if (signal?.aborted) throw aborted();
    const { corrections, maxDisplacement } = stabilizationCorrections(samples, strength, cropMode, w, h);
    const profile: StabilizationProfile = { clipId, samples, corrections, maxDisplacement, frameInterval: u, duration, sourceStartTime, analysisDimensions: { width: w, height: h } };
    this.profiles.set(clipId, profile);
    return profile;
  }

  setProfile(profile: StabilizationProfile): void {
    this.profiles.set(profile.clipId, profile);
  }

  /** Takes up a clip record's profile for the clip (a split or copied clip carries its original's). */
  adopt(clipId: string, profile: StabilizationProfile): void {
    if (this.profiles.get(clipId) !== profile) this.profiles.set(clipId, profile);
  }

  hasProfile(clipId: string): boolean {
    return this.profiles.has(clipId);
  }

  getProfile(clipId: string): StabilizationProfile | null {
    return this.profiles.get(clipId) ?? null;
  }

  /** The correction of the clip at a source time: in analysis pixels, or with geometry in canvas pixels of a picture fitted whole. */
  getCorrectionTransform(clipId: string, sourceTime: number, geometry?: FrameGeometry): StabilizationCorrection | null {
    const profile = this.profiles.get(clipId);
    const c = profile ? correctionAt(profile, sourceTime) : null;
    if (!c || !profile || !geometry || geometry.sourceWidth <= 0 || geometry.sourceHeight <= 0) return c;
    const fit = Math.min(geometry.canvasWidth / geometry.sourceWidth, geometry.canvasHeight / geometry.sourceHeight);
    return { ...c, dx: c.dx * (geometry.sourceWidth / profile.analysisDimensions.width) * fit, dy: c.dy * (geometry.sourceHeight / profile.analysisDimensions.height) * fit };
  }

  removeProfile(clipId: string): void {
    this.profiles.delete(clipId);
  }

  dispose(): void {
    this.profiles.clear();
  }
}

let engine: StabilizationEngine | null = null;

export function getStabilizationEngine(): StabilizationEngine {
  engine ??= new StabilizationEngine();
  return engine;
}

/** The clip's own analysis: its record analysed, of this version, with a profile in the record or held here. */
export function stabilizationProfileOf(clip: Pick<Clip, 'id' | 'stabilization'>): StabilizationProfile | null {
  const record = clip.stabilization;
  if (!record?.analyzed || record.analysisVersion !== STABILIZATION_ANALYSIS_VERSION) return null;
  return record.profile ?? getStabilizationEngine().getProfile(clip.id);
}

/** Whether the clip's own analysis applies: its stabilisation enabled and analysed here. */
export function hasStabilizationProfile(clip: Pick<Clip, 'id' | 'stabilization'>): boolean {
  return clip.stabilization?.enabled === true && stabilizationProfileOf(clip) !== null;
}

/**
 * The clip's transform with its stabilisation added at the source time, or unchanged when the
 * clip's own analysis does not apply. The record's profile is the one used (the engine takes it up),
 * so a reload, an undo or a copy of the clip draws what its record says.
 */
export function getStabilizedTransform(clip: Pick<Clip, 'id' | 'stabilization'>, transform: Transform, sourceTime: number, geometry?: FrameGeometry): Transform {
  if (!hasStabilizationProfile(clip)) return transform;
  const stabilizer = getStabilizationEngine();
  const record = clip.stabilization!;
  if (record.profile) stabilizer.adopt(clip.id, record.profile);
  const profile = stabilizer.getProfile(clip.id);
  const c = profile ? correctionAt(profile, sourceTime) : null;
  return c && profile ? applyCorrection(transform, c, profile.analysisDimensions, geometry) : transform;
}
