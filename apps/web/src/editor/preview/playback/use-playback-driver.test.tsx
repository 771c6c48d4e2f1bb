// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, renderHook } from '@testing-library/react';
import { PlaybackDriver } from './playback-driver';
import { usePlaybackDriver, type PlaybackDriverInputs } from './use-playback-driver';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('where a run starts', () => {
  // Each step is one render of the stage: the flag and the playhead it shows. The start position is
  // what the driver holds when it is told to play.
  const cases: { name: string; steps: { playing: boolean; playhead: number }[]; starts: number[] }[] = [
    { name: 'a seek and a play in one update start at the seek', steps: [{ playing: false, playhead: 12 }, { playing: true, playhead: 0 }], starts: [0] },
    { name: 'a play alone starts at the playhead', steps: [{ playing: false, playhead: 4 }, { playing: true, playhead: 4 }], starts: [4] },
    {
      name: 'after a pause, a seek and a play in one update start at the seek',
      steps: [{ playing: false, playhead: 2 }, { playing: true, playhead: 2 }, { playing: true, playhead: 9 }, { playing: false, playhead: 9 }, { playing: true, playhead: 1 }],
      starts: [2, 1],
    },
  ];
  it.each(cases)('$name', ({ steps, starts }) => {
    const seen: number[] = [];
    const followed: number[] = [];
    vi.spyOn(PlaybackDriver.prototype, 'followPlayhead').mockImplementation((t: number) => void followed.push(t));
    vi.spyOn(PlaybackDriver.prototype, 'update').mockImplementation((playing: boolean) => {
      if (playing) seen.push(followed[followed.length - 1] ?? Number.NaN);
    });
    vi.spyOn(PlaybackDriver.prototype, 'dispose').mockImplementation(() => undefined);
    const base = { canvas: { current: null }, offscreen: () => null, renderer: () => null, scene: () => ({ tracks: [] }) as never, muted: false, restartOn: [] };
    const { rerender } = renderHook((props: Pick<PlaybackDriverInputs, 'playing' | 'playhead'>) => usePlaybackDriver({ ...base, ...props }), { initialProps: steps[0]! });
    for (const step of steps.slice(1)) rerender(step);
    expect(seen).toEqual(starts);
  });
});
