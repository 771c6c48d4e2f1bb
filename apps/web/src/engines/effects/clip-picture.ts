/**
 * A clip's picture processing, the same for the preview and for export: its enabled video
 * effects, then its colour grading (wheels, curves, LUT, HSL) and white balance.
 */
import type { ColorGradingState, Effect } from '@/project/types';
import { gradePixels, hasGrading, whiteBalanceEffects } from './color-grading';
import { frameSize, runPixelEffect, type FrameSource, type VideoEffectsEngine } from './video-effects-engine';
import { ScriptRunner, type PixelRunner } from './pixel-kernels';

export interface ClipPicture {
  effects?: ReadonlyArray<Pick<Effect, 'type' | 'enabled' | 'params'> & { id?: string }>;
  colorGrading?: ColorGradingState;
}

/** Grades a frame's pixels in place: the grading steps, then temperature and tint. */
export function gradeFrame(data: Uint8ClampedArray, width: number, height: number, grading: ColorGradingState, runner: PixelRunner = new ScriptRunner()): void {
  gradePixels(data, grading, runner, width, height);
  const balance = whiteBalanceEffects(grading);
  if (balance.length === 0) return;
  runner.load(data, width, height);
  for (const effect of balance) runPixelEffect(runner, effect.type, effect.params);
  runner.read(data);
}

// One working canvas per frame size, reused frame after frame: the bitmap taken from it at the end
// is a copy made at once, and the drawing before it never waits.
const workCanvases = new Map<string, OffscreenCanvasRenderingContext2D>();

function workCanvas(width: number, height: number): OffscreenCanvasRenderingContext2D {
  const key = `${width}x${height}`;
  let ctx = workCanvases.get(key);
  if (!ctx) {
    const made = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    if (!made) throw new Error('Canvas context not available');
    if (workCanvases.size >= 4) workCanvases.delete(workCanvases.keys().next().value!);
    workCanvases.set(key, made);
    ctx = made;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  ctx.filter = 'none';
  return ctx;
}

/**
 * Draws the frame through the clip's effects and grading on one canvas and returns a new bitmap,
 * or null when the clip has neither (the caller keeps its frame).
 */
export async function processClipPicture(engine: VideoEffectsEngine, image: FrameSource, clip: ClipPicture): Promise<ImageBitmap | null> {
  const enabled = (clip.effects ?? []).filter((e) => e.enabled);
  const grading = hasGrading(clip.colorGrading) ? clip.colorGrading! : null;
  if (enabled.length === 0 && !grading) return null;
  const { width, height } = frameSize(image);
  if (width === 0 || height === 0) return null;
  const ctx = workCanvas(width, height);
  const canvas = ctx.canvas;
  ctx.clearRect(0, 0, width, height);
  if (enabled.length > 0) engine.render(ctx, image, width, height, enabled);
  else if (image instanceof ImageData) ctx.putImageData(image, 0, 0);
  else ctx.drawImage(image, 0, 0);
  if (grading) {
    const frame = ctx.getImageData(0, 0, width, height);
    gradeFrame(frame.data, width, height, grading, engine.getPixelRunner());
    ctx.putImageData(frame, 0, 0);
  }
  return createImageBitmap(canvas);
}
