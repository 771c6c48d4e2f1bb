import { describe, expect, it } from 'vitest';
import { AHEAD, ForwardFrames } from './forward-frames';

interface FakeSample {
  timestamp: number;
  closed: boolean;
  close(): void;
}

/** A decoder whose samples (one per 1/30 s from 0) arrive when the test releases them. */
function decoder() {
  const pending: Array<{ resolve: (r: IteratorResult<FakeSample, void>) => void; reject: (e: Error) => void }> = [];
  const made: FakeSample[] = [];
  let failure: Error | null = null;
  let returned = false;
  const iterator: AsyncIterator<FakeSample, void> = {
    next: () =>
      new Promise((resolve, reject) => {
        if (failure) reject(failure);
        else if (returned) resolve({ value: undefined, done: true });
        else pending.push({ resolve, reject });
      }),
    return: async () => {
      returned = true;
      for (const { resolve } of pending.splice(0)) resolve({ value: undefined, done: true });
      return { value: undefined, done: true };
    },
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    iterator,
    made,
    /** Whether the pump is asking for another sample. */
    asking: () => pending.length > 0,
    /** Decodes `n` more samples, each as soon as the pump asks for it. */
    async decode(n: number) {
      for (let i = 0; i < n; i++) {
        await settle();
        const resolve = pending.shift()?.resolve;
        if (!resolve) return;
        const sample: FakeSample = { timestamp: made.length / 30, closed: false, close: () => void (sample.closed = true) };
        made.push(sample);
        resolve({ value: sample, done: false });
      }
      await settle();
    },
    async fail(error: Error) {
      await settle();
      failure = error;
      pending.shift()?.reject(error);
      await settle();
    },
  };
}

describe('forward frames', () => {
  it('an exact take waits until the decoder shows which sample the time holds, and closes the ones it passed over unread', async () => {
    const d = decoder();
    const frames = new ForwardFrames(d.iterator);
    let got: FakeSample | null | undefined;
    void frames.take(0.1, true).then((s) => (got = s));
    await d.decode(4);
    // Samples 0–3 reached: 3 (0.1 s) is the time's, but only a later one shows that it is.
    expect(got).toBeUndefined();
    await d.decode(1);
    expect(got?.timestamp).toBeCloseTo(0.1);
    expect(d.made.slice(0, 3).every((s) => s.closed)).toBe(true);
    expect(d.made[3]!.closed).toBe(false);
    frames.close();
  });

  it('a playing take hands out the latest sample reached at once; between takes the decoder walks on with the clock, and stops a few samples ahead', async () => {
    const d = decoder();
    const frames = new ForwardFrames(d.iterator);
    let clock = 0;
    const follow = () => clock;
    const first = frames.take(0, false, follow);
    await d.decode(1);
    expect((await first)?.timestamp).toBe(0);
    frames.release();
    // The clock is a second on, the decoder at 3 frames: the take does not wait for the walk.
    clock = 1;
    await d.decode(2);
    expect((await frames.take(1, false, follow))?.timestamp).toBeCloseTo(2 / 30);
    frames.release();
    // The walk goes on without another take, each passed sample closed.
    await d.decode(30);
    expect(frames.current?.timestamp).toBeCloseTo(1);
    expect(d.made.slice(0, 30).every((s) => s.closed)).toBe(true);
    // Caught up with the clock, it decodes AHEAD samples more and waits.
    await d.decode(AHEAD + 3);
    expect(d.made.length).toBe(31 + AHEAD);
    expect(d.asking()).toBe(false);
    // A take that moves on frees room: it asks again.
    clock = 1 + 1 / 30;
    expect((await frames.take(clock, false, follow))?.timestamp).toBeCloseTo(clock);
    await d.decode(0);
    expect(d.asking()).toBe(true);
    frames.release();
    frames.close();
    expect(d.made.every((s) => s.closed)).toBe(true);
  });

  it('keeps the sample handed out open while the decoder passes it and on close, until it is released', async () => {
    const d = decoder();
    const frames = new ForwardFrames(d.iterator);
    let clock = 0;
    const taking = frames.take(0, false, () => clock);
    await d.decode(1);
    const held = (await taking)!;
    clock = 1;
    await d.decode(5);
    expect(frames.current).not.toBe(held);
    expect(held.closed).toBe(false);
    frames.release();
    expect(held.closed).toBe(true);
    const again = (await frames.take(1, false, () => clock))!;
    frames.close();
    expect(again.closed).toBe(false);
    frames.release();
    expect(again.closed).toBe(true);
  });

  it('a decoder that fails before its first sample fails the take; one that fails later leaves the last sample', async () => {
    const early = decoder();
    const failing = new ForwardFrames(early.iterator);
    const taking = failing.take(0, false).catch((error: unknown) => error);
    await early.fail(new Error('Decode error'));
    expect(String(await taking)).toContain('Decode error');

    const late = decoder();
    const frames = new ForwardFrames(late.iterator);
    const first = frames.take(0, true);
    await late.decode(2);
    await first;
    await late.fail(new Error('Decode error'));
    expect((await frames.take(1, true))?.timestamp).toBeCloseTo(1 / 30);
    frames.close();
  });

  it('started again further on, hands out the last run\'s sample while playing until its own first one comes; an exact take waits for it', async () => {
    const first = decoder();
    const before = new ForwardFrames(first.iterator);
    const taking = before.take(0, false);
    await first.decode(3);
    const old = (await taking)!;
    const later = decoder();
    const frames = new ForwardFrames(later.iterator, before);
    // Still held by the frame that took it, and handed out again meanwhile.
    expect((await frames.take(0, false))!).toBe(old);
    expect(first.made.filter((s) => s !== old).every((s) => s.closed)).toBe(true);
    let exact: FakeSample | null | undefined;
    void frames.take(0, true).then((s) => (exact = s));
    await later.decode(1);
    expect(frames.shown).toBe(later.made[0]);
    expect(old.closed).toBe(false);
    frames.release();
    expect(old.closed).toBe(true);
    await later.decode(1);
    expect(exact).toBe(later.made[0]);
    frames.release();
    frames.close();
  });
});
