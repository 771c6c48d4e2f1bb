/**
 * Where a clip sits in the frame. Media clips keep their position in pixels from the frame's centre,
 * text and graphics items in fractions of the frame (0.5 the centre); the sections speak fractions
 * of the frame (alignment, picture-in-picture) or pixels from the centre (the position sliders) and
 * convert through these.
 */
import type { Transform, Vector2 } from '@/project/types';

export interface FrameSize {
  width: number;
  height: number;
}

export type PositionSpace = 'pixels' | 'fractions';

/** A stored position as pixels from the frame's centre. */
export function positionToPixels(position: Vector2, space: PositionSpace, frame: FrameSize): Vector2 {
  if (space === 'pixels') return { x: position.x, y: position.y };
  return { x: (position.x - 0.5) * frame.width, y: (position.y - 0.5) * frame.height };
}

/** Pixels from the frame's centre as the stored position. */
export function pixelsToPosition(pixels: Vector2, space: PositionSpace, frame: FrameSize): Vector2 {
  if (space === 'pixels') return { x: pixels.x, y: pixels.y };
  return { x: 0.5 + pixels.x / frame.width, y: 0.5 + pixels.y / frame.height };
}

/** A place in fractions of the frame (0 left or top, 1 right or bottom) as the stored position. */
export function framePointToPosition(point: Vector2, space: PositionSpace, frame: FrameSize): Vector2 {
  if (space === 'fractions') return { x: point.x, y: point.y };
  return { x: (point.x - 0.5) * frame.width, y: (point.y - 0.5) * frame.height };
}

export function positionToFramePoint(position: Vector2, space: PositionSpace, frame: FrameSize): Vector2 {
  if (space === 'fractions') return { x: position.x, y: position.y };
  return { x: 0.5 + position.x / frame.width, y: 0.5 + position.y / frame.height };
}

export interface PipPreset {
  id: string;
  name: string;
  group: 'corner' | 'split' | 'center';
  /** Offset of the clip's centre from the frame's centre, in fractions of the frame. */
  position: Vector2;
  scale: Vector2;
}

const preset = (id: string, name: string, group: PipPreset['group'], x: number, y: number, sx: number, sy: number): PipPreset => ({ id, name, group, position: { x, y }, scale: { x: sx, y: sy } });

export const PIP_PRESETS: readonly PipPreset[] = [
  preset('top-left', 'Top Left', 'corner', -0.35, -0.35, 0.3, 0.3),
  preset('top-right', 'Top Right', 'corner', 0.35, -0.35, 0.3, 0.3),
  preset('bottom-left', 'Bottom Left', 'corner', -0.35, 0.35, 0.3, 0.3),
  preset('bottom-right', 'Bottom Right', 'corner', 0.35, 0.35, 0.3, 0.3),
  preset('split-left', 'Split Left', 'split', -0.25, 0, 0.5, 1),
  preset('split-right', 'Split Right', 'split', 0.25, 0, 0.5, 1),
  preset('split-top', 'Split Top', 'split', 0, -0.25, 1, 0.5),
  preset('split-bottom', 'Split Bottom', 'split', 0, 0.25, 1, 0.5),
  preset('center-small', 'Center Small', 'center', 0, 0, 0.5, 0.5),
  preset('center-medium', 'Center Medium', 'center', 0, 0, 0.7, 0.7),
  preset('fullscreen', 'Full Screen', 'center', 0, 0, 1, 1),
];

/** A media clip's offset from the centre in fractions of the frame (what the presets and sliders speak). */
export function pipOffset(transform: Pick<Transform, 'position'>, frame: FrameSize): Vector2 {
  return { x: transform.position.x / frame.width, y: transform.position.y / frame.height };
}

/** The change a preset makes: its position (in the clip's pixels) and its scale; every other field stays. */
export function pipPresetChange(p: PipPreset, frame: FrameSize): Pick<Transform, 'position' | 'scale'> {
  return { position: { x: p.position.x * frame.width, y: p.position.y * frame.height }, scale: { ...p.scale } };
}

export function activePipPreset(transform: Pick<Transform, 'position' | 'scale'>, frame: FrameSize): PipPreset | undefined {
  const offset = pipOffset(transform, frame);
  const near = (a: number, b: number) => Math.abs(a - b) <= 0.05 + 1e-9;
  return PIP_PRESETS.find((p) => near(p.position.x, offset.x) && near(p.position.y, offset.y) && near(p.scale.x, transform.scale.x) && near(p.scale.y, transform.scale.y));
}

export function isCropped(crop: Transform['crop']): boolean {
  return !!crop && (crop.x !== 0 || crop.y !== 0 || crop.width !== 1 || crop.height !== 1);
}
