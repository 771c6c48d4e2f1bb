import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import { titleEngine } from '@/engines/titles/title-engine';
import { getEffectsBridge } from '@/bridges/effects-bridge';
import type { StickerClip } from '@/project/types';
import { resolveClipVolumeAutomation } from '@/engines/audio/clip-audio';

const store = () => useProjectStore.getState();
const duckingSettings = { enabled: true, sourceTrackId: null, threshold: -30, reduction: 0.7, attack: 0.1, release: 0.3, holdTime: 0.2 };

beforeEach(async () => {
  await getEffectsBridge().initialize();
  store().loadProject({
    ...makeProject([
      {
        id: 'v',
        clips: [
          { id: 'c', start: 0, duration: 4, extra: { effects: [{ id: 'e1', type: 'blur', params: { radius: 1 }, enabled: true }, { id: 'e2', type: 'sharpen', params: {}, enabled: true }] } },
        ],
      },
      { id: 't', type: 'text' },
      { id: 'g', type: 'graphics' },
    ]),
    textClips: [],
    shapeClips: [],
    svgClips: [],
    stickerClips: [],
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  getEffectsBridge().reset();
});

describe('clip properties', () => {
  it('merges transform components and checks blend opacity and perspective ranges', () => {
    expect(store().updateClipTransform('c', { position: { x: 100 } })).toBe(true);
    expect(store().getClip('c')!.transform).toMatchObject({ position: { x: 100, y: 0 }, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } });
    expect(store().updateClipBlendOpacity('c', 100)).toBe(true);
    expect(store().updateClipBlendOpacity('c', 100.5)).toBe(false);
    expect(store().updateClipPerspective('c', 0)).toBe(true);
    expect(store().updateClipPerspective('c', -1)).toBe(false);
    expect(store().updateClipTransform('nope', { rotation: 5 })).toBe(false);
  });

  it('routes changes to engine-held clips', () => {
    const sticker: StickerClip = {
      id: 's', trackId: 'g', startTime: 0, duration: 2, type: 'sticker', imageUrl: 'blob:s', name: 'S',
      transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
      keyframes: [],
    };
    graphicsEngine.addStickerClip(sticker);
    const before = store().project;
    expect(store().updateClipBlendMode('s', 'screen')).toBe(true);
    expect(graphicsEngine.getStickerClip('s')!.blendMode).toBe('screen');
    expect(store().project).not.toBe(before);
    titleEngine.createTextClip({ id: 'tx', trackId: 't', startTime: 0, text: 'T' });
    expect(store().updateClipRotate3D('tx', { x: 10, y: 0, z: 0 })).toBe(true);
    expect(titleEngine.getTextClip('tx')!.transform.rotate3d).toEqual({ x: 10, y: 0, z: 0 });
    expect(titleEngine.getTextClip('tx')!.transform.position).toEqual({ x: 0.5, y: 0.5 });
  });

  it('keeps a motion path on a title and takes it away again', () => {
    titleEngine.createTextClip({ id: 'tx', trackId: 't', startTime: 0, text: 'T' });
    const path = { enabled: true, pathType: 'linear' as const, points: [{ x: 0, y: 0, time: 0 }, { x: 10, y: 0, time: 1 }], showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] as [number, number] };
    expect(store().setClipMotionPath('tx', path)).toBe(true);
    expect(titleEngine.getTextClip('tx')!.motionPath).toEqual(path);
    expect(store().setClipMotionPath('tx', undefined)).toBe(true);
    expect(titleEngine.getTextClip('tx')!).not.toHaveProperty('motionPath');
  });
});

describe('video effects', () => {
  it('adds effects through the bridge into the document and refuses ids of engine-held clips', () => {
    const effect = store().addVideoEffect('c', 'vignette', { amount: 0.9 })!;
    expect(effect.params).toMatchObject({ amount: 0.9, midpoint: 0.5 });
    expect(store().getClip('c')!.effects.map((e) => e.id)).toEqual(['e1', 'e2', effect.id]);
    titleEngine.createTextClip({ id: 'tx', trackId: 't', startTime: 0, text: 'T' });
    expect(store().addVideoEffect('tx', 'blur')).toBeUndefined();
    expect(getEffectsBridge().getEffects('tx')).toEqual([]);
  });

  it('loads effects that only the document holds into the bridge and checks reorders', () => {
    expect(store().getVideoEffects('c').map((e) => [e.id, e.order])).toEqual([['e1', 0], ['e2', 1]]);
    expect(getEffectsBridge().getEffects('c')).toHaveLength(2);
    expect(store().reorderVideoEffects('c', ['e1', 'e1'])).toBe(false);
    expect(store().reorderVideoEffects('c', ['e2', 'e1'])).toBe(true);
    expect(store().getVideoEffects('c').map((e) => e.id)).toEqual(['e2', 'e1']);
    expect(store().toggleVideoEffect('c', 'e2', false)!.enabled).toBe(false);
    expect(store().removeVideoEffect('c', 'zz')).toBe(false);
  });
});

describe('audio effects and ducking', () => {
  it('edits audio effects and ducking, dropping emptied records', () => {
    expect(store().addAudioEffect('c', { id: 'a1', type: 'eq', params: { gain: 1 }, enabled: true })).toBe(true);
    expect(store().setAudioEffectPreviewBypass('c', 'a1', true)).toBe(true);
    expect(store().getAudioEffects('c')[0]!.metadata).toEqual({ previewBypass: true });
    expect(store().setAudioEffectPreviewBypass('c', 'a1', false)).toBe(true);
    expect(store().getAudioEffects('c')[0]!.metadata).toBeUndefined();
    expect(store().removeAudioEffect('c', 'other')).toBe(true);
    expect(store().updateAudioEffect('c', 'other', {})).toBe(false);

    expect(store().setClipAudioDucking('c', duckingSettings, [{ time: 0, value: 0.5 }])).toBe(true);
    expect(store().getClip('c')!.metadata?.audioDucking).toEqual(duckingSettings);
    expect(store().clearClipAudioDucking('c')).toBe(true);
    expect(store().getClip('c')!.automation).toBeUndefined();
    expect(store().getClip('c')!.metadata).toBeUndefined();
  });

  it('keeps settings before anything is applied, and switches stored ducking off and on: off plays the clip at its own volume, each write one undo step', async () => {
    const points = [{ time: 0, value: 1 }, { time: 1, value: 0.3 }];
    const off = { ...duckingSettings, enabled: false };
    const heard = () => resolveClipVolumeAutomation(store().getClip('c')!, store().project.timeline);
    expect(store().setClipAudioDuckingSettings('c', duckingSettings)).toBe(true);
    expect([store().getClip('c')!.metadata, store().getClip('c')!.automation]).toEqual([{ audioDucking: duckingSettings }, undefined]);
    await store().undo();
    expect(store().getClip('c')!.metadata).toBeUndefined();
    store().setClipAudioDucking('c', duckingSettings, points);
    expect(store().setClipAudioDuckingSettings('c', off)).toBe(true);
    expect(heard()).toEqual([]);
    expect(store().getClip('c')!.metadata?.audioDucking).toEqual(off);
    await store().undo();
    expect([heard(), store().getClip('c')!.metadata?.audioDucking?.enabled]).toEqual([points, true]);
    await store().redo();
    expect(heard()).toEqual([]);
    // A setting moved while off keeps the points held aside.
    store().setClipAudioDuckingSettings('c', { ...off, threshold: -40 });
    expect(store().setClipAudioDuckingSettings('c', { ...duckingSettings, threshold: -40 })).toBe(true);
    expect([heard(), store().getClip('c')!.metadata]).toEqual([points, { audioDucking: { ...duckingSettings, threshold: -40 } }]);
    // Fresh points take the place of held ones.
    store().setClipAudioDuckingSettings('c', off);
    store().setClipAudioDucking('c', duckingSettings, points.slice(1));
    expect([heard(), store().getClip('c')!.metadata]).toEqual([points.slice(1), { audioDucking: duckingSettings }]);
    expect(store().clearClipAudioDucking('c')).toBe(true);
    expect(store().getClip('c')!.metadata).toBeUndefined();
  });
});
