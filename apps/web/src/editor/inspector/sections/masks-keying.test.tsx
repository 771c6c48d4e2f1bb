// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useEngineStore } from '@/state/engine-store';
import { getEffectsBridge } from '@/bridges/effects-bridge';
import { makeProject } from '@/project/actions/test-fixtures';
import { MaskingSection } from './MaskingSection';
import { GreenScreenSection, isKeyPresetActive } from './GreenScreenSection';
import { stagePointsToClip } from './masking-model';
import { strokeOutline, useStageTool } from '@/editor/preview/StageMaskTools';

beforeEach(async () => {
  await getEffectsBridge().initialize();
  useProjectStore.getState().loadProject(
    makeProject([
      { id: 'v1', clips: [{ id: 'c1', start: 0, duration: 2 }] },
      { id: 'v2', clips: [{ id: 'c2', start: 0, duration: 2 }] },
    ]),
  );
  (await useEngineStore.getState().getMaskEngine()).clearAllMasks();
  (await useEngineStore.getState().getChromaKeyEngine()).clearAllSettings();
});
/** Until its engine has resolved a section's buttons do nothing. */
const ready = (testId: string) => waitFor(() => expect(screen.getByTestId(testId).dataset.ready).toBe('true'));

afterEach(() => {
  cleanup();
  getEffectsBridge().reset();
});

describe('masking section', () => {
  it('adds an ellipse of four points with handles at 0.5522847498 of the radius, selected and expanded', async () => {
    render(<MaskingSection clipId="c1" />);
    await ready('masking-section');
    expect(screen.getByText('No masks on this clip')).toBeTruthy();
    fireEvent.click(await screen.findByTitle('Ellipse'));
    const card = await screen.findByTestId('mask-card');
    expect(within(card).getByText('Shape Mask')).toBeTruthy();
    expect(within(card).getByText('100%')).toBeTruthy();
    expect(within(card).getByText('No keyframes')).toBeTruthy();
    const [mask] = (await useEngineStore.getState().getMaskEngine()).getMasksForClip('c1');
    expect(mask!.path.points).toHaveLength(4);
    const top = mask!.path.points.find((p) => Math.abs(p.y - 0.25) < 1e-9)!;
    expect(Math.abs(top.handleOut!.x - top.x)).toBeCloseTo(0.5522847498 * 0.25, 9);

    fireEvent.click(within(card).getByTitle('Duplicate Mask'));
    expect(await screen.findByText('Drawn Mask')).toBeTruthy();
    // Freehand hands the stage a drawing for this clip; its outline becomes a drawn mask.
    fireEvent.click(screen.getByTitle('Draw Freehand'));
    const tool = useStageTool.getState().tool;
    expect(tool).toMatchObject({ kind: 'freehand', clipId: 'c1' });
    // As the stage answers a stroke: the drawing ends and the outline is handed over.
    act(() => {
      useStageTool.getState().end(tool!);
      (tool as Extract<typeof tool, { kind: 'freehand' }>).drawn([{ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.1 }, { x: 0.2, y: 0.3 }]);
    });
    await waitFor(() => expect(screen.getAllByTestId('mask-card')).toHaveLength(3));
    expect(useProjectStore.getState().getClip('c1')!.masks!.map((m) => m.type)).toEqual(['shape', 'drawn', 'drawn']);
    // A second press ends the drawing.
    fireEvent.click(screen.getByTitle('Draw Freehand'));
    expect(useStageTool.getState().tool).toMatchObject({ kind: 'freehand' });
    fireEvent.click(screen.getByTitle('Draw Freehand'));
    expect(useStageTool.getState().tool).toBeNull();
    fireEvent.click(screen.getByText('Clear All'));
    expect(await screen.findByText('No masks on this clip')).toBeTruthy();
  });

  it.each([
    ['Rectangle', 'shape'],
    ['Ellipse', 'shape'],
    ['Use another clip as a track matte for object masking', 'track-matte'],
  ])('a press on "%s" made before the mask engine has loaded still adds the mask, once', async (title, type) => {
    render(<MaskingSection clipId="c1" />);
    expect(screen.getByTestId('masking-section').dataset.ready).toBe('false');
    fireEvent.click(screen.getByTitle(title));
    await waitFor(() => expect(useProjectStore.getState().getClip('c1')!.masks?.map((m) => m.type)).toEqual([type]));
    expect(await screen.findAllByTestId('mask-card')).toHaveLength(1);
  });

  it('makes a track matte from the next clip, and copies it as a track matte of the same source', async () => {
    render(<MaskingSection clipId="c1" />);
    await ready('masking-section');
    fireEvent.click(await screen.findByTitle('Use another clip as a track matte for object masking'));
    const stored = () => useProjectStore.getState().getClip('c1')!.masks?.map((m) => [m.type, m.sourceClipId, m.matteSource]);
    await waitFor(() => expect(stored()).toEqual([['track-matte', 'c2', 'bounds']]));
    fireEvent.click(await screen.findByTitle('Duplicate Mask'));
    await waitFor(() => expect(stored()).toEqual([['track-matte', 'c2', 'bounds'], ['track-matte', 'c2', 'bounds']]));
  });

  const square = [[0.3, 0.3], [0.7, 0.3], [0.7, 0.7], [0.3, 0.7]].map(([x, y]) => ({ x: x!, y: y! }));
  it.each([
    ['a square traced round', square, square],
    ['a square whose pointer lingers at each corner (moves under a step are left out)', square.flatMap((p) => [p, { x: p.x + 0.001, y: p.y + 0.001 }]), square],
    ['a click', [{ x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 }], null],
    ['a line traced there and back', [{ x: 0.2, y: 0.5 }, { x: 0.5, y: 0.5 }, { x: 0.8, y: 0.5 }, { x: 0.5, y: 0.5 }], null],
    ['a sliver of a hair', [{ x: 0.2, y: 0.5 }, { x: 0.8, y: 0.5 }, { x: 0.5, y: 0.5001 }], null],
  ])('outlines %s', (_name, stroke, expected) => {
    expect(strokeOutline(stroke)).toEqual(expected);
  });

  it('keeps at most 240 points of a long stroke, from its first point on, and closes the drawn mask', () => {
    const circle = Array.from({ length: 2000 }, (_, i) => ({ x: 0.5 + 0.3 * Math.cos((i / 2000) * 2 * Math.PI), y: 0.5 + 0.3 * Math.sin((i / 2000) * 2 * Math.PI) }));
    const outline = strokeOutline(circle)!;
    expect(outline).toHaveLength(240);
    expect(outline[0]).toEqual(circle[0]);
    // Round the whole circle: the last kept point lies a step short of the first.
    expect(Math.hypot(outline.at(-1)!.x - circle[0]!.x, outline.at(-1)!.y - circle[0]!.y)).toBeLessThan(0.03);
    expect(stagePointsToClip(outline, { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0 }, { width: 640, height: 360 }).closed).toBe(true);
  });

  it.each([
    ['an untouched clip', { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0 }, { x: 0.75, y: 0.25 }],
    ['a clip moved 480 px right at half size', { position: { x: 480, y: 0 }, scale: { x: 0.5, y: 0.5 }, rotation: 0 }, { x: 0.5, y: 0 }],
    ['a clip turned 90° clockwise', { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 90 }, { x: 0.5 - 270 / 1920, y: 0.5 - 480 / 1080 }],
  ])('places a point drawn at (0.75, 0.25) of the stage on the picture of %s', (_name, transform, expected) => {
    const [point] = stagePointsToClip([{ x: 0.75, y: 0.25 }], transform, { width: 1920, height: 1080 }).points;
    expect(point!.x).toBeCloseTo(expected.x, 9);
    expect(point!.y).toBeCloseTo(expected.y, 9);
  });
});

describe('green screen section', () => {
  const effects = () => useProjectStore.getState().getClip('c1')!.effects;

  it('shows the off state, switches on with the defaults and keys the clip through its effect list', async () => {
    render(<GreenScreenSection clipId="c1" />);
    await ready('green-screen-section');
    fireEvent.click(screen.getByText('Enable Green Screen'));
    await screen.findByText('Reset to Defaults');
    expect(screen.getByRole('button', { name: /Green/ }).getAttribute('aria-pressed')).toBe('true');
    expect(['30%', '10%', '50%'].every((text) => screen.getByText(text))).toBe(true);
    expect(effects()).toMatchObject([{ type: 'chromaKey', enabled: true, params: { keyColor: { r: 0, g: 1, b: 0 }, tolerance: 0.3, edgeSoftness: 0.1 } }]);

    fireEvent.change(screen.getByRole('slider', { name: 'Tolerance' }), { target: { value: '0.45' } });
    fireEvent.click(screen.getByRole('button', { name: /Blue/ }));
    expect(effects()[0]!.params).toMatchObject({ tolerance: 0.45, keyColor: { r: 0, g: 0, b: 1 } });

    fireEvent.click(screen.getByTitle('Disable chroma key'));
    expect(effects()[0]!.enabled).toBe(false);
    fireEvent.click(screen.getByText('Enable Green Screen'));
    expect(effects()).toHaveLength(1);
    expect(effects()[0]).toMatchObject({ enabled: true, params: { tolerance: 0.45 } });
    fireEvent.click(screen.getByText('Reset to Defaults'));
    expect(effects()[0]).toMatchObject({ enabled: true, params: { tolerance: 0.3, keyColor: { r: 0, g: 1, b: 0 } } });
  });

  it('keys the clip from a click made before the section has its engine', async () => {
    render(<GreenScreenSection clipId="c1" />);
    fireEvent.click(screen.getByText('Enable Green Screen'));
    await screen.findByText('Reset to Defaults');
    expect(effects()).toMatchObject([{ type: 'chromaKey', enabled: true }]);
  });

  it('counts a key colour within 0.1 as the preset', () => {
    expect(isKeyPresetActive({ r: 0, g: 1, b: 0 }, { r: 0.05, g: 0.95, b: 0.02 })).toBe(true);
    expect(isKeyPresetActive({ r: 0, g: 1, b: 0 }, { r: 0.15, g: 0.95, b: 0 })).toBe(false);
  });
});
