// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { BeatSyncPanel } from './BeatSyncPanel';
import { getBeatSyncStore } from '@/state/beat-sync-store';
import { useProjectStore } from '@/state/project-store';
import { makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';

function load(tracks: TrackShape[]) {
  useProjectStore.getState().loadProject({ ...makeProject(tracks, [makeMedia('media-1', 60)]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}
const analysis = { bpm: 120, confidence: 1, beats: [0, 0.5, 1].map((time, index) => ({ time, index, strength: 1 })), duration: 1, downbeats: [0] };

describe('beat sync panel', () => {
  afterEach(cleanup);

  it('offers detection first, then the tracks, the preview and a sync button that always says "Clips"', () => {
    load([{ id: 'a', type: 'audio', clips: [{ id: 'song', start: 0, duration: 10 }] }, { id: 'v', clips: [{ id: 'c1', start: 2, duration: 1 }] }]);
    render(<BeatSyncPanel clipId="song" />);
    expect(screen.getByRole('button', { name: 'Detect Beats' })).toBeTruthy();
    act(() => getBeatSyncStore().setState({ beatAnalysis: analysis }));
    fireEvent.click(screen.getByRole('button', { name: /Track 2/ }));
    expect(screen.getByText('1 clips will be synced to 3 beats')).toBeTruthy();
    expect(screen.getByTestId('beat-sync-preview').textContent).toContain('Clip 12.00s → 0.00s');
    expect(screen.getByRole('button', { name: 'Sync 1 Clips to Beats' })).toBeTruthy();
  });

  it('says so when the audio clip is alone on the timeline', () => {
    load([{ id: 'a', type: 'audio', clips: [{ id: 'solo', start: 0, duration: 10 }] }]);
    render(<BeatSyncPanel clipId="solo" />);
    act(() => getBeatSyncStore().setState({ beatAnalysis: analysis }));
    expect(screen.getByText('No other tracks with clips found. Add clips to other tracks first.')).toBeTruthy();
  });
});
