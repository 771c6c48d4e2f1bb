// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { clipMediaTime } from '@/project/speed';
import { SpeedCurvesSection, SpeedDirectionSection, curveGeometry } from './SpeedSections';
import { CUSTOM_SPEED_PRESETS, formatEffectiveDuration } from './speed-model';
import { smoothFramesAt } from '@/engines/video/frame-sources';

const clip = (id: string) => useProjectStore.getState().getClip(id)!;

beforeEach(() => {
  // v1 on the video track; a1 its linked twin; a2 the same media later on the same audio track; a3 on another track at another in point.
  const project = makeProject([
    { id: 'v', clips: [{ id: 'v1', start: 0, duration: 10 }] },
    { id: 'a', type: 'audio', clips: [{ id: 'a1', start: 0, duration: 10 }, { id: 'a2', start: 12, duration: 10 }] },
    { id: 'b', type: 'audio', clips: [{ id: 'a3', start: 0, duration: 8, inPoint: 2 }] },
  ]);
  useProjectStore.getState().loadProject(project);
});
afterEach(cleanup);

describe('speed and direction', () => {
  it('"2×" halves the clip and its linked twin only; off, only the clip changes', () => {
    render(<SpeedDirectionSection clipId="v1" />);
    fireEvent.click(screen.getByRole('button', { name: '2×' }));
    expect([clip('v1'), clip('a1')].map((c) => [c.duration, c.speed])).toEqual([[5, 2], [5, 2]]);
    expect([clip('a2').speed, clip('a3').speed, clip('a2').duration]).toEqual([undefined, undefined, 10]);
    expect(screen.getByRole('button', { name: '2×' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('switch', { name: 'Apply speed to audio' }));
    fireEvent.click(screen.getByRole('button', { name: '0.5×' }));
    expect([clip('v1').duration, clip('a1').duration]).toEqual([20, 5]);
    expect(screen.getByRole('switch', { name: 'Smooth Slow Motion' })).toBeTruthy();
  });

  it.each([
    ['0.05', 1, 10],
    ['150', 1, 10],
    ['abc', 1, 10],
    ['1.25', 1.25, 8],
    ['20', 20, 0.5],
    ['50', 1, 10],
  ])('custom speed %s gives speed %s and length %s', (typed, speed, duration) => {
    render(<SpeedDirectionSection clipId="v1" />);
    const field = screen.getByRole('spinbutton', { name: 'Custom Speed' });
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect([clip('v1').speed ?? 1, clip('v1').duration]).toEqual([speed, duration]);
  });

  it('reverses the clip and its twin, and the frame shown follows', () => {
    render(<SpeedDirectionSection clipId="v1" />);
    fireEvent.click(screen.getByRole('button', { name: 'Reverse Clip' }));
    expect([clip('v1').reversed, clip('a1').reversed, clip('a2').reversed]).toEqual([true, true, undefined]);
    expect(clipMediaTime(clip('v1'), 1)).toBe(9);
    expect(screen.getByTestId('speed-current-settings').textContent).toContain('• Reversed');
  });
});

describe('speed curves', () => {
  it('a preset replaces the curve and sets the clip length; reset leaves pitch correction', () => {
    render(<SpeedCurvesSection clipId="v1" />);
    expect(screen.getByTestId('speed-effective-duration').textContent).toBe('Effective duration: 0:10.00');
    fireEvent.click(screen.getByRole('button', { name: 'Pitch Correct' }));
    fireEvent.click(screen.getByRole('button', { name: 'Flash' }));
    const keys = clip('v1').speedKeyframes!;
    expect(keys.map((k) => k.time)).toEqual([0, 3, 7, 10]);
    expect(clip('v1').duration).toBeLessThan(10);
    expect(screen.getByText('4 keyframes')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reset Speed & Effects' }));
    expect([clip('v1').speedKeyframes, clip('v1').duration, clip('v1').pitchCorrection]).toEqual([[], 10, false]);
  });

  it('adds a 2 s freeze at the playhead only inside the clip; it lengthens the clip and holds the frame shown', () => {
    render(<SpeedCurvesSection clipId="v1" />);
    fireEvent.click(screen.getByRole('button', { name: '2x' }));
    fireEvent.click(screen.getByRole('button', { name: /Freeze Frames/ }));
    useTimelineViewStore.getState().seekTo(30);
    fireEvent.click(screen.getByRole('button', { name: 'Add Freeze Frame at Playhead' }));
    expect(clip('v1').freezeFrames).toEqual([]);
    useTimelineViewStore.getState().seekTo(1);
    fireEvent.click(screen.getByRole('button', { name: 'Add Freeze Frame at Playhead' }));
    expect(clip('v1').freezeFrames).toMatchObject([{ sourceTime: 2, startTime: 1, duration: 2 }]);
    expect(clip('v1').duration).toBe(7);
    expect([0.5, 2.5, 4].map((t) => clipMediaTime(clip('v1'), t))).toEqual([1, 2, 4]);
  });

  it('every change reaches the linked audio clip: preset, freeze, reverse, base speed, pitch and reset', () => {
    render(<SpeedCurvesSection clipId="v1" />);
    const speedOf = (id: string) => {
      const c = clip(id);
      return { speed: c.speed ?? 1, reversed: c.reversed === true, keys: c.speedKeyframes ?? [], freezes: c.freezeFrames ?? [], pitch: c.pitchCorrection !== false, duration: c.duration };
    };
    const steps: [string, () => void][] = [
      ['preset', () => fireEvent.click(screen.getByRole('button', { name: 'Flash' }))],
      ['freeze', () => {
        fireEvent.click(screen.getByRole('button', { name: /Freeze Frames/ }));
        useTimelineViewStore.getState().seekTo(2);
        fireEvent.click(screen.getByRole('button', { name: 'Add Freeze Frame at Playhead' }));
      }],
      ['reverse', () => fireEvent.click(screen.getByRole('button', { name: 'Reverse' }))],
      ['pitch', () => fireEvent.click(screen.getByRole('button', { name: 'Pitch Correct' }))],
      ['reset', () => fireEvent.click(screen.getByRole('button', { name: 'Reset Speed & Effects' }))],
    ];
    for (const [name, step] of steps) {
      step();
      expect(speedOf('a1'), name).toEqual(speedOf('v1'));
    }
    // The clips at other places or in points keep their own.
    expect([clip('a2').speedKeyframes, clip('a3').speedKeyframes]).toEqual([undefined, undefined]);
  });

  it('a constant speed in Speed & Direction replaces the curve: picture, sound and length at 2×', () => {
    render(<SpeedCurvesSection clipId="v1" />);
    fireEvent.click(screen.getByRole('button', { name: 'Flash' }));
    cleanup();
    render(<SpeedDirectionSection clipId="v1" />);
    fireEvent.click(screen.getByRole('button', { name: '2×' }));
    for (const id of ['v1', 'a1']) expect([clip(id).speedKeyframes, clip(id).speed, clip(id).duration]).toEqual([[], 2, 5]);
    expect(clipMediaTime(clip('v1'), 2)).toBe(4);
  });

  it('maps the plot: 20× at the top, 0.1× at the bottom, margins outside', () => {
    expect([curveGeometry.speed(20), curveGeometry.speed(100), curveGeometry.speed(0)].map((s) => s.toFixed(6))).toEqual(['20.000000', '0.100000', '20.000000']);
    expect(curveGeometry.y(20)).toBe(20);
    expect([curveGeometry.inPlot(10, 50), curveGeometry.inPlot(100, 50)]).toEqual([false, true]);
    expect([formatEffectiveDuration(75.5), formatEffectiveDuration(5)]).toEqual(['1:15.50', '0:05.00']);
  });
});

describe('smooth slow motion', () => {
  // What the paused preview and the export blend for a slowed clip with "Smooth Slow Motion" on.
  // A 30 fps source from an in point of 1 s; the playhead 1 s into the clip shows the source at 1 + speed.
  const media = { metadata: { frameRate: 30 } } as never;
  const at = (speed: number, smoothSlowMo = true) => smoothFramesAt({ smoothSlowMo, speed, inPoint: 1 }, media, 1 + speed * 1.01);

  it.each(CUSTOM_SPEED_PRESETS.filter((p) => p.value < 1).map((p) => [p.label, p.value] as const))('at %s blends the two source frames around the shown time', (_label, speed) => {
    const frames = at(speed)!;
    const offset = speed * 1.01 * 30;
    expect(frames.timeA).toBeCloseTo(1 + Math.floor(offset) / 30, 9);
    expect(frames.timeB).toBeCloseTo(1 + (Math.floor(offset) + 1) / 30, 9);
    expect(frames.t).toBeCloseTo(offset - Math.floor(offset), 9);
  });

  it.each([
    ['switched off', { smoothSlowMo: false, speed: 0.25, inPoint: 1 }, 1.3, 30],
    ['at full speed', { smoothSlowMo: true, speed: 1, inPoint: 1 }, 1.3, 30],
    ['on a source frame', { smoothSlowMo: true, speed: 0.5, inPoint: 1 }, 1.5, 30],
    ['without a known frame rate', { smoothSlowMo: true, speed: 0.25, inPoint: 1 }, 1.3, 0],
  ])('shows the frame as it is %s', (_name, clip, sourceTime, frameRate) => {
    expect(smoothFramesAt(clip, { metadata: { frameRate } } as never, sourceTime)).toBeNull();
  });
});
