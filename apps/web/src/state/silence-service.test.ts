import { beforeEach, describe, expect, it, vi } from 'vitest';
import { detectSilence } from '@/engines/audio/audio-engine';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import type { Clip } from '@/project/types';
import { useProjectStore } from './project-store';
import { DEFAULT_SILENCE_OPTIONS, RETIMED_CLIP_MESSAGE, SilenceService } from './silence-service';

const store = () => useProjectStore.getState();
const spans = () => store().project.timeline.tracks[0]!.clips.map((c) => [c.startTime, c.startTime + c.duration, c.inPoint, c.outPoint].map((v) => Math.round(v * 1000) / 1000));

function load(extra: Partial<Clip> = {}, duration = 8) {
  const media = makeMedia('media-1', 20, { blob: new Blob(['x']) });
  store().loadProject({ ...makeProject([{ id: 'v', clips: [{ id: 'c', start: 10, duration, extra }] }], [media]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}

function buffer(seconds: number, rate: number, silent: [number, number][]) {
  const samples = Float32Array.from({ length: seconds * rate }, (_, i) => (silent.some(([a, b]) => i / rate >= a && i / rate < b) ? 0 : 0.5));
  return { duration: seconds, sampleRate: rate, getChannelData: () => samples } as unknown as AudioBuffer;
}

beforeEach(() => {
  vi.useRealTimers();
});

describe('silence service', () => {
  it('pads regions inward and drops those left too short', async () => {
    load();
    const service = new SilenceService({ decode: async () => buffer(8, 1000, [[2, 3], [5, 5.6]]) });
    const progress: number[] = [];
    const analysis = await service.analyzeClip('c', DEFAULT_SILENCE_OPTIONS, (p) => progress.push(p));
    expect(analysis.silentRegions.map((r) => [r.start, r.end].map((v) => +v.toFixed(6)))).toEqual([[2.1, 2.9]]);
    expect(analysis.clipDuration).toBe(8);
    expect(progress).toEqual([10, 30, 60, 90, 100]);
    await expect(service.analyzeClip('nope')).rejects.toThrow('Clip not found');
  });

  it('cuts a clip at 10 s later region first, and one undo restores it', async () => {
    load();
    const service = new SilenceService();
    const messages: string[] = [];
    const regions = [{ start: 1, end: 2, duration: 1 }, { start: 4, end: 5, duration: 1 }];
    expect(await service.cutSilence('c', regions, (_, m) => messages.push(m))).toEqual({ success: true });
    expect(messages).toEqual(['Preparing cuts...', 'Cutting section 1/2', 'Cutting section 2/2', 'Complete']);
    expect(spans()).toEqual([
      [10, 11, 0, 1],
      [11, 13, 2, 4],
      [13, 16, 5, 8],
    ]);
    await store().undo();
    expect(spans()).toEqual([[10, 18, 0, 8]]);
  });

  it.each([
    ['at speed 2', { speed: 2 }],
    ['reversed', { reversed: true }],
    ['with a freeze frame', { freezeFrames: [{ id: 'f', sourceTime: 2, startTime: 2, duration: 2 }] }],
    ['on a speed curve', { speedKeyframes: [{ id: 'a', time: 0, speed: 1, easing: 'linear' }, { id: 'b', time: 8, speed: 2, easing: 'linear' }] }],
  ])('refuses a clip %s and leaves it whole', async (_, extra) => {
    load(extra);
    expect(await new SilenceService().cutSilence('c', [{ start: 1, end: 2, duration: 1 }])).toEqual({ success: false, error: RETIMED_CLIP_MESSAGE });
    expect(spans()).toEqual([[10, 18, 0, 8]]);
  });

  it('detects 0.1 s blocks below the threshold and closes a run at the end', () => {
    expect(detectSilence(buffer(3, 1000, [[0.5, 1.2], [2.5, 3]]), -40)).toEqual([
      { start: 0.5, end: 1.2 },
      { start: 2.5, end: 3 },
    ]);
  });
});
