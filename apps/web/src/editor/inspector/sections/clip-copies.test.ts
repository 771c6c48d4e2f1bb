// A copy of a clip (a duplicate, a pasted copy, an auto-edit cut, the right part of a split) carries every field of
// its source, its masks as masks of its own, and what engines hold for the source by its id.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { applyAutoEdit } from './auto-edit-model';
import { BackgroundRemovalEngine, initializeBackgroundRemovalEngine } from '@/engines/segmentation/background-removal-engine';
import { createDefaultTransform } from '@/project/factory';
import type { Clip, ClipMask } from '@/project/types';

const store = () => useProjectStore.getState();

const mask: ClipMask = {
  id: 'mask-a',
  clipId: 'src',
  type: 'shape',
  path: { points: [{ x: 0.2, y: 0.2 }, { x: 0.8, y: 0.2 }, { x: 0.8, y: 0.8 }], closed: true },
  feathering: 20,
  inverted: true,
  expansion: 3,
  opacity: 0.8,
  keyframes: [{ id: 'mk', time: 0.5, path: { points: [{ x: 0.1, y: 0.1 }], closed: true }, easing: 'linear' }],
};

/**
 * A clip with every field a user can set: every field of a clip but those the fixture or a copy sets
 * itself, so a field added to clips later must be given here too.
 */
const SOURCE: Required<Omit<Clip, 'id' | 'mediaId' | 'trackId' | 'startTime' | 'duration' | 'inPoint' | 'outPoint' | 'isPlaceholder' | 'placeholderId'>> = {
  effects: [{ id: 'fx', type: 'chromaKey', params: { keyColor: { r: 0, g: 0, b: 1 }, tolerance: 0.45 }, enabled: true }],
  audioEffects: [{ id: 'afx', type: 'noiseReduction', params: { focus: 'hum' }, enabled: true } as unknown as Clip['audioEffects'][number]],
  colorGrading: { temperature: 30, tint: -10, colorWheels: { shadows: { r: 0.1, g: 0, b: 0 } } as never },
  transform: { ...createDefaultTransform(), position: { x: 40, y: -20 }, scale: { x: 0.5, y: 0.5 }, rotation: 15, opacity: 0.9 },
  volume: 0.7,
  keyframes: [{ id: 'k', time: 1, property: 'opacity', value: 0.5, easing: 'linear' } as unknown as Clip['keyframes'][number]],
  fade: { fadeIn: 0.5, fadeOut: 1 },
  speed: 1.5,
  reversed: true,
  speedKeyframes: [{ id: 'sk', time: 0, speed: 2, easing: 'linear' }],
  freezeFrames: [{ id: 'ff', sourceTime: 1, startTime: 1, duration: 0.5 }],
  pitchCorrection: false,
  audioTrackIndex: 1,
  automation: { volume: [{ time: 0, value: 1 }, { time: 2, value: 0.2 }] },
  blendMode: 'screen',
  blendOpacity: 60,
  emphasisAnimation: { type: 'pulse', speed: 1, intensity: 0.5, loop: true, startTime: 0, animationDuration: 1 },
  metadata: { audioDucking: { enabled: true, sourceTrackId: 'music', threshold: -30, reduction: 0.7, attack: 0.1, release: 0.3, holdTime: 0.2 } },
  smoothSlowMo: true,
  interpolationQuality: 'high',
  stabilization: { enabled: true, strength: 70, cropMode: 'auto' },
  motionPath: { enabled: true, pathType: 'linear', points: [{ x: 0, y: 0 }, { x: 100, y: 50 }] as never, showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] },
  masks: [mask],
};

/** The clip's saved record without the fields a copy sets itself: its id, its times and its masks' ids. */
function looks(clip: Clip, times: readonly (keyof Clip)[]) {
  const record = JSON.parse(JSON.stringify(clip)) as Record<string, unknown> & { masks?: ClipMask[] };
  for (const field of ['id', ...times]) delete record[field];
  record.masks = record.masks?.map(({ id: _id, clipId: _clip, ...rest }) => rest as ClipMask);
  return record;
}

const clipsOf = (trackId: string) => store().getTrack(trackId)!.clips;

beforeEach(() => {
  store().loadProject({
    ...makeProject(
      [
        { id: 'v', clips: [{ id: 'src', start: 0, duration: 4, extra: SOURCE }] },
        { id: 'music', type: 'audio', clips: [{ id: 'song', start: 0, duration: 8, mediaId: 'media-1' }] },
      ],
      [makeMedia('media-1', 30)],
    ),
    textClips: [],
    shapeClips: [],
    svgClips: [],
    stickerClips: [],
  });
  const removal = initializeBackgroundRemovalEngine();
  removal.setSettings('src', { enabled: true, blurAmount: 7 });
});

afterEach(() => vi.restoreAllMocks());

/** Each way of copying, with the times the copy has of its own; it answers the copies made. */
const COPIES: [string, readonly (keyof Clip)[], () => Promise<Clip[]>][] = [
  [
    'a duplicate',
    ['startTime'],
    async () => {
      expect((await store().duplicateClip('src')).success).toBe(true);
      return clipsOf('v').filter((c) => c.id !== 'src');
    },
  ],
  [
    'each pasted copy',
    ['startTime'],
    async () => {
      store().copyClips(['src']);
      const results = await store().pasteClips('v', 6);
      expect(results.map((r) => r.success)).toEqual([true]);
      return clipsOf('v').filter((c) => c.id !== 'src');
    },
  ],
  [
    'each auto-edit cut',
    ['startTime', 'duration', 'inPoint', 'outPoint'],
    async () => {
      const cuts = [
        { sourceClipId: 'src', startTime: 0, duration: 1, inPoint: 0, outPoint: 1 },
        { sourceClipId: 'src', startTime: 1, duration: 2, inPoint: 1.5, outPoint: 3.5 },
      ];
      expect(await applyAutoEdit({ cuts } as never, store)).toBe(true);
      return clipsOf('v');
    },
  ],
];

describe('a copy of a clip', () => {
  it.each(COPIES)('%s carries every field of its source, its masks with ids of its own', async (_name, times, copy) => {
    const source = structuredClone(store().getClip('src')!);
    const copies = await copy();
    expect(copies.length).toBeGreaterThan(0);
    for (const clip of copies) {
      expect(looks(clip, times)).toEqual(looks(source, times));
      expect(clip.masks!.map((m) => m.clipId)).toEqual([clip.id]);
      expect(clip.masks![0]!.id).not.toBe(mask.id);
    }
    // Every mask of the project has an id of its own.
    const ids = store().project.timeline.tracks.flatMap((t) => t.clips.flatMap((c) => c.masks ?? [])).map((m) => m.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it.each(COPIES)('%s takes over the background removal held for its source', async (_name, _times, copy) => {
    const copies = await copy();
    const removal = initializeBackgroundRemovalEngine();
    for (const clip of copies) expect(removal.getSettings(clip.id)).toMatchObject({ enabled: true, blurAmount: 7 });
  });

  it('a split gives both parts the masks, the right one as masks of its own, and one undo joins them again', async () => {
    await store().splitClip('src', 1);
    const [left, right] = clipsOf('v').slice().sort((a, b) => a.startTime - b.startTime);
    expect(left!.masks).toEqual([mask]);
    expect(looks({ ...right!, masks: right!.masks } as Clip, [])).toMatchObject({ masks: looks(left!, []).masks });
    expect(right!.masks!.map((m) => [m.clipId, m.id === mask.id])).toEqual([[right!.id, false]]);
    await store().undo();
    expect(clipsOf('v').map((c) => [c.id, c.masks])).toEqual([['src', [mask]]]);
  });

  it('a shared background picture stays open while another clip still shows it', () => {
    const engine = new BackgroundRemovalEngine({} as never);
    const picture = { close: vi.fn() };
    (engine as unknown as { pictures: Map<string, unknown> }).pictures.set('a', picture);
    engine.carrySettings('a', 'b');
    expect(engine.hasBackgroundImage('b')).toBe(true);
    (engine as unknown as { releasePicture(id: string): void }).releasePicture('a');
    expect(picture.close).not.toHaveBeenCalled();
    (engine as unknown as { releasePicture(id: string): void }).releasePicture('b');
    expect(picture.close).toHaveBeenCalledTimes(1);
  });
});
