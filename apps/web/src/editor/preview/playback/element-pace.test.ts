import { describe, expect, it } from 'vitest';
import { DEFAULT_PACE, ElementPace, StallWatch } from './element-pace';

interface Pipeline {
  /** How far the element lags the clock when it starts playing, seconds. */
  startLag: number;
  /** How far behind the sought time it lands after each seek: the seek's own latency, seconds. */
  seekLatency: number | ((clock: number) => number);
  fps?: number;
  drawHz?: number;
  seconds?: number;
  /** Whether the pace is told the file's frame rate. */
  knownRate?: boolean;
}

/**
 * Draws a simulated element every animation frame for a while (half a refresh off the frame
 * grid): it plays at rate 1 a constant behind the clock and, when sought, resumes at the sought
 * time its latency later.
 */
function play({ startLag, seekLatency, fps = 30, drawHz = 60, seconds = 20, knownRate = false }: Pipeline) {
  const pace = new ElementPace(DEFAULT_PACE, knownRate ? 1 / fps : undefined);
  let behind = startLag;
  const seeks: number[] = [];
  const lags: Array<[number, number]> = [];
  for (let i = 0; i < seconds * drawHz; i++) {
    const clock = (i + 0.5) / drawHz;
    const frame = Math.floor((clock - behind) * fps + 1e-9) / fps;
    lags.push([clock, clock - frame]);
    const to = pace.drawn(clock, frame);
    if (to === null) continue;
    seeks.push(clock);
    behind = clock + (typeof seekLatency === 'number' ? seekLatency : seekLatency(clock)) - to;
  }
  const late = lags.filter(([clock]) => clock > seconds / 2).map(([, lag]) => lag);
  return { seeks, meanLag: late.reduce((a, b) => a + b, 0) / late.length, maxLag: Math.max(...late), minLag: Math.min(...late) };
}

describe('element pace', () => {
  it.each<[string, Pipeline]>([
    ['a pipeline that starts late and lands later still after a seek', { startLag: 0.045, seekLatency: 0.07 }],
    ['a pipeline whose seeks land where its start did', { startLag: 0.035, seekLatency: 0.035 }],
    ['25 frames per second drawn at 30 Hz', { startLag: 0.06, seekLatency: 0.05, fps: 25, drawHz: 30 }],
  ])('takes out the steady offset of %s in at most two seeks, then leaves the element alone', (_name, pipeline) => {
    const fps = pipeline.fps ?? 30;
    const { seeks, meanLag, minLag, maxLag } = play(pipeline);
    expect(seeks.length).toBeGreaterThan(0);
    expect(seeks.length).toBeLessThanOrEqual(2);
    expect(Math.max(...seeks)).toBeLessThan(1.5);
    // The frames drawn lie around the middle of their own intervals, at most the margin outside.
    expect(meanLag).toBeGreaterThan(0.25 / fps);
    expect(meanLag).toBeLessThan(0.75 / fps);
    expect(minLag).toBeGreaterThan(-0.25 / fps);
    expect(maxLag).toBeLessThan(1.25 / fps);
  });

  it('never seeks an element that is on time', () => {
    expect(play({ startLag: 0.008, seekLatency: 0.05 }).seeks).toEqual([]);
  });

  // A busy machine: each seek lands 120 to 250 ms behind the time sought, more than the seek tolerance.
  it.each<[string, Pipeline, number]>([
    ['seeks that land 120 ms late', { startLag: 0.09, seekLatency: 0.12 }, 4],
    ['seeks that land 180 ms late', { startLag: 0.06, seekLatency: 0.18 }, 4],
    ['seeks that land 250 ms late', { startLag: 0.12, seekLatency: 0.25 }, 4],
    ['a page drawing at 20 Hz, its seeks landing 150 ms late', { startLag: 0.09, seekLatency: 0.15, drawHz: 20 }, 4],
    ['a page drawing at 11 Hz, every third frame, its seeks landing 150 ms late', { startLag: 0.09, seekLatency: 0.15, drawHz: 11, knownRate: true }, 4],
    ['seeks that land 40 ms late, then 160 ms late from 8 s on', { startLag: 0.05, seekLatency: (clock) => (clock < 8 ? 0.04 : 0.16), seconds: 30 }, 7],
  ])('catches up with a pipeline whose %s, and then holds', (_name, pipeline, most) => {
    const { seeks, meanLag, minLag, maxLag } = play(pipeline);
    expect(seeks.length).toBeLessThanOrEqual(most);
    expect(meanLag).toBeGreaterThan(0);
    expect(meanLag).toBeLessThan(1 / 30);
    expect(minLag).toBeGreaterThan(-0.5 / 30);
    expect(maxLag).toBeLessThan(1.75 / 30);
  });

  it('leads a seek by at most 300 ms, and lets the element stand that far ahead only until the seek has been measured', () => {
    const pace = new ElementPace();
    let clock = 1;
    let lead: number | null = null;
    const frameAt = (behind: number) => Math.floor((clock - behind) * 30) / 30;
    // A pipeline 0.3 s behind whose seeks land 0.6 s late.
    for (let i = 0; i < 200 && lead === null; i++, clock += 1 / 60) {
      const to = pace.drawn(clock, frameAt(0.3));
      if (to !== null) lead = to - clock;
    }
    expect(lead).toBeCloseTo(0.3, 6);
    lead = null;
    for (let i = 0; i < 200 && lead === null; i++, clock += 1 / 60) {
      const to = pace.drawn(clock, frameAt(0.6 - 0.3));
      if (to !== null) lead = to - clock;
      else if (i < 5) expect(pace.allowance()).toBeCloseTo(0.3, 6);
    }
    expect(lead).toBeCloseTo(0.3, 6);
    // Measured, a seek within the margin leaves nothing to allow for.
    pace.reset(0.05);
    expect(pace.allowance()).toBeCloseTo(0.05, 6);
    for (let i = 0; i < 40; i++, clock += 1 / 60) expect(pace.drawn(clock, frameAt(0))).toBeNull();
    expect(pace.allowance()).toBe(0);
  });

  // A busy machine: a hard resync aimed ahead by what a slow seek took (170 ms) lands after 50 ms,
  // its picture 120 ms ahead of the clock, on a page drawing at 13 Hz.
  it('seeks again by the third new frame a seek that landed past the tolerance, by where it landed, and then holds', () => {
    const pace = new ElementPace(DEFAULT_PACE, 1 / 30);
    pace.reset(0.17);
    let behind = 0.05 - 0.17;
    const seeks: Array<[number, number]> = [];
    const lags: number[] = [];
    for (let i = 0; i < 150; i++) {
      const clock = 2 + (i + 0.5) / 13;
      const frame = Math.floor((clock - behind) * 30 + 1e-9) / 30;
      lags.push(clock - frame);
      const to = pace.drawn(clock, frame);
      if (to === null) continue;
      seeks.push([i, to - clock]);
      behind = clock + 0.05 - to;
    }
    expect(seeks.length).toBe(1);
    const [[at, lead]] = seeks as [[number, number]];
    expect(at).toBeLessThanOrEqual(2);
    // It landed 50 ms behind the time sought: the next seek leads by that.
    expect(lead).toBeCloseTo(0.05, 2);
    expect(Math.min(...lags.slice(at + 1))).toBeGreaterThan(-0.25 / 30);
    expect(Math.max(...lags.slice(at + 1))).toBeLessThan(1.25 / 30);
  });

  it('stops chasing a pipeline whose seeks land anywhere within a frame', () => {
    let n = 0;
    // Seek latencies of 40 ms ± 15 ms, in a fixed order.
    const latencies = [0.055, 0.025, 0.05, 0.03, 0.045, 0.035, 0.054, 0.026];
    const { seeks } = play({ startLag: 0.05, seekLatency: () => latencies[n++ % latencies.length]!, seconds: 60 });
    expect(seeks.length).toBeLessThanOrEqual(3);
  });

  it('measures afresh after a reset', () => {
    const pace = new ElementPace();
    for (let i = 0; i < 30; i++) pace.drawn(i / 60, Math.floor((i / 60) * 30) / 30);
    pace.reset();
    // Right after a hard resync the pipeline stalls: the held frame is not taken for an offset.
    for (let i = 30; i < 60; i++) expect(pace.drawn(i / 60, 0.5)).toBeNull();
  });
});

describe('keeping up with the clock', () => {
  /**
   * Frames at 60 Hz for `seconds` of clock; `ready(t)` says whether the element held the picture
   * due. Gives the clock times at which the watch said the element had fallen behind.
   */
  function watch(seconds: number, ready: (t: number) => boolean, jumpAt?: number, stallEvery?: number, due: (t: number) => boolean = ready) {
    const stalls = new StallWatch();
    const behind: number[] = [];
    for (let i = 0; i < seconds * 60; i++) {
      let t = i / 60;
      if (jumpAt !== undefined && t >= jumpAt) t += 10;
      // A busy page: every `stallEvery` frames it misses 0.3 s of them.
      if (stallEvery !== undefined && i % stallEvery === 0) i += 18;
      if (stalls.frame(t, ready(t), due(t))) behind.push(t);
    }
    return behind;
  }
  // Seeks of 1 s after every 0.4 s of play: a 1080p file on a slow decoder.
  const seekBound = (t: number) => t % 1.4 < 0.4;

  it.each([
    ['always ready', 6, () => true, null],
    ['a short seek a second (0.1 s)', 6, (t: number) => t % 1 >= 0.1, null],
    ['seeking 1 s of every 1.4 s', 6, seekBound, 2],
    ['loading for 1.5 s before the first picture, then ready', 6, (t: number) => t >= 1.5, null],
    ['loading for 3 s before the first picture: the stage would stand for 2 s', 6, (t: number) => t >= 3, 2],
    ['never showing a picture', 6, () => false, 2],
    ['seeking 1 s of every 1.4 s on a page that misses 0.3 s of every 0.6 s', 12, seekBound, 5, 36],
    ['always ready on a page that misses 0.3 s of every 0.6 s', 12, () => true, null, 36],
  ])('%s', (_name, seconds, ready, first, stallEvery?: number) => {
    const behind = watch(seconds as number, ready as (t: number) => boolean, undefined, stallEvery);
    expect(behind.length === 0 ? null : Math.round(behind[0]!)).toBe(first);
  });

  // Pictures drawn, but off the sound: a pipeline behind the clock and pulled back again and again.
  it.each([
    ['off the sound 0.6 s of every second: two windows in a row (the first second, the catch-up, aside)', (t: number) => t % 1 >= 0.6, 6],
    ['off the sound only from 2 s to 4 s: one window', (t: number) => t < 2 || t >= 4, null],
    ['off the sound only while it catches up, in the first second', (t: number) => t >= 0.9, null],
    ['off the sound 0.2 s of every second', (t: number) => t % 1 >= 0.2, null],
  ])('every picture there, %s', (_name, due, first) => {
    const behind = watch(8, () => true, undefined, undefined, due);
    expect(behind.length === 0 ? null : Math.round(behind[0]!)).toBe(first);
  });

  it('a jump of the clock starts the window again', () => {
    // Unready from 1.5 s on, but the clock jumps at 1.6 s: the window after the jump is measured whole.
    expect(watch(3.2, (t) => t < 1.5)).toEqual([]);
    expect(watch(4.5, (t) => t < 1.5, 1.6).length).toBe(1);
  });
});
