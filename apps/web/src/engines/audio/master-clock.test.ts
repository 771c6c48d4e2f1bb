import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MasterTimelineClock, getMasterClock, initializeMasterClock, type ClockState } from './master-clock';

/**
 * A stand-in context that tells its listeners of each change of state; `suspend` takes effect when
 * `land()` is called (at once by default, later where a test holds it back, as a real context's does).
 */
function statefulContext(held = false) {
  const listeners: Array<() => void> = [];
  let land = (): void => undefined;
  const context = {
    currentTime: 0,
    state: 'running' as AudioContextState,
    addEventListener: (_: string, f: () => void) => listeners.push(f),
    removeEventListener: () => undefined,
    resume: vi.fn(async () => {
      context.state = 'running';
      listeners.forEach((f) => f());
    }),
    suspend: vi.fn(
      () =>
        new Promise<void>((resolve) => {
          land = () => {
            context.state = 'suspended';
            listeners.forEach((f) => f());
            resolve();
          };
          if (!held) land();
        }),
    ),
  };
  return { context, land: () => land() };
}

/** An audio clock the test moves by hand, and animation frames it runs by hand. */
function setup(duration = 100) {
  const context = { currentTime: 0, state: 'running' as AudioContextState, resume: vi.fn(async () => undefined) };
  const clock = new MasterTimelineClock({ audioContext: context as unknown as AudioContext, startLead: 0 });
  clock.setDuration(duration);
  const events: Array<number | ClockState> = [];
  clock.subscribe({ onTimeUpdate: (t) => events.push(t), onStateChange: (s) => events.push(s) });
  return { context, clock, events };
}

let frames: FrameRequestCallback[] = [];
const runFrame = () => {
  const pending = frames;
  frames = [];
  pending.forEach((f) => f(0));
};

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => (frames = []));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('MasterTimelineClock', () => {
  it('starts stopped at 0 and resumes from a seek made while paused', async () => {
    const { context, clock } = setup();
    expect([clock.currentTime, clock.isStopped]).toEqual([0, true]);
    clock.seek(5);
    context.currentTime = 7;
    await clock.play();
    expect(clock.currentTime).toBe(5);
    context.currentTime = 8;
    expect(clock.currentTime).toBe(6);
    clock.pause();
    context.currentTime = 20;
    expect([clock.currentTime, clock.isPaused]).toEqual([6, true]);
  });

  it('on a running context starts its lead ahead, holding its time until then, and tells its start listeners before its subscribers', async () => {
    const context = { currentTime: 4, state: 'running' as AudioContextState, resume: vi.fn(async () => undefined) };
    const clock = new MasterTimelineClock({ audioContext: context as unknown as AudioContext, startLead: 0.05 });
    clock.setDuration(100);
    clock.seek(2);
    const order: string[] = [];
    clock.subscribe({ onTimeUpdate: () => undefined, onStateChange: (s) => order.push(s) });
    clock.onStart(() => order.push(`start ${clock.contextStartTime} ${clock.currentTime}`));
    await clock.play();
    expect(order).toEqual(['start 4.05 2', 'playing']);
    context.currentTime = 4.03;
    expect(clock.currentTime).toBe(2);
    context.currentTime = 5.05;
    expect(clock.currentTime).toBeCloseTo(3);
    clock.pause();
    expect(clock.contextStartTime).toBeNull();
  });

  it('resumes a suspended context before anchoring', async () => {
    const { context, clock } = setup();
    context.state = 'suspended';
    await clock.play();
    expect(context.resume).toHaveBeenCalledOnce();
  });

  it('runs on page time while the context waits, then moves onto the context without a jump', async () => {
    const listeners: Array<() => void> = [];
    const context = { currentTime: 0, state: 'suspended' as AudioContextState, resume: vi.fn(() => new Promise<void>(() => undefined)), addEventListener: (_: string, l: () => void) => listeners.push(l) };
    let page = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => page);
    const clock = new MasterTimelineClock({ audioContext: context as unknown as AudioContext });
    clock.setDuration(100);
    const rebased = vi.fn();
    clock.onRebase(rebased);
    // A resume that never settles (no gesture yet) does not hold the start back.
    await clock.play();
    page = 1500;
    expect(clock.currentTime).toBeCloseTo(0.5);
    context.currentTime = 7;
    expect(clock.currentTime).toBeCloseTo(0.5);
    context.state = 'running';
    listeners.forEach((l) => l());
    expect(rebased).toHaveBeenCalledOnce();
    expect(clock.currentTime).toBeCloseTo(0.5);
    page = 5000;
    context.currentTime = 8;
    expect(clock.currentTime).toBeCloseTo(1.5);
  });

  it.each([
    [10, -1, 0],
    [10, 12, 10],
    [0, 1000, 1000],
  ])('with duration %s, seek(%s) reads %s', (duration, to, expected) => {
    const { clock } = setup(duration);
    clock.seek(to);
    expect(clock.currentTime).toBe(expected);
  });

  it('changes rate at 3 s without a jump and clamps the rate', async () => {
    const { context, clock } = setup();
    clock.seek(1);
    await clock.play();
    context.currentTime = 2;
    expect(clock.currentTime).toBe(3);
    clock.setPlaybackRate(2);
    expect(clock.currentTime).toBe(3);
    context.currentTime = 3;
    expect(clock.currentTime).toBe(5);
    clock.setPlaybackRate(50);
    expect(clock.rate).toBe(16);
    clock.setPlaybackRate(0);
    expect(clock.rate).toBe(0.1);
  });

  it('wraps inside the loop and never stops by itself', async () => {
    const { context, clock, events } = setup(10);
    clock.setLoop(true, 2, 4);
    clock.seek(3);
    await clock.play();
    context.currentTime = 1.5;
    expect(clock.currentTime).toBe(2.5);
    context.currentTime = 100;
    runFrame();
    expect(clock.isPlaying).toBe(true);
    expect(events.at(-1)).toBe(3);
  });

  it('publishes the time once per frame and stops at the end with "stopped" then 0', async () => {
    const { context, clock, events } = setup(2);
    await clock.play();
    context.currentTime = 1;
    runFrame();
    context.currentTime = 2.5;
    runFrame();
    expect(events).toEqual(['playing', 1, 'stopped', 0]);
    expect(frames).toHaveLength(0);
  });

  it('with duration 0 stops on the first frame', async () => {
    const { clock, events } = setup(0);
    await clock.play();
    runFrame();
    expect(events).toEqual(['playing', 'stopped', 0]);
  });

  it('ignores pause while stopped but notifies every stop', () => {
    const { clock, events } = setup();
    clock.pause();
    expect(events).toEqual([]);
    clock.stop();
    clock.stop();
    expect(events).toEqual(['stopped', 0, 'stopped', 0]);
  });

  it('skips a picture 40 ms behind and repeats one 40 ms ahead', () => {
    const { clock } = setup();
    clock.seek(1);
    const cases: Array<[number, boolean, boolean]> = [
      [0.96, true, false],
      [1.04, false, true],
      [0.97, false, false],
      [1.03, false, false],
    ];
    for (const [picture, skip, repeat] of cases) {
      clock.reportVideoTime(picture);
      expect([clock.shouldSkipFrame(), clock.shouldRepeatFrame()]).toEqual([skip, repeat]);
    }
    expect(clock.lastReportedVideoTime).toBe(1.03);
  });

  it('keeps notifying the other subscribers when one throws', () => {
    const { clock, events } = setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    clock.subscribe({
      onTimeUpdate: () => {
        throw new Error('boom');
      },
    });
    const late: number[] = [];
    clock.subscribe({ onTimeUpdate: (t) => late.push(t) });
    clock.seek(4);
    expect(events).toEqual([4]);
    expect(late).toEqual([4]);
    expect(error).toHaveBeenCalledWith('[MasterClock] Subscriber error:', expect.any(Error));
  });

  it('replaces the page clock, disposing the old one', async () => {
    const context = { currentTime: 0, state: 'running', resume: async () => undefined } as unknown as AudioContext;
    const first = initializeMasterClock({ audioContext: context });
    first.setDuration(10);
    await first.play();
    const second = initializeMasterClock({ audioContext: context, frameRate: 30 });
    expect(first.isStopped).toBe(true);
    expect(getMasterClock()).toBe(second);
  });

  it('suspends its context once playback has stopped for its idle time, never while playing, and resumes it to play', async () => {
    vi.useFakeTimers();
    try {
      const { context } = statefulContext();
      const clock = new MasterTimelineClock({ audioContext: context as unknown as AudioContext, startLead: 0, idleSuspendMs: 1_000 });
      clock.setDuration(100);
      await clock.play();
      await vi.advanceTimersByTimeAsync(5_000);
      expect(context.suspend).not.toHaveBeenCalled();
      clock.pause();
      await vi.advanceTimersByTimeAsync(900);
      expect(context.suspend).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(200);
      expect([context.suspend.mock.calls.length, context.state]).toEqual([1, 'suspended']);
      // Play resumes it; a pause and a play within the idle time leave it running.
      await clock.play();
      expect(context.state).toBe('running');
      clock.pause();
      await vi.advanceTimersByTimeAsync(500);
      await clock.play();
      await vi.advanceTimersByTimeAsync(5_000);
      expect(context.suspend).toHaveBeenCalledTimes(1);
      // A context woken while stopped (by a gesture) goes back to sleep by itself.
      clock.stop();
      await vi.advanceTimersByTimeAsync(1_100);
      await context.resume();
      await vi.advanceTimersByTimeAsync(1_100);
      expect([context.suspend.mock.calls.length, context.state]).toEqual([3, 'suspended']);
      clock.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it('wakes its context again when an idle suspend lands after a play has begun', async () => {
    vi.useFakeTimers();
    try {
      // The suspend takes effect later, as a real context's does.
      const { context, land } = statefulContext(true);
      const clock = new MasterTimelineClock({ audioContext: context as unknown as AudioContext, startLead: 0, idleSuspendMs: 1_000 });
      clock.setDuration(100);
      await vi.advanceTimersByTimeAsync(1_100);
      expect(context.suspend).toHaveBeenCalledTimes(1);
      await clock.play();
      land();
      await vi.advanceTimersByTimeAsync(0);
      expect([context.resume.mock.calls.length, context.state, clock.isPlaying]).toEqual([1, 'running', true]);
      clock.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});
