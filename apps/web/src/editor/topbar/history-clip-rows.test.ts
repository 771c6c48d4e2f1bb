// @vitest-environment happy-dom
// Clip creations in the history panel's rows, from the store's one history.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import type { StickerClip } from '@/project/types';
import { historyRows } from './history-logic';

const store = () => useProjectStore.getState();
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('history clip rows', () => {
  it('a title, a shape, an SVG and a sticker are four clip rows at their own times', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(5_000_000);
    store().loadProject({ ...makeProject([{ id: 'g', type: 'graphics' }, { id: 't', type: 'text' }]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    const times: number[] = [];
    const step = (create: () => unknown) => {
      vi.setSystemTime(Date.now() + 7_000);
      times.push(Date.now());
      expect(create()).toBeDefined();
      store().actionHistory.seal();
    };
    step(() => store().createTextClip('t', 0, 'Title'));
    step(() => store().createShapeClip('g', 0, 'circle'));
    step(() => store().importSVG(SVG, 'g', 0));
    const sticker: StickerClip = {
      id: 'sticker-1', trackId: 'g', startTime: 0, duration: 3, type: 'sticker', imageUrl: 'blob:x', name: 'Star',
      transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
      keyframes: [],
    };
    step(() => store().createStickerClip(sticker));
    const rows = historyRows(store().actionHistory.getDisplayHistory(), [], 0, Date.now());
    expect(rows.map((r) => [r.description, r.isClipEntry, r.clipType, r.timestamp])).toEqual([
      ['Create text clip', true, 'text', times[0]],
      ['Create shape', true, 'shape', times[1]],
      ['Import SVG', true, 'svg', times[2]],
      ['Add sticker', true, 'sticker', times[3]],
    ]);
    expect(rows.map((r) => r.isCurrent)).toEqual([false, false, false, true]);
  });
});
