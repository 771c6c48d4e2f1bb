import { describe, expect, it } from 'vitest';
import type { Clip, Transform } from '@/project/types';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { ComposeState, activeTransition, composeFrame, coveredClips, frameRect, layerTrackOrder } from './compose-frame';
import type { PictureSource } from './picture-source';

describe('frame layout', () => {
  it.each([
    ['the same shape fills the output', { width: 1920, height: 1080 }, 1280, 720, { x: 0, y: 0, width: 1280, height: 720, scale: 2 / 3 }],
    ['a wide project in a tall output sits in a band across the middle', { width: 1920, height: 1080 }, 1080, 1920, { x: 0, y: 656.25, width: 1080, height: 607.5, scale: 0.5625 }],
    ['a tall project in a wide output sits in a column', { width: 180, height: 320 }, 320, 180, { x: 109.375, y: 0, width: 101.25, height: 180, scale: 0.5625 }],
    ['an output a rounding pixel off still fills', { width: 1366, height: 768 }, 1920, 1080, { x: 0, y: 0, width: 1920, height: 1080 }],
  ])('%s', (_name, frame, W, H, expected) => {
    expect(frameRect(frame, W, H)).toMatchObject(expected);
  });
});

describe('track order and transitions', () => {
  it('draws the highest index first and leaves out audio and hidden tracks', () => {
    const project = makeProject([{ id: 'top', type: 'text' }, { id: 'a', type: 'audio' }, { id: 'mid', type: 'video' }, { id: 'off', type: 'image' }, { id: 'bottom', type: 'graphics' }]);
    project.timeline.tracks[3]!.hidden = true;
    expect(layerTrackOrder(project.timeline.tracks).map((t) => t.id)).toEqual(['bottom', 'mid', 'top']);
  });

  it('finds a transition over its window centred on the cut, both ends included', () => {
    const project = makeProject([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 4 }] }]);
    const track = project.timeline.tracks[0]!;
    track.transitions = [{ id: 'x', clipAId: 'a', clipBId: 'b', type: 'crossfade', duration: 2, params: {} }];
    expect([2.9, 3, 4, 5, 5.1].map((t) => activeTransition(track, t)?.progress ?? null)).toEqual([null, 0, 0.5, 1, null]);
  });
});

describe('media hidden under an opaque full-frame picture', () => {
  const full: Transform = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1, fitMode: 'contain' } as Transform;
  const scene = (top: Partial<Transform> & Partial<Pick<Clip, 'blendMode'>>, size: { width: number; height: number } | null) => {
    const { blendMode, ...transform } = top;
    const project = makeProject([
      { id: 'v0', clips: [{ id: 'c0', start: 0, duration: 5, extra: { transform: { ...full, ...transform }, blendMode } }] },
      { id: 'v1', clips: [{ id: 'c1', start: 0, duration: 5 }] },
      { id: 'v2', clips: [{ id: 'c2', start: 0, duration: 5 }] },
    ]);
    const pictures: PictureSource = {
      pictureAt: async () => null,
      release: () => undefined,
      opaqueSize: (clip) => (clip.id === 'c0' ? size : { width: 1920, height: 1080 }),
    };
    return { tracks: project.timeline.tracks, frame: { width: 1920, height: 1080 }, pictures };
  };
  const hd = { width: 1920, height: 1080 };

  it.each([
    ['three opaque full frames: the two below the top', {}, hd, ['c1', 'c2']],
    ['a half-transparent top: only what the middle one hides', { opacity: 0.5 }, hd, ['c2']],
    ['a top scaled to half', { scale: { x: 0.5, y: 0.5 } }, hd, ['c2']],
    ['a top moved by 10 px', { position: { x: 10, y: 0 } }, hd, ['c2']],
    ['a top rotated', { rotation: 90 }, hd, ['c2']],
    ['a top with rounded corners', { borderRadius: 8 }, hd, ['c2']],
    ['a top enlarged and moved, still over the whole frame', { scale: { x: 1.2, y: 1.2 }, position: { x: 100, y: -50 } }, hd, ['c1', 'c2']],
    ['a mirrored top', { scale: { x: -1, y: 1 } }, hd, ['c1', 'c2']],
    ['a top with alpha (no opaque size)', {}, null, ['c2']],
    ['a 4:3 top fitted inside', {}, { width: 1440, height: 1080 }, ['c2']],
    ['a 4:3 top filling the frame', { fitMode: 'cover' }, { width: 1440, height: 1080 }, ['c1', 'c2']],
    ['a top blended by multiply', { blendMode: 'multiply' }, hd, ['c2']],
  ] as const)('%s', (_name, top, size, hidden) => {
    expect([...coveredClips(scene(top as Partial<Transform>, size), 1)].sort()).toEqual(hidden);
  });
});

describe('pictures made side by side', () => {
  /** A 2D context that draws nothing. */
  const ctx = new Proxy({} as Record<string | symbol, unknown>, {
    get: (target, key) => (key in target ? target[key] : () => undefined),
    set: (target, key, value) => ((target[key] = value), true),
  }) as unknown as OffscreenCanvasRenderingContext2D;

  it('tells the source every picture the frame will ask for before it asks: the clips on show, at their source times, none hidden, on a hidden track or without a file', async () => {
    const blob = new Blob(['mp4'], { type: 'video/mp4' });
    const project = makeProject(
      [
        { id: 'pip', clips: [{ id: 'small', start: 0, duration: 5, mediaId: 'm', extra: { inPoint: 2, transform: { position: { x: 0, y: 0 }, scale: { x: 0.5, y: 0.5 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } as Transform } }] },
        { id: 'full', clips: [{ id: 'whole', start: 0, duration: 5, mediaId: 'm' }] },
        { id: 'under', clips: [{ id: 'covered', start: 0, duration: 5, mediaId: 'm' }] },
        { id: 'off', clips: [{ id: 'hidden-track', start: 0, duration: 5, mediaId: 'm' }] },
        { id: 'nofile', clips: [{ id: 'missing', start: 0, duration: 5, mediaId: 'gone' }] },
      ],
      [makeMedia('m', 10, { blob }), makeMedia('gone')],
    );
    project.timeline.tracks[3]!.hidden = true;
    const order: string[] = [];
    const pictures: PictureSource = {
      prepare: async (wanted) => void order.push(`prepare ${wanted.map((w) => `${w.clip.id}@${w.sourceTime}`).sort().join(' ')}`),
      pictureAt: async (clip) => (order.push(clip.id), null),
      release: () => undefined,
      opaqueSize: () => ({ width: 1920, height: 1080 }),
    };
    const scene = {
      frame: { width: 1920, height: 1080 },
      tracks: project.timeline.tracks,
      texts: [],
      graphics: [],
      subtitles: [],
      media: (id: string) => project.mediaLibrary.items.find((m) => m.id === id),
      pictures,
      background: '#000',
      effects: () => Promise.reject(new Error('no effects in this frame')),
      state: new ComposeState(),
    };
    await composeFrame(scene, 1, { ctx, width: 1920, height: 1080 });
    expect(order[0]).toBe('prepare small@3 whole@1');
    expect(order.slice(1).sort()).toEqual(['small', 'whole']);
  });
});
