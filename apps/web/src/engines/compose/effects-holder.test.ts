import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EFFECTS_INIT_TIMEOUT_MS, EffectsHolder } from './effects-holder';

/** Engines whose start settles only when the test says so (or never). */
function engines() {
  const made: { initialize: () => Promise<boolean>; dispose: () => void; settle: (ok: boolean) => void; disposed: boolean }[] = [];
  const make = () => {
    let settle: (ok: boolean) => void = () => undefined;
    const starting = new Promise<boolean>((resolve, reject) => (settle = (ok) => (ok ? resolve(true) : reject(new Error('kernels failed')))));
    const engine = { initialize: () => starting, dispose: () => void (engine.disposed = true), settle, disposed: false };
    made.push(engine);
    return engine;
  };
  return { made, holder: new EffectsHolder(make) };
}

function watch<T>(promise: Promise<T>) {
  const state: { settled: 'pending' | 'resolved' | 'rejected'; value?: T; error?: unknown } = { settled: 'pending' };
  promise.then(
    (value) => Object.assign(state, { settled: 'resolved', value }),
    (error: unknown) => Object.assign(state, { settled: 'rejected', error }),
  );
  return state;
}

let warn: { mock: { calls: unknown[][] } };
beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('effects engine start', () => {
  it('a start that never settles is warned as "Effects init timeout" after 5 s and the frames go on with the engine\'s script passes', async () => {
    const { made, holder } = engines();
    const first = watch(holder.get(640, 360));
    await vi.advanceTimersByTimeAsync(EFFECTS_INIT_TIMEOUT_MS - 1);
    expect(first.settled).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    // The frame keeps its effects: the engine runs them without its kernels.
    expect(first).toMatchObject({ settled: 'resolved', value: made[0] });
    expect(made[0]!.disposed).toBe(false);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('Effects init timeout'));
    // After a failure the compositor drops the engine; while the slow start has not settled the
    // next one is handed out at once, not after the limit again.
    holder.drop();
    const next = watch(holder.get(640, 360));
    await vi.advanceTimersByTimeAsync(0);
    expect(next).toMatchObject({ settled: 'resolved', value: made[1] });
    // Once the slow start has settled, a new engine is waited for as usual.
    made[0]!.settle(false);
    await vi.advanceTimersByTimeAsync(0);
    holder.drop();
    const later = watch(holder.get(640, 360));
    await vi.advanceTimersByTimeAsync(0);
    expect(later.settled).toBe('pending');
    made[2]!.settle(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(later).toMatchObject({ settled: 'resolved', value: made[2] });
  });

  it.each([
    ['loads', true],
    ['fails (the script passes then)', false],
  ])('a start that %s within the limit gives the engine to every frame', async (_case, ok) => {
    const { made, holder } = engines();
    const a = watch(holder.get(640, 360));
    const b = watch(holder.get(640, 360));
    made[0]!.settle(ok);
    await vi.advanceTimersByTimeAsync(0);
    expect([a.value, b.value]).toEqual([made[0], made[0]]);
    expect(made).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(EFFECTS_INIT_TIMEOUT_MS);
    expect(warn.mock.calls.some((call: unknown[]) => String(call[0]).includes('Effects init timeout'))).toBe(false);
  });
});
