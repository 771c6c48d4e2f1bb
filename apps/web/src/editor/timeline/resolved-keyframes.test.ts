/**
 * The frame, the inspector and the timeline read one keyframe evaluator: for every animatable
 * property of the picture and every easing the menus offer (and the bezier presets), the state the
 * frame resolver gives a clip agrees, at many times, with the value the inspector shows at the
 * playhead, with the Keyframe Editor's curve and with the lane's segment curve. The layers resolved
 * besides (an SVG's entry, a caption's words, a text matte, an adjustment layer, a compound clip
 * placed at an offset) agree with what the inspector and the timeline show of them.
 */
import { afterEach, describe, expect, it } from 'vitest';
import type { Clip, CompoundClip, CompoundClipInstance, Keyframe, ProjectAdjustmentLayer, ShapeClip, SVGClip, TextClip, Transform } from '@/project/types';
import { makeProject } from '@/project/actions/test-fixtures';
import { EASING_CATEGORIES, namedEasing } from '@/engines/animation/easing';
import { keyframeEngine } from '@/engines/animation/keyframe-engine';
import { resolveFrame, resolveGraphicClip, resolveMediaClip, resolveTextClip, type ResolvedFrame, type ResolveScene } from '@/engines/compose/resolve-frame';
import { setAdjustmentLayerSource, setCompoundClipSource } from '@/engines/compose/timeline-layers';
import { ANIMATABLE_PROPERTIES, valueAtPlayhead } from '@/editor/inspector/sections/KeyframesSection';
import { boundsPathFromTransform } from '@/engines/effects/mask-paths';
import { EASING_OPTIONS, easingSegmentPath, graphCurve, groupKeyframes } from './keyframe-logic';
import { wordsAfterLeftTrim } from './timeline-logic';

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

describe('the other layers of a frame, resolved once, agree with the inspector and the timeline', () => {
  afterEach(() => {
    setAdjustmentLayerSource(null);
    setCompoundClipSource(null);
  });

  /** A project of a text track over a media track (ids "tx" and "v"), with a graphics track on top ("g"). */
  function sceneOf(extra: Partial<ResolveScene> = {}, clips: Array<Partial<Clip> & { id: string }> = []): ResolveScene & { project: ReturnType<typeof makeProject> } {
    const project = makeProject([{ id: 'g', type: 'graphics' }, { id: 'tx', type: 'text' }, { id: 'v', type: 'video', clips: clips.map((c) => ({ id: c.id, start: c.startTime ?? 0, duration: c.duration ?? 4, extra: c })) }]);
    project.settings.width = FRAME.width;
    project.settings.height = FRAME.height;
    return { project, frame: FRAME, tracks: project.timeline.tracks, texts: [], graphics: [], ...extra };
  }
  const trackOf = (frame: ResolvedFrame, id: string) => frame.tracks.find((t) => t.track.id === id)!;

  it('an SVG entry of 1 s moves by its own easing from the menu, linear half-way at 0.5 s, and is at rest after it', () => {
    for (const easing of ['ease-out', 'linear', 'easeInOutCubic']) {
      const svg = { id: 's', type: 'svg', trackId: 'g', startTime: START, duration: 4, svgContent: '<svg/>', transform: TRANSFORM, keyframes: [], entryAnimation: { type: 'slide-left', duration: 1, easing } } as unknown as SVGClip;
      const ease = namedEasing(easing)!;
      for (const tau of [0, 0.1, 0.25, 0.5, 0.75, 0.99, 1, 2]) {
        const [graphic] = trackOf(resolveFrame(sceneOf({ graphics: [svg] }), START + tau), 'g').graphics;
        const expected = tau < 1 ? -(1 - ease(tau)) * FRAME.width : 0;
        expect(graphic!.motion!.dx, `${easing} at ${tau}`).toBeCloseTo(expected, 6);
      }
    }
    const at = (easing: string) => trackOf(resolveFrame(sceneOf({ graphics: [{ id: 's', type: 'svg', trackId: 'g', startTime: 0, duration: 4, svgContent: '<svg/>', transform: TRANSFORM, keyframes: [], entryAnimation: { type: 'slide-left', duration: 1, easing } } as unknown as SVGClip] }), 0.5), 'g').graphics[0]!.motion!.dx;
    expect(at('linear')).toBeCloseTo(-FRAME.width / 2);
    expect(at('ease-out')).toBeCloseTo(-FRAME.width / 4);
  });

  it('a caption highlights the word spoken at the time, and the same word after the timeline trims its start', () => {
    const words = [
      { text: 'one', startTime: 0, endTime: 1 },
      { text: 'two', startTime: 1, endTime: 2 },
      { text: 'three', startTime: 2, endTime: 3 },
    ];
    const caption = { id: 'c', trackId: 'tx', startTime: START, duration: 3, text: 'one two three', style: {}, transform: TRANSFORM, keyframes: [], words, animationStyle: 'word-highlight' } as unknown as TextClip;
    // The timeline's left trim by 0.5 s moves the clip's start and keeps each word on its speech.
    const trimmed = { ...caption, startTime: START + 0.5, duration: 2.5, words: wordsAfterLeftTrim(words, 0.5) } as TextClip;
    const highlighted = (clip: TextClip, t: number) => trackOf(resolveFrame(sceneOf({ texts: [clip] }), t), 'tx').texts[0]?.caption?.segments.filter((s) => s.style === 'highlighted').map((s) => s.text);
    for (const [tau, word] of [[0.6, 'one'], [1.5, 'two'], [2.2, 'three']] as const) {
      expect(highlighted(caption, START + tau), `at ${tau}`).toEqual([word]);
      expect(highlighted(trimmed, START + tau), `trimmed, at ${tau}`).toEqual([word]);
    }
    // A text clip that is no caption has no word states.
    expect(trackOf(resolveFrame(sceneOf({ texts: [{ ...caption, animationStyle: 'none' } as TextClip] }), START + 1.5), 'tx').texts[0]!.caption).toBeNull();
  });

  it("a track matte's source is its layer as the frame shows it: a text's picture and bounds, a keyframed media clip's bounds where it is at the time", () => {
    const moving: Keyframe[] = [
      { id: 'x0', property: 'position.x', time: 0, value: 0.2, easing: 'linear' },
      { id: 'x1', property: 'position.x', time: 2, value: 0.8, easing: 'ease-in-out' },
    ];
    const text = { id: 'title', trackId: 'tx', startTime: 1, duration: 2, text: 'Matte', style: { fontSize: 80 }, transform: { ...TRANSFORM, position: { x: 0.3, y: 0.4 }, scale: { x: 0.5, y: 0.25 } }, keyframes: moving } as unknown as TextClip;
    const masks = ['alpha', 'bounds'].map((matteSource, i) => ({ id: `m${i}`, clipId: 'pic', type: 'track-matte', path: { points: [], closed: true }, feathering: 0, inverted: false, expansion: 0, opacity: 1, keyframes: [], sourceClipId: i === 0 ? 'title' : 'other', matteSource }));
    // A media source moving right by keyframes, 192 px to the left of the centre at 0 s, 192 px right at 4 s (in 1920 × 1080).
    const across: Keyframe[] = [
      { id: 'o0', property: 'position.x', time: 0, value: -192, easing: 'linear' },
      { id: 'o1', property: 'position.x', time: 4, value: 192, easing: 'linear' },
    ];
    const other = { id: 'other', startTime: 0, duration: 4, transform: { ...TRANSFORM, position: { x: 192, y: -108 }, scale: { x: 0.5, y: 0.5 } }, keyframes: across };
    const scene = sceneOf({ texts: [text] }, [{ id: 'pic', startTime: 0, duration: 4, masks } as never, other]);
    const extent = (path: { points: Array<{ x: number; y: number }> }) => [Math.min(...path.points.map((p) => p.x)), Math.max(...path.points.map((p) => p.x)), Math.min(...path.points.map((p) => p.y)), Math.max(...path.points.map((p) => p.y))];
    for (const t of [0.5, 1, 1.7, 2.9, 3.5]) {
      const frame = resolveFrame(scene, t);
      const pic = trackOf(frame, 'v').media.find((m) => m.clip.id === 'pic')!;
      const source = pic.mattes.get('title')!;
      const layer = trackOf(frame, 'tx').texts[0];
      if (t < 1 || t >= 3) expect(source.text, `off at ${t}`).toBeNull();
      else {
        expect(source.text!.transform, `at ${t}`).toEqual(layer!.transform);
        expect(source.text!.transform.position.x).toBeCloseTo(valueAtPlayhead(moving, 'position.x', t - 1) as number, 9);
      }
      // The bounds of the stored transforms (a media clip's position brought into fractions of the frame), moved to where the source is at the time.
      const stored = (id: string) => (id === 'title' ? text.transform : { position: { x: 0.5 + other.transform.position.x / 1920, y: 0.5 + other.transform.position.y / 1080 }, scale: other.transform.scale });
      const shownAt = (id: string, x: number | null) => {
        const [x0, x1, y0, y1] = extent(boundsPathFromTransform(stored(id)));
        const dx = x === null ? 0 : x - (x0! + x1!) / 2;
        return [x0! + dx, x1! + dx, y0!, y1!];
      };
      const expected = {
        title: shownAt('title', t < 1 || t >= 3 ? null : (valueAtPlayhead(moving, 'position.x', t - 1) as number)),
        other: shownAt('other', 0.5 + (valueAtPlayhead(across, 'position.x', t) as number) / 1920),
      };
      for (const id of ['title', 'other'] as const) {
        const { cx, cy, hw, hh } = pic.mattes.get(id)!.bounds;
        [cx - hw, cx + hw, cy - hh, cy + hh].forEach((v, i) => expect(v, `${id} at ${t}`).toBeCloseTo(expected[id][i]!, 9));
      }
      // A media source has no picture of its own here: its bounds stand in.
      expect(pic.mattes.get('other')!.text).toBeUndefined();
    }
  });

  it('an adjustment layer applies over its track while the timeline shows it, with its opacity and blend; one that changes nothing is left out', () => {
    const layer = (id: string, extra: Partial<ProjectAdjustmentLayer> = {}): ProjectAdjustmentLayer => ({
      id, trackId: 'v', name: id, startTime: 1, duration: 2, effects: [{ id: `${id}-fx`, type: 'brightness', enabled: true, params: { value: 0.4 } }], opacity: 0.6, blendMode: 'screen', enabled: true, affectedTracks: 'all', transform: TRANSFORM, ...extra,
    });
    const layers = [layer('on'), layer('clear', { opacity: 0 }), layer('off', { effects: [{ id: 'x', type: 'blur', enabled: false, params: {} }] }), layer('over-text', { trackId: 'tx', opacity: 1.5 })];
    setAdjustmentLayerSource({ getAllLayers: () => layers });
    for (const [t, shown] of [[0.99, false], [1, true], [2.99, true], [3, false]] as const) {
      const frame = resolveFrame(sceneOf({}, [{ id: 'pic', startTime: 0, duration: 4 }]), t);
      expect(trackOf(frame, 'v').adjustments.map((a) => [a.layer.id, a.opacity, a.blendMode, a.effects[0]!.params.value]), `at ${t}`).toEqual(shown ? [['on', 0.6, 'screen', 0.4]] : []);
      expect(trackOf(frame, 'tx').adjustments.map((a) => [a.layer.id, a.opacity])).toEqual(shown ? [['over-text', 1]] : []);
    }
  });

  it("a compound clip placed at an offset shows its own timeline at the mapped time: the inner clip's speed map and keyframes as its inspector has them", () => {
    const keyframes: Keyframe[] = [
      { id: 'p0', property: 'position.x', time: 0, value: -100, easing: 'linear' },
      { id: 'p1', property: 'position.x', time: 4, value: 300, easing: 'easeInCubic' },
    ];
    const innerClip = { ...sceneOf({}, [{ id: 'inner', startTime: 0, duration: 4, inPoint: 1, outPoint: 9, speed: 2, keyframes }]).tracks[2]!.clips[0]! };
    const compound: CompoundClip = { id: 'cc', name: 'Group', content: { clips: [innerClip], tracks: [{ id: 'v', type: 'video', name: 'V', clips: [], transitions: [], locked: false, hidden: false, muted: false, solo: false }], duration: 4 }, createdAt: 0, modifiedAt: 0, color: '#8b5cf6' };
    // Placed at 10 s on the track, from 1 s into the group.
    const instance: CompoundClipInstance = { id: 'i1', compoundClipId: 'cc', trackId: 'v', startTime: 10, duration: 3, inPoint: 1, outPoint: 4, transform: { ...TRANSFORM, position: { x: 50, y: 0 } }, volume: 1 };
    setCompoundClipSource({ getAllInstances: () => [instance], getCompoundClip: (id) => (id === 'cc' ? compound : undefined) });
    for (const t of [10, 11.5, 12.9]) {
      const inner = t - 10 + 1;
      const [placed] = trackOf(resolveFrame(sceneOf(), t), 'v').compounds;
      expect([placed!.innerTime, placed!.transform.position.x]).toEqual([inner, 50]);
      const [media] = placed!.frame.tracks[0]!.media;
      // The placement's own copy of the clip, at its speed: 1 s in, two source seconds a second.
      expect([media!.clip.id, media!.localTime, media!.sourceTime]).toEqual(['i1/inner', inner, 1 + 2 * inner]);
      expect(media!.transform.position.x).toBeCloseTo(valueAtPlayhead(keyframes, 'position.x', inner) as number, 9);
      // The inner timeline carries no compound clips, adjustment layers or subtitles of its own.
      expect([placed!.frame.subtitles, placed!.frame.tracks[0]!.compounds, placed!.frame.tracks[0]!.adjustments]).toEqual([[], [], []]);
    }
    expect(trackOf(resolveFrame(sceneOf(), 13), 'v').compounds).toEqual([]);
  });
});
