// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playingStageSize, progressSeekTime, screenBoxSize } from './stage-geometry';
import { EDIT_RENDER_DELAY_MS, StillFrameScheduler } from './still-frame-scheduler';
import type { Clip, MediaItem, Track } from '@/project/types';
import { makeClip, makeMedia } from '@/project/actions/test-fixtures';
import { cropSourceFor } from './crop-source';
import { drawPlaceholderFrame, type StillScene } from './still-frame';
import { formatTimecode } from '@/engines/compositing/media-frame';
import { displayedFrame, dragMedia, dragOverlay, graphicBox, mediaBox, textBox } from './transform-handles-math';

describe('stage screen box', () => {
  it.each([
    [1, false, { width: 1000, height: 562.5 }],
    [0.5, false, { width: 500, height: 281.25 }],
    [2, false, { width: 1048, height: 648 }],
    [1, true, { width: 1048, height: 648 }],
  ])('a 1920×1080 project in 1048×648 at zoom %d (filling %s)', (zoom, filling, box) => {
    expect(screenBoxSize({ width: 1048, height: 648 }, { width: 1920, height: 1080 }, zoom, filling)).toEqual(box);
  });

  it('is empty while the area has no size, and fits by height in a wide area', () => {
    expect(screenBoxSize({ width: 0, height: 600 }, { width: 1920, height: 1080 }, 1)).toEqual({ width: 0, height: 0 });
    expect(screenBoxSize({ width: 2000, height: 248 }, { width: 1000, height: 1000 }, 1)).toEqual({ width: 200, height: 200 });
  });

  it.each([
    ['shown at 1000×562.5', { width: 1000, height: 562.5 }, 1, { width: 1000, height: 563 }],
    ['shown at 1000×562.5 on a 2× screen', { width: 1000, height: 562.5 }, 2, { width: 1920, height: 1080 }],
    ['shown larger than the frame (zoomed)', { width: 2400, height: 1350 }, 1, { width: 1920, height: 1080 }],
    ['filling a tall box: the contained picture', { width: 1048, height: 2000 }, 1, { width: 1048, height: 590 }],
    ['not laid out yet', { width: 0, height: 0 }, 1, { width: 1920, height: 1080 }],
  ])('a playing 1920×1080 stage %s composes at its shown size, never above the frame', (_name, box, ratio, size) => {
    expect(playingStageSize(box, { width: 1920, height: 1080 }, ratio)).toEqual(size);
  });

  it('seeks a click in the middle of an empty project to 5 s', () => {
    expect(progressSeekTime(0.5, 0)).toBe(5);
    expect(progressSeekTime(1.4, 12)).toBe(12);
  });
});

describe('still-frame scheduling', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const renders: number[] = [];
    const resolvers: Array<(drawn: boolean) => void> = [];
    const placeholder = vi.fn();
    const releaseCache = vi.fn();
    let playhead = 0;
    const scheduler = new StillFrameScheduler(
      {
        render: (t) => {
          renders.push(t);
          return new Promise<boolean>((resolve) => resolvers.push(resolve));
        },
        placeholder,
        releaseCache,
      },
      { playhead: 0, modifiedAt: 1 },
      () => playhead,
    );
    const finish = async (drawn = true) => {
      resolvers.shift()!(drawn);
      await vi.advanceTimersByTimeAsync(0);
    };
    const move = (t: number, modifiedAt = 1) => {
      playhead = t;
      scheduler.trigger({ playhead: t, modifiedAt, playing: false, dragging: false });
    };
    return { scheduler, renders, finish, move, placeholder, releaseCache };
  }

  it('follows a running render with only the latest request', async () => {
    const { scheduler, renders, finish } = setup();
    void scheduler.request(0);
    for (const t of [1, 2, 3]) void scheduler.request(t);
    expect(renders).toEqual([0]);
    await finish();
    expect(renders).toEqual([0, 3]);
    await finish();
    expect(renders).toEqual([0, 3]);
  });

  it('renders a playhead move at once and a burst of edits once, 150 ms after the last', async () => {
    const { renders, finish, move } = setup();
    move(0.04);
    expect(renders).toEqual([0.04]);
    await finish();
    move(0.04, 2);
    await vi.advanceTimersByTimeAsync(100);
    move(0.04, 3);
    await vi.advanceTimersByTimeAsync(EDIT_RENDER_DELAY_MS - 1);
    expect(renders).toEqual([0.04]);
    await vi.advanceTimersByTimeAsync(1);
    expect(renders).toEqual([0.04, 0.04]);
  });

  it('renders an edit made while a render of the same time runs once that render is done', async () => {
    const { renders, finish, move } = setup();
    move(0.5);
    // The edit's render comes while the first one, which read the scene before it, still runs.
    move(0.5, 2);
    await vi.advanceTimersByTimeAsync(EDIT_RENDER_DELAY_MS);
    expect(renders).toEqual([0.5]);
    await finish();
    expect(renders).toEqual([0.5, 0.5]);
    await finish();
    expect(renders).toEqual([0.5, 0.5]);
  });

  it('runs a redraw asked for during a render after it, never beside it, and without the placeholder', async () => {
    const { scheduler, renders, finish, move, placeholder } = setup();
    move(0.5);
    // An invalidation right after an edit: its render must not run beside the one under way.
    void scheduler.renderDirect(0.5);
    expect(renders).toEqual([0.5]);
    await finish();
    expect(renders).toEqual([0.5, 0.5]);
    await finish(false);
    expect(placeholder).not.toHaveBeenCalled();
  });

  it('draws the placeholder when the render drew nothing', async () => {
    const { renders, finish, move, placeholder } = setup();
    move(1);
    await finish(false);
    expect(renders).toEqual([1]);
    expect(placeholder).toHaveBeenCalledWith(1);
  });

  it('does nothing while playing, and only notes edits made by a drag', async () => {
    const { scheduler, renders } = setup();
    scheduler.trigger({ playhead: 0, modifiedAt: 9, playing: false, dragging: true });
    scheduler.trigger({ playhead: 0, modifiedAt: 9, playing: false, dragging: false });
    scheduler.trigger({ playhead: 5, modifiedAt: 10, playing: true, dragging: false });
    await vi.advanceTimersByTimeAsync(500);
    expect(renders).toEqual([]);
  });

  it('draws the paused frame once playback stops, at the time it started from too (its end goes back to 0)', async () => {
    const { scheduler, renders, finish } = setup();
    for (const playhead of [0, 2, 4.2]) scheduler.trigger({ playhead, modifiedAt: 1, playing: true, dragging: false });
    scheduler.trigger({ playhead: 0, modifiedAt: 1, playing: false, dragging: false });
    expect(renders).toEqual([0]);
    await finish();
    scheduler.trigger({ playhead: 0, modifiedAt: 1, playing: false, dragging: false });
    expect(renders).toEqual([0]);
  });

  it('renders again at the same time when the grab cache went while that time rendered', async () => {
    const { renders, finish, move, releaseCache } = setup();
    move(1);
    move(3);
    move(1);
    expect(releaseCache).toHaveBeenCalledTimes(2);
    await finish();
    // The first render's picture was overtaken by the release: it left the stage as it was.
    expect(renders).toEqual([1, 1]);
    await finish();
    expect(renders).toEqual([1, 1]);
  });

  it('empties the grab cache on a jump of more than 1 s or a step back of more than 0.25 s', async () => {
    const { releaseCache, move, finish } = setup();
    const steps: Array<[number, boolean]> = [
      [10, true],
      [2, true],
      [3.5, true],
      [3.4, false],
      [3.1, true],
    ];
    for (const [t, released] of steps) {
      releaseCache.mockClear();
      move(t);
      await finish();
      expect(releaseCache.mock.calls.length > 0, `to ${t}`).toBe(released);
    }
  });
});

describe('stage transform handles', () => {
  const W = 1920;
  const H = 1080;
  // a 1920×1080 frame shown at half size
  const frame = displayedFrame({ x: 0, y: 0, width: 960, height: 540 }, W, H);
  const start = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 } };

  it('letterboxes the frame in a wider rectangle', () => {
    expect(displayedFrame({ x: 10, y: 0, width: 1200, height: 540 }, W, H)).toEqual({ originX: 10 + 120, originY: 0, scale: 0.5 });
  });

  it('sizes a text box from its lines, font size and line height', () => {
    const clip = { text: 'a'.repeat(10) + '\n' + 'b'.repeat(20), style: { fontSize: 40, lineHeight: 1.2 }, transform: { ...start, position: { x: 0.5, y: 0.5 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } };
    const box = textBox(clip, W, H, frame);
    expect([box.width, box.height]).toEqual([240, 48]);
    expect([box.centerX, box.centerY]).toEqual([480, 270]);
  });

  it('doubles the width with a drag of the right handle by half the shown width, both axes when locked', () => {
    const box = mediaBox(start, { width: 1920, height: 1080 }, W, H, frame);
    expect(box.width).toBe(960);
    expect(dragMedia('resize', 'e', start, box, 480, 0, frame.scale, true).scale).toEqual({ x: 2, y: 2 });
    expect(dragMedia('resize', 'e', start, box, 480, 0, frame.scale, false).scale).toEqual({ x: 2, y: 1 });
  });

  it('keeps the right edge when dragging the left handle, and never scales below 0.1', () => {
    const box = mediaBox(start, { width: 1920, height: 1080 }, W, H, frame);
    const next = dragMedia('resize', 'w', start, box, 240, 0, frame.scale, false);
    expect(next.position.x).toBe(240);
    expect(next.scale.x).toBe(0.75);
    // the right edge: centre + half the width, in frame pixels
    expect(next.position.x + (W * next.scale.x) / 2).toBe(W / 2);
    expect(dragMedia('resize', 'nw', start, box, 5000, 5000, frame.scale, true).scale).toEqual({ x: 0.1, y: 0.1 });
    expect(dragOverlay('resize', 'n', start, 0, 5000, frame.scale, W, H, true).scale).toEqual({ x: 0.1, y: 0.1 });
  });

  it.each([
    // handle, locked, dx, dy (screen px) -> scale, position
    ['se', true, 240, 135, { x: 1.5, y: 1.5 }, { x: 0, y: 0 }],
    ['se', false, 240, 0, { x: 1.5, y: 1 }, { x: 0, y: 0 }],
    ['sw', false, -240, 135, { x: 1.25, y: 1.5 }, { x: -240, y: 0 }],
    ['ne', true, 240, -135, { x: 1.375, y: 1.375 }, { x: 0, y: -135 }],
    ['nw', false, -240, -135, { x: 1.25, y: 1.25 }, { x: -240, y: -135 }],
    ['s', true, 0, 135, { x: 1.5, y: 1.5 }, { x: 0, y: 0 }],
  ] as const)('corner and edge handle %s (locked %s) by %d, %d', (handle, locked, dx, dy, scale, position) => {
    const box = mediaBox(start, { width: 1920, height: 1080 }, W, H, frame);
    const next = dragMedia('resize', handle, start, box, dx, dy, frame.scale, locked);
    expect(next.scale.x).toBeCloseTo(scale.x);
    expect(next.scale.y).toBeCloseTo(scale.y);
    expect(next.position).toEqual(position);
  });

  it('moves text and graphics by fractions of the frame', () => {
    expect(dragOverlay('move', null, { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 } }, 96, 54, 0.5, W, H, true).position).toEqual({ x: 0.6, y: 0.6 });
    expect(dragOverlay('resize', 'e', start, 50, 0, 0.5, W, H, false).scale).toEqual({ x: 2, y: 1 });
  });

  it('sizes an SVG box by its view box and other graphics at 200 by 200', () => {
    const t = { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
    expect(graphicBox({ transform: t, svgContent: '<svg/>', viewBox: { width: 400, height: 100 } }, W, H, frame)).toMatchObject({ width: 960, height: 240 });
    expect(graphicBox({ transform: t }, W, H, frame)).toMatchObject({ width: 100, height: 100 });
  });
});

describe('crop editor source', () => {
  it.each([
    ['https://cdn.example.com/v.mp4', null],
    ['http://10.0.0.2/v.mp4', null],
    ['/media/v.mp4', '/media/v.mp4'],
    ['data:video/mp4;base64,AAAA', 'data:video/mp4;base64,AAAA'],
  ])('a stored address %s gives %s', (originalUrl, expected) => {
    expect(cropSourceFor({ blob: null, originalUrl })?.url ?? null).toBe(expected);
  });

  it('prefers the blob, handed over as an object address that it releases', () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const source = cropSourceFor({ blob: new Blob(['x']), originalUrl: 'https://elsewhere.example/v.mp4' })!;
    expect(source.url.startsWith('blob:')).toBe(true);
    source.release();
    expect(revoke).toHaveBeenCalledWith(source.url);
    revoke.mockRestore();
  });
});

describe('placeholder frame', () => {
  function texts(tracks: Track[], media: MediaItem[], t: number) {
    const drawn: string[] = [];
    const ctx = {
      save() {},
      restore() {},
      fillRect() {},
      fillText: (text: string) => drawn.push(text),
    } as unknown as CanvasRenderingContext2D;
    const scene: StillScene = { tracks, texts: [], graphics: [], subtitles: [], getMediaItem: (id) => media.find((m) => m.id === id), dark: true, screenColor: '#000' };
    drawPlaceholderFrame(ctx, scene, t, 1920, 1080);
    return drawn;
  }
  const track = (type: Track['type'], clips: Array<Partial<Clip>>): Track => ({
    id: type,
    type,
    name: type,
    clips: clips.map((c) => makeClip(type, { id: 'c', start: 0, duration: 10, extra: c })),
    transitions: [],
    locked: false,
    hidden: false,
    muted: false,
    solo: false,
  });

  it.each([
    ['an empty project', [], [], ['Import media to get started']],
    ['only an audio clip at the playhead', [track('audio', [{}])], [], []],
    ['a gap after the last clip', [track('video', [{ mediaId: 'm', duration: 2 }])], [makeMedia('m', 10)], []],
    ['a placeholder clip without media', [track('video', [{ isPlaceholder: true, mediaId: 'gone' }])], [], ['Drop media here', 'Replace this placeholder with your content']],
    ['a video whose picture cannot be made', [track('video', [{ mediaId: 'm' }])], [makeMedia('m', 10, { name: 'beach.mp4' })], ['beach.mp4', '00:03:50 / 00:10:00']],
  ] as const)('%s', (_, tracks, media, expected) => {
    expect(texts([...tracks], [...media], 3.5)).toEqual(expected);
  });

  it.each([
    [3.5, '00:03:50'],
    [75.5, '01:15:50'],
    [59.9996, '01:00:00'],
    [59.994, '00:59:99'],
    [0.07, '00:00:07'],
    [-1, '00:00:00'],
  ])('writes %s s as %s, every field two digits', (seconds, expected) => {
    expect(formatTimecode(seconds)).toBe(expected);
  });
});
