import { describe, expect, it } from 'vitest';
import type { Clip, Keyframe, Track } from '@/project/types';
import { copiedKeyframes, findTimelineClip, pastedKeyframes, selectKeyframe, updatedKeyframes, withoutKeyframe } from './keyframe-wiring';
import { assetsWidthAt, gridTemplate, inspectorWidthAt, timelineHeightAt } from './layout';

const keyframe = (id: string, time: number): Keyframe => ({ id, time, property: 'opacity', value: 1, easing: 'linear' });
const clip = (keyframes: Keyframe[]) => ({ id: 'c1', keyframes }) as unknown as Clip;

describe('splitters', () => {
  const box = { left: 0, width: 1600 };

  it.each([
    ['assets to the far left', assetsWidthAt(0, box, 360), 320],
    ['assets to the far right', assetsWidthAt(1600, box, 360), 640],
    ['assets in a narrow workspace: the upper bound wins', assetsWidthAt(0, { left: 0, width: 1000 }, 360), 260],
    ['assets measured from the workspace edge', assetsWidthAt(600, { left: 100, width: 1600 }, 360), 500],
    ['inspector to the far left', inspectorWidthAt(0, box, 460), 560],
    ['inspector to the far right', inspectorWidthAt(1600, box, 460), 280],
    ['timeline to the top', timelineHeightAt(0, 900), 70],
    ['timeline to the bottom', timelineHeightAt(900, 900), 22],
  ])('%s', (_name, value, expected) => {
    expect(value).toBe(expected);
  });

  it('shows 80 % while maximised and the stored height otherwise', () => {
    expect(gridTemplate(460, 360, 35, true).gridTemplateRows).toBe('minmax(0, 1fr) 4px 80vh');
    expect(gridTemplate(460, 360, 35, false).gridTemplateRows).toBe('minmax(0, 1fr) 4px 35vh');
  });
});

describe('keyframe editor wiring', () => {
  it('pastes copies with fresh ids at their time plus the offset, keeping the originals', () => {
    const source = clip([keyframe('a', 1), keyframe('b', 2), keyframe('x', 9)]);
    const copies = copiedKeyframes(source, ['b', 'a']);
    expect(copies.map((k) => k.id)).toEqual(['a', 'b']);
    const pasted = pastedKeyframes(source, copies, 3);
    expect(pasted.map((k) => k.time)).toEqual([1, 2, 9, 4, 5]);
    const fresh = pasted.slice(3).map((k) => k.id);
    expect(new Set(fresh).size).toBe(2);
    fresh.forEach((id) => expect(id).toMatch(/^kf-\d+-[0-9a-z]{1,7}$/));
  });

  it('updates, deletes and selects', () => {
    const source = clip([keyframe('a', 1), keyframe('b', 2)]);
    expect(updatedKeyframes(source, 'b', { time: 5 })?.map((k) => k.time)).toEqual([1, 5]);
    expect(updatedKeyframes({ id: 'c' } as Clip, 'b', { time: 5 })).toBeNull();
    expect(withoutKeyframe(source, 'a').map((k) => k.id)).toEqual(['b']);
    expect(selectKeyframe(['a'], 'b', true)).toEqual(['a', 'b']);
    expect(selectKeyframe(['a', 'b'], 'a', true)).toEqual(['b']);
    expect(selectKeyframe(['a', 'b'], 'c', false)).toEqual(['c']);
  });

  it('finds the selected clip on a track; a text clip id finds nothing', () => {
    const tracks = [{ id: 't', clips: [clip([])] }] as unknown as Track[];
    expect(findTimelineClip(tracks, 'c1')?.id).toBe('c1');
    expect(findTimelineClip(tracks, 'text-1')).toBeNull();
    expect(findTimelineClip(tracks, undefined)).toBeNull();
  });
});
