// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useNotificationStore } from '@/ui/toast/notification-store';
import { getParticleEngine } from '@/engines/particles/particle-engine';
import { getAnimatedEffects, getEmphasisedTransform } from '@/engines/animation/frame-animation';
import { MOTION_PRESETS } from '@/services/presets/motion-presets';
import { makeProject } from '@/project/actions/test-fixtures';
import { createDefaultTransform } from '@/project/factory';
import { presetToKeyframes } from './motion-presets-model';
import { MotionPresetsSection } from './MotionPresetsSection';
import { MotionPathSection } from './MotionPathSection';
import { ParticleEffectsSection, particleStartFrom } from './ParticleEffectsSection';
import { EmphasisAnimationSection, formatTimingLabel } from './EmphasisAnimationSection';

const store = () => useProjectStore.getState();
const preset = (id: string) => MOTION_PRESETS.find((p) => p.id === id)!;
const PIXELS = { pixels: true, width: 1920, height: 1080 };

beforeEach(() => store().loadProject(makeProject([{ id: 'v', clips: [{ id: 'a', start: 12, duration: 4 }] }])));
afterEach(cleanup);

describe('motion presets', () => {
  it('holds 10 entrance, 6 exit, 6 emphasis and 3 transition presets with unique ids', () => {
    const count = (c: string) => MOTION_PRESETS.filter((p) => p.category === c).length;
    expect([count('entrance'), count('exit'), count('emphasis'), count('transition')]).toEqual([10, 6, 6, 3]);
    expect(new Set(MOTION_PRESETS.map((p) => p.id)).size).toBe(25);
  });

  it.each([
    ['slide-in-left on a clip at x 0', 'slide-in-left', 'position.x', [[0, -2020], [0.6, 0]]],
    ['fade-out starts at 3.5 s of 4', 'fade-out', 'opacity', [[3.5, 1], [4, 0]]],
    ['pulse is centred: from 1.6 s', 'pulse', 'scale.x', [[1.6, 1], [2, 1.1], [2.4, 1]]],
    ['shake moves by pixels, not off the frame', 'shake', 'position.x', [[1.75, 0], [1.85, -10], [1.95, 10], [2.05, -10], [2.15, 10], [2.25, 0]]],
  ] as const)('%s', (_name, id, property, expected) => {
    const keys = presetToKeyframes(preset(id), 4, createDefaultTransform(), PIXELS).filter((k) => k.property === property);
    expect(keys.map((k) => [+k.time.toFixed(6), k.value])).toEqual(expected);
  });

  it('takes an opacity of 1 as the clip’s own and names keyframes by slot', () => {
    const keys = presetToKeyframes(preset('glow-pulse'), 4, { ...createDefaultTransform(), opacity: 0.6 }, PIXELS);
    expect(keys.map((k) => k.value)).toEqual([0.6, 0.7, 0.6]);
    expect(keys[0]!.id).toMatch(/^motion-emphasis-opacity-0-.{4}$/);
  });

  it('replaces its slot on the clip and toasts only after a write', () => {
    render(<MotionPresetsSection clipId="a" />);
    fireEvent.click(screen.getByTestId('motion-preset-fade-in'));
    fireEvent.click(screen.getByTestId('motion-preset-pop'));
    const ids = store().getClip('a')!.keyframes.map((k) => k.id);
    expect(ids.every((id) => id.startsWith('motion-in-'))).toBe(true);
    expect(ids).toHaveLength(6);
    expect(screen.getByText('Entry ×')).toBeTruthy();
    const titles = () => useNotificationStore.getState().notifications.map((n) => n.title);
    expect(titles().filter((t) => t === 'Motion Preset Applied')).toHaveLength(2);
    store().loadProject(makeProject([{ id: 'v', clips: [] }]));
    cleanup();
    render(<MotionPresetsSection clipId="a" />);
    expect(screen.getByText('Clip not found')).toBeTruthy();
  });
});

describe('motion path', () => {
  it('creates two points, adds four capped at the end, is kept on the clip and moves the picture', () => {
    render(<MotionPathSection clipId="a" />);
    fireEvent.click(screen.getByRole('switch', { name: 'Motion Path' }));
    expect(screen.getByText('2 points')).toBeTruthy();
    for (let i = 0; i < 4; i++) fireEvent.click(screen.getByTitle('Add point'));
    const path = store().getClip('a')!.motionPath!;
    expect(path.points.map((p) => [p.x, p.time])).toEqual([[0, 0], [100, 1], [150, 1], [200, 1], [250, 1], [300, 1]]);
    const clip = store().getClip('a')!;
    expect(getEmphasisedTransform(clip, 0, 1920, 1080).position.x).toBe(0);
    // The points that share the end's time are reached in turn: the sixth point's share of the clip each.
    const duration = clip.duration;
    expect(getEmphasisedTransform(clip, duration * 0.2, 1920, 1080).position.x).toBeCloseTo(100, 6);
    expect(getEmphasisedTransform(clip, duration * 0.8, 1920, 1080).position.x).toBeCloseTo(250, 6);
    fireEvent.click(screen.getByRole('switch', { name: 'Motion Path' }));
    expect(getEmphasisedTransform(store().getClip('a')!, duration * 0.8, 1920, 1080).position.x).toBe(0);
    expect(store().getClip('a')!.motionPath!.points).toHaveLength(6);
  });
});

describe('particle effects', () => {
  it('adds from a preset at the clip’s span into the project, and the engine follows the project', () => {
    render(<ParticleEffectsSection clipId="a" clipStartTime={12} clipDuration={4} />);
    fireEvent.change(screen.getByLabelText('Particle preset'), { target: { value: 'confetti-celebration' } });
    fireEvent.click(screen.getByText('Add'));
    const saved = store().project.particleEffects!;
    expect(saved.map((e) => [e.clipId, e.startTime, e.duration, e.enabled])).toEqual([['a', 12, 4, true]]);
    expect(getParticleEngine().getEffectsForClip('a').map((e) => e.id)).toEqual([saved[0]!.id]);
    // A colour is a swatch; its popover holds the colour input and the text field, which takes only "#" and six hex digits.
    const colours = () => store().project.particleEffects![0]!.config.colors as string[];
    const first = colours()[0]!;
    expect(screen.queryByLabelText('Colour text')).toBeNull();
    fireEvent.click(screen.getAllByTestId('particle-swatch')[0]!);
    expect(screen.getByLabelText('Particle colour')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Colour text'), { target: { value: '#12345' } });
    expect(colours()[0]).toBe(first);
    fireEvent.change(screen.getByLabelText('Colour text'), { target: { value: '#123456' } });
    expect(colours()[0]).toBe('#123456');
    fireEvent.change(screen.getByLabelText('Particle colour'), { target: { value: '#abcdef' } });
    expect([colours()[0], (screen.getByLabelText('Colour text') as HTMLInputElement).value]).toEqual(['#abcdef', '#abcdef']);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    fireEvent.click(screen.getByTitle('Disable'));
    expect(getParticleEngine().getEffect(saved[0]!.id)!.enabled).toBe(false);
    store().loadProject(makeProject([{ id: 'v', clips: [] }]));
    expect(getParticleEngine().getAllEffects()).toEqual([]);
  });

  it.each([
    ['1.5', 13.5],
    ['4', null],
    ['-1', null],
    ['x', null],
  ])('a start entry of %s gives %s', (entry, start) => {
    expect(particleStartFrom(entry, 12, 4)).toBe(start);
  });
});

describe('emphasis and keyframed effects', () => {
  it('writes Pulse with the defaults, Focus Zoom without loop, and formats timings', () => {
    render(<EmphasisAnimationSection clipId="a" />);
    fireEvent.click(screen.getByText('Pulse'));
    expect(store().getClip('a')!.emphasisAnimation).toEqual({ type: 'pulse', speed: 1, intensity: 1, loop: true });
    // The rows are named "Speed" and "Intensity"; their chips carry the values.
    expect([screen.getByText('Speed'), screen.getByText('Intensity'), screen.getByText('1.0x'), screen.getByText('100%')]).toHaveLength(4);
    fireEvent.click(screen.getByText('Focus Zoom'));
    fireEvent.click(screen.getByText('Pulse'));
    expect(store().getClip('a')!.emphasisAnimation).toMatchObject({ type: 'pulse', loop: false, zoomScale: 1.5, focusPoint: { x: 0.5, y: 0.5 } });
    expect([formatTimingLabel(65), formatTimingLabel(2.5), formatTimingLabel(75)]).toEqual(['1:05.0', '2.5s', '1:15.0']);
  });

  it('evaluates "blur" and "effect.brightness" keyframes into the effects the renderers draw', () => {
    const clip = {
      id: 'a',
      transform: createDefaultTransform(),
      effects: [],
      keyframes: [
        { id: 'kf-entry-blur-0', time: 0, property: 'blur', value: 30, easing: 'linear' },
        { id: 'kf-entry-blur-1', time: 1, property: 'blur', value: 0, easing: 'linear' },
        { id: 'b0', time: 0, property: 'effect.brightness', value: 0, easing: 'linear' },
        { id: 'b1', time: 2, property: 'effect.brightness', value: 60, easing: 'linear' },
      ],
    };
    const at = (t: number) => Object.fromEntries(getAnimatedEffects(clip, t).map((e) => [e.type, e.params]));
    expect(at(0.5)).toEqual({ blur: { radius: 15 }, brightness: { value: 15 } });
    expect(at(1)).toEqual({ blur: { radius: 0 }, brightness: { value: 30 } });
  });
});
