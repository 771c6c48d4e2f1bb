// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { followPointer } from './pointer-gesture';

const pointer = (type: string, clientX: number, clientY = 100, pointerId = 1) => new PointerEvent(type, { clientX, clientY, pointerId, bubbles: true });

/** Follows a press at (100, 100) with a 5 px threshold; gives the positions handed over and the ends. */
function follow(threshold = 5) {
  const moves: number[] = [];
  const ends: boolean[] = [];
  const target = document.createElement('div');
  const stop = followPointer({ clientX: 100, clientY: 100, pointerId: 1, currentTarget: target }, { move: (e) => moves.push(e.clientX), end: (released) => ends.push(released) }, threshold);
  return { moves, ends, stop };
}

describe('following a pointer from press to release', () => {
  it.each([
    // [what, moves before the release, release x, positions handed over]
    ['a release far from the press with no move in between still drags, to the release', [], 160, [160]],
    ['the release counts where the last move stopped short of it', [120, 130], 175, [120, 130, 175]],
    ['a release where the last move was adds nothing', [120, 140], 140, [120, 140]],
    ['moves within the threshold of the press are a click, not a drag', [102, 103], 101, []],
    ['the threshold is measured from the press, not between moves', [103, 106], 106, [106]],
  ])('%s', (_what, before, release, handed) => {
    const run = follow();
    for (const x of before) window.dispatchEvent(pointer('pointermove', x));
    window.dispatchEvent(pointer('pointerup', release));
    expect(run.moves).toEqual(handed);
    expect(run.ends).toEqual([true]);
  });

  it('ends once, unreleased, on a cancel or when abandoned, and hears nothing after', () => {
    const cancelled = follow(0);
    window.dispatchEvent(pointer('pointermove', 120));
    window.dispatchEvent(pointer('pointercancel', 120));
    window.dispatchEvent(pointer('pointerup', 200));
    expect(cancelled).toMatchObject({ moves: [120], ends: [false] });

    const abandoned = follow(0);
    abandoned.stop();
    abandoned.stop();
    window.dispatchEvent(pointer('pointermove', 150));
    window.dispatchEvent(pointer('pointerup', 150));
    expect(abandoned).toMatchObject({ moves: [], ends: [false] });
  });

  it("leaves another pointer's moves and release alone", () => {
    const run = follow(0);
    window.dispatchEvent(pointer('pointermove', 150, 100, 2));
    window.dispatchEvent(pointer('pointerup', 150, 100, 2));
    expect(run).toMatchObject({ moves: [], ends: [] });
    window.dispatchEvent(pointer('pointerup', 130));
    expect(run).toMatchObject({ moves: [130], ends: [true] });
  });

  it('captures the pointer on the pressed element once the press becomes a drag, not for a click', () => {
    const target = document.createElement('div');
    const capture = vi.fn();
    target.setPointerCapture = capture;
    followPointer({ clientX: 100, clientY: 100, pointerId: 7, currentTarget: target }, { move: () => undefined, end: () => undefined }, 5);
    window.dispatchEvent(pointer('pointermove', 102, 100, 7));
    expect(capture).not.toHaveBeenCalled();
    window.dispatchEvent(pointer('pointermove', 110, 100, 7));
    expect(capture).toHaveBeenCalledWith(7);
    window.dispatchEvent(pointer('pointerup', 110, 100, 7));
  });
});
