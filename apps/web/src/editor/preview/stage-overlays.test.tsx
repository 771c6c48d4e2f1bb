// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { useProjectStore } from '@/state/project-store';
import { StageCropEditor } from './CropModeView';
import { useUIStore } from '@/state/ui-store';
import { MotionPathOverlay, StageMotionPath } from './MotionPathOverlay';
import { pathPositionAt } from '@/engines/motion/motion-paths';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('stage motion path', () => {
  const path = (showPath: boolean) => ({ enabled: true, pathType: 'linear' as const, points: [{ x: 0, y: 0, time: 0 }, { x: 100, y: 0, time: 1 }], showPath, autoOrient: false, alignOrigin: [0.5, 0.5] as [number, number] });
  const load = (showPath: boolean) => {
    const project = makeProject([{ id: 'v1', clips: [{ id: 'a', start: 2, duration: 4 }, { id: 'b', start: 0, duration: 2 }] }], [makeMedia('media-1', 10)]);
    useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    useProjectStore.getState().setClipMotionPath('a', path(showPath));
  };
  const stage = () => <StageMotionPath width={1920} height={1080} playhead={4} playing={false} tracks={useProjectStore.getState().project.timeline.tracks} />;

  it('draws the clip\'s stored path only while it is shown, and nothing for a clip without one', () => {
    load(false);
    const { rerender } = render(stage());
    act(() => useUIStore.getState().setMotionPathMode(true, 'a'));
    rerender(stage());
    expect(screen.queryByTestId('motion-path-line')).toBeNull();
    act(() => void useProjectStore.getState().setClipMotionPath('a', path(true)));
    rerender(stage());
    expect(screen.getAllByTestId('motion-path-point')).toHaveLength(2);
    expect(screen.getByTestId('motion-path-line')).toBeTruthy();
    act(() => useUIStore.getState().setMotionPathMode(true, 'b'));
    rerender(stage());
    expect(screen.queryByTestId('motion-path-overlay')).toBeNull();
    act(() => useUIStore.getState().setMotionPathMode(false));
  });

  it('writes a dragged point to the clip, its handles carried along, as one undo step', async () => {
    load(true);
    useProjectStore.getState().setClipMotionPath('a', { ...path(true), points: [{ x: 0, y: 0, time: 0, controlPoints: { cp1: { x: -10, y: 0 }, cp2: { x: 10, y: 0 } } }, { x: 100, y: 0, time: 1 }] });
    const { rerender } = render(stage());
    act(() => useUIStore.getState().setMotionPathMode(true, 'a'));
    rerender(stage());
    const [first] = screen.getAllByTestId('motion-path-point');
    fireEvent.mouseDown(first!, { button: 0, clientX: 0, clientY: 0 });
    // The test DOM lays nothing out: one screen pixel is one output pixel.
    act(() => {
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 5, clientY: 10 }));
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 20, clientY: 30 }));
      window.dispatchEvent(new MouseEvent('mouseup', { clientX: 20, clientY: 30 }));
    });
    expect(useProjectStore.getState().getClip('a')!.motionPath!.points[0]).toEqual({ x: 20, y: 30, time: 0, controlPoints: { cp1: { x: 10, y: 30 }, cp2: { x: 30, y: 30 } } });
    await act(() => useProjectStore.getState().undo());
    expect(useProjectStore.getState().getClip('a')!.motionPath!.points[0]).toMatchObject({ x: 0, y: 0 });
    act(() => useUIStore.getState().setMotionPathMode(false));
  });
});

describe('motion path overlay', () => {
  const path = (enabled: boolean, showPath: boolean) => ({ enabled, showPath, points: [{ x: 0, y: 0, time: 0 }, { x: 10, y: 0, time: 1 }] });
  const overlay = (p: ReturnType<typeof path>, clipDuration: number) => (
    <MotionPathOverlay path={p} width={100} height={100} currentTime={1} clipDuration={clipDuration} onPointMove={() => {}} onPointAdd={() => {}} onPointRemove={() => {}} onControlPointMove={() => {}} />
  );

  it('shows nothing unless enabled and shown, and no playhead marker for a clip of no length', () => {
    const { rerender } = render(overlay(path(false, true), 2));
    expect(screen.queryByTestId('motion-path-overlay')).toBeNull();
    rerender(overlay(path(true, false), 2));
    expect(screen.queryByTestId('motion-path-overlay')).toBeNull();
    rerender(overlay(path(true, true), 2));
    expect(screen.getByTestId('motion-path-playhead').dataset.x).toBe('55');
    rerender(overlay(path(true, true), 0));
    expect(screen.queryByTestId('motion-path-playhead')).toBeNull();
  });

  it('places the playhead marker on the curve the clip runs: the spline of a smooth path, not the bezier through its points', () => {
    const points = [{ x: 0, y: 0, time: 0 }, { x: 20, y: 40, time: 0.5 }, { x: 40, y: 0, time: 1 }];
    const at = (pathType: 'bezier' | 'catmull-rom') => {
      const { unmount } = render(
        <MotionPathOverlay path={{ enabled: true, showPath: true, pathType, points }} width={100} height={100} currentTime={0.25} clipDuration={1} onPointMove={() => {}} onPointAdd={() => {}} onPointRemove={() => {}} onControlPointMove={() => {}} />,
      );
      const marker = screen.getByTestId('motion-path-playhead').dataset;
      unmount();
      return { x: Number(marker.x), y: Number(marker.y) };
    };
    const clip = pathPositionAt({ pathType: 'catmull-rom', points }, 0.25, false)!;
    const smooth = at('catmull-rom');
    expect(smooth.x).toBeCloseTo(clip.x + 50, 6);
    expect(smooth.y).toBeCloseTo(clip.y + 50, 6);
    expect(Math.abs(at('bezier').y - smooth.y)).toBeGreaterThan(1);
  });
});

describe('stage crop editor', () => {
  it('covers the stage for a clip with a picture, and leaving crop mode releases its address', () => {
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:crop-1');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const media = makeMedia('m1', 10, { type: 'image', blob: new Blob(['x'], { type: 'image/png' }) });
    const project = makeProject([{ id: 'v1', clips: [{ id: 'c1', start: 0, duration: 5, mediaId: 'm1' }] }], [media]);
    useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    render(<StageCropEditor screen={{ width: 640, height: 400 }} playhead={1} />);
    expect(screen.queryByTestId('crop-mode')).toBeNull();
    act(() => useUIStore.getState().setCropMode(true, 'c1'));
    expect(screen.getByText('Crop Video')).toBeTruthy();
    expect(screen.getByText('Loading video...')).toBeTruthy();
    expect((screen.getByText('Apply') as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('img')!.getAttribute('src')).toBe('blob:crop-1');
    act(() => fireEvent.click(screen.getByText('Cancel')));
    expect(useUIStore.getState().cropMode).toBe(false);
    expect(screen.queryByTestId('crop-mode')).toBeNull();
    expect(created).toHaveBeenCalledTimes(1);
    expect(revoked).toHaveBeenCalledWith('blob:crop-1');
  });
});
