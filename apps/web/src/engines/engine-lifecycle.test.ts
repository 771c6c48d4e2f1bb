import { describe, expect, it } from 'vitest';
import { EngineLifecycle } from './engine-lifecycle';

describe('engine lifecycle', () => {
  it('starts once for callers at the same time, and again only after a failed start', async () => {
    const life = new EngineLifecycle('Engine not initialized');
    expect(() => life.require()).toThrow('Engine not initialized');
    let runs = 0;
    let fail = true;
    const start = async () => {
      runs += 1;
      await Promise.resolve();
      if (fail) throw new Error('no library');
    };
    const [a, b] = [life.start(start), life.start(start)];
    await expect(a).rejects.toThrow('no library');
    await expect(b).rejects.toThrow('no library');
    expect(runs).toBe(1);
    expect(life.ready).toBe(false);
    fail = false;
    await life.start(start);
    await life.start(start);
    expect(runs).toBe(2);
    expect(life.ready).toBe(true);
    expect(() => life.require()).not.toThrow();
  });

  it('answers a start that throws at once with a rejection, and a start under way at reset does not count', async () => {
    const life = new EngineLifecycle('x');
    await expect(life.start(() => {
      throw new Error('sync');
    })).rejects.toThrow('sync');
    let finish!: () => void;
    const pending = life.start(() => new Promise<void>((resolve) => (finish = resolve)));
    await Promise.resolve();
    life.reset();
    finish();
    await pending;
    expect(life.ready).toBe(false);
    life.startNow(() => undefined);
    expect(life.ready).toBe(true);
  });
});
