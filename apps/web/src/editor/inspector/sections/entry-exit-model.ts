/**
 * Entry and exit animations, kept as ordinary keyframes whose ids begin "kf-entry-" and
 * "kf-exit-": built from a preset, duration and easing, and read back from a clip's keyframes.
 */
import type { Keyframe, Transform } from '@/project/types';

export const CLIP_ANIMATION_PRESETS = [
  { id: 'none', label: 'None' },
  { id: 'fade', label: 'Fade' },
  { id: 'slide-left', label: 'Slide Left' },
  { id: 'slide-right', label: 'Slide Right' },
  { id: 'slide-up', label: 'Slide Up' },
  { id: 'slide-down', label: 'Slide Down' },
  { id: 'zoom-in', label: 'Zoom In' },
  { id: 'zoom-out', label: 'Zoom Out' },
  { id: 'rotate', label: 'Rotate' },
  { id: 'blur', label: 'Blur' },
  { id: 'iris-circle', label: 'Iris Circle' },
  { id: 'iris-rectangle', label: 'Iris Rect' },
  { id: 'iris-diamond', label: 'Iris Diamond' },
  { id: 'iris-star', label: 'Iris Star' },
] as const;

export type ClipAnimationPreset = (typeof CLIP_ANIMATION_PRESETS)[number]['id'];

export const CLIP_ANIMATION_EASINGS = [
  { id: 'linear', label: 'Linear' },
  { id: 'ease-in', label: 'Ease In' },
  { id: 'ease-out', label: 'Ease Out' },
  { id: 'ease-in-out', label: 'Ease In Out' },
] as const;

export interface EntryExitAnimation {
  preset: ClipAnimationPreset;
  duration: number;
  easing: string;
}

export const DEFAULT_ENTRY: Readonly<EntryExitAnimation> = Object.freeze({ preset: 'none', duration: 0.5, easing: 'ease-out' });
export const DEFAULT_EXIT: Readonly<EntryExitAnimation> = Object.freeze({ preset: 'none', duration: 0.5, easing: 'ease-in' });

export interface AnimatedClipShape {
  transform: Transform;
  duration: number;
  keyframes?: readonly Keyframe[];
}

export interface SlideOffsets {
  left: number;
  right: number;
  up: number;
  down: number;
}

/**
 * How far a slide travels. Text, shape, SVG and sticker clips place themselves in fractions of the
 * frame: a slide starts or ends at −0.6 or 1.6. A timeline media clip places itself in pixels about
 * the frame's centre: it travels one frame width or height, so it starts or ends just off the frame.
 */
export function getSlideOffsets(transform: Transform, frame?: { width: number; height: number }): SlideOffsets {
  const { x, y } = transform.position;
  if (frame) return { left: frame.width, right: frame.width, up: frame.height, down: frame.height };
  return { left: x + 0.6, right: 1.6 - x, up: y + 0.6, down: 1.6 - y };
}

/** An entered duration that is not a positive number is taken as 0.5 s. */
export function animationDuration(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0.5;
}

type Row = [suffix: string, property: string, at: 'start' | 'end', value: number];

function rowsFor(preset: ClipAnimationPreset, t: Transform, o: SlideOffsets, entry: boolean): Row[] {
  const { x, y } = t.position;
  // Entry rows go from the animated value to the clip's own; exit rows the other way.
  const pair = (suffix: string, property: string, own: number, other: number): Row[] =>
    entry ? [[`${suffix}-0`, property, 'start', other], [`${suffix}-1`, property, 'end', own]] : [[`${suffix}-0`, property, 'start', own], [`${suffix}-1`, property, 'end', other]];
  const fade = pair('opacity', 'opacity', t.opacity, 0);
  const scale = (to: number): Row[] =>
    entry
      ? [['scale-0', 'scale.x', 'start', to], ['scale-1', 'scale.y', 'start', to], ['scale-2', 'scale.x', 'end', t.scale.x], ['scale-3', 'scale.y', 'end', t.scale.y]]
      : [['scale-0', 'scale.x', 'start', t.scale.x], ['scale-1', 'scale.y', 'start', t.scale.y], ['scale-2', 'scale.x', 'end', to], ['scale-3', 'scale.y', 'end', to]];
  switch (preset) {
    case 'fade':
      return fade;
    case 'slide-left':
      return pair('pos', 'position.x', x, x - o.left);
    case 'slide-right':
      return pair('pos', 'position.x', x, x + o.right);
    case 'slide-up':
      return pair('pos', 'position.y', y, y - o.up);
    case 'slide-down':
      return pair('pos', 'position.y', y, y + o.down);
    case 'zoom-in':
      return [...scale(entry ? 0.3 : 1.8), ...fade];
    case 'zoom-out':
      return [...scale(entry ? 1.8 : 0.3), ...fade];
    case 'rotate':
      return [...pair('rot', 'rotation', t.rotation, entry ? t.rotation - 90 : t.rotation + 90), ...scale(0.5), ...fade];
    case 'blur':
      return [...pair('blur', 'blur', 0, 30), ...fade];
    case 'iris-circle':
    case 'iris-rectangle':
    case 'iris-diamond':
    case 'iris-star':
      return [...scale(0), ...pair('opacity', 'opacity', t.opacity, 0.5)];
    default:
      return [];
  }
}

/** The keyframes of an entry and an exit: entry ones first. */
export function buildEntryExitKeyframes(clip: AnimatedClipShape, entry: EntryExitAnimation, exit: EntryExitAnimation, frame?: { width: number; height: number }): Keyframe[] {
  const offsets = getSlideOffsets(clip.transform, frame);
  const D = clip.duration;
  const d = Math.min(animationDuration(entry.duration), D);
  const u = Math.max(0, D - Math.min(animationDuration(exit.duration), D));
  const make = (prefix: string, rows: Row[], from: number, to: number, easing: string): Keyframe[] =>
    rows.map(([suffix, property, at, value]) => ({ id: `${prefix}${suffix}`, time: at === 'start' ? from : to, property, value, easing }));
  return [...make('kf-entry-', rowsFor(entry.preset, clip.transform, offsets, true), 0, d, entry.easing), ...make('kf-exit-', rowsFor(exit.preset, clip.transform, offsets, false), u, D, exit.easing)];
}

/** The clip's keyframes with its entry and exit replaced. */
export function withEntryExit(clip: AnimatedClipShape, entry: EntryExitAnimation, exit: EntryExitAnimation, frame?: { width: number; height: number }): Keyframe[] {
  const kept = (clip.keyframes ?? []).filter((k) => !k.id.startsWith('kf-entry-') && !k.id.startsWith('kf-exit-'));
  return [...kept, ...buildEntryExitKeyframes(clip, entry, exit, frame)];
}

function presetFrom(keys: readonly Keyframe[], t: Transform, exit: boolean): ClipAnimationPreset | null {
  if (keys.some((k) => k.property === 'blur')) return 'blur';
  if (keys.some((k) => k.property === 'rotation')) return 'rotate';
  const scale = keys.find((k) => k.property === 'scale.x');
  if (scale) {
    const v = Number(scale.value);
    if (v === 0) return 'iris-circle';
    if (v < 1) return exit ? 'zoom-out' : 'zoom-in';
    if (v > 1) return exit ? 'zoom-in' : 'zoom-out';
  }
  const px = keys.find((k) => k.property === 'position.x');
  if (px && Number(px.value) !== t.position.x) return Number(px.value) < t.position.x ? 'slide-left' : 'slide-right';
  const py = keys.find((k) => k.property === 'position.y');
  if (py && Number(py.value) !== t.position.y) return Number(py.value) < t.position.y ? 'slide-up' : 'slide-down';
  if (keys.some((k) => k.property === 'opacity')) return 'fade';
  return null;
}

/** The entry and exit a clip's keyframes hold, the defaults where they hold none. */
export function detectEntryExitAnimation(clip: AnimatedClipShape): { entry: EntryExitAnimation; exit: EntryExitAnimation } {
  const keyframes = clip.keyframes ?? [];
  const entry: EntryExitAnimation = { ...DEFAULT_ENTRY };
  const exit: EntryExitAnimation = { ...DEFAULT_EXIT };
  const entryKeys = keyframes.filter((k) => k.id.startsWith('kf-entry-'));
  if (entryKeys.length > 0) {
    entry.preset = presetFrom(entryKeys, clip.transform, false) ?? entry.preset;
    const latest = Math.max(...entryKeys.map((k) => k.time));
    if (latest > 0) entry.duration = latest;
    entry.easing = entryKeys[0]!.easing;
  }
  const exitKeys = keyframes.filter((k) => k.id.startsWith('kf-exit-'));
  if (exitKeys.length > 0) {
    const D = clip.duration;
    const final = exitKeys.filter((k) => Math.abs(k.time - D) < 1e-9);
    exit.preset = presetFrom(final, clip.transform, true) ?? exit.preset;
    const firsts = exitKeys.filter((k) => k.id.endsWith('-0')).map((k) => k.time);
    const earliest = firsts.length > 0 ? Math.min(...firsts) : D;
    if (earliest < D) exit.duration = D - earliest;
    exit.easing = exitKeys[0]!.easing;
  }
  return { entry, exit };
}

/** The toast after applying: success with what was set, or the notice that both were cleared. */
export function entryExitToast(entry: EntryExitAnimation, exit: EntryExitAnimation): { kind: 'success' | 'info'; title: string; message?: string } {
  const parts = [entry.preset !== 'none' ? `Entry: ${entry.preset}` : '', exit.preset !== 'none' ? `Exit: ${exit.preset}` : ''].filter(Boolean);
  return parts.length > 0 ? { kind: 'success', title: 'Clip Animation Applied', message: parts.join(', ') } : { kind: 'info', title: 'Animations Cleared' };
}
