// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

/**
 * A video element that answers on a script: `seek(i)` gives the events of the i-th seek, each after
 * its delay in (fake) milliseconds; a seek with no `seeked` never finishes.
 */
type Step = [delayMs: number, event: string];
let script: { load: Step[]; seek: (index: number) => Step[] };
let seeks: number[];

class ScriptedVideo extends EventTarget {
  duration = 20;
  videoWidth = 160;
  videoHeight = 90;
  muted = true;
  private time = 0;
  private fire(steps: Step[]) {
    for (const [delay, name] of steps) setTimeout(() => this.dispatchEvent(new Event(name)), delay);
  }
  set src(_url: string) {
    this.fire(script.load);
  }
  get currentTime() {
    return this.time;
  }
  set currentTime(t: number) {
    this.time = t;
    this.fire(script.seek(seeks.length));
    seeks.push(t);
  }
}

vi.mock('./media-element', async (actual) => ({ ...(await actual<typeof import('./media-element')>()), hiddenVideo: () => new ScriptedVideo(), releaseMediaElement: vi.fn() }));

const { grabVideoStills } = await import('./video-stills');

const STALL = 20_000;
const grab = () => grabVideoStills(new Blob(['x']), { at: [1, 3, 5, 7], width: 160, encoding: 'data-url', quality: 0.7, stallMs: STALL });
/** Runs fake time until the grab ends; the stills' times. */
async function settle(grabbing: Promise<Array<{ timestamp: number }>>) {
  let done = false;
  void grabbing.finally(() => (done = true));
  while (!done) await vi.advanceTimersByTimeAsync(1000);
  return (await grabbing).map((still) => still.timestamp);
}

describe('video stills that wait on the element, not on the clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    seeks = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: () => undefined } as never);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/jpeg;base64,AA');
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each<[string, typeof script, number[], number[]]>([
    // Slower than any fixed limit would allow, seek by seek and altogether: every still comes.
    ['seeks of 15 s each', { load: [[12_000, 'loadedmetadata']], seek: () => [[15_000, 'seeked']] }, [1, 3, 5, 7], [1, 3, 5, 7]],
    // Signs of work keep a long seek alive: 34 s in all, never 20 s without an event.
    ['a seek that works for 34 s', { load: [[0, 'loadedmetadata']], seek: () => [[1, 'seeking'], [15_000, 'timeupdate'], [34_000, 'seeked']] }, [1, 3, 5, 7], [1, 3, 5, 7]],
    // The third seek never ends: the grab stops there with what it has and seeks no further.
    ['a decoder stuck on the third seek', { load: [[0, 'loadedmetadata']], seek: (i) => (i === 2 ? [[1, 'seeking']] : [[10, 'seeked']]) }, [1, 3], [1, 3, 5]],
    ['an element that fails on a seek', { load: [[0, 'loadedmetadata']], seek: (i) => (i === 1 ? [[10, 'error']] : [[10, 'seeked']]) }, [1], [1, 3]],
    ['a file that never loads', { load: [[5, 'loadstart']], seek: () => [] }, [], []],
    ['a file the element cannot read', { load: [[5, 'error']], seek: () => [] }, [], []],
  ])('%s', async (_name, steps, stills, sought) => {
    script = steps;
    expect(await settle(grab())).toEqual(stills);
    expect(seeks).toEqual(sought);
  });

  it('a stuck element ends the grab once it has been quiet for the whole limit, not before', async () => {
    script = { load: [[0, 'loadedmetadata']], seek: () => [[STALL - 1000, 'seeking']] };
    let done = false;
    void grab().finally(() => (done = true));
    await vi.advanceTimersByTimeAsync(2 * STALL - 1500);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(done).toBe(true);
  });
});
