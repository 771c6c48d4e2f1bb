/**
 * Everything animated about a frame's layers at one timeline time, worked out in one pass: for a
 * media clip its keyframed transform and effect values, motion path and emphasis; for a graphic its
 * keyframes, motion path, emphasis and, for an SVG, its entry and exit motion; for a text clip its
 * title animation, motion path, emphasis, keyframed blur and, for a caption, the state of its words;
 * for a subtitle cue with word timings the state of its words. The frame resolver
 * (`compose/resolve-frame.ts`) asks this once per frame and hands the drawers the results.
 */
import type { Clip, ClipMotionPath, Effect, EmphasisAnimation, ShapeClip, StickerClip, SVGClip, TextClip, Transform } from '@/project/types';
import { textAnimationEngine, type AnimatedTextState } from '@/engines/titles/text-animation-engine';
import { renderAnimatedCaption, type CaptionState } from '@/engines/subtitles/caption-animations';
import type { CaptionSubtitle } from '@/engines/subtitles/subtitle-engine';
import { animateClip } from './clip-animation';
import { applyEmphasisAnimation, type EmphasisDelta } from './emphasis';
import { applyMediaEmphasis, applyMotionPath, effectsWithValues, mediaEmphasisDelta } from './frame-animation';
import { svgInEntryOrExit, svgMotionState, type MotionState } from './svg-motion';

type Size = { width: number; height: number };

/** A layer to animate: the clip and the frame its positions are laid out in (a motion path is in that frame's pixels). */
export type LayerToAnimate =
  | { kind: 'media'; clip: Clip; frame: Size }
  | { kind: 'graphic'; clip: ShapeClip | SVGClip | StickerClip; frame: Size }
  | { kind: 'text'; clip: TextClip; frame: Size; /** The caption's cue on the timeline, for a clip animated word by word. */ cue: CaptionSubtitle | null }
  | { kind: 'cue'; cue: CaptionSubtitle };

export interface LayerAnimation {
  /** Media: pixels from the frame's centre; text and graphics: fractions of the frame. */
  transform: Transform;
  /** Media: the effects with their keyframed values (a keyframed type without an effect added). */
  effects: Effect[];
  /** Text: the title animation's state. */
  text: AnimatedTextState | null;
  /** SVG: its entry or exit motion. */
  svg: MotionState | null;
  /** A caption clip or a subtitle cue: its words at the time. */
  caption: CaptionState | null;
  /** Text: the keyframed blur in pixels (0 for none). */
  blur: number;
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

const isSVG = (clip: ShapeClip | SVGClip | StickerClip): clip is SVGClip => (clip as { type?: string }).type === 'svg' || 'svgContent' in clip;

const still = (transform: Transform): LayerAnimation => ({ transform, effects: [], text: null, svg: null, caption: null, blur: 0 });

/** One layer at timeline time t. */
export function animateLayer(layer: LayerToAnimate, t: number): LayerAnimation {
  if (layer.kind === 'cue') return { ...still(DEFAULT_MEDIA_TRANSFORM), caption: renderAnimatedCaption(layer.cue, t) };
  const { clip, frame } = layer;
  const localTime = t - clip.startTime;
  const path = clip.motionPath as ClipMotionPath | undefined;
  if (layer.kind === 'media') {
    const media = layer.clip;
    const base = (media.transform ?? DEFAULT_MEDIA_TRANSFORM) as Transform;
    const keyed = media.keyframes && media.keyframes.length > 0 ? animateClip({ transform: base, keyframes: media.keyframes }, localTime) : null;
    let transform = applyMotionPath(keyed?.transform ?? base, path, media.duration, localTime);
    const emphasis = media.emphasisAnimation;
    if (emphasis && emphasis.type !== 'none') transform = applyMediaEmphasis(transform, mediaEmphasisDelta(emphasis, localTime), frame.width, frame.height);
    return { ...still(transform), effects: keyed ? effectsWithValues(media, keyed.effectValues) : (media.effects ?? []) };
  }
  // Text and graphics place themselves in fractions of the frame; a motion path is in frame pixels.
  const [sx, sy] = [1 / Math.max(1, frame.width), 1 / Math.max(1, frame.height)];
  if (layer.kind === 'graphic') {
    const graphic = layer.clip;
    const keyed = graphic.keyframes && graphic.keyframes.length > 0 ? animateClip({ transform: graphic.transform, keyframes: graphic.keyframes }, localTime).transform : graphic.transform;
    const svg = isSVG(graphic);
    const pathed = applyMotionPath(keyed, path, graphic.duration, localTime, sx, sy);
    // An SVG's emphasis plays only while it is neither entering nor exiting.
    const transform = svg && svgInEntryOrExit(graphic, localTime) ? pathed : emphasised(pathed, graphic.emphasisAnimation, localTime);
    return { ...still(transform), svg: svg ? svgMotionState(graphic, localTime, frame.width, frame.height) : null };
  }
  const text = layer.clip;
  const state = textAnimationEngine.getAnimatedState(text, localTime);
  const pathed = applyMotionPath(state.transform, path, text.duration, localTime, sx, sy);
  const transform = emphasised({ ...pathed, opacity: state.opacity }, text.emphasisAnimation, localTime);
  let blur = 0;
  if (text.keyframes?.some((k) => k.property === 'blur' || k.property === 'effect.blur')) {
    // "blur" from entry and exit animations, "effect.blur" from the Keyframes section.
    const value = animateClip(text, localTime).effectValues.get('blur');
    blur = typeof value === 'number' && value > 0 ? value : 0;
  }
  return { ...still(transform), text: state, blur, caption: layer.cue ? renderAnimatedCaption(layer.cue, t) : null };
}

/** Every layer of a frame at timeline time t, in the order given. */
export function animateLayers(layers: readonly LayerToAnimate[], t: number): LayerAnimation[] {
  return layers.map((layer) => animateLayer(layer, t));
}
