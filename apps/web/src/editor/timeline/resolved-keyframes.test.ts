/**
 * The frame, the inspector and the timeline read one keyframe evaluator: for every animatable
 * property of the picture and every easing the menus offer (and the bezier presets), the state the
 * frame resolver gives a clip agrees, at many times, with the value the inspector shows at the
 * playhead, with the Keyframe Editor's curve and with the lane's segment curve.
 */
import { describe, expect, it } from 'vitest';
import type { Clip, Keyframe, ShapeClip, TextClip, Transform } from '@/project/types';
import { EASING_CATEGORIES } from '@/engines/animation/easing';
import { keyframeEngine } from '@/engines/animation/keyframe-engine';
import { resolveGraphicClip, resolveMediaClip, resolveTextClip } from '@/engines/compose/resolve-frame';
import { ANIMATABLE_PROPERTIES, valueAtPlayhead } from '@/editor/inspector/sections/KeyframesSection';
import { EASING_OPTIONS, easingSegmentPath, graphCurve, groupKeyframes } from './keyframe-logic';

const FRAME = { width: 1920, height: 1080 };
const START = 2;
const TRANSFORM: Transform = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, opacity: 1, anchor: { x: 0.5, y: 0.5 } } as Transform;

/** Each easing as the keyframe fields it gives: the menus' names, the short names and the presets (bezier handles among them). */
const EASINGS: Array<[string, Pick<Keyframe, 'easing' | 'bezierHandles'>]> = [
  ...[...new Set([...EASING_CATEGORIES.flatMap((c) => c.easings), ...EASING_OPTIONS.map((o) => o.value)])].map((name): [string, Pick<Keyframe, 'easing'>] => [name, { easing: name }]),
  ...keyframeEngine.getEasingPresets().map((preset): [string, Pick<Keyframe, 'easing' | 'bezierHandles'>] => {
    const { easing, bezierHandles } = keyframeEngine.addKeyframe('c', 'opacity', 0, 0, preset);
    return [`preset ${preset}`, bezierHandles ? { easing, bezierHandles } : { easing }];
  }),
  ['bezier without handles', { easing: 'bezier' }],
];

const PICTURE_PROPERTIES = ANIMATABLE_PROPERTIES.filter((p) => p.category !== 'Audio');
const EFFECT_PARAM: Record<string, string> = { brightness: 'value', contrast: 'value', saturation: 'value', blur: 'radius' };

/** Three keyframes, unevenly spaced, the first segment eased by the easing under test, within the property's range. */
function keyframesOf(property: (typeof PICTURE_PROPERTIES)[number], easing: Pick<Keyframe, 'easing' | 'bezierHandles'>): Keyframe[] {
  const span = property.max - property.min;
  const at = (f: number) => property.min + span * f;
  return [
    { id: 'k0', property: property.id, time: 0.5, value: at(0.2), ...easing },
    { id: 'k1', property: property.id, time: 2.5, value: at(0.7), easing: 'easeInOutSine' },
    { id: 'k2', property: property.id, time: 3, value: at(0.4), easing: 'linear' },
  ];
}

function transformValue(transform: Transform, property: string): number {
  const [head, axis] = property.split('.') as [keyof Transform, 'x' | 'y' | undefined];
  const value = transform[head] as number | { x: number; y: number };
  return typeof value === 'number' ? value : value[axis!];
}

/** What the frame resolver gives each kind of clip for the property at clip-local time τ (effects only on media clips). */
function resolvedValues(property: string, keyframes: Keyframe[], tau: number): number[] {
  const t = START + tau;
  const media = resolveMediaClip({ id: 'm', mediaId: 'x', trackId: 'v', startTime: START, duration: 4, transform: TRANSFORM, keyframes, effects: [] } as unknown as Clip, t, FRAME);
  if (property.startsWith('effect.')) {
    const type = property.slice(7);
    const effect = media.effects.find((e) => e.type === type);
    return [effect!.params[EFFECT_PARAM[type]!] as number];
  }
  const text = resolveTextClip({ id: 't', trackId: 'tt', startTime: START, duration: 4, text: 'A', style: {}, transform: TRANSFORM, keyframes } as unknown as TextClip, t, FRAME.width, FRAME.height);
  const graphic = resolveGraphicClip({ id: 'g', type: 'shape', shapeType: 'circle', trackId: 'g', startTime: START, duration: 4, style: {}, transform: TRANSFORM, keyframes } as unknown as ShapeClip, t, FRAME.width, FRAME.height);
  return [media.transform, text.transform, graphic.clip.transform].map((tr) => transformValue(tr, property));
}

/** The frame shows opacity within 0..1; the inspector shows the keyframed value as it is. */
const shown = (property: string, value: number) => (property === 'opacity' ? Math.min(1, Math.max(0, value)) : value);

/** The eased progress at each sample of a lane segment's SVG path drawn `height` pixels high. */
function laneSamples(path: string, width: number, height: number): Array<{ u: number; eased: number }> {
  return path.split(' ').map((point) => {
    const [x, y] = point.slice(1).split(',').map(Number) as [number, number];
    return { u: x / width, eased: 1 - (y - 4) / (height - 8) };
  });
}

describe('one evaluator for the frame, the inspector and the timeline', () => {
  const times = Array.from({ length: 81 }, (_, i) => i * 0.05 - 0.5);
  const cases = PICTURE_PROPERTIES.flatMap((property) => EASINGS.map(([name, easing]) => ({ property, name, easing })));

  it.each(cases.map((c) => [c.property.id, c.name, c] as const))('%s eased by %s', (_id, _name, { property, easing }) => {
    const keyframes = keyframesOf(property, easing);
    const tolerance = Math.abs(property.max - property.min) * 1e-9;
    for (const tau of times) {
      const inspector = valueAtPlayhead(keyframes, property.id, tau) as number;
      for (const value of resolvedValues(property.id, keyframes, tau)) expect(Math.abs(value - shown(property.id, inspector)), `τ ${tau}`).toBeLessThanOrEqual(tolerance);
    }
    // The Keyframe Editor's curve passes through the resolved values at its own sample times.
    const [group] = groupKeyframes(keyframes, 'property');
    for (const point of graphCurve(group!.keyframes)) {
      const [resolved] = resolvedValues(property.id, keyframes, point.time);
      expect(Math.abs(resolved! - shown(property.id, point.value)), `curve at ${point.time}`).toBeLessThanOrEqual(tolerance);
    }
    // Each lane segment draws the resolved progress from one keyframe to the next (to the path's two decimals).
    const [height, width] = [208, 400];
    for (let i = 0; i + 1 < group!.keyframes.length; i++) {
      const [a, b] = [group!.keyframes[i]!, group!.keyframes[i + 1]!];
      for (const { u, eased } of laneSamples(easingSegmentPath(width, height, a)!, width, height)) {
        const [resolved] = resolvedValues(property.id, keyframes, a.time + u * (b.time - a.time));
        const expected = (a.value as number) + ((b.value as number) - (a.value as number)) * eased;
        expect(Math.abs(resolved! - shown(property.id, expected)), `lane ${i} at ${u}`).toBeLessThanOrEqual(Math.abs((b.value as number) - (a.value as number)) * 2e-3 + tolerance);
      }
    }
  });
});
