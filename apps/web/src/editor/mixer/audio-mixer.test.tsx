// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { formatDb, formatPan, gainToDb, masterMeter, meterFill, stripMeters } from './mixer-model';

const graph = vi.hoisted(() => ({
  setMasterVolume: vi.fn(),
  updateTrackVolume: vi.fn(),
  updateTrackPan: vi.fn(),
  setTrackMuted: vi.fn(),
  setTrackSolo: vi.fn(),
}));
vi.mock('@/engines/audio/realtime-audio-graph', () => ({ getRealtimeAudioGraph: () => graph }));

const { AudioMixer } = await import('./AudioMixer');

describe('mixer readouts and meters', () => {
  it.each([
    [1, '+0.0'],
    [2, '+6.0'],
    [0, '-∞'],
    [0.0005, '-∞'],
    [0.5, '-6.0'],
  ])('gain %s reads %s dB', (gain, text) => expect(formatDb(gainToDb(gain))).toBe(text));

  it.each([
    [-0.04, 'C'],
    [-0.5, 'L 50'],
    [0.25, 'R 25'],
  ])('pan %s reads %s', (pan, text) => expect(formatPan(pan)).toBe(text));

  it('meters follow the faders: solo silences the others, the master averages the sounding strips', () => {
    const tracks = [
      { id: 'a', muted: false, solo: false },
      { id: 'b', muted: false, solo: false },
      { id: 'c', muted: true, solo: false },
    ];
    const strips = stripMeters(tracks, new Map([['b', 2]]));
    expect(strips.get('a')).toEqual({ rms: 0.4, peak: 0.48 });
    expect(strips.get('c')).toEqual({ rms: 0, peak: 0 });
    const master = masterMeter(strips.values(), 1);
    expect(master.level).toBeCloseTo(0.6);
    expect(master.peak).toBeCloseTo(0.96);
    const soloed = stripMeters([...tracks.slice(0, 2), { id: 'c', muted: false, solo: true }], new Map());
    expect([soloed.get('a')!.rms, soloed.get('c')!.rms]).toEqual([0, 0.4]);
    expect(meterFill(3 * 0.4)).toEqual({ percent: 100, color: 'red' });
    expect(meterFill(0.8).color).toBe('yellow');
  });
});

describe('audio mixer panel', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    const project = makeProject([
      { id: 'v1', clips: [] },
      { id: 'a1', type: 'audio', clips: [] },
      { id: 't1', type: 'text', clips: [] },
    ]);
    Object.assign(project.timeline.tracks[1]!, { volume: 2, pan: -0.5 });
    useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    Object.values(graph).forEach((value) => typeof value === 'function' && 'mockClear' in value && value.mockClear());
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const strip = (id: string) => screen.getByTestId(`channel-strip-${id}`);

  const state = () => useProjectStore.getState().project.timeline;
  const readout = (id: string) => [within(strip(id)).getByTestId('db-readout').textContent, within(strip(id)).getByTestId('pan-readout').textContent];

  it('lists audio and video tracks with the project\'s values; faders and pan go to the project and the graph', () => {
    render(<AudioMixer onClose={() => undefined} />);
    expect(screen.getByRole('region', { name: 'Audio Mixing Console' })).toBeTruthy();
    expect(screen.queryByTestId('channel-strip-t1')).toBeNull();
    expect(within(strip('a1')).getByTestId('db-readout').textContent).toBe('+6.0 dB');
    expect(within(strip('a1')).getByText('L 50')).toBeTruthy();
    fireEvent.change(within(strip('v1')).getByLabelText('Volume fader'), { target: { value: '0' } });
    expect(graph.updateTrackVolume).toHaveBeenCalledWith('v1', 0);
    expect(within(strip('v1')).getByTestId('db-readout').textContent).toBe('-∞ dB');
    fireEvent.change(within(strip('v1')).getByLabelText('Pan control'), { target: { value: '0.25' } });
    expect(graph.updateTrackPan).toHaveBeenCalledWith('v1', 0.25);
    fireEvent.change(screen.getByLabelText('Master volume fader'), { target: { value: '2' } });
    expect(graph.setMasterVolume).toHaveBeenCalledWith(2);
    expect([state().tracks[0]!.volume, state().tracks[0]!.pan, state().masterVolume]).toEqual([0, 0.25, 2]);
    expect(screen.getByText(/2 channels/)).toBeTruthy();
    expect(screen.getByText('Sample Rate: 48000Hz | Channels: 2')).toBeTruthy();
  });

  it('solo dims the other strips and disables their pan; mute disables the fader; both are undoable track flags', async () => {
    render(<AudioMixer />);
    fireEvent.click(within(strip('a1')).getByLabelText('Solo track'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(150);
    });
    expect(strip('v1').dataset.silent).toBe('true');
    expect((within(strip('v1')).getByLabelText('Pan control') as HTMLInputElement).disabled).toBe(true);
    expect(within(strip('v1')).getByTestId('level-meter').dataset.level).toBe('0');
    expect(within(strip('a1')).getByTestId('level-meter').dataset.level).toBe('80');
    expect(screen.getByText(/Solo active/)).toBeTruthy();
    expect(graph.setTrackSolo).toHaveBeenCalledWith('a1', true);

    fireEvent.click(within(strip('v1')).getByLabelText('Mute track'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    // The graph hears the button at once, not at the preview's next look-ahead.
    expect(graph.setTrackMuted).toHaveBeenCalledWith('v1', true);
    expect((within(strip('v1')).getByLabelText('Volume fader') as HTMLInputElement).disabled).toBe(true);
    expect(within(strip('v1')).getByLabelText('Unmute track')).toBeTruthy();
    await act(async () => {
      await useProjectStore.getState().undo();
    });
    expect(within(strip('v1')).getByLabelText('Mute track')).toBeTruthy();
  });

  it('undoes a fader, pan or master change, one step per pointer drag; a refused value changes nothing', async () => {
    render(<AudioMixer />);
    const fader = within(strip('a1')).getByLabelText('Volume fader');
    // One drag: pointer down, three moves, release.
    fireEvent.pointerDown(fader);
    for (const value of ['1.5', '1', '0.5']) fireEvent.change(fader, { target: { value } });
    fireEvent.pointerUp(window);
    fireEvent.change(within(strip('a1')).getByLabelText('Pan control'), { target: { value: '-1' } });
    fireEvent.change(screen.getByLabelText('Master volume fader'), { target: { value: '0.5' } });
    expect(readout('a1')).toEqual(['-6.0 dB', 'L 100']);
    expect(screen.getByTestId('master-strip').querySelector('[data-testid="db-readout"]')!.textContent).toBe('-6.0 dB');
    await act(async () => void (await useProjectStore.getState().undo()));
    // The project had no master level of its own, and has none again (it plays at 0 dB).
    expect(state().masterVolume).toBeUndefined();
    await act(async () => void (await useProjectStore.getState().undo()));
    expect(readout('a1')).toEqual(['-6.0 dB', 'L 50']);
    await act(async () => void (await useProjectStore.getState().undo()));
    expect(readout('a1')).toEqual(['+6.0 dB', 'L 50']);
    expect(useProjectStore.getState().setTrackVolume('a1', 5).success).toBe(false);
    expect(useProjectStore.getState().setTrackPan('a1', Number.NaN).success).toBe(false);
    expect(state().tracks[1]).toMatchObject({ volume: 2, pan: -0.5 });
  });

  it('draws nothing while hidden, and says so when there is no audio or video track', () => {
    const { container } = render(<AudioMixer visible={false} />);
    expect(container.innerHTML).toBe('');
    cleanup();
    act(() => useProjectStore.getState().createNewProject('Empty'));
    render(<AudioMixer />);
    expect(screen.getByText('No audio tracks in timeline. Add audio or video tracks to see channel strips.')).toBeTruthy();
    expect(screen.getByText('MASTER')).toBeTruthy();
  });
});
