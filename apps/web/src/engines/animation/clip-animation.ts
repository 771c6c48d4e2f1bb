/**
 * A media clip's keyframed transform and effect values at a clip-local time, through the keyframe
 * engine (bezier handles honoured). The preview and export both call this, so they agree.
 */
import type { Keyframe, Transform } from '@/project/types';
import { keyframeEngine } from './keyframe-engine';

export interface AnimatedClip {
  transform: Transform;
  /** Keyframed effect parameters by effect type ("effect.brightness" → "brightness"). */
  effectValues: Map<string, number>;
}

export function animateClip(clip: { transform: Transform; keyframes?: readonly Keyframe[] }, localTime: number): AnimatedClip {
  const base = clip.transform;
  const transform: Transform = { ...base, position: { ...base.position }, scale: { ...base.scale }, anchor: { ...base.anchor } };
  const effectValues = new Map<string, number>();
  if (!clip.keyframes || clip.keyframes.length === 0) return { transform, effectValues };
  for (const [property, value] of keyframeEngine.evaluateProperties(clip.keyframes, localTime)) {
    switch (property) {
      case 'opacity':
        transform.opacity = Math.min(1, Math.max(0, value));
        break;
      case 'position.x':
        transform.position.x = value;
        break;
      case 'position.y':
        transform.position.y = value;
        break;
      case 'scale.x':
        transform.scale.x = value;
        break;
      case 'scale.y':
        transform.scale.y = value;
        break;
      case 'rotation':
        transform.rotation = value;
        break;
      case 'blur':
        // Entry and exit animations write "blur"; the Keyframes section writes "effect.blur".
        effectValues.set('blur', value);
        break;
      default:
        if (property.startsWith('effect.')) effectValues.set(property.slice(7), value);
    }
  }
  return { transform, effectValues };
}
