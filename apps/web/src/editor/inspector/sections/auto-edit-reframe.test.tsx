// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { AutoEditService, DEFAULT_AUTO_EDIT_OPTIONS } from '@/engines/beats/beat-sync';
import { getBeatDetectionEngine, type BeatAnalysis } from '@/engines/beats/beat-detection-engine';
import { useProjectStore } from '@/state/project-store';
import { useNotificationStore, type Notification } from '@/ui/toast/notification-store';
import { makeMedia, makeProject, spans, type TrackShape } from '@/project/actions/test-fixtures';
import { AutoEditSection, AutoReframeSection, ratioForPlatform } from './AutoEditReframeSections';
import { cropPath, findSubjects, reframeKeyframes, withReframe } from './reframe-model';
import { openAnalysisFrames } from '@/engines/stabilization/stabilization-engine';

// The clip's frames as the reframing reads them: none unless a test gives some.
vi.mock('@/engines/stabilization/stabilization-engine', async (original) => ({
  ...(await original<typeof import('@/engines/stabilization/stabilization-engine')>()),
  openAnalysisFrames: vi.fn(async () => ({ videoWidth: 0, videoHeight: 0, duration: NaN, frameAt: async () => null, close() {} })),
}));

const store = () => useProjectStore.getState();
/**
 * The notifications posted while the case runs, kept after their toast has left: a toast leaves
 * after a few seconds, which a case on a busy machine can outlast before it looks.
 */
function postedNotifications() {
  const posted: Notification[] = [];
  const stop = useNotificationStore.subscribe((state, before) => posted.push(...state.notifications.filter((n) => !before.notifications.includes(n))));
  onTestFinished(stop);
  return posted;
}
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
    const posted = postedNotifications();
    render(<AutoReframeSection clipId="a" />);
    expect(screen.getByText('Output: 1080 x 1920')).toBeTruthy();
    // The steering settings at their defaults.
    expect(['Tracking Speed', 'Smoothing', 'Center Bias'].map((label) => screen.getByText(label).parentElement!.textContent)).toEqual(['Tracking Speed50%', 'Smoothing80%', 'Center Bias30%']);
    expect(screen.getByRole('switch', { name: 'Follow Subject' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Analyze & Reframe' }));
    await screen.findByRole('button', { name: 'Applied - Click to Reanalyze' });
    expect(store().project.settings).toMatchObject({ width: 1080, height: 1920 });
    expect(posted.at(-1)).toMatchObject({ title: 'Auto Reframe Applied', message: 'Project resized to TikTok (1080x1920)' });
    await act(() => store().undo());
    expect(store().project.settings).toMatchObject({ width: 1920, height: 1080 });

    fireEvent.click(screen.getByRole('button', { name: '4:5' }));
    expect(screen.getByRole('button', { name: /TikTok/ }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Applied - Click to Reanalyze' }));
    await waitFor(() => expect(posted.at(-1)?.message).toBe('Project resized to 4:5 (1080x1350)'));
  }, 30_000);

  it('with a subject found, one undo takes back the new frame and the crop together, one redo makes both again, and a reanalysis that finds the same is no step', async () => {
    /** A grey frame with a skin-toned block that moves right over the clip. */
    const frameAt = async (time: number, width: number, height: number) => {
      const data = new Uint8ClampedArray(width * height * 4);
      const left = Math.round(width * (0.1 + 0.1 * time));
      for (let i = 0; i < width * height; i++) {
        const [x, y] = [i % width, Math.floor(i / width)];
        const skin = x >= left && x < left + width / 5 && y >= height / 3 && y < (2 * height) / 3;
        data.set(skin ? [200, 140, 110, 255] : [60, 60, 60, 255], i * 4);
      }
      return { data, width, height };
    };
    vi.mocked(openAnalysisFrames).mockResolvedValue({ videoWidth: 320, videoHeight: 180, duration: 5, frameAt, close() {} });
    load([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 5 }] }]);
    // An edit of the clip before, which the undo must leave.
    store().updateClipBlendOpacity('a', 80);
    const saved = () => JSON.stringify(store().getFullProject(), (key, value: unknown) => (key === 'modifiedAt' || key === 'lastModified' ? undefined : value));
    const before = saved();
    const posted = postedNotifications();
    render(<AutoReframeSection clipId="a" />);
    fireEvent.click(screen.getByRole('button', { name: 'Analyze & Reframe' }));
    await screen.findByRole('button', { name: 'Applied - Click to Reanalyze' });
    expect(store().project.settings).toMatchObject({ width: 1080, height: 1920 });
    const keyed = new Set(store().getClip('a')!.keyframes?.map((k) => k.property));
    expect(keyed.has('position.x') && keyed.has('scale.x'), [...keyed].join(', ')).toBe(true);
    const after = saved();

    await act(() => store().undo());
    expect(saved(), 'one undo gives back the project of before').toBe(before);
    await act(() => store().redo());
    expect(saved(), 'one redo makes the frame and the crop again').toBe(after);

    const steps = store().actionExecutor.getHistory().getHistoryEntries().length;
    fireEvent.click(screen.getByRole('button', { name: 'Applied - Click to Reanalyze' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Applied - Click to Reanalyze' }).hasAttribute('disabled')).toBe(false));
    await waitFor(() => expect(posted.filter((n) => n.title === 'Auto Reframe Applied')).toHaveLength(2));
    expect(saved()).toBe(after);
    expect(store().actionExecutor.getHistory().getHistoryEntries()).toHaveLength(steps);
    await act(() => store().undo());
    expect(saved(), 'after the reanalysis, one undo still gives back the project of before').toBe(before);
  }, 30_000);
});

describe('auto reframe\'s crop path', () => {
  const W = 160;
  const H = 90;
  /** A grey frame with a skin-toned 40 × 24 block whose left edge is at x. */
  const frame = (x: number) => {
    const data = new Uint8ClampedArray(W * H * 4);
    for (let i = 0; i < W * H; i++) {
      const [px, py] = [i % W, Math.floor(i / W)];
      const skin = px >= x && px < x + 40 && py >= 30 && py < 54;
      data.set(skin ? [200, 140, 110, 255] : [60, 60, 60, 255], i * 4);
    }
    return { data, width: W, height: H };
  };
  const subjects = async (xs: number[]) => (await findSubjects(xs.map((_, i) => i * 0.5), async (t) => frame(xs[Math.round(t / 0.5)]!)))!;
  const steady = { trackingSpeed: 1, smoothing: 0, centerBias: 0, followSubject: true };
  const centreX = (c: { cropX: number; cropWidth: number }) => c.cropX + c.cropWidth / 2;

  it('follows the subject by the settings: on, off, pulled to the centre, slowed, smoothed', async () => {
    const found = await subjects([8, 8, 112, 112]);
    const ratio = 9 / 16;
    const cases: [string, Partial<typeof steady>, number[]][] = [
      ['following', {}, [28, 28, 132, 132]],
      ['not following', { followSubject: false }, [80, 80, 80, 80]],
      ['half-way to the centre', { centerBias: 0.5 }, [54, 54, 106, 106]],
      ['at half speed', { trackingSpeed: 0.5 }, [28, 28, 80, 106]],
    ];
    // The crop is 50.6 px wide, kept inside the frame, and its place rounded to whole pixels.
    for (const [what, change, want] of cases) {
      const got = cropPath(found, ratio, { ...steady, ...change }).map(centreX);
      got.forEach((x, i) => expect(Math.abs(x - want[i]!), `${what} at sample ${i}: ${got.join(', ')}`).toBeLessThanOrEqual(1.5));
    }
    const smoothed = cropPath(found, ratio, { ...steady, smoothing: 0.3 }).map(centreX);
    expect(smoothed[1]! - smoothed[0]!).toBeGreaterThan(10);
    expect(smoothed[3]! - smoothed[1]!).toBeLessThan(96);
  });

  it('places and scales the clip so each crop fills the new frame', async () => {
    const found = await subjects([112]);
    const [crop] = cropPath(found, 9 / 16, steady);
    const output = { width: 1080, height: 1920 };
    const keys = reframeKeyframes([crop!], found, { fitMode: 'contain', anchor: { x: 0.5, y: 0.5 } }, output);
    const value = (property: string) => keys.find((k) => k.property === property)!.value as number;
    // Contained in 1080 × 1920 the 160 px frame is 1080 px wide: 6.75 output pixels per analysed one.
    const scale = value('scale.x');
    expect(scale * 6.75 * crop!.cropHeight).toBeCloseTo(1920, 6);
    // The crop's centre lands on the frame's centre.
    const centre = output.width / 2 + value('position.x') + scale * 6.75 * (centreX(crop!) - W / 2);
    expect(centre).toBeCloseTo(540, 6);
    expect(withReframe([{ id: 'mine', property: 'position.x', time: 0, value: 3, easing: 'linear' }, { id: 'o', property: 'opacity', time: 0, value: 1, easing: 'linear' }], keys).map((k) => k.id)).toEqual(['o', ...keys.map((k) => k.id)]);
  });
});
