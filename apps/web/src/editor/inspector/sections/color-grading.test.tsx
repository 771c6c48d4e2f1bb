// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { getEffectsBridge } from '@/bridges/effects-bridge';
import { makeProject } from '@/project/actions/test-fixtures';
import { ColorGradingPanel, ColorWheels } from './ColorGradingPanel';
import { DEFAULT_COLOR_WHEELS } from '@/engines/effects/color-grading';
import { addCurvePoint, dragCurvePoint, evaluateCurve, isWhiteBalancePresetActive, wheelColorAt, wheelMarker, WHITE_BALANCE_PRESETS } from './color-grading-model';

const box = { left: 100, top: 50, width: 96, height: 96 };

describe('colour wheel geometry', () => {
  it.each([
    ['the centre', 148, 98, { r: 0, g: 0, b: 0 }],
    ['the right edge', 196, 98, { r: 1, g: -0.5, b: 0 }],
    ['the top edge', 148, 50, { r: 0, g: -0.5, b: 1 }],
    ['far outside to the left', -400, 98, { r: -1, g: 0.5, b: 0 }],
  ])('a press at %s gives %j', (_, x, y, colour) => {
    expect(wheelColorAt(box, x, y)).toEqual(colour);
  });

  it('puts the marker 44 px out at full strength and keeps it white near the centre', () => {
    expect(wheelMarker({ r: 1, g: -0.5, b: 0 })).toEqual({ x: 44, y: -0, fill: 'rgb(255, 65, 128)' });
    expect(wheelMarker({ r: 0.05, g: 0, b: 0.05 }).fill).toBe('#ffffff');
  });

  it('resets one wheel on a double-click and gamma on a double-click of its value', () => {
    const seen: unknown[] = [];
    const values = { ...structuredClone(DEFAULT_COLOR_WHEELS), shadows: { r: 0.3, g: 0, b: 0 }, midtones: { r: 0.2, g: 0.1, b: 0 }, midtonesGamma: 2 };
    render(<ColorWheels values={values} onChange={(v) => seen.push(v)} />);
    expect(screen.queryByText('Reset')).toBeNull();
    fireEvent.doubleClick(screen.getByTestId('color-wheel-midtones'));
    fireEvent.doubleClick(screen.getByText('2.00'));
    expect(seen).toEqual([
      { ...values, midtones: { r: 0, g: 0, b: 0 } },
      { ...values, midtonesGamma: 1 },
    ]);
    cleanup();
  });
});

describe('tone curves', () => {
  const bent = [
    { x: 0, y: 0 },
    { x: 0.5, y: 0.75 },
    { x: 1, y: 1 },
  ];
  it('runs a spline through its points, clamped, and is the identity with too few', () => {
    expect(evaluateCurve(bent, 0.5)).toBeCloseTo(0.75);
    expect(evaluateCurve(bent, 0.25)).toBeGreaterThan(0.25);
    expect(evaluateCurve([{ x: 0, y: 1 }, { x: 0.2, y: 1 }, { x: 1, y: 0 }], 0.1)).toBeLessThanOrEqual(1);
    expect(evaluateCurve([{ x: 0, y: 0.3 }], 0.6)).toBe(0.6);
  });

  it('moves the end points only up and down and keeps inner points off their neighbours', () => {
    expect(dragCurvePoint(bent, 0, { x: 0.4, y: 0.2 })[0]).toEqual({ x: 0, y: 0.2 });
    expect(dragCurvePoint(bent, 2, { x: 0.4, y: 1.5 })[2]).toEqual({ x: 1, y: 1 });
    expect(dragCurvePoint(bent, 1, { x: 1, y: 0.5 })[1]).toEqual({ x: 0.99, y: 0.5 });
  });

  it('adds clicked points in order, except at the very ends', () => {
    expect(addCurvePoint(bent, { x: 0.25, y: 0.4 }).map((p) => p.x)).toEqual([0, 0.25, 0.5, 1]);
    expect(addCurvePoint(bent, { x: 0.005, y: 0.4 })).toHaveLength(3);
  });
});

describe('white balance presets', () => {
  it.each([
    [-40, 8, true],
    [-40.4, 8, true],
    [-40.5, 8, false],
  ])('temperature %d with tint %d highlights Tungsten: %s', (temperature, tint, active) => {
    expect(isWhiteBalancePresetActive(WHITE_BALANCE_PRESETS[0], temperature, tint)).toBe(active);
  });
});

describe('colour grading panel', () => {
  beforeEach(async () => {
    await getEffectsBridge().initialize();
    useProjectStore.getState().loadProject(makeProject([{ id: 'v', clips: [{ id: 'c1', start: 0, duration: 2 }] }]));
  });
  afterEach(() => {
    cleanup();
    getEffectsBridge().reset();
  });

  // Reading a file is asynchronous; on a busy machine it may take a while.
  const chooseFile = (name: string, text: string) => fireEvent.change(screen.getByTestId('lut-file-input'), { target: { files: [new File([text], name)] } });
  const cube = ['LUT_3D_SIZE 2', '0 0 0', '1 0 0', '0 1 0', '1 1 0', '0 0 1', '1 0 1', '0 1 1', '1 1 1'].join('\n');

  it('loads a LUT onto the clip, shows its size, takes it off again, and shows a bad file without touching the grade', async () => {
    render(<ColorGradingPanel clipId="c1" />);
    fireEvent.click(screen.getByText('Tungsten'));
    expect(useProjectStore.getState().getClip('c1')!.colorGrading).toMatchObject({ temperature: -40, tint: 8 });
    fireEvent.click(screen.getByText('LUT'));
    chooseFile('look.CUBE', cube);
    await screen.findByText('2x2x2 LUT');
    // The clip's grade and the loader's own name of the file are drawn in separate updates.
    await waitFor(() => expect(screen.getByTestId('lut-name').textContent).toBe('look.CUBE'));
    expect(useProjectStore.getState().getClip('c1')!.colorGrading!.lut).toMatchObject({ size: 2, intensity: 1 });

    chooseFile('look.png', cube);
    expect((await screen.findByRole('alert')).textContent).toContain('Unsupported file format. Please use .cube or .3dl files.');
    expect(useProjectStore.getState().getClip('c1')!.colorGrading!.lut).toMatchObject({ size: 2 });

    fireEvent.click(screen.getByTitle('Remove LUT'));
    await waitFor(() => expect(useProjectStore.getState().getClip('c1')!.colorGrading!.lut).toBeUndefined());
    expect(screen.getByText('Load LUT (.cube, .3dl)')).toBeTruthy();
    expect(useProjectStore.getState().getClip('c1')!.colorGrading).toMatchObject({ temperature: -40, tint: 8 });
  });
});
