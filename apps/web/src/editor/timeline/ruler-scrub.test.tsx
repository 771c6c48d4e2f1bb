// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { disposePlaybackBridge, initializePlaybackBridge, setPlaybackBridgeDependencies } from '@/bridges/playback-bridge';
import type { PlaybackController } from '@/engines/playback/playback-controller';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { TimelineRuler } from './ruler';

describe('scrubbing on the ruler', () => {
  afterEach(() => {
    cleanup();
    disposePlaybackBridge();
  });

  it('moves the playback clock with the playhead once the editor runs', async () => {
    let scrubbing = false;
    const controller = {
      setProject: vi.fn(),
      scrubTo: vi.fn(async () => undefined),
      seek: vi.fn(async (_time: number) => undefined),
      startScrubbing: vi.fn(() => (scrubbing = true)),
      endScrubbing: vi.fn(() => (scrubbing = false)),
      getIsScrubbing: () => scrubbing,
      getCurrentTime: () => 0,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    };
    setPlaybackBridgeDependencies({
      engineStore: () => ({ initialized: true, playbackController: controller as unknown as PlaybackController, setCurrentFrame: () => undefined }),
      view: () => useTimelineViewStore.getState(),
      project: () => makeProject([]),
      subscribeProject: () => () => undefined,
    });
    await initializePlaybackBridge();
    useTimelineViewStore.setState({ scrollX: 0 });
    const { container } = render(<TimelineRuler pixelsPerSecond={100} scrollX={0} viewportWidth={800} frameRate={30} getSnapPoints={() => []} />);
    const strip = container.firstElementChild as HTMLElement;
    fireEvent.pointerDown(strip, { clientX: 150, button: 0 });
    fireEvent.pointerMove(window, { clientX: 420 });
    fireEvent.pointerUp(window, { clientX: 420 });
    expect(controller.startScrubbing).toHaveBeenCalledTimes(1);
    expect(controller.seek.mock.calls.map(([t]) => t)).toEqual([1.5, 4.2]);
    expect(controller.endScrubbing).toHaveBeenCalledTimes(1);
    expect(useTimelineViewStore.getState().playheadPosition).toBeCloseTo(4.2);
    expect(useTimelineViewStore.getState().isScrubbing).toBe(false);
  });
});
