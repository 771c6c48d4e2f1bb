import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useEngineStore } from '@/state/engine-store';
import { getMotionTrackingBridge } from '@/bridges/motion-tracking-bridge';
import { makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { AdjustmentLayersSection, MotionTrackingSection, NestedSequencesSection } from './PeripherySections';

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

  it('says the tracker is simulated and offers no attachment of its path', async () => {
    load([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 5 }] }]);
    render(<MotionTrackingSection clipId="a" />);
    expect(screen.getByTestId('tracking-simulated').textContent).toContain('Simulated');
    fireEvent.click(screen.getByRole('button', { name: 'Start Tracking' }));
    await screen.findByTestId('tracking-result', {}, { timeout: 20_000 });
    expect(screen.getByTestId('tracking-result').textContent).toContain('151 keyframes captured • 4 frames lost');
    expect(screen.queryByRole('button', { name: 'Apply Tracking to Clip' })).toBeNull();
    expect(getMotionTrackingBridge().getTrackingOffset('a')).toBeNull();
  }, 60_000);
});
