/**
 * What the shape and SVG sections show for a clip and the change each control sends: the values a
 * clip without a style shows, and the fields a change carries so that the rest of the style stays.
 */
import type { ShapeClip, SVGClip } from '@/project/types';
import { SVG_ANIMATION_PRESETS } from '@/services/presets/svg-animation-presets';

export const SHAPE_DEFAULTS = { fill: '#3b82f6', stroke: '#1d4ed8', strokeWidth: 2, shadow: '#000000' } as const;

export const DASH_STYLES: readonly { label: string; shown: string; dashArray: number[] | undefined }[] = [
  { label: 'Solid', shown: '────', dashArray: undefined },
  { label: 'Dashed', shown: '- - -', dashArray: [5, 5] },
  { label: 'Dotted', shown: '• • •', dashArray: [2, 2] },
];

interface Fill {
  type?: string;
  color?: string;
  opacity?: number;
}
interface Stroke {
  color?: string;
  width?: number;
  opacity?: number;
  dashArray?: number[];
}
interface Shadow {
  color?: string;
  offsetX?: number;
  offsetY?: number;
  blur?: number;
}

export interface ShapeView {
  fillColor: string;
  fillOpacityPercent: number;
  strokeColor: string;
  strokeWidth: number;
  dashLabel: string;
  cornerRadius: number;
  shadow: Required<Shadow>;
  isRectangle: boolean;
}

const partsOf = (shape: ShapeClip) => {
  const style = (shape.style ?? {}) as { fill?: Fill; stroke?: Stroke; shadow?: Shadow; cornerRadius?: number };
  return { fill: style.fill ?? {}, stroke: style.stroke ?? {}, shadow: style.shadow ?? {}, cornerRadius: style.cornerRadius };
};

/** The dash button lit for a stroke: "Solid" without a pattern, else the one with the same first number. */
export function dashLabelOf(dashArray: readonly number[] | undefined): string {
  if (!dashArray || dashArray.length === 0) return 'Solid';
  return DASH_STYLES.find((style) => style.dashArray?.[0] === dashArray[0])?.label ?? '';
}

export function shapeView(shape: ShapeClip): ShapeView {
  const { fill, stroke, shadow, cornerRadius } = partsOf(shape);
  return {
    fillColor: fill.color ?? SHAPE_DEFAULTS.fill,
    fillOpacityPercent: fill.opacity === undefined ? 100 : fill.opacity * 100,
    strokeColor: stroke.color ?? SHAPE_DEFAULTS.stroke,
    strokeWidth: stroke.width ?? 0,
    dashLabel: dashLabelOf(stroke.dashArray),
    cornerRadius: cornerRadius ?? 0,
    shadow: { color: shadow.color ?? SHAPE_DEFAULTS.shadow, offsetX: shadow.offsetX ?? 0, offsetY: shadow.offsetY ?? 0, blur: shadow.blur ?? 0 },
    isRectangle: (shape.shapeType || 'rectangle') === 'rectangle',
  };
}

/** The style change of each shape control; the store merges fill and stroke and replaces the shadow. */
export const shapeChange = {
  fillColor: (shape: ShapeClip, color: string) => ({ fill: { color, type: 'solid', opacity: partsOf(shape).fill.opacity || 1 } }),
  fillOpacity: (shape: ShapeClip, percent: number) => ({ fill: { opacity: percent / 100, type: partsOf(shape).fill.type ?? 'solid' } }),
  strokeColor: (shape: ShapeClip, color: string) => {
    const { stroke } = partsOf(shape);
    return { stroke: { color, width: stroke.width || SHAPE_DEFAULTS.strokeWidth, opacity: stroke.opacity || 1 } };
  },
  strokeWidth: (shape: ShapeClip, width: number) => {
    const { stroke } = partsOf(shape);
    return { stroke: { width, color: stroke.color ?? SHAPE_DEFAULTS.stroke, opacity: stroke.opacity ?? 1 } };
  },
  dash: (shape: ShapeClip, dashArray: number[] | undefined) => {
    const { stroke } = partsOf(shape);
    return { stroke: { dashArray, color: stroke.color ?? SHAPE_DEFAULTS.stroke, width: stroke.width ?? SHAPE_DEFAULTS.strokeWidth, opacity: stroke.opacity ?? 1 } };
  },
  cornerRadius: (_shape: ShapeClip, cornerRadius: number) => ({ cornerRadius }),
  shadow: (shape: ShapeClip, field: keyof Shadow, value: string | number) => ({ shadow: { ...shapeView(shape).shadow, [field]: value } }),
};

// ---------------------------------------------------------------------------------------------------
// SVG
// ---------------------------------------------------------------------------------------------------

export type SVGColorMode = 'none' | 'tint' | 'replace';
export const SVG_COLOR_MODES: readonly SVGColorMode[] = ['none', 'tint', 'replace'];
export const SVG_ANIMATION_OPTIONS = SVG_ANIMATION_PRESETS.map(({ id, name }) => ({ value: id, label: name }));

export interface SVGMotion {
  type: string;
  duration: number;
  easing: string;
}

export function svgColorStyle(clip: SVGClip): { colorMode: SVGColorMode; tintColor: string; tintOpacity: number } {
  const style = (clip.colorStyle ?? {}) as { colorMode?: SVGColorMode; tintColor?: string; tintOpacity?: number };
  return { colorMode: style.colorMode ?? 'none', tintColor: style.tintColor ?? '#ffffff', tintOpacity: style.tintOpacity ?? 1 };
}

export function svgMotion(clip: SVGClip, which: 'entry' | 'exit'): SVGMotion | undefined {
  return (which === 'entry' ? clip.entryAnimation : clip.exitAnimation) as SVGMotion | undefined;
}

/** Choosing an animation type keeps the motion's duration and easing, else 0.5 s "ease-out". */
export function chosenMotion(current: SVGMotion | undefined, type: string): SVGMotion {
  return { type, duration: current?.duration ?? 0.5, easing: current?.easing ?? 'ease-out' };
}

export const motionField = (which: 'entry' | 'exit') => (which === 'entry' ? 'entryAnimation' : 'exitAnimation');
