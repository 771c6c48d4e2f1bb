/**
 * A media clip's picture state at a clip-local time, as the frame renderer and the preview draw
 * it: the keyframed transform, the effect list with keyframed values merged in, and the emphasis
 * laid over the transform. Keyframes go through `animateClip`, the one evaluator of clip keyframes.
 */
import type { Clip, ClipMotionPath, Effect, Transform } from '@/project/types';
import { pathPositionAt } from '@/engines/motion/path-sampling';
import { animateClip } from './clip-animation';
import { applyEmphasisAnimation, type EmphasisDelta } from './emphasis';

/** Keyframe properties that drive an effect parameter: effect type → parameter. */
export const KEYFRAMED_EFFECT_PARAMS: ReadonlyArray<readonly [string, string]> = [
  ['brightness', 'value'],
  ['contrast', 'value'],
  ['saturation', 'value'],
  ['blur', 'radius'],
];

type AnimatedSource = Pick<Clip, 'transform' | 'keyframes'>;

/** The stored transform with its keyframed position, scale, rotation and opacity at τ. */
export function getAnimatedTransform(clip: AnimatedSource, localTime: number): Transform {
  if (!clip.keyframes || clip.keyframes.length === 0) return clip.transform;
  return animateClip(clip, localTime).transform;
}

/**
 * The effect list with keyframed values: every effect of a keyframed type gets a copy with that
 * parameter replaced; a keyframed type without an effect is appended as "kf-synth-<clip>-<type>".
 */
export function getAnimatedEffects(clip: AnimatedSource & Pick<Clip, 'id' | 'effects'>, localTime: number): Effect[] {
  if (!clip.keyframes || clip.keyframes.length === 0) return clip.effects ?? [];
  return effectsWithValues(clip, animateClip(clip, localTime).effectValues);
}

/** The effect list with the keyframed effect values (by effect type) written in, as `getAnimatedEffects` gives it. */
export function effectsWithValues(clip: Pick<Clip, 'id' | 'effects'>, effectValues: ReadonlyMap<string, number>): Effect[] {
  const effects = clip.effects ?? [];
  if (effectValues.size === 0) return effects;
  const values = new Map<string, { param: string; value: number }>();
  for (const [type, param] of KEYFRAMED_EFFECT_PARAMS) {
    const value = effectValues.get(type);
    if (typeof value === 'number' && Number.isFinite(value)) values.set(type, { param, value });
  }
  if (values.size === 0) return effects;
  const out = effects.map((effect) => {
    const v = values.get(effect.type);
    return v ? { ...effect, params: { ...effect.params, [v.param]: v.value } } : effect;
  });
  for (const [type, v] of values) {
    if (effects.some((e) => e.type === type)) continue;
    out.push({ id: `kf-synth-${clip.id}-${type}`, type, enabled: true, params: { [v.param]: v.value } });
  }
  return out;
}

/** The emphasis delta of a media clip at τ (the "wave" row travels with the clip-local time, as in the preview). */
export function mediaEmphasisDelta(emphasis: Clip['emphasisAnimation'], localTime: number): EmphasisDelta {
  return applyEmphasisAnimation(emphasis, localTime, { waveTime: 'clip' });
}

/**
 * The emphasis laid over a media transform; offsets are fractions of the frame and become pixels
 * of a frame `frameWidth` × `frameHeight`, because media positions are pixels.
 */
export function applyMediaEmphasis(transform: Transform, delta: EmphasisDelta, frameWidth: number, frameHeight: number): Transform {
  return {
    ...transform,
    opacity: transform.opacity * delta.opacity,
    scale: { x: transform.scale.x * delta.scale * delta.scaleX, y: transform.scale.y * delta.scale * delta.scaleY },
    position: { x: transform.position.x + delta.offsetX * frameWidth, y: transform.position.y + delta.offsetY * frameHeight },
    rotation: transform.rotation + delta.rotation,
  };
}

/**
 * The transform moved along the clip's motion path at clip-local τ: the path's offset (in the
 * transform's position units) at τ as a fraction of the duration, turned along the path when it
 * orients itself; `scaleX`, `scaleY` turn the path's frame pixels into the position's units. The
 * path's `alignOrigin` names the clip's point that rides on the path: the anchor (the point the
 * position places, and the pivot) moves by its distance from the centre, so [0, 0] puts the
 * clip's top-left corner where [0.5, 0.5] put its centre. A path that is off, empty or on a clip
 * without length leaves the transform alone.
 */
export function applyMotionPath(transform: Transform, path: ClipMotionPath | undefined, duration: number | undefined, localTime: number, scaleX = 1, scaleY = scaleX): Transform {
  if (!path?.enabled || path.points.length === 0 || !(duration && duration > 0)) return transform;
  const progress = Math.min(1, Math.max(0, localTime / duration));
  const sample = pathPositionAt(path, progress, path.autoOrient === true);
  if (!sample) return transform;
  const moved: Transform = { ...transform, position: { x: transform.position.x + sample.x * scaleX, y: transform.position.y + sample.y * scaleY }, rotation: transform.rotation + sample.rotation };
  const [ax, ay] = alignOriginOf(path);
  if (ax === 0.5 && ay === 0.5) return moved;
  const anchor = transform.anchor ?? { x: 0.5, y: 0.5 };
  return { ...moved, anchor: { x: anchor.x + ax - 0.5, y: anchor.y + ay - 0.5 } };
}

/** The path's origin as two finite fractions; the centre for a stored value that is not one. */
function alignOriginOf(path: ClipMotionPath): [number, number] {
  const origin = path.alignOrigin;
  const fraction = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0.5);
  return Array.isArray(origin) ? [fraction(origin[0]), fraction(origin[1])] : [0.5, 0.5];
}

/** Keyframes, the motion path, then the clip's emphasis (when it has one other than "none"), in frame pixels of the given size. */
export function getEmphasisedTransform(
  clip: AnimatedSource & Pick<Clip, 'emphasisAnimation'> & { motionPath?: ClipMotionPath; duration?: number },
  localTime: number,
  frameWidth: number,
  frameHeight: number,
): Transform {
  const transform = applyMotionPath(getAnimatedTransform(clip, localTime), clip.motionPath, clip.duration, localTime);
  const emphasis = clip.emphasisAnimation;
  if (!emphasis || emphasis.type === 'none') return transform;
  return applyMediaEmphasis(transform, mediaEmphasisDelta(emphasis, localTime), frameWidth, frameHeight);
}
