import { describe, expect, it } from 'vitest';
import type { BeatAnalysis } from './beat-detection-engine';
import { AutoEditService, BeatSyncEngine, DEFAULT_AUTO_EDIT_OPTIONS, DEFAULT_BEAT_SYNC_CONFIG, type BeatSyncConfig } from './beat-sync';

function analysis(times: number[], strength = 1, downbeats: number[] = []): BeatAnalysis {
  return { bpm: 120, confidence: 1, beats: times.map((time, index) => ({ time, index, strength })), duration: times.at(-1) ?? 0, downbeats };
}

const every = (step: number, count: number) => Array.from({ length: count }, (_, i) => i * step);
const sync = new BeatSyncEngine();
const config = (over: Partial<BeatSyncConfig>): BeatSyncConfig => ({ ...DEFAULT_BEAT_SYNC_CONFIG, ...over });

describe('beat sync', () => {
  it('subdivides the gaps between beats, or keeps every fourth beat with downbeat snapping', () => {
    expect(sync.getSubdividedBeats(analysis(every(0.5, 5)), config({ beatSubdivision: 2 }))).toEqual(every(0.25, 9));
    expect(sync.getSubdividedBeats(analysis(every(1, 10)), config({ snapToDownbeats: true }))).toEqual([0, 4, 8]);
  });

  it('lets a clip span its rounded number of beats in smart mode, then parks clips on the last beat', () => {
    const beats = analysis(every(0.5, 4));
    const clips = [
      { id: 'a', startTime: 0, duration: 1.1 },
      { id: 'b', startTime: 5, duration: 3 },
      { id: 'c', startTime: 9, duration: 1 },
    ];
    const timings = sync.calculateSyncedTimings(clips, beats, 10, config({ offsetMs: 100 }));
    expect(timings.map((t) => [t.clipId, t.newStartTime, t.newDuration])).toEqual([
      ['a', 10.1, 1],
      ['b', 11.1, 0.5],
      ['c', 11.6, 0.1],
    ]);
  });

  it('gives one beat per clip, the clip on the last beat 0.1 s, and takes clips in start order', () => {
    const clips = [
      { id: 'late', startTime: 4, duration: 2 },
      { id: 'early', startTime: 0, duration: 2 },
      { id: 'left', startTime: 8, duration: 2 },
    ];
    const timings = sync.calculateSyncedTimings(clips, analysis([0, 0.5]), 0, config({ syncMode: 'one-per-beat' }));
    expect(timings.map((t) => [t.clipId, t.newStartTime, t.newDuration])).toEqual([
      ['early', 0, 0.5],
      ['late', 0.5, 0.1],
    ]);
    expect(sync.calculateSyncedTimings(clips, analysis([0.5]), 0, DEFAULT_BEAT_SYNC_CONFIG)).toEqual([]);
  });
});

describe('auto-edit', () => {
  const service = new AutoEditService();
  const sources = ['1', '2', '3'].map((id) => ({ id, inPoint: 0, outPoint: 30 }));

  it('cuts on beats strong enough for the sensitivity, rotating the sources', () => {
    const grid = analysis(every(0.5, 9), 0.5);
    const cuts = service.generateCuts(grid, sources).cuts;
    expect(cuts.map((c) => c.startTime)).toEqual(every(0.5, 8));
    expect(cuts.map((c) => c.sourceClipId).slice(0, 4)).toEqual(['1', '2', '3', '1']);
    expect(service.generateCuts(grid, sources, { ...DEFAULT_AUTO_EDIT_OPTIONS, sensitivity: 0.4 }).beatCount).toBe(1);
  });

  it('uses every third beat for segments at sensitivity 0.5', () => {
    const points = service.cutPoints(analysis(every(0.5, 10)), { ...DEFAULT_AUTO_EDIT_OPTIONS, cutMode: 'segments' });
    expect(points).toEqual([0, 1.5, 3, 4.5]);
  });

  it('skips a segment longer than the maximum without advancing the montage', () => {
    const list = service.generateCuts(analysis([0, 2, 14, 16]), sources);
    expect(list.cuts.map((c) => [c.startTime, c.duration])).toEqual([
      [0, 2],
      [2, 2],
    ]);
    expect(list).toMatchObject({ totalDuration: 4, beatCount: 4 });
  });

  it('gives a cut from a source shorter than its segment the source length, so in, out and duration agree', () => {
    const list = service.generateCuts(analysis([0, 2, 4]), [
      { id: 'short', inPoint: 5, outPoint: 6.5 },
      { id: 'long', inPoint: 0, outPoint: 20 },
    ]);
    expect(list.cuts).toEqual([
      { sourceClipId: 'short', inPoint: 5, outPoint: 6.5, startTime: 0, duration: 1.5 },
      { sourceClipId: 'long', inPoint: 2, outPoint: 4, startTime: 1.5, duration: 2 },
    ]);
    expect(list.totalDuration).toBe(3.5);
    for (const cut of list.cuts) expect(cut.outPoint - cut.inPoint).toBeCloseTo(cut.duration, 12);
  });

  it('cuts nothing without sources or beats', () => {
    expect(service.generateCuts(analysis([]), sources)).toEqual({ cuts: [], totalDuration: 0, beatCount: 0 });
    expect(service.generateCuts(analysis([0, 1]), [])).toEqual({ cuts: [], totalDuration: 0, beatCount: 0 });
  });
});
