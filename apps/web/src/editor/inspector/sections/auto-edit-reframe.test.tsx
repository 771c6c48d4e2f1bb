import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { AutoEditService, DEFAULT_AUTO_EDIT_OPTIONS } from '@/engines/beats/beat-sync';
import { getBeatDetectionEngine, type BeatAnalysis } from '@/engines/beats/beat-detection-engine';
import { useProjectStore } from '@/state/project-store';
import { useNotificationStore } from '@/ui/toast/notification-store';
import { makeMedia, makeProject, spans, type TrackShape } from '@/project/actions/test-fixtures';
import { AutoEditSection, AutoReframeSection, ratioForPlatform } from './AutoEditReframeSections';

const store = () => useProjectStore.getState();
function load(tracks: TrackShape[]) {
  store().loadProject({ ...makeProject(tracks, [makeMedia('media-1', 60, { blob: new Blob(['x']) })]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}
const grid = (count: number, step = 1): BeatAnalysis => ({
  bpm: 60,
  confidence: 1,
  beats: Array.from({ length: count }, (_, index) => ({ time: index * step, index, strength: 1 })),
  duration: count * step,
  downbeats: [],
});

describe('beat-synced auto-edit', () => {
  beforeEach(() => {
    load([
      { id: 'v1', clips: [{ id: 'a', start: 0, duration: 20 }, { id: 'b', start: 20, duration: 20 }] },
      { id: 'v2', clips: [{ id: 'c', start: 0, duration: 20, inPoint: 5 }] },
      { id: 'music', type: 'audio', clips: [{ id: 'song', start: 0, duration: 30 }] },
    ]);
    vi.spyOn(getBeatDetectionEngine(), 'analyzeFromBlob').mockResolvedValue(grid(7));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each([
    [0.5, 3],
    [1, 2],
    [0, 5],
  ])('"segments" at sensitivity %s cuts on every %s-th beat', (sensitivity, step) => {
    const points = new AutoEditService().cutPoints(grid(16), { ...DEFAULT_AUTO_EDIT_OPTIONS, cutMode: 'segments', sensitivity, minClipDuration: 0.1 });
    expect(points).toEqual(Array.from({ length: Math.ceil(16 / step) }, (_, i) => i * step));
  });

  it('asks first, then replaces the first video track with cuts from the clips in turn, undone in one step', async () => {
    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValue(true);
    vi.stubGlobal('confirm', confirm);
    render(<AutoEditSection onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Generate Auto-Edit' }));
    await screen.findByText('Cuts: 6');
    fireEvent.click(screen.getByRole('button', { name: 'Apply Auto-Edit' }));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(store().project.timeline.tracks[0]!.clips.map((c) => c.id)).toEqual(['a', 'b']);

    fireEvent.click(screen.getByRole('button', { name: 'Apply Auto-Edit' }));
    await waitFor(() => expect(store().project.timeline.tracks[0]!.clips).toHaveLength(6));
    const track = store().project.timeline.tracks[0]!;
    expect(track.clips.every((c) => c.trackId === 'v1')).toBe(true);
    // Clips a, b, c, a, b, c: c is the only one whose source starts at 5 s.
    expect(track.clips.map((c) => c.inPoint >= 5)).toEqual([false, false, true, false, false, true]);
    expect(spans(store().project, 'v1').at(-1)).toEqual([5, 6]);
    // Recomputed from every track: the 30 s song now ends last.
    expect(store().project.timeline.duration).toBe(30);
    expect(store().project.timeline.tracks[1]!.clips.map((c) => c.id)).toEqual(['c']);

    await act(() => store().undo());
    expect(store().project.timeline.tracks[0]!.clips.map((c) => c.id).sort()).toEqual(['a', 'b']);
    expect(store().project.timeline.duration).toBe(40);
  }, 30_000);

  it('says what it needs when there is no audio or the audio has no data', async () => {
    load([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 5 }] }]);
    render(<AutoEditSection onClose={() => {}} />);
    expect(screen.getByText('Add an audio track to use auto-edit')).toBeTruthy();
    cleanup();
    store().loadProject({ ...makeProject([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 5 }] }, { id: 'm', type: 'audio', clips: [{ id: 's', start: 0, duration: 5 }] }]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    render(<AutoEditSection onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Generate Auto-Edit' }));
    await screen.findByText('Audio file not loaded');
  });
});

describe('auto reframe', () => {
  afterEach(cleanup);

  it('picks the first matching ratio for a platform', () => {
    expect(ratioForPlatform('instagram-feed')).toBe('1:1');
    expect(ratioForPlatform('youtube')).toBe('16:9');
  });

  it('resizes the project to TikTok by default, undoably, and names a bare ratio in its toast', async () => {
    load([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 5 }] }]);
    render(<AutoReframeSection clipId="a" />);
    expect(screen.getByText('Output: 1080 x 1920')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Analyze & Reframe' }));
    await screen.findByRole('button', { name: 'Applied - Click to Reanalyze' }, { timeout: 10_000 });
    expect(store().project.settings).toMatchObject({ width: 1080, height: 1920 });
    expect(useNotificationStore.getState().notifications.at(-1)).toMatchObject({ title: 'Auto Reframe Applied', message: 'Project resized to TikTok (1080x1920)' });
    await act(() => store().undo());
    expect(store().project.settings).toMatchObject({ width: 1920, height: 1080 });

    fireEvent.click(screen.getByRole('button', { name: '4:5' }));
    expect(screen.getByRole('button', { name: /TikTok/ }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Applied - Click to Reanalyze' }));
    await waitFor(() => expect(useNotificationStore.getState().notifications.at(-1)?.message).toBe('Project resized to 4:5 (1080x1350)'), { timeout: 10_000 });
  }, 30_000);
});
