import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { progressSeekTime, screenBoxSize } from './stage-geometry';
import { EDIT_RENDER_DELAY_MS, StillFrameScheduler } from './still-frame-scheduler';

describe('stage screen box', () => {
  it.each([
    [1, false, { width: 1000, height: 562.5 }],
    [0.5, false, { width: 500, height: 281.25 }],
    [2, false, { width: 1048, height: 648 }],
    [1, true, { width: 1048, height: 648 }],
  ])('a 1920×1080 project in 1048×648 at zoom %d (filling %s)', (zoom, filling, box) => {
    expect(screenBoxSize({ width: 1048, height: 648 }, { width: 1920, height: 1080 }, zoom, filling)).toEqual(box);
  });

  it('is empty while the area has no size, and fits by height in a wide area', () => {
    expect(screenBoxSize({ width: 0, height: 600 }, { width: 1920, height: 1080 }, 1)).toEqual({ width: 0, height: 0 });
    expect(screenBoxSize({ width: 2000, height: 248 }, { width: 1000, height: 1000 }, 1)).toEqual({ width: 200, height: 200 });
  });

  it('seeks a click in the middle of an empty project to 5 s', () => {
    expect(progressSeekTime(0.5, 0)).toBe(5);
    expect(progressSeekTime(1.4, 12)).toBe(12);
  });
});

describe('still-frame scheduling', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const renders: number[] = [];
    const resolvers: Array<(drawn: boolean) => void> = [];
    const placeholder = vi.fn();
    const releaseCache = vi.fn();
    let playhead = 0;
    const scheduler = new StillFrameScheduler(
      {
        render: (t) => {
          renders.push(t);
          return new Promise<boolean>((resolve) => resolvers.push(resolve));
        },
        placeholder,
        releaseCache,
      },
      { playhead: 0, modifiedAt: 1 },
      () => playhead,
    );
    const finish = async (drawn = true) => {
      resolvers.shift()!(drawn);
      await vi.advanceTimersByTimeAsync(0);
    };
    const move = (t: number, modifiedAt = 1) => {
      playhead = t;
      scheduler.trigger({ playhead: t, modifiedAt, playing: false, dragging: false });
    };
    return { scheduler, renders, finish, move, placeholder, releaseCache };
  }

  it('follows a running render with only the latest request', async () => {
    const { scheduler, renders, finish } = setup();
    void scheduler.request(0);
    for (const t of [1, 2, 3]) void scheduler.request(t);
    expect(renders).toEqual([0]);
    await finish();
    expect(renders).toEqual([0, 3]);
    await finish();
    expect(renders).toEqual([0, 3]);
  });

  it('renders a playhead move at once and a burst of edits once, 150 ms after the last', async () => {
    const { renders, finish, move } = setup();
    move(0.04);
    expect(renders).toEqual([0.04]);
    await finish();
    move(0.04, 2);
    await vi.advanceTimersByTimeAsync(100);
    move(0.04, 3);
    await vi.advanceTimersByTimeAsync(EDIT_RENDER_DELAY_MS - 1);
    expect(renders).toEqual([0.04]);
    await vi.advanceTimersByTimeAsync(1);
    expect(renders).toEqual([0.04, 0.04]);
  });

  it('draws the placeholder when the render drew nothing', async () => {
    const { renders, finish, move, placeholder } = setup();
    move(1);
    await finish(false);
    expect(renders).toEqual([1]);
    expect(placeholder).toHaveBeenCalledWith(1);
  });

  it('does nothing while playing, and only notes edits made by a drag', async () => {
    const { scheduler, renders } = setup();
    scheduler.trigger({ playhead: 5, modifiedAt: 9, playing: true, dragging: false });
    scheduler.trigger({ playhead: 0, modifiedAt: 9, playing: false, dragging: true });
    scheduler.trigger({ playhead: 0, modifiedAt: 9, playing: false, dragging: false });
    await vi.advanceTimersByTimeAsync(500);
    expect(renders).toEqual([]);
  });

  it('empties the grab cache on a jump of more than 1 s or a step back of more than 0.25 s', async () => {
    const { releaseCache, move, finish } = setup();
    const steps: Array<[number, boolean]> = [
      [10, true],
      [2, true],
      [3.5, true],
      [3.4, false],
      [3.1, true],
    ];
    for (const [t, released] of steps) {
      releaseCache.mockClear();
      move(t);
      await finish();
      expect(releaseCache.mock.calls.length > 0, `to ${t}`).toBe(released);
    }
  });
});
