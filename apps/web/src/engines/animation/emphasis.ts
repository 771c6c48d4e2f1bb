/**
 * Emphasis animations: a looping or one-shot motion laid over a clip while it plays. The evaluation
 * is a pure function of the record and a clip-local time and returns a delta that the caller
 * composes with the clip's animated transform.
 */
import type { EmphasisAnimation } from '@/project/types';

export interface EmphasisDelta {
  opacity: number;
  scale: number;
  scaleX: number;
  scaleY: number;
  /** Fractions of the frame's width and height. */
  offsetX: number;
  offsetY: number;
  /** Degrees added. */
  rotation: number;
}

export const IDENTITY_EMPHASIS: Readonly<EmphasisDelta> = Object.freeze({
  opacity: 1,
  scale: 1,
  scaleX: 1,
  scaleY: 1,
  offsetX: 0,
  offsetY: 0,
  rotation: 0,
});

export const EMPHASIS_TYPES = [
  'pulse',
  'shake',
  'bounce',
  'float',
  'spin',
  'flash',
  'heartbeat',
  'swing',
  'wobble',
  'jello',
  'rubber-band',
  'tada',
  'vibrate',
  'flicker',
  'glow',
  'breathe',
  'wave',
  'tilt',
  'zoom-pulse',
  'focus-zoom',
  'pan-left',
  'pan-right',
  'pan-up',
  'pan-down',
  'ken-burns',
] as const;

const FOCUS_IN_RAMP = 0.3;

/** Zoom of "focus-zoom" at cycle phase d; without an out-ramp (hold of 0.7 or more) the peak holds. */
function focusZoom(d: number, z: number, hold: number, r: number): number {
  const peak = 1 + (z - 1) * r;
  if (d < FOCUS_IN_RAMP) {
    const a = d / FOCUS_IN_RAMP;
    return 1 + (z - 1) * (1 - (1 - a) ** 3) * r;
  }
  const outRamp = 1 - FOCUS_IN_RAMP - hold;
  if (d < FOCUS_IN_RAMP + hold || outRamp <= 0) return peak;
  const a = (d - FOCUS_IN_RAMP - hold) / outRamp;
  return 1 + (z - 1) * r * (1 - a ** 3);
}

/**
 * Numbers in [0, 1) fixed by the time they are drawn for: a frame drawn again (a paused picture, its
 * export) flickers or shakes alike, while frames a millisecond apart differ.
 */
export function randomAt(time: number): () => number {
  let seed = (Math.round(time * 1000) ^ 0x9e3779b9) >>> 0;
  return () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface EmphasisOptions {
  /** The time that drives the "wave" row's travelling term (default: the elapsed time). */
  waveTime?: 'elapsed' | 'clip';
  /** The source of "vibrate" and "flicker" (default: one fixed by the time, see `randomAt`). */
  random?: () => number;
}

export function applyEmphasisAnimation(
  emphasis: EmphasisAnimation | undefined | null,
  time: number,
  options: EmphasisOptions = {},
): EmphasisDelta {
  const delta: EmphasisDelta = { ...IDENTITY_EMPHASIS };
  if (!emphasis || emphasis.type === 'none') return delta;
  const start = typeof emphasis.startTime === 'number' ? emphasis.startTime : 0;
  if (time < start) return delta;
  const length = emphasis.animationDuration;
  if (typeof length === 'number' && length > 0 && time > start + length) return delta;
  const random = options.random ?? randomAt(time);
  const u = time - start;
  const speed = emphasis.speed;
  const d = emphasis.loop ? (((u * speed) % 1) + 1) % 1 : Math.min(u * speed, 1);
  const h = 2 * Math.PI * d;
  const r = emphasis.intensity;
  const sin = Math.sin;
  switch (emphasis.type) {
    case 'pulse':
      delta.scale = 1 + 0.1 * r * sin(h);
      break;
    case 'shake':
      delta.offsetX = 0.02 * r * sin(5 * h);
      delta.offsetY = 0.02 * r * Math.cos(5 * h);
      break;
    case 'bounce':
      delta.offsetY = -0.05 * r * Math.abs(sin(h));
      break;
    case 'float':
      delta.offsetY = 0.03 * r * sin(h);
      break;
    case 'spin':
      delta.rotation = 360 * r * d;
      break;
    case 'flash':
      delta.opacity = 0.5 + 0.5 * Math.abs(sin(h));
      break;
    case 'heartbeat': {
      const b = 4 * d;
      delta.scale = b < 1 ? 1 + 0.15 * r * sin(b * Math.PI) : b < 2 ? 1 + 0.1 * r * sin((b - 1) * Math.PI) : 1;
      break;
    }
    case 'swing':
      delta.rotation = 15 * r * sin(h);
      break;
    case 'wobble':
      delta.offsetX = 0.02 * r * sin(h);
      delta.rotation = 5 * r * sin(3 * h);
      break;
    case 'jello':
      delta.scaleX = 1 + 0.1 * r * sin(2 * h);
      delta.scaleY = 1 - 0.1 * r * sin(2 * h);
      break;
    case 'rubber-band':
      delta.scaleX = 1 + 0.2 * r * sin(h);
      delta.scaleY = 1 - 0.1 * r * sin(h);
      break;
    case 'tada':
      delta.scale = 1 + 0.1 * r * sin(2 * h);
      delta.rotation = 10 * r * sin(4 * h);
      break;
    case 'vibrate':
      delta.offsetX = (random() - 0.5) * 0.02 * r;
      delta.offsetY = (random() - 0.5) * 0.02 * r;
      break;
    case 'flicker':
      delta.opacity = random() > 0.1 ? 1 : 0.3;
      break;
    case 'glow':
      delta.opacity = 0.8 + 0.2 * sin(h);
      delta.scale = 1 + 0.05 * r * sin(h);
      break;
    case 'breathe':
      delta.scale = 1 + 0.08 * r * sin(h / 2);
      break;
    case 'wave': {
      const tau = options.waveTime === 'clip' ? time : u;
      delta.offsetY = 0.03 * r * sin(h + 2 * tau);
      delta.rotation = 5 * r * sin(h);
      break;
    }
    case 'tilt':
      delta.rotation = 10 * r * sin(h / 2);
      break;
    case 'zoom-pulse':
      delta.scale = 1 + 0.15 * r * sin(h);
      break;
    case 'focus-zoom': {
      const z = emphasis.zoomScale ? Number(emphasis.zoomScale) : 1.5;
      const hold = emphasis.holdDuration ? Number(emphasis.holdDuration) : 0.3;
      const focus = (emphasis.focusPoint as { x: number; y: number } | undefined) ?? { x: 0.5, y: 0.5 };
      const w = focusZoom(d, z, hold, r);
      delta.scale = w;
      delta.offsetX = (0.5 - focus.x) * (w - 1);
      delta.offsetY = (0.5 - focus.y) * (w - 1);
      break;
    }
    case 'pan-left':
      delta.offsetX = -0.2 * r * d;
      break;
    case 'pan-right':
      delta.offsetX = 0.2 * r * d;
      break;
    case 'pan-up':
      delta.offsetY = -0.2 * r * d;
      break;
    case 'pan-down':
      delta.offsetY = 0.2 * r * d;
      break;
    case 'ken-burns':
      delta.scale = 1 + 0.3 * r * d;
      delta.offsetX = 0.1 * r * d;
      delta.offsetY = 0.05 * r * d;
      break;
    default:
      break;
  }
  return delta;
}
