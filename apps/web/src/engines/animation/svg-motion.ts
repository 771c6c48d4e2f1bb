/**
 * An SVG clip's entry and exit animation at a clip-local time: the scale, flips, offset (output
 * pixels), spin, visible window of its view box and the share drawn so far, each motion eased by
 * its own easing (straight when it names none). The frame resolver works this out; the SVG drawer
 * applies it.
 */
import type { SVGClip } from '@/project/types';
import { clamp01, namedEasing } from './easing';

export interface MotionState {
  opacity: number;
  scale: number;
  flipX: number;
  flipY: number;
  dx: number;
  dy: number;
  spin: number;
  clip: [number, number, number, number] | null;
  draw: number;
}

const easeQuad = (z: number) => (z < 0.5 ? 2 * z * z : 1 - (2 - 2 * z) ** 2 / 2);
const easeCubic = (z: number) => (z < 0.5 ? 4 * z ** 3 : 1 - (2 - 2 * z) ** 3 / 2);

function applyEntry(type: string, z: number, m: MotionState, w: number, h: number, W: number, H: number) {
  switch (type) {
    case 'fade': m.opacity *= z; break;
    case 'scale': m.scale *= z; break;
    case 'slide-left': m.dx = -(1 - z) * W; break;
    case 'slide-right': m.dx = (1 - z) * W; break;
    case 'slide-up': m.dy = -(1 - z) * H; break;
    case 'slide-down': m.dy = (1 - z) * H; break;
    case 'rotate': m.spin += (1 - z) * 360; m.opacity *= z; break;
    case 'bounce': m.scale *= easeQuad(z); m.opacity *= z; break;
    case 'pop': m.scale *= z < 0.5 ? 2.2 * z : 1 + 0.2 * (1 - z); break;
    case 'draw': m.draw = z; m.opacity *= Math.min(1, 2 * z); break;
    case 'wipe-left': m.clip = [0, 0, w * z, h]; break;
    case 'wipe-right': m.clip = [w * (1 - z), 0, w * z, h]; break;
    case 'wipe-up': m.clip = [0, h * (1 - z), w, h * z]; break;
    case 'wipe-down': m.clip = [0, 0, w, h * z]; break;
    case 'reveal-center': m.scale *= z; m.clip = [(w * (1 - z)) / 2, (h * (1 - z)) / 2, w * z, h * z]; break;
    case 'reveal-edges': m.clip = [0, (h * (1 - z)) / 2, w, h * z]; break;
    case 'elastic': m.scale *= easeCubic(z); break;
    case 'flip-horizontal': m.flipX *= z; m.opacity *= z; break;
    case 'flip-vertical': m.flipY *= z; m.opacity *= z; break;
    default:
  }
}

function applyExit(type: string, e: number, m: MotionState, w: number, h: number, W: number, H: number) {
  switch (type) {
    case 'fade': m.opacity *= 1 - e; break;
    case 'scale': m.scale *= 1 - e; break;
    case 'slide-left': m.dx = -e * W; break;
    case 'slide-right': m.dx = e * W; break;
    case 'slide-up': m.dy = -e * H; break;
    case 'slide-down': m.dy = e * H; break;
    case 'rotate': m.spin += e * 360; m.opacity *= 1 - e; break;
    case 'bounce': m.scale *= 1 - easeQuad(e); m.opacity *= 1 - e; break;
    case 'pop': m.scale *= e < 0.5 ? Math.max(0, 1 - 0.2 * e) : Math.max(0, 1 - 2.2 * e); break;
    case 'draw': m.draw = 1 - e; m.opacity *= Math.max(0, 1 - 2 * e); break;
    case 'wipe-left': m.clip = [w * e, 0, w * (1 - e), h]; break;
    case 'wipe-right': m.clip = [0, 0, w * (1 - e), h]; break;
    case 'wipe-up': m.clip = [0, 0, w, h * (1 - e)]; break;
    case 'wipe-down': m.clip = [0, h * e, w, h * (1 - e)]; break;
    case 'reveal-center': m.clip = [(w * e) / 2, (h * e) / 2, w * (1 - e), h * (1 - e)]; break;
    case 'reveal-edges': m.clip = [0, (h * e) / 2, w, h * (1 - e)]; break;
    case 'elastic': m.scale *= Math.max(0, 1 - easeCubic(e)); break;
    case 'flip-horizontal': m.flipX *= 1 - e; m.opacity *= 1 - e; break;
    case 'flip-vertical': m.flipY *= 1 - e; m.opacity *= 1 - e; break;
    default:
  }
}

type Motion = { type?: string; duration?: number; easing?: string } | undefined;

/** The motion's progress through its easing (one it names, else straight), clamped to 0..1. */
function easedProgress(motion: NonNullable<Motion>, p: number): number {
  const ease = namedEasing(motion.easing);
  return clamp01(ease ? ease(clamp01(p)) : p);
}

/** The size of the clip's view box (200 × 200 where it names none), in which wipes are cut. */
function viewBoxSize(clip: SVGClip): { width: number; height: number } {
  const v = (clip.viewBox ?? {}) as { width?: number; height?: number };
  return { width: v.width || 200, height: v.height || 200 };
}

/** The SVG clip's entry and exit at clip-local time `local` in a W × H output (slides travel the output's width or height). */
/**
 * Whether an SVG clip is in its entry or exit window at a clip-local time. The windows are its records'
 * own, whatever their type: an imported SVG carries half-second "none" records, so an emphasis waits for
 * the first half second to pass and stops for the last.
 */
export function svgInEntryOrExit(clip: SVGClip, local: number): boolean {
  const entry = clip.entryAnimation as Motion | undefined;
  const exit = clip.exitAnimation as Motion | undefined;
  return (entry != null && local < (entry.duration ?? 0)) || (exit != null && local >= clip.duration - (exit.duration ?? 0));
}

export function svgMotionState(clip: SVGClip, local: number, W: number, H: number): MotionState {
  const v = viewBoxSize(clip);
  const m: MotionState = { opacity: 1, scale: 1, flipX: 1, flipY: 1, dx: 0, dy: 0, spin: 0, clip: null, draw: 0 };
  const entry = clip.entryAnimation as Motion;
  const exit = clip.exitAnimation as Motion;
  if (entry?.type && entry.duration && local < entry.duration) applyEntry(entry.type, easedProgress(entry, local / entry.duration), m, v.width, v.height, W, H);
  if (exit?.type && exit.duration && local > clip.duration - exit.duration) {
    applyExit(exit.type, easedProgress(exit, (local - (clip.duration - exit.duration)) / exit.duration), m, v.width, v.height, W, H);
  }
  return m;
}
