// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useEngineStore } from '@/state/engine-store';
import { getMotionTrackingBridge } from '@/bridges/motion-tracking-bridge';
import { makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { AdjustmentLayersSection, MotionTrackingSection, NestedSequencesSection } from './PeripherySections';
import { smoothTrack, trackedKeyframes } from './motion-tracking-model';

function load(tracks: TrackShape[]) {
  useProjectStore.getState().loadProject({ ...makeProject(tracks), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}

describe('periphery sections', () => {
  afterEach(cleanup);

  it('groups two selected clips into an 8 s compound clip and renames a copy of it', async () => {
    load([{ id: 'v1', clips: [{ id: 'a', start: 2, duration: 3 }] }, { id: 'v2', clips: [{ id: 'b', start: 4, duration: 6 }] }]);
    useUIStore.getState().selectMultiple([{ type: 'clip', id: 'a' }, { type: 'clip', id: 'b' }]);
    render(<NestedSequencesSection />);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Create Compound Clip' }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByText('2 clips selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Create Compound Clip' }));
    const row = await screen.findByTestId('compound-row');
    expect(row.textContent).toContain('Compound Clip 1');
    expect(row.textContent).toContain('2 clips • 0:08 • 2 tracks');
    fireEvent.click(within(row).getByTitle('Duplicate'));
    expect(screen.getAllByTestId('compound-row')[1]!.textContent).toContain('Compound Clip 1 (Copy)');
    fireEvent.click(within(row).getByTitle('Rename'));
    const field = within(row).getByRole('textbox');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    const engine = await useEngineStore.getState().getNestedSequenceEngine();
    expect(engine.getAllCompoundClips()[0]!.name).toBe('');
    act(() => engine.getAllCompoundClips().forEach((c) => engine.deleteCompoundClip(c.id)));
  });

  it('numbers layers across tracks, takes the clip span, lists another track\'s layer apart, and edits it', async () => {
    load([{ id: 'v1', clips: [{ id: 'a', start: 3, duration: 4 }] }, { id: 'v2', clips: [{ id: 'b', start: 0, duration: 2 }] }]);
    const engine = await useEngineStore.getState().getAdjustmentLayerEngine();
    engine.clearAll();
    const { unmount } = render(<AdjustmentLayersSection clipId="b" />);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Add Adjustment Layer' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Add Adjustment Layer' }));
    unmount();
    render(<AdjustmentLayersSection clipId="a" />);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Add Adjustment Layer' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Add Adjustment Layer' }));
    expect(screen.getByText('Track Layers (1)')).toBeTruthy();
    expect(screen.getByText('Other Layers')).toBeTruthy();
    const own = engine.getLayersForTrack('v1')[0]!;
    expect(own).toMatchObject({ name: 'Adjustment 2', startTime: 3, duration: 4, opacity: 1, blendMode: 'normal' });
    fireEvent.click(screen.getByRole('button', { name: '+ Contrast' }));
    fireEvent.click(screen.getByRole('button', { name: '+ Contrast' }));
    const effects = engine.getLayer(own.id)!.effects;
    expect(effects.map((e) => e.type)).toEqual(['contrast', 'contrast']);
    expect(new Set(effects.map((e) => e.id)).size).toBe(2);
    fireEvent.click(screen.getByRole('button', { name: 'Duplicate' }));
    expect(engine.getLayersForTrack('v1').map((l) => l.name)).toEqual(['Adjustment 2', 'Adjustment 2 (Copy)']);
  });

  it('applies a track to its clip as keyframes that move it, edits the attachment after, and removes it in one step each', async () => {
    load([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 5 }] }]);
    const bridge = getMotionTrackingBridge();
    render(<MotionTrackingSection clipId="a" />);
    expect(screen.getByTestId('tracking-simulated').textContent).toContain('Applying it moves the clip along that path');
    expect(screen.getByText('Track objects to pin graphics, text, or effects')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Options' }));
    expect(screen.getByText('Reduces jitter in tracking path')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Start Tracking' }));
    await screen.findByTestId('tracking-result');
    expect(screen.getByTestId('tracking-result').textContent).toContain('151 keyframes captured • 4 frames lost');
    const keyframes = () => useProjectStore.getState().getClip('a')!.keyframes;
    const at = (property: string, time: number) => keyframes().find((k) => k.property === property && Math.abs(k.time - time) < 1e-9)?.value as number | undefined;
    const count = (property: string) => keyframes().filter((k) => k.property === property).length;

    // Before applying, an offset only changes the section.
    fireEvent.change(screen.getByLabelText('X Offset'), { target: { value: '10' } });
    expect(bridge.getTrackingOffset('a')).toBeNull();
    expect(keyframes()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Apply Tracking to Clip' }));
    expect(screen.getByTestId('tracking-applied').textContent).toContain('Tracking Applied');
    expect(['position.x', 'position.y', 'scale.x', 'scale.y', 'rotation'].map(count)).toEqual([151, 151, 151, 151, 151]);
    const track = bridge.getTrackingDataForClip('a').at(-1)!;
    const moved = (frame: number) => track.keyframes[frame]!.position.x - track.keyframes[0]!.position.x;
    expect(at('position.x', 0)).toBe(10);
    expect(at('position.x', 2)).toBeCloseTo(10 + moved(60), 9);
    expect(at('scale.x', 0)).toBe(1);

    // After applying, each change reaches the bridge with both coordinates and moves the clip.
    fireEvent.change(screen.getByLabelText('Y Offset'), { target: { value: '-4' } });
    expect(bridge.getTrackingOffset('a')).toEqual({ x: 10, y: -4 });
    expect(at('position.y', 0)).toBe(-4);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Rotation' }));
    expect(count('rotation')).toBe(0);
    expect(count('position.x')).toBe(151);

    // A press in the inspector opens its own step of the history.
    useProjectStore.getState().actionHistory.openStep();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Tracking' }));
    expect(keyframes()).toEqual([]);
    expect(bridge.getTrackingOffset('a')).toBeNull();
    expect(screen.getByRole('button', { name: 'Apply Tracking to Clip' })).toBeTruthy();
    await act(() => useProjectStore.getState().undo());
    expect(count('position.x')).toBe(151);
    expect(screen.getByTestId('tracking-applied')).toBeTruthy();
  }, 60_000);
});

describe('a track written as keyframes', () => {
  const frame = (i: number, x: number) => ({ frame: i, position: { x, y: 0 }, scale: 1, rotation: 0 });

  it('smooths the path by the frames around each one, and leaves out frames past the clip', () => {
    const jittery = [0, 4, 0, 4, 0].map((x, i) => frame(i, x));
    expect(smoothTrack(jittery, 1).map((k) => +k.position.x.toFixed(6))).toEqual([2, 1.333333, 2.666667, 1.333333, 2]);
    expect(smoothTrack(jittery, 0).map((k) => k.position.x)).toEqual([0, 4, 0, 4, 0]);
    const transform = { position: { x: 100, y: 0 }, scale: { x: 2, y: 2 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
    const written = trackedKeyframes({ keyframes: [10, 20, 30, 40].map((x, i) => frame(i, x)), frameRate: 10 }, { duration: 0.2, transform }, { offset: { x: 5, y: 0 }, applyScale: false, applyRotation: false, smoothing: 0 });
    expect(written.filter((k) => k.property === 'position.x').map((k) => [k.time, k.value])).toEqual([[0, 105], [0.1, 115], [0.2, 125]]);
  });
});
