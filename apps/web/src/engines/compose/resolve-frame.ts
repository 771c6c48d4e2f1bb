/**
 * A frame's layers resolved before anything is drawn: for each visible clip at one timeline time,
 * its source time (through the speed map), its animated transform (keyframes, motion path,
 * emphasis, the entry and exit animation of titles, the 3D turn of its own transform), its effects
 * with their keyframed values, its blend mode and opacity; for each track its active transition as
 * two resolved sides. The compositor and the layer drawers draw these and evaluate nothing
 * themselves, so the paused frame, playback and export draw one state.
 */
import type { BlendMode, Clip, ClipMotionPath, Effect, EmphasisAnimation, ShapeClip, StickerClip, SVGClip, TextClip, Track, Transform, Transition } from '@/project/types';
import { clipMediaTime } from '@/project/speed';
import { animateClip } from '@/engines/animation/clip-animation';
import { applyEmphasisAnimation, type EmphasisDelta } from '@/engines/animation/emphasis';
import { applyMediaEmphasis, applyMotionPath, effectsWithValues, mediaEmphasisDelta } from '@/engines/animation/frame-animation';
import { textAnimationEngine, type AnimatedTextState } from '@/engines/titles/text-animation-engine';
import { isTimeInTransition, transitionProgress } from '@/engines/transitions/transition-engine';

export type GraphicClip = ShapeClip | SVGClip | StickerClip;

type Timed = { startTime: number; duration: number };

/** Items with startTime <= t < startTime + duration. */
export function filterActiveClips<T extends Timed>(clips: readonly T[], time: number): T[] {
  return clips.filter((c) => c.startTime <= time && time < c.startTime + c.duration);
}

/**
 * A layer's blend opacity as a fraction. Clips keep it in per cent; overlays placed by an editing
 * template carry it as a fraction (0 to 1), so each kind is read in its own scale. An overlay whose
 * opacity was edited since holds per cent again (the store writes 0 to 100), seen as a value above 1.
 */
export function layerBlendOpacity(item: { blendOpacity?: number; metadata?: { templateSource?: unknown } }): number {
  const value = item.blendOpacity;
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  const fraction = item.metadata?.templateSource && value <= 1 ? value : value / 100;
  return Math.min(1, Math.max(0, fraction));
}

/** Emphasis laid over a text or graphics transform (offsets are fractions of the frame, as positions are). */
export function combineEmphasis(transform: Transform, e: EmphasisDelta): Transform {
  return {
    ...transform,
    opacity: transform.opacity * e.opacity,
    scale: { x: transform.scale.x * e.scale * e.scaleX, y: transform.scale.y * e.scale * e.scaleY },
    position: { x: transform.position.x + e.offsetX, y: transform.position.y + e.offsetY },
    rotation: transform.rotation + e.rotation,
  };
}

function emphasised(transform: Transform, animation: EmphasisAnimation | undefined, localTime: number): Transform {
  if (!animation || animation.type === 'none') return transform;
  // The "wave" row travels with the clip-local time, as in the preview.
  return combineEmphasis(transform, applyEmphasisAnimation(animation, localTime, { waveTime: 'clip' }));
}

type Fields3D = { rotate3d?: { x?: number; y?: number; z?: number }; perspective?: number };

/** The 3D turn and perspective of the clip's own transform carried onto its animated one (the animated states of titles carry none). */
function with3D(animated: Transform, own: Transform): Transform {
  const { rotate3d, perspective } = own as Transform & Fields3D;
  if (rotate3d === undefined && perspective === undefined) return animated;
  return { ...animated, ...(rotate3d !== undefined ? { rotate3d } : {}), ...(perspective !== undefined ? { perspective } : {}) } as Transform;
}

const DEFAULT_MEDIA_TRANSFORM: Readonly<Transform> = Object.freeze({
  position: Object.freeze({ x: 0, y: 0 }),
  scale: Object.freeze({ x: 1, y: 1 }),
  rotation: 0,
  opacity: 1,
  anchor: Object.freeze({ x: 0.5, y: 0.5 }),
  borderRadius: 0,
  fitMode: 'contain',
}) as Transform;

/** A media clip at one time. */
export interface ResolvedMedia {
  kind: 'media';
  clip: Clip;
  localTime: number;
  /** The media time shown, through the clip's speed map. */
  sourceTime: number;
  /** Keyframes, motion path and emphasis: a position in the project's frame pixels from its centre. */
  transform: Transform;
  /** The clip's effects with their keyframed values; a keyframed type without an effect is added. */
  effects: Effect[];
  blendMode: BlendMode;
  /** The blend opacity as a fraction (apart from the transform's opacity). */
  blendOpacity: number;
}

/** A graphic (shape, SVG, sticker) at one time: the clip with its resolved transform, its blend opacity folded into the opacity. */
export interface ResolvedGraphic {
  kind: 'graphic';
  clip: GraphicClip;
  localTime: number;
}

/** A text clip at one time. */
export interface ResolvedText {
  kind: 'text';
  clip: TextClip;
  localTime: number;
  /** The title animation's state: the visible text, its style, the characters' states. */
  state: AnimatedTextState;
  /** The title animation, motion path and emphasis (fractions of the frame), with the clip's border radius and 3D turn. */
  transform: Transform;
  /** The transform's opacity times the blend opacity. */
  opacity: number;
  /** The keyframed blur in pixels (0 for none). */
  blur: number;
}

export interface ResolvedTransition {
  transition: Transition;
  a: ResolvedMedia;
  b: ResolvedMedia;
  progress: number;
}

export interface ResolvedTrack {
  track: Track;
  /** The track's index in the timeline (0 on top). */
  index: number;
  /** The media clips active at the time, in the track's order; those of the transition apart. */
  media: ResolvedMedia[];
  transition: ResolvedTransition | null;
  graphics: ResolvedGraphic[];
  texts: ResolvedText[];
}

export interface ResolvedFrame {
  time: number;
  /** The visible layer tracks in drawing order: bottom first, track 0 last. */
  tracks: ResolvedTrack[];
}

/** A media clip at timeline time t in a project frame of `frame` pixels. */
export function resolveMediaClip(clip: Clip, t: number, frame: { width: number; height: number }): ResolvedMedia {
  const localTime = t - clip.startTime;
  const base = (clip.transform ?? DEFAULT_MEDIA_TRANSFORM) as Transform;
  const keyed = clip.keyframes && clip.keyframes.length > 0 ? animateClip({ transform: base, keyframes: clip.keyframes }, localTime) : null;
  let transform = applyMotionPath(keyed?.transform ?? base, clip.motionPath as ClipMotionPath | undefined, clip.duration, localTime);
  const emphasis = clip.emphasisAnimation;
  if (emphasis && emphasis.type !== 'none') transform = applyMediaEmphasis(transform, mediaEmphasisDelta(emphasis, localTime), frame.width, frame.height);
  return {
    kind: 'media',
    clip,
    localTime,
    sourceTime: clipMediaTime(clip, t),
    transform,
    effects: keyed ? effectsWithValues(clip, keyed.effectValues) : (clip.effects ?? []),
    blendMode: clip.blendMode ?? 'normal',
    blendOpacity: typeof clip.blendOpacity === 'number' && !Number.isNaN(clip.blendOpacity) ? Math.min(1, Math.max(0, clip.blendOpacity / 100)) : 1,
  };
}

/** A graphic at timeline time t in an output frame of W × H pixels (its motion path is in those pixels). */
export function resolveGraphicClip(clip: GraphicClip, t: number, W = 1920, H = 1080): ResolvedGraphic {
  const localTime = t - clip.startTime;
  const keyed = clip.keyframes && clip.keyframes.length > 0 ? animateClip({ transform: clip.transform, keyframes: clip.keyframes }, localTime).transform : clip.transform;
  // Graphics place themselves in fractions of the frame; a motion path is in frame pixels.
  const pathed = applyMotionPath(keyed, clip.motionPath as ClipMotionPath | undefined, clip.duration, localTime, 1 / W, 1 / H);
  const transform = emphasised(pathed, clip.emphasisAnimation, localTime);
  const borderRadius = transform.borderRadius ?? clip.transform.borderRadius;
  const resolved = with3D({ ...transform, ...(borderRadius !== undefined ? { borderRadius } : {}), opacity: transform.opacity * layerBlendOpacity(clip) }, clip.transform);
  return { kind: 'graphic', clip: { ...clip, transform: resolved } as GraphicClip, localTime };
}

/** A text clip at timeline time t in a frame of W × H pixels (its motion path is in those pixels). */
export function resolveTextClip(clip: TextClip, t: number, W: number, H: number): ResolvedText {
  const localTime = t - clip.startTime;
  const state = textAnimationEngine.getAnimatedState(clip, localTime);
  // Text places itself in fractions of the frame; a motion path is in frame pixels.
  const pathed = applyMotionPath(state.transform, clip.motionPath as ClipMotionPath | undefined, clip.duration, localTime, 1 / W, 1 / H);
  const emphasisedTransform = emphasised({ ...pathed, opacity: state.opacity }, clip.emphasisAnimation, localTime);
  // The border radius is the clip's own (keyframed states carry none of it).
  const transform = with3D({ ...emphasisedTransform, borderRadius: emphasisedTransform.borderRadius ?? clip.transform.borderRadius }, clip.transform);
  let blur = 0;
  if (clip.keyframes?.some((k) => k.property === 'blur' || k.property === 'effect.blur')) {
    // "blur" from entry and exit animations, "effect.blur" from the Keyframes section.
    const value = animateClip(clip, localTime).effectValues.get('blur');
    blur = typeof value === 'number' && value > 0 ? value : 0;
  }
  return { kind: 'text', clip, localTime, state, transform, opacity: transform.opacity * layerBlendOpacity(clip), blur };
}

/** The first transition of the track whose window holds t, with its progress; null when none does. */
export function activeTransition(track: Pick<Track, 'clips' | 'transitions'>, t: number): { transition: Transition; clipA: Clip; clipB: Clip; progress: number } | null {
  for (const transition of track.transitions ?? []) {
    const clipA = track.clips.find((c) => c.id === transition.clipAId);
    const clipB = track.clips.find((c) => c.id === transition.clipBId);
    if (!clipA || !clipB || !isTimeInTransition(transition, clipA, t)) continue;
    return { transition, clipA, clipB, progress: transitionProgress(transition, clipA, t) };
  }
  return null;
}

const LAYER_TRACK_TYPES = new Set(['video', 'image', 'text', 'graphics']);
export const isMediaTrack = (t: Pick<Track, 'type'>) => t.type === 'video' || t.type === 'image';

/** The visible layer tracks in drawing order: the highest index first (bottom), track 0 last (top). */
export function layerTrackOrder(tracks: readonly Track[]): Track[] {
  const order: Track[] = [];
  for (let i = tracks.length - 1; i >= 0; i--) {
    const track = tracks[i]!;
    if (!track.hidden && LAYER_TRACK_TYPES.has(track.type)) order.push(track);
  }
  return order;
}

export interface ResolveScene {
  /** The project's frame, in which media is placed. */
  frame: { width: number; height: number };
  tracks: readonly Track[];
  /** The title engine's and graphics engine's items (all of them: the active ones are found here). */
  texts: readonly TextClip[];
  graphics: readonly GraphicClip[];
}

/**
 * Every visible layer of the scene at time t, resolved once. `layout` is the project's frame as
 * drawn in the output (graphics' motion paths are in its pixels).
 */
export function resolveFrame(scene: ResolveScene, t: number, layout: { width: number; height: number } = scene.frame): ResolvedFrame {
  const tracks: ResolvedTrack[] = [];
  for (const track of layerTrackOrder(scene.tracks)) {
    const index = scene.tracks.indexOf(track);
    const resolved: ResolvedTrack = { track, index, media: [], transition: null, graphics: [], texts: [] };
    if (isMediaTrack(track)) {
      const active = activeTransition(track, t);
      if (active) {
        resolved.transition = { transition: active.transition, a: resolveMediaClip(active.clipA, t, scene.frame), b: resolveMediaClip(active.clipB, t, scene.frame), progress: active.progress };
      }
      for (const clip of filterActiveClips(track.clips, t)) {
        if (active && (clip.id === active.clipA.id || clip.id === active.clipB.id)) continue;
        resolved.media.push(resolveMediaClip(clip, t, scene.frame));
      }
    } else if (track.type === 'graphics') {
      for (const clip of filterActiveClips(scene.graphics, t)) if (clip.trackId === track.id) resolved.graphics.push(resolveGraphicClip(clip, t, layout.width, layout.height));
    } else {
      for (const clip of filterActiveClips(scene.texts, t)) if (clip.trackId === track.id) resolved.texts.push(resolveTextClip(clip, t, scene.frame.width, scene.frame.height));
    }
    tracks.push(resolved);
  }
  return { time: t, tracks };
}
