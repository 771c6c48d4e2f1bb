import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawMediaFrame, findPreviewTransition, formatTimecode, processClipFrame, renderPreviewTransition } from './preview-frames';
import { disposeTransitionBridge, getTransitionBridge } from './transition-bridge';
import { getEffectsBridge } from './effects-bridge';
import type { Clip, Track } from '@/project/types';

/** A 2D context that records its drawImage and roundRect calls. */
function recordingContext() {
  const calls: { draw: number[][]; radius: number[]; alpha: number[] } = { draw: [], radius: [], alpha: [] };
  const ctx = {
    save() {},
    restore() {},
    translate() {},
    rotate() {},
    scale() {},
    beginPath() {},
    clip() {},
    roundRect(_x: number, _y: number, _w: number, _h: number, r: number) {
      calls.radius.push(r);
    },
    drawImage(this: { globalAlpha: number }, _img: unknown, ...args: number[]) {
      calls.draw.push(args);
      calls.alpha.push(this.globalAlpha);
    },
    globalAlpha: 1,
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

const source = (width: number, height: number) => ({ width, height }) as unknown as ImageBitmap;

describe('drawing media frames', () => {
  it.each([
    ['contain', 1080, 607.5],
    ['cover', 3413.33, 1920],
    ['none', 1080, 607.5],
    ['stretch', 1080, 1920],
  ] as const)('fits 1280×720 on 1080×1920 by %s', (fitMode, width, height) => {
    const { ctx, calls } = recordingContext();
    drawMediaFrame(ctx, source(1280, 720), { fitMode }, 1080, 1920);
    const [, , , , x, y, w, h] = calls.draw[0]!;
    expect([w, h].map((v) => Math.round(v! * 100) / 100)).toEqual([width, height]);
    expect([x, y]).toEqual([-w! / 2, -h! / 2]);
  });

  it('draws a crop region fitted by its own aspect and clips corners to half the smaller side', () => {
    const { ctx, calls } = recordingContext();
    drawMediaFrame(ctx, source(1600, 900), { crop: { x: 0, y: 0, width: 0.5, height: 1 }, fitMode: 'cover' }, 1600, 900);
    expect(calls.draw[0]).toEqual([0, 0, 800, 900, -400, -450, 800, 900]);
    drawMediaFrame(ctx, source(400, 300), { borderRadius: 10000 }, 400, 300);
    expect(calls.radius).toEqual([150]);
  });

  // A canvas ignores a globalAlpha outside 0..1 and keeps drawing opaque: the value must arrive in range.
  it.each([
    [-1, 0],
    [2, 1],
    [Number.NaN, 1],
    [0.4, 0.4],
  ])('draws a frame of opacity %s at alpha %s', (opacity, alpha) => {
    const { ctx, calls } = recordingContext();
    drawMediaFrame(ctx, source(320, 180), { opacity }, 320, 180);
    expect(calls.alpha).toEqual([alpha]);
  });

  it('formats time codes', () => {
    expect(formatTimecode(75.5)).toBe('01:15:50');
    expect(formatTimecode(6000.07)).toBe('100:00:07');
  });
});

describe('preview clip processing and transitions', () => {
  afterEach(() => {
    disposeTransitionBridge();
    getEffectsBridge().reset();
  });

  const clip = (id: string, startTime: number): Clip => ({ id, trackId: 'v', startTime, duration: 2, mediaId: 'm', inPoint: 0 }) as Clip;

  it('cuts at half progress without a transition bridge', async () => {
    const a = source(4, 4);
    const b = source(4, 4);
    const record = { transitionId: 'x', clipA: clip('a', 0), clipB: clip('b', 2), progress: 0.49 };
    expect(await renderPreviewTransition(record, a, b)).toBe(a);
    expect(await renderPreviewTransition({ ...record, progress: 0.5 }, a, b)).toBe(b);
  });

  it('finds the active transition of a video track with its progress', () => {
    const bridge = getTransitionBridge();
    bridge.initialize(4, 4);
    const track = { id: 'v', type: 'video', clips: [clip('a', 0), clip('b', 2)], transitions: [] } as unknown as Track;
    const created = bridge.createTransition(track.clips[0]!, track.clips[1]!, 'crossfade', 1);
    expect(created.success).toBe(true);
    expect(findPreviewTransition(2.25, [track])).toMatchObject({ transitionId: created.transitionId, progress: 0.75 });
    expect(findPreviewTransition(3, [track])).toBeNull();
    expect(findPreviewTransition(2.25, [{ ...track, type: 'audio' } as Track])).toBeNull();
  });

  it('returns the very frame when the clip has no effects and an empty grading', async () => {
    await getEffectsBridge().initialize();
    const spy = vi.spyOn(getEffectsBridge(), 'processColorGrading');
    const frame = source(2, 2);
    expect(await processClipFrame('none', frame)).toBe(frame);
    expect(spy).not.toHaveBeenCalled();
  });
});
