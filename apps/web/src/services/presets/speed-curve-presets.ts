/** Speed curve presets: one speed keyframe per row, at a fraction of the clip's duration. */
import { deepFreeze } from './freeze';

export interface SpeedCurvePresetKeyframe {
  /** Fraction 0..1 of the clip's duration. */
  time: number;
  /** Playback factor. */
  speed: number;
  easing: string;
}

export interface SpeedCurvePreset {
  id: string;
  name: string;
  description: string;
  keyframes: SpeedCurvePresetKeyframe[];
}

const kf = (time: number, speed: number, easing = 'linear'): SpeedCurvePresetKeyframe => ({ time, speed, easing });

export const SPEED_CURVE_PRESETS: readonly SpeedCurvePreset[] = deepFreeze([
  {
    id: 'flash',
    name: 'Flash',
    description: 'Quick burst of speed in the middle',
    keyframes: [kf(0, 0.5, 'easeInQuad'), kf(0.3, 4, 'easeOutQuad'), kf(0.7, 4, 'easeInQuad'), kf(1, 0.5)],
  },
  {
    id: 'smooth-slow-mo',
    name: 'Smooth Slow-Mo',
    description: 'Gradual slow down and speed up',
    keyframes: [kf(0, 1, 'easeInOutCubic'), kf(0.3, 0.3), kf(0.7, 0.3, 'easeInOutCubic'), kf(1, 1)],
  },
  {
    id: 'jump-cut',
    name: 'Jump Cut',
    description: 'Alternating fast and normal speed',
    keyframes: [kf(0, 1), kf(0.2, 3), kf(0.4, 1), kf(0.6, 3), kf(0.8, 1), kf(1, 3)],
  },
  {
    id: 'montage',
    name: 'Montage',
    description: 'Gradual acceleration throughout',
    keyframes: [kf(0, 1, 'easeInQuart'), kf(0.5, 1.5, 'easeInQuart'), kf(1, 3)],
  },
  {
    id: 'hero-moment',
    name: 'Hero Moment',
    description: 'Dramatic slow-down at the peak',
    keyframes: [kf(0, 1.5, 'easeInCubic'), kf(0.35, 0.2), kf(0.65, 0.2, 'easeOutCubic'), kf(1, 1.5)],
  },
  {
    id: 'bullet-time',
    name: 'Bullet Time',
    description: 'Near freeze in the center',
    keyframes: [kf(0, 2, 'easeInExpo'), kf(0.4, 0.1), kf(0.6, 0.1, 'easeOutExpo'), kf(1, 2)],
  },
]);
