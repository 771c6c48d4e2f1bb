// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { playingStageSize } from '../stage-geometry';
import { AUTO_SETTLE_FRAMES, AUTO_WINDOW, AutoResolution, KeptSurfaces, nextAutoState, scaledFrame, type AutoState, type ResolutionScale } from './playback-resolution';

const BUDGET = 1000 / 30;
const frames = (ms: number, count = AUTO_WINDOW) => Array.from({ length: count }, () => ms);

describe("Auto's playback resolution", () => {
  it.each<[string, AutoState, number[], AutoState]>([
    ['keeps full while frames fit their interval with room', { scale: 1, ceiling: 1 }, frames(22), { scale: 1, ceiling: 1 }],
    ['halves when frames take longer than their interval', { scale: 1, ceiling: 1 }, frames(37), { scale: 0.5, ceiling: 0.5 }],
    ['halves when frames take most of their interval', { scale: 1, ceiling: 1 }, frames(29), { scale: 0.5, ceiling: 0.5 }],
    ['halves when a fifth of the frames are late though the median fits', { scale: 1, ceiling: 1 }, [...frames(20, AUTO_WINDOW - 3), 40, 40, 40], { scale: 0.5, ceiling: 0.5 }],
    ['goes on to a quarter when half does not keep up', { scale: 0.5, ceiling: 1 }, frames(40), { scale: 0.25, ceiling: 0.25 }],
    ['stays at a quarter however slow', { scale: 0.25, ceiling: 0.25 }, frames(90), { scale: 0.25, ceiling: 0.25 }],
    ['goes back up where frames take a small share of the interval', { scale: 0.5, ceiling: 1 }, frames(6), { scale: 1, ceiling: 1 }],
    ['does not go above a fraction found too slow in the run', { scale: 0.5, ceiling: 0.5 }, frames(6), { scale: 0.5, ceiling: 0.5 }],
    ['holds between the two thresholds', { scale: 0.5, ceiling: 1 }, frames(20), { scale: 0.5, ceiling: 1 }],
    ['one slow frame (a decoder opening) does not count', { scale: 1, ceiling: 1 }, [...frames(20, AUTO_WINDOW - 1), 200], { scale: 1, ceiling: 1 }],
    ['waits for a full window', { scale: 1, ceiling: 1 }, frames(80, AUTO_WINDOW - 1), { scale: 1, ceiling: 1 }],
  ])('%s', (_name, state, times, expected) => {
    expect(nextAutoState(state, times, BUDGET)).toEqual(expected);
  });

  it('follows the frames of a run: settles, steps down once per window, and starts the next run where it ended, with the ceiling lifted', () => {
    const auto = new AutoResolution();
    const feed = (ms: number, count: number) => {
      const changes: ResolutionScale[] = [];
      for (let i = 0; i < count; i++) if (auto.report(ms, BUDGET)) changes.push(auto.scale);
      return changes;
    };
    // The settling frames are not judged: however slow, no change before settling + a window.
    expect(feed(200, AUTO_SETTLE_FRAMES + AUTO_WINDOW - 1)).toEqual([]);
    expect(feed(200, 1)).toEqual([0.5]);
    expect(feed(200, AUTO_SETTLE_FRAMES + AUTO_WINDOW)).toEqual([0.25]);
    // Fast again, but 1/2 was found too slow in this run.
    expect(feed(5, 3 * (AUTO_SETTLE_FRAMES + AUTO_WINDOW))).toEqual([]);
    auto.restart();
    expect(auto.scale).toBe(0.25);
    expect(feed(5, 2 * (AUTO_SETTLE_FRAMES + AUTO_WINDOW))).toEqual([0.5, 1]);
  });
});

describe('the size playing composes at', () => {
  it.each<[string, { width: number; height: number }, ResolutionScale, { width: number; height: number }]>([
    ['full, shown smaller than the frame: the size shown', { width: 960, height: 540 }, 1, { width: 960, height: 540 }],
    ['half, shown larger than half: half the frame', { width: 1600, height: 900 }, 0.5, { width: 960, height: 540 }],
    ['quarter of 1080p', { width: 1920, height: 1080 }, 0.25, { width: 480, height: 270 }],
    ['half, shown smaller than half: the size shown', { width: 640, height: 360 }, 0.5, { width: 640, height: 360 }],
  ])('%s', (_name, box, scale, expected) => {
    expect(playingStageSize(box, scaledFrame({ width: 1920, height: 1080 }, scale), 1)).toEqual(expected);
  });

  it('keeps one canvas per size and lets the least recently used go', () => {
    const surfaces = new KeptSurfaces(2);
    const full = surfaces.get(1920, 1080);
    const half = surfaces.get(960, 540);
    expect(surfaces.get(1920, 1080)).toBe(full);
    expect(surfaces.get(960, 540)).toBe(half);
    surfaces.get(480, 270);
    expect(surfaces.size).toBe(2);
    expect(full.width).toBe(0);
    expect(surfaces.get(960, 540)).toBe(half);
  });
});
