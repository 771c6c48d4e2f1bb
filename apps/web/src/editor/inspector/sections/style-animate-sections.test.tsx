// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import type { ShapeClip } from '@/project/types';
import { ShapePropertiesSection, SVGSection } from './ShapeSections';
import { TextAnimationSection } from './TextAnimationSection';
import { TransformSection } from './TransformSections';
import { dashLabelOf, shapeChange, shapeView } from './shape-svg-model';

const store = () => useProjectStore.getState();
const box = (title: string) => document.querySelector(`[data-box="${title}"]`) as HTMLElement;

/** Types a value into a LabeledSlider's chip, as a user does. */
function enter(container: HTMLElement, label: string, value: string) {
  const row = within(container).getByText(label).parentElement!;
  fireEvent.click(within(row).getByTitle('Click to edit'));
  const input = within(row).getByRole('spinbutton', { name: label }) as HTMLInputElement;
  input.value = value;
  fireEvent.keyDown(input, { key: 'Enter' });
}

beforeEach(() => {
  titleEngine.loadTextClips([]);
  graphicsEngine.clearCache();
  store().loadProject(makeProject([{ id: 't', type: 'text' }, { id: 'g', type: 'graphics' }]));
});
afterEach(cleanup);

describe('text animation section', () => {
  let id = '';
  const animation = () => store().getTextClip(id)!.animation as { preset: string; inDuration: number; outDuration: number; params: Record<string, unknown> };
  beforeEach(() => {
    id = store().createTextClip('t', 0, 'Hello')!.id;
  });

  it('shows "None" without timing, then a chosen preset with its defaults and the total time', () => {
    render(<TextAnimationSection clipId={id} />);
    expect((screen.getByRole('combobox', { name: 'Animation Preset' }) as HTMLSelectElement).value).toBe('none');
    expect(screen.queryByText('Timing')).toBeNull();
    fireEvent.change(screen.getByRole('combobox', { name: 'Animation Preset' }), { target: { value: 'fade' } });
    expect(animation()).toMatchObject({ preset: 'fade', inDuration: 0.5, outDuration: 0.5, params: { fadeOpacity: { start: 0, end: 1 }, easing: 'ease-out' } });
    expect(screen.getByText('Fade in and out')).toBeTruthy();
    expect((screen.getByRole('combobox', { name: 'Easing' }) as HTMLSelectElement).value).toBe('ease-out');
    expect(screen.getByText('Animation will play during preview and export. Total animation time: 1.0s')).toBeTruthy();
    expect(within(box('Fade Settings')).getByText('Start Opacity')).toBeTruthy();
  });

  it('keeps the other settings when the easing or a duration changes, and sends a box whole', () => {
    store().applyTextAnimationPreset(id, 'slide-up', 0.5, 0.5, { slideDistance: 0.5 });
    render(<TextAnimationSection clipId={id} />);
    fireEvent.change(screen.getByRole('combobox', { name: 'Easing' }), { target: { value: 'linear' } });
    expect(animation().params).toMatchObject({ slideDistance: 0.5, easing: 'linear' });
    enter(box('Timing'), 'In Duration', '1.2');
    expect(animation()).toMatchObject({ inDuration: 1.2, outDuration: 0.5, params: { slideDistance: 0.5, easing: 'linear' } });
    expect(screen.getByText('Animation will play during preview and export. Total animation time: 1.7s')).toBeTruthy();

    fireEvent.change(screen.getByRole('combobox', { name: 'Animation Preset' }), { target: { value: 'bounce' } });
    enter(box('Bounce Settings'), 'Bounces', '4.6');
    expect(animation().params).toMatchObject({ bounceHeight: 0.1, bounceCount: 5 });
    expect(animation().inDuration).toBe(1.2);
  });

  it('a preset switched away and back starts from its own defaults', () => {
    store().applyTextAnimationPreset(id, 'wave', 0.5, 0.5, { waveAmplitude: 0.05 });
    render(<TextAnimationSection clipId={id} />);
    const preset = screen.getByRole('combobox', { name: 'Animation Preset' });
    fireEvent.change(preset, { target: { value: 'shake' } });
    fireEvent.change(preset, { target: { value: 'wave' } });
    expect(animation().params).toEqual({ waveAmplitude: 0.02, waveFrequency: 2, easing: 'linear' });
    cleanup();
    render(<TextAnimationSection clipId="gone" />);
    expect(screen.getByText('No text clip selected')).toBeTruthy();
  });
});

describe('shape properties section', () => {
  const shapeOf = (style: Record<string, unknown>, shapeType = 'rectangle') => ({ id: 's', shapeType, style }) as unknown as ShapeClip;

  it.each([
    ['a fill colour after 0 % opacity makes the fill opaque', shapeChange.fillColor(shapeOf({ fill: { opacity: 0 } }), '#ff0000'), { fill: { color: '#ff0000', type: 'solid', opacity: 1 } }],
    ['a stroke colour on a 0 px stroke gives 2 px', shapeChange.strokeColor(shapeOf({ stroke: { width: 0 } }), '#00ff00'), { stroke: { color: '#00ff00', width: 2, opacity: 1 } }],
    ['a width keeps the colour shown', shapeChange.strokeWidth(shapeOf({}), 7), { stroke: { width: 7, color: '#1d4ed8', opacity: 1 } }],
    ['a dash keeps width and colour', shapeChange.dash(shapeOf({ stroke: { width: 4, color: '#111111' } }), [2, 2]), { stroke: { dashArray: [2, 2], color: '#111111', width: 4, opacity: 1 } }],
    ['a shadow field sends all four', shapeChange.shadow(shapeOf({ shadow: { blur: 3 } }), 'offsetX', 9), { shadow: { color: '#000000', offsetX: 9, offsetY: 0, blur: 3 } }],
  ])('%s', (_label, change, expected) => {
    expect(change).toEqual(expected);
  });

  it('shows 0 % fill as 0 %, lights the dash with the same first number, and hides corners for a circle', () => {
    expect(shapeView(shapeOf({ fill: { opacity: 0 } })).fillOpacityPercent).toBe(0);
    expect(dashLabelOf([5, 10])).toBe('Dashed');
    const circle = store().createShapeClip('g', 0, 'circle')!;
    const rect = store().createShapeClip('g', 0, 'rectangle')!;
    render(<ShapePropertiesSection clipId={circle.id} />);
    expect(screen.getByText('Circle')).toBeTruthy();
    expect(box('Corners')).toBeNull();
    cleanup();
    render(<ShapePropertiesSection clipId={rect.id} />);
    fireEvent.click(screen.getByTitle('Dotted'));
    expect(store().getShapeClip(rect.id)!.style.stroke).toMatchObject({ dashArray: [2, 2], width: 2 });
    expect(screen.getByTitle('Dotted').getAttribute('aria-pressed')).toBe('true');
    enter(box('Corners'), 'Radius', '24');
    fireEvent.change(within(box('Shadow')).getByRole('spinbutton', { name: 'Offset Y' }), { target: { value: '-6' } });
    expect(store().getShapeClip(rect.id)!.style).toMatchObject({ cornerRadius: 24, shadow: { offsetY: -6, offsetX: 0, blur: 0, color: '#000000' } });
  });
});

describe('the one radius control of a shape', () => {
  const transformRadius = (id: string) => store().getShapeClip(id)?.transform.borderRadius ?? store().getTextClip(id)?.transform.borderRadius;

  it.each([
    ['a rectangle', 'shape', 'rectangle', false],
    ['a star', 'shape', 'star', true],
    ['a title', 'text', null, true],
  ] as const)('%s: Transform shows "Border Radius" only where Style has no Corners radius', (_label, type, shapeType, shown) => {
    const id = shapeType ? store().createShapeClip('g', 0, shapeType)!.id : store().createTextClip('t', 0, 'Hello')!.id;
    render(<TransformSection clipId={id} type={type} />);
    expect(screen.queryByText('Border Radius') !== null).toBe(shown);
  });

  it('shows a rectangle\'s earlier transform rounding in Corners, and a change there leaves the Corners radius the only one', () => {
    const rect = store().createShapeClip('g', 0, 'rectangle')!;
    store().updateClipTransform(rect.id, { borderRadius: 40 });
    render(<ShapePropertiesSection clipId={rect.id} />);
    expect(within(box('Corners')).getByText('40px')).toBeTruthy();
    enter(box('Corners'), 'Radius', '12');
    expect(store().getShapeClip(rect.id)!.style.cornerRadius).toBe(12);
    expect(transformRadius(rect.id)).toBe(0);
  });
});

describe('SVG properties section', () => {
  const svgText = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>';

  it('sets the colour mode and the entry and exit animations, keeping a duration for a later choice', () => {
    const clip = store().importSVG(svgText, 'g', 0)!;
    render(<SVGSection clipId={clip.id} />);
    fireEvent.click(screen.getByText('Tint'));
    expect(store().getSVGClip(clip.id)!.colorStyle).toEqual({ colorMode: 'tint', tintColor: '#ffffff', tintOpacity: 1 });
    enter(box('Mode'), 'Opacity', '0');
    expect(store().getSVGClip(clip.id)!.colorStyle).toMatchObject({ tintOpacity: 0 });

    fireEvent.change(screen.getByRole('combobox', { name: 'Exit Animation' }), { target: { value: 'draw' } });
    expect(store().getSVGClip(clip.id)!.exitAnimation).toEqual({ type: 'draw', duration: 0.5, easing: 'ease-in' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Entry Animation' }), { target: { value: 'fade' } });
    enter(box('Entry Animation'), 'Duration', '1.5');
    fireEvent.change(screen.getByRole('combobox', { name: 'Entry Animation' }), { target: { value: 'none' } });
    expect(within(box('Entry Animation')).queryByText('Duration')).toBeNull();
    expect(store().getSVGClip(clip.id)!.entryAnimation).toMatchObject({ type: 'none', duration: 1.5 });
  });

  it('warns when the clip is gone at a mode change', () => {
    const clip = store().importSVG(svgText, 'g', 0)!;
    render(<SVGSection clipId={clip.id} />);
    graphicsEngine.deleteSVGClip(clip.id);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fireEvent.click(screen.getByText('Replace'));
    expect(warn).toHaveBeenCalledWith(`[SVGSection] No SVG clip found for ${clip.id}`);
    warn.mockRestore();
  });
});
