/** Entrance animations offered for SVG clips. The slide ids name the direction of movement. */
import { deepFreeze } from './freeze';

export interface SVGAnimationPreset {
  id: string;
  name: string;
  description: string;
  category: 'entrance';
  /** Seconds. */
  defaultDuration: number;
  /** A CSS easing name or cubic-bezier expression. */
  defaultEasing: string;
}

const BOUNCY = 'cubic-bezier(0.68, -0.55, 0.265, 1.55)';

const row = (id: string, name: string, description: string, defaultDuration: number, defaultEasing = 'ease-out'): SVGAnimationPreset => ({
  id,
  name,
  description,
  category: 'entrance',
  defaultDuration,
  defaultEasing,
});

export const SVG_ANIMATION_PRESETS: readonly SVGAnimationPreset[] = deepFreeze([
  row('none', 'None', 'No animation', 0, 'linear'),
  row('fade', 'Fade', 'Smooth fade in/out', 0.5),
  row('slide-left', 'Slide from Right', 'Slide in from the right side', 0.6),
  row('slide-right', 'Slide from Left', 'Slide in from the left side', 0.6),
  row('slide-up', 'Slide from Bottom', 'Slide in from below', 0.6),
  row('slide-down', 'Slide from Top', 'Slide in from above', 0.6),
  row('scale', 'Scale', 'Scale from zero to full size', 0.5),
  row('rotate', 'Rotate', 'Spin and fade in', 0.8),
  row('bounce', 'Bounce', 'Bouncy elastic effect', 0.8, BOUNCY),
  row('pop', 'Pop', 'Quick pop with overshoot', 0.5, 'cubic-bezier(0.175, 0.885, 0.32, 1.275)'),
  row('draw', 'Draw', 'SVG stroke drawing effect', 1.2, 'ease-in-out'),
  row('wipe-left', 'Wipe Left', 'Reveal from left edge', 0.7),
  row('wipe-right', 'Wipe Right', 'Reveal from right edge', 0.7),
  row('wipe-up', 'Wipe Up', 'Reveal from bottom', 0.7),
  row('wipe-down', 'Wipe Down', 'Reveal from top', 0.7),
  row('reveal-center', 'Reveal Center', 'Expand from center', 0.6),
  row('reveal-edges', 'Reveal Edges', 'Collapse to center', 0.6),
  row('elastic', 'Elastic', 'Elastic bounce effect', 1, BOUNCY),
  row('flip-horizontal', 'Flip Horizontal', '3D horizontal flip', 0.8),
  row('flip-vertical', 'Flip Vertical', '3D vertical flip', 0.8),
]);
