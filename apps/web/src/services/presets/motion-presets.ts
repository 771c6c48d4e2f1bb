/** The built-in one-click animations: entrance, exit, emphasis and transition motion presets. */

export type MotionPresetCategory = 'entrance' | 'exit' | 'emphasis' | 'transition';

export interface MotionPresetKeyframe {
  time: number;
  value: number;
  easing?: string;
}

export interface MotionPresetTrack {
  property: 'opacity' | 'position.x' | 'position.y' | 'scale' | 'scale.x' | 'scale.y' | 'rotation';
  keyframes: MotionPresetKeyframe[];
  relative?: boolean;
}

export interface MotionPreset {
  id: string;
  name: string;
  category: MotionPresetCategory;
  description: string;
  duration: number;
  tags: string[];
  tracks: MotionPresetTrack[];
}

type K = [time: number, value: number, easing?: string];
const track = (property: MotionPresetTrack['property'], keys: K[], relative = false): MotionPresetTrack => ({
  property,
  keyframes: keys.map(([time, value, easing]) => (easing ? { time, value, easing } : { time, value })),
  ...(relative ? { relative: true } : {}),
});
const both = (keys: K[]): MotionPresetTrack[] => [track('scale.x', keys), track('scale.y', keys)];
const preset = (id: string, name: string, category: MotionPresetCategory, description: string, duration: number, tags: string[], tracks: MotionPresetTrack[]): MotionPreset => ({
  id,
  name,
  category,
  description,
  duration,
  tags,
  tracks,
});
const fadeIn = (until: number) => track('opacity', [[0, 0], [until, 1]]);
const fadeOut = (from: number, to: number) => track('opacity', [[from, 1], [to, 0]]);

export const MOTION_PRESETS: readonly MotionPreset[] = [
  preset('fade-in', 'Fade In', 'entrance', 'Smooth fade in from transparent', 0.5, ['simple', 'opacity'], [track('opacity', [[0, 0, 'ease-out'], [0.5, 1]])]),
  preset('slide-in-left', 'Slide In Left', 'entrance', 'Slide in from the left edge', 0.6, ['slide', 'direction'], [track('position.x', [[0, -200, 'ease-out-cubic'], [0.6, 0]], true), fadeIn(0.2)]),
  preset('slide-in-right', 'Slide In Right', 'entrance', 'Slide in from the right edge', 0.6, ['slide', 'direction'], [track('position.x', [[0, 200, 'ease-out-cubic'], [0.6, 0]], true), fadeIn(0.2)]),
  preset('slide-in-top', 'Slide In Top', 'entrance', 'Slide in from the top edge', 0.6, ['slide', 'direction'], [track('position.y', [[0, -200, 'ease-out-cubic'], [0.6, 0]], true), fadeIn(0.2)]),
  preset('slide-in-bottom', 'Slide In Bottom', 'entrance', 'Slide in from the bottom edge', 0.6, ['slide', 'direction'], [track('position.y', [[0, 200, 'ease-out-cubic'], [0.6, 0]], true), fadeIn(0.2)]),
  preset('scale-in', 'Scale In', 'entrance', 'Pop in with scale animation', 0.4, ['scale', 'pop'], [...both([[0, 0, 'ease-out-back'], [0.4, 1]]), fadeIn(0.1)]),
  preset('pop', 'Pop', 'entrance', 'Quick pop entrance with overshoot', 0.3, ['scale', 'quick'], [...both([[0, 0.5, 'ease-out-back'], [0.3, 1]]), fadeIn(0.05)]),
  preset('bounce-in', 'Bounce In', 'entrance', 'Bouncy scale entrance', 0.6, ['bounce', 'playful'], [...both([[0, 0], [0.4, 1.15, 'ease-out'], [0.5, 0.9], [0.6, 1]]), fadeIn(0.1)]),
  preset('flip-in', 'Flip In', 'entrance', '3D flip entrance effect', 0.5, ['3d', 'rotation'], [track('rotation', [[0, -90, 'ease-out'], [0.5, 0]]), fadeIn(0.25)]),
  preset('blur-in', 'Blur In', 'entrance', 'Fade in with blur effect', 0.5, ['blur', 'soft'], [track('opacity', [[0, 0, 'ease-out'], [0.5, 1]]), ...both([[0, 1.1, 'ease-out'], [0.5, 1]])]),
  preset('fade-out', 'Fade Out', 'exit', 'Smooth fade out to transparent', 0.5, ['simple', 'opacity'], [track('opacity', [[0, 1, 'ease-in'], [0.5, 0]])]),
  preset('slide-out-left', 'Slide Out Left', 'exit', 'Slide out to the left edge', 0.6, ['slide', 'direction'], [track('position.x', [[0, 0, 'ease-in-cubic'], [0.6, -200]], true), fadeOut(0.4, 0.6)]),
  preset('slide-out-right', 'Slide Out Right', 'exit', 'Slide out to the right edge', 0.6, ['slide', 'direction'], [track('position.x', [[0, 0, 'ease-in-cubic'], [0.6, 200]], true), fadeOut(0.4, 0.6)]),
  preset('scale-out', 'Scale Out', 'exit', 'Shrink and fade out', 0.4, ['scale'], [...both([[0, 1, 'ease-in-back'], [0.4, 0]]), fadeOut(0.3, 0.4)]),
  preset('shrink', 'Shrink', 'exit', 'Quick shrink exit', 0.3, ['scale', 'quick'], [...both([[0, 1, 'ease-in'], [0.3, 0.5]]), fadeOut(0, 0.3)]),
  preset('blur-out', 'Blur Out', 'exit', 'Fade out with blur effect', 0.5, ['blur', 'soft'], [track('opacity', [[0, 1, 'ease-in'], [0.5, 0]]), ...both([[0, 1, 'ease-in'], [0.5, 1.1]])]),
  preset('pulse', 'Pulse', 'emphasis', 'Subtle pulsing scale effect', 0.8, ['attention', 'loop'], both([[0, 1, 'ease-in-out'], [0.4, 1.1], [0.8, 1]])),
  preset('shake', 'Shake', 'emphasis', 'Quick horizontal shake', 0.5, ['attention', 'error'], [track('position.x', [[0, 0], [0.1, -10], [0.2, 10], [0.3, -10], [0.4, 10], [0.5, 0]], true)]),
  preset('bounce', 'Bounce', 'emphasis', 'Bouncing attention effect', 0.6, ['attention', 'playful'], [track('position.y', [[0, 0], [0.2, -20, 'ease-out'], [0.4, 0, 'ease-in'], [0.5, -10, 'ease-out'], [0.6, 0, 'ease-in']], true)]),
  preset('wiggle', 'Wiggle', 'emphasis', 'Playful wiggle rotation', 0.6, ['attention', 'playful'], [track('rotation', [[0, 0], [0.1, -5], [0.2, 5], [0.3, -5], [0.4, 5], [0.5, -2], [0.6, 0]], true)]),
  preset('rubber-band', 'Rubber Band', 'emphasis', 'Elastic stretch effect', 0.6, ['attention', 'playful'], [
    track('scale.x', [[0, 1], [0.2, 1.25], [0.35, 0.85], [0.5, 1.1], [0.6, 1]]),
    track('scale.y', [[0, 1], [0.2, 0.85], [0.35, 1.15], [0.5, 0.95], [0.6, 1]]),
  ]),
  preset('glow-pulse', 'Glow Pulse', 'emphasis', 'Subtle opacity pulse', 1, ['attention', 'subtle'], [track('opacity', [[0, 1, 'ease-in-out'], [0.5, 0.7], [1, 1]])]),
  preset('cross-dissolve', 'Cross Dissolve', 'transition', 'Simple opacity crossfade', 0.5, ['simple'], [track('opacity', [[0, 1, 'linear'], [0.5, 0]])]),
  preset('wipe-left', 'Wipe Left', 'transition', 'Wipe transition to the left', 0.5, ['wipe', 'direction'], [track('position.x', [[0, 0, 'ease-in-out'], [0.5, -100]], true), fadeOut(0.3, 0.5)]),
  preset('zoom-transition', 'Zoom Transition', 'transition', 'Zoom out transition', 0.5, ['zoom', 'scale'], [...both([[0, 1, 'ease-in'], [0.5, 1.5]]), fadeOut(0.2, 0.5)]),
];
