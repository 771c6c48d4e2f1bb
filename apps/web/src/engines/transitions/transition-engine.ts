/**
 * Transition engine: validates and builds the transition between two touching clips, places its
 * window centred on their cut, eases its progress and draws the two frames into one.
 */
import { timedRandomId } from '@/project/random-id';
import type { Clip, Track, Transition } from '@/project/types';

export type { Transition };

export const TRANSITION_TYPES = ['crossfade', 'dipToBlack', 'dipToWhite', 'wipe', 'slide', 'zoom', 'push'] as const;

const DEFAULTS: Record<string, Record<string, unknown>> = {
  crossfade: { curve: 'ease' },
  dipToBlack: { holdDuration: 0.1 },
  dipToWhite: { holdDuration: 0.1 },
  wipe: { direction: 'left', softness: 0 },
  slide: { direction: 'left', pushOut: false },
  zoom: { scale: 2, center: { x: 0.5, y: 0.5 } },
  push: { direction: 'left' },
};

/** Clips further apart than this do not touch. */
const ADJACENT_TOLERANCE = 0.001;

export const NO_CANVAS = 'Canvas not available. Rendering requires a browser environment.';
const NO_CONTEXT = 'Canvas context not available';

export interface TransitionValidation {
  valid: boolean;
  error?: string;
  warning?: string;
  maxDuration?: number;
}

export interface TransitionFrame {
  frame: ImageBitmap;
  processingTime: number;
  gpuAccelerated: false;
}

export type TransitionSource = ImageBitmap | HTMLCanvasElement | OffscreenCanvas | HTMLVideoElement | HTMLImageElement;
type ClipTiming = Pick<Clip, 'id' | 'trackId' | 'startTime' | 'duration'>;
type Ctx = OffscreenCanvasRenderingContext2D;

export function applyTransitionEasing(p: number, curve: unknown): number {
  switch (curve) {
    case 'ease':
      return p * p * (3 - 2 * p);
    case 'ease-in':
      return p * p;
    case 'ease-out':
      return p * (2 - p);
    case 'ease-in-out':
      return p < 0.5 ? 2 * p * p : -1 + (4 - 2 * p) * p;
    default:
      return p;
  }
}

function sourceSize(frame: TransitionSource): { width: number; height: number } {
  if (typeof HTMLVideoElement !== 'undefined' && frame instanceof HTMLVideoElement) return { width: frame.videoWidth, height: frame.videoHeight };
  return { width: frame.width, height: frame.height };
}

function transitionId(): string {
  return timedRandomId('transition-');
}

function makeCanvas(width: number, height: number): OffscreenCanvas | null {
  return typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(width, height);
}

/** Where a transition's window starts: it is centred on the cut at the end of clip A. */
export function transitionWindowStart(transition: Pick<Transition, 'duration'>, clipA: Pick<Clip, 'startTime' | 'duration'>): number {
  return clipA.startTime + clipA.duration - transition.duration / 2;
}

/** Whether `time` lies in the transition's window, both ends included. */
export function isTimeInTransition(transition: Pick<Transition, 'duration'>, clipA: Pick<Clip, 'startTime' | 'duration'>, time: number): boolean {
  const s = transitionWindowStart(transition, clipA);
  return time >= s && time <= s + transition.duration;
}

/** The transition's progress at `time`: 0 at the window's start, 1 at its end, clamped outside it. */
export function transitionProgress(transition: Pick<Transition, 'duration'>, clipA: Pick<Clip, 'startTime' | 'duration'>, time: number): number {
  const s = transitionWindowStart(transition, clipA);
  if (time <= s) return 0;
  if (time >= s + transition.duration) return 1;
  return (time - s) / transition.duration;
}

export class TransitionEngine {
  private width: number;
  private height: number;
  private canvas: OffscreenCanvas | null;
  private scratch: { a: OffscreenCanvas | null; b: OffscreenCanvas | null } = { a: null, b: null };
  /** The soft wipe's masked incoming frame, kept from frame to frame. */
  private readonly wipeScratch: WipeScratch = { canvas: null };

  constructor(width = 1920, height = 1080) {
    this.width = width;
    this.height = height;
    this.canvas = makeCanvas(width, height);
  }

  getEngineDimensions(): { width: number; height: number } {
    return { width: this.width, height: this.height };
  }

  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.canvas = makeCanvas(width, height);
  }

  dispose(): void {
    if (this.canvas) this.canvas.getContext('2d')?.clearRect(0, 0, this.width, this.height);
    this.canvas = null;
  }

  getAvailableTransitionTypes(): string[] {
    return [...TRANSITION_TYPES];
  }

  getDefaultParams(type: string): Record<string, unknown> {
    return structuredClone(DEFAULTS[type] ?? {});
  }

  validateTransition(clipA: ClipTiming, clipB: ClipTiming, duration: number): TransitionValidation {
    if (Math.abs(clipB.startTime - (clipA.startTime + clipA.duration)) > ADJACENT_TOLERANCE) {
      return { valid: false, error: 'Clips must be adjacent to add a transition' };
    }
    if (clipA.trackId !== clipB.trackId) return { valid: false, error: 'Clips must be on the same track' };
    const maxDuration = 2 * Math.min(clipA.duration, clipB.duration);
    if (duration > maxDuration) {
      return { valid: true, warning: `Insufficient handle frames. Maximum transition duration is ${maxDuration.toFixed(2)}s`, maxDuration };
    }
    if (!(duration > 0)) return { valid: false, error: 'Transition duration must be positive' };
    return { valid: true, maxDuration };
  }

  createTransition(clipA: ClipTiming, clipB: ClipTiming, type: string, duration: number, params: Record<string, unknown> = {}): Transition | null {
    const validation = this.validateTransition(clipA, clipB, duration);
    if (!validation.valid && !validation.warning) return null;
    const max = validation.maxDuration;
    return {
      id: transitionId(),
      clipAId: clipA.id,
      clipBId: clipB.id,
      type,
      duration: max ? Math.min(duration, max) : duration,
      params: { ...this.getDefaultParams(type), ...params },
    };
  }

  calculateTransitionProgress(transition: Transition, clipA: Pick<Clip, 'startTime' | 'duration'>, time: number): number {
    return transitionProgress(transition, clipA, time);
  }

  isTimeInTransition(transition: Transition, clipA: Pick<Clip, 'startTime' | 'duration'>, time: number): boolean {
    return isTimeInTransition(transition, clipA, time);
  }

  applyEasing(progress: number, curve?: string): number {
    return applyTransitionEasing(progress, curve);
  }

  areClipsAdjacent(clipA: ClipTiming, clipB: ClipTiming): boolean {
    return clipA.trackId === clipB.trackId && Math.abs(clipB.startTime - (clipA.startTime + clipA.duration)) < ADJACENT_TOLERANCE;
  }

  findAdjacentClipPairs(track: Pick<Track, 'clips'>): Array<{ clipA: Clip; clipB: Clip }> {
    const sorted = [...track.clips].sort((a, b) => a.startTime - b.startTime);
    const pairs: Array<{ clipA: Clip; clipB: Clip }> = [];
    for (let i = 0; i + 1 < sorted.length; i++) {
      if (this.areClipsAdjacent(sorted[i]!, sorted[i + 1]!)) pairs.push({ clipA: sorted[i]!, clipB: sorted[i + 1]! });
    }
    return pairs;
  }

  updateTransitionDuration(transition: Transition, clipA: ClipTiming, clipB: ClipTiming, duration: number): Transition {
    const max = 2 * Math.min(clipA.duration, clipB.duration);
    return { ...transition, params: { ...transition.params }, duration: Math.min(duration, max) };
  }

  removeTransition(track: Track, transitionId: string): Track {
    return { ...track, transitions: track.transitions.filter((t) => t.id !== transitionId) };
  }

  /** Fits a frame into the frame size (contain, centred, transparent bars) unless it already fills it. */
  private fit(frame: TransitionSource, slot: 'a' | 'b'): CanvasImageSource {
    const { width, height } = sourceSize(frame);
    const W = this.width;
    const H = this.height;
    if ((width === W && height === H) || width === 0 || height === 0) return frame;
    let scratch = this.scratch[slot];
    if (!scratch || scratch.width !== W || scratch.height !== H) {
      scratch = makeCanvas(W, H);
      this.scratch[slot] = scratch;
    }
    const ctx = scratch?.getContext('2d');
    if (!scratch || !ctx) throw new Error(NO_CONTEXT);
    ctx.clearRect(0, 0, W, H);
    const wider = width / height > W / H;
    const dw = wider ? W : (H * width) / height;
    const dh = wider ? (W * height) / width : H;
    ctx.drawImage(frame, (W - dw) / 2, (H - dh) / 2, dw, dh);
    return scratch;
  }

  renderTransitionToCanvas(frameA: TransitionSource, frameB: TransitionSource, transition: Transition, progress: number): OffscreenCanvas {
    const canvas = this.canvas;
    if (!canvas) throw new Error(NO_CANVAS);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(NO_CONTEXT);
    const p = Math.min(1, Math.max(0, progress));
    const e = applyTransitionEasing(p, transition.params?.curve);
    const A = this.fit(frameA, 'a');
    const B = this.fit(frameB, 'b');
    const W = this.width;
    const H = this.height;
    ctx.save();
    ctx.clearRect(0, 0, W, H);
    ctx.globalAlpha = 1;
    drawByType(ctx, transition, e, A, B, W, H, this.wipeScratch);
    ctx.restore();
    return canvas;
  }

  async renderTransition(frameA: TransitionSource, frameB: TransitionSource, transition: Transition, progress: number): Promise<TransitionFrame> {
    const start = performance.now();
    const canvas = this.renderTransitionToCanvas(frameA, frameB, transition, progress);
    const frame = await createImageBitmap(canvas);
    return { frame, processingTime: performance.now() - start, gpuAccelerated: false };
  }
}

/**
 * A wipe's axis: u runs from where the incoming frame enters to where it ends, over `extent`
 * pixels; `matrix` maps (u, v) to frame pixels (v across the wipe, `across` long). For "diagonal",
 * u = x + y, so the edge is the line x + y = u.
 */
interface WipeAxis {
  matrix: [number, number, number, number, number, number];
  extent: number;
  across: number;
  diagonal: boolean;
}

function wipeAxis(direction: unknown, W: number, H: number): WipeAxis {
  switch (direction) {
    case 'right':
      return { matrix: [-1, 0, 0, 1, W, 0], extent: W, across: H, diagonal: false };
    case 'up':
      return { matrix: [0, 1, 1, 0, 0, 0], extent: H, across: W, diagonal: false };
    case 'down':
      return { matrix: [0, -1, 1, 0, 0, H], extent: H, across: W, diagonal: false };
    case 'diagonal':
      // x = (u + v) / 2, y = (u − v) / 2
      return { matrix: [0.5, 0.5, 0.5, -0.5, 0, 0], extent: W + H, across: W + H, diagonal: true };
    default:
      return { matrix: [1, 0, 0, 1, 0, 0], extent: W, across: H, diagonal: false };
  }
}

interface WipeScratch {
  canvas: OffscreenCanvas | null;
}

// Opaque to transparent in 256 steps: stretched across a soft wipe's band (made once).
let rampCanvas: OffscreenCanvas | null = null;

function wipeRamp(): OffscreenCanvas {
  if (!rampCanvas) {
    rampCanvas = new OffscreenCanvas(256, 1);
    const ctx = rampCanvas.getContext('2d');
    if (!ctx) throw new Error(NO_CONTEXT);
    const data = new ImageData(256, 1);
    for (let i = 0; i < 256; i++) data.data.set([255, 255, 255, 255 - i], i * 4);
    ctx.putImageData(data, 0, 0);
  }
  return rampCanvas;
}

/**
 * The incoming frame over the drawn one through a graded edge: a band of softness × extent pixels
 * along the wipe, in which B fades out linearly. The band travels from just before the frame (e = 0,
 * nothing of B) to just past it (e = 1, all of B).
 */
function drawSoftWipe(ctx: Ctx, B: CanvasImageSource, axis: WipeAxis, e: number, softness: number, W: number, H: number, scratch: WipeScratch): void {
  let canvas = scratch.canvas;
  if (!canvas || canvas.width !== W || canvas.height !== H) {
    canvas = makeCanvas(W, H);
    scratch.canvas = canvas;
  }
  const mask = canvas?.getContext('2d');
  if (!canvas || !mask) throw new Error(NO_CONTEXT);
  const band = softness * axis.extent;
  const start = e * (axis.extent + band) - band;
  mask.save();
  mask.globalAlpha = 1;
  mask.globalCompositeOperation = 'source-over';
  mask.clearRect(0, 0, W, H);
  mask.setTransform(...axis.matrix);
  mask.fillStyle = '#ffffff';
  // across the whole frame, whichever way v runs
  const lo = -axis.across - 2;
  const span = 2 * axis.across + 4;
  if (start > 0) mask.fillRect(-1, lo, start + 1, span);
  mask.imageSmoothingEnabled = true;
  mask.drawImage(wipeRamp(), 0.5, 0, 255, 1, start, lo, band, span);
  mask.setTransform(1, 0, 0, 1, 0, 0);
  mask.globalCompositeOperation = 'source-in';
  mask.drawImage(B, 0, 0, W, H);
  mask.restore();
  ctx.drawImage(canvas, 0, 0);
}

function drawAt(ctx: Ctx, image: CanvasImageSource, x: number, y: number, W: number, H: number, alpha = 1): void {
  ctx.globalAlpha = alpha;
  ctx.drawImage(image, x, y, W, H);
  ctx.globalAlpha = 1;
}

function drawByType(ctx: Ctx, transition: Transition, e: number, A: CanvasImageSource, B: CanvasImageSource, W: number, H: number, scratch: WipeScratch): void {
  const params = transition.params ?? {};
  switch (transition.type) {
    case 'dipToBlack':
    case 'dipToWhite': {
      const colour = transition.type === 'dipToBlack' ? '#000000' : '#ffffff';
      const h = Number(params.holdDuration) || 0;
      const n = 2 + h;
      const t1 = 1 / n;
      const t2 = (1 + h) / n;
      ctx.fillStyle = colour;
      if (e < t1) {
        drawAt(ctx, A, 0, 0, W, H);
        ctx.globalAlpha = e / t1;
        ctx.fillRect(0, 0, W, H);
      } else if (e < t2) {
        ctx.fillRect(0, 0, W, H);
      } else {
        ctx.fillRect(0, 0, W, H);
        drawAt(ctx, B, 0, 0, W, H, (e - t2) / (1 - t2));
      }
      return;
    }
    case 'wipe': {
      drawAt(ctx, A, 0, 0, W, H);
      const softness = Math.min(1, Math.max(0, Number(params.softness) || 0));
      const axis = wipeAxis(params.direction, W, H);
      if (softness > 0) {
        drawSoftWipe(ctx, B, axis, e, softness, W, H, scratch);
        return;
      }
      ctx.save();
      ctx.beginPath();
      if (axis.diagonal) {
        const L = axis.extent * e;
        ctx.moveTo(0, 0);
        ctx.lineTo(L, 0);
        ctx.lineTo(0, L);
        ctx.closePath();
      } else {
        // the strip of the frame where u < extent·e
        ctx.setTransform(...axis.matrix);
        ctx.rect(0, -1, axis.extent * e, axis.across + 2);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
      }
      ctx.clip();
      drawAt(ctx, B, 0, 0, W, H);
      ctx.restore();
      return;
    }
    case 'slide':
    case 'push': {
      const pushOut = transition.type === 'push' || params.pushOut === true;
      const moves: Record<string, [number, number, number, number]> = {
        left: [W * (1 - e), 0, -W * e, 0],
        right: [-W * (1 - e), 0, W * e, 0],
        up: [0, H * (1 - e), 0, -H * e],
        down: [0, -H * (1 - e), 0, H * e],
      };
      const move = moves[String(params.direction ?? 'left')] ?? [0, 0, 0, 0];
      const [bx, by] = move;
      const [ax, ay] = pushOut ? [move[2], move[3]] : [0, 0];
      if (pushOut || e < 1) drawAt(ctx, A, ax, ay, W, H);
      drawAt(ctx, B, bx, by, W, H);
      return;
    }
    case 'zoom': {
      const s = Number(params.scale) || 2;
      const centre = (params.center as { x: number; y: number } | undefined) ?? { x: 0.5, y: 0.5 };
      const px = W * centre.x;
      const py = H * centre.y;
      const scaled = (image: CanvasImageSource, k: number, alpha: number) => {
        ctx.save();
        ctx.translate(px, py);
        ctx.scale(k, k);
        ctx.translate(-px, -py);
        drawAt(ctx, image, 0, 0, W, H, alpha);
        ctx.restore();
      };
      scaled(A, 1 + (s - 1) * e, 1 - e);
      scaled(B, 1 / s + (1 - 1 / s) * e, e);
      return;
    }
    default:
      // Crossfade: the outgoing frame stays opaque under the incoming one, so the blend never
      // lets the background through.
      drawAt(ctx, A, 0, 0, W, H);
      drawAt(ctx, B, 0, 0, W, H, e);
  }
}

export function createTransitionEngine(width = 1920, height = 1080): TransitionEngine {
  return new TransitionEngine(width, height);
}
