// One undo takes back exactly what one edit of a media clip did, and a second the edit before it:
// the edits the inspector's sections and the mixer make through the store, each on a clip (or a
// track) already changed once. A control's run of edits (a press, a slider's drag) is one step, and
// so are the steps of one slider however slowly it moves; a control left ends its step.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { getEffectsBridge } from '@/bridges/effects-bridge';
import { editClipSpeed, setSlowMotion } from './speed-model';
import { syncChromaKeyEffect } from './GreenScreenSection';
import { inspectorChromaKey } from '../quick-actions';
import { publishAdjustmentLayers } from '@/state/slices/compounds';
import { AdjustmentLayerEngine } from '@/engines/effects/adjustment-layer-engine';
import { createDefaultChromaKeySettings } from '@/engines/effects/chroma-key-engine';

const store = () => useProjectStore.getState();
const tick = (ms = 500) => vi.setSystemTime(Date.now() + ms);
/** The project as its file keeps it, without its clock. */
const saved = () => JSON.stringify(store().getFullProject(), (key, value: unknown) => (key === 'modifiedAt' ? undefined : value));

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(7_000_000);
  await getEffectsBridge().initialize();
  store().loadProject({
    ...makeProject(
      [
        { id: 'v', clips: [{ id: 'c', start: 0, duration: 4, mediaId: 'media-1' }] },
        { id: 'a', type: 'audio', clips: [{ id: 'c-sound', start: 0, duration: 4, mediaId: 'media-1' }] },
      ],
      [makeMedia('media-1', 10)],
    ),
    textClips: [],
    shapeClips: [],
    svgClips: [],
    stickerClips: [],
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  getEffectsBridge().reset();
});

const REVERB = { id: 'rv', type: 'reverb', params: { mix: 0.3 }, enabled: true } as never;
const NOISE = { id: 'nr', type: 'noiseReduction', params: { threshold: -40, reduction: 0.5, focus: 'balanced' }, enabled: true } as never;

/** Each edit as a control makes it; some need the clip to hold something first (made before the edit before). */
const EDITS: { name: string; setup?: () => void; edit: () => unknown }[] = [
  { name: 'a video effect added', edit: () => store().addVideoEffect('c', 'brightness', { value: 20 }) },
  { name: 'the Green Screen switched on', edit: () => syncChromaKeyEffect('c', { ...createDefaultChromaKeySettings(), enabled: true }) },
  {
    name: 'the Green Screen\'s key colour',
    setup: () => syncChromaKeyEffect('c', { ...createDefaultChromaKeySettings(), enabled: true }),
    edit: () => syncChromaKeyEffect('c', { ...createDefaultChromaKeySettings(), enabled: true, keyColor: { r: 0, g: 0, b: 1 } }),
  },
  { name: 'the Chroma Key switch on', edit: () => inspectorChromaKey.toggle('c', true) },
  { name: 'the Chroma Key switch off', setup: () => inspectorChromaKey.toggle('c', true), edit: () => inspectorChromaKey.toggle('c', false) },
  { name: 'the Chroma Key colour', setup: () => inspectorChromaKey.toggle('c', true), edit: () => inspectorChromaKey.keyColor('c', '#0000ff') },
  { name: 'an audio effect added', edit: () => store().addAudioEffect('c', REVERB) },
  { name: 'an audio effect switched off', setup: () => store().addAudioEffect('c', REVERB), edit: () => store().toggleAudioEffect('c', 'rv', false) },
  { name: 'a noise reduction preset', setup: () => store().addAudioEffect('c', NOISE), edit: () => store().updateAudioEffect('c', 'nr', { threshold: -60, focus: 'hum' }) },
  { name: 'stabilisation switched on', edit: () => store().updateClipStabilization('c', { enabled: true }) },
  { name: 'ducking', edit: () => store().setClipAudioDucking('c', { enabled: true, sourceTrackId: 'a', threshold: -30, reduction: 0.7, attack: 0.1, release: 0.3, holdTime: 0.2 }, [{ time: 0, value: 0.5 }]) },
  { name: 'a speed of 2× with the linked sound', edit: () => editClipSpeed('c', (engine, clip) => engine.setClipSpeed(clip.id, 2, clip.outPoint - clip.inPoint), true) },
  { name: 'smooth slow motion', edit: () => setSlowMotion('c', { smoothSlowMo: true, interpolationQuality: 'high' }) },
  {
    name: 'an adjustment layer added',
    edit: () => {
      const engine = new AdjustmentLayerEngine();
      engine.createAdjustmentLayer('v', 0, { duration: 4, name: 'Adjustment 1' });
      publishAdjustmentLayers(useProjectStore.setState, store, engine);
    },
  },
  { name: 'a rectangle mask', edit: () => store().setClipMasks('c', [{ id: 'm', clipId: 'c', type: 'shape', path: { points: [{ x: 0.1, y: 0.1 }, { x: 0.9, y: 0.1 }, { x: 0.9, y: 0.9 }, { x: 0.1, y: 0.9 }], closed: true }, feathering: 0, inverted: false, expansion: 0, opacity: 1 }] as never) },
  { name: 'an emphasis preset', edit: () => store().updateClipEmphasisAnimation('c', { type: 'pulse', speed: 1, intensity: 0.5, loop: true } as never) },
  { name: 'a motion path', edit: () => store().setClipMotionPath('c', { enabled: true, pathType: 'linear', points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] as never, showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] }) },
  { name: 'a track fader', edit: () => store().setTrackVolume('a', 0.5) },
  { name: 'a track pan', edit: () => store().setTrackPan('a', -0.5) },
  { name: 'the master fader', edit: () => store().setMasterVolume(0.5) },
];

describe('one undo per edit of a media clip', () => {
  it.each(EDITS)('$name: one undo gives back the project of before, a second the edit before it, and redo both', async ({ setup, edit }) => {
    setup?.();
    tick();
    const first = saved();
    // The edit before: another field of the same clip.
    expect(store().updateClipBlendOpacity('c', 80)).toBe(true);
    tick();
    const before = saved();
    const history = store().actionHistory;
    history.openStep();
    edit();
    history.seal();
    const after = saved();
    expect(after).not.toBe(before);

    expect((await store().undo()).success).toBe(true);
    expect(saved()).toBe(before);
    expect((await store().undo()).success).toBe(true);
    expect(saved()).toBe(first);
    await store().redo();
    await store().redo();
    expect(saved()).toBe(after);
  });
});

describe('steps of a control', () => {
  it('a slider moved slowly is one step per gesture, and another slider is a step of its own', async () => {
    const history = store().actionHistory;
    const start = saved();
    // Its steps half a second apart, without a step opened (keys on a focused slider).
    for (const opacity of [0.9, 0.7, 0.5]) {
      store().updateClipTransform('c', { opacity });
      tick();
    }
    const slid = saved();
    store().updateClipTransform('c', { rotation: 30 });
    tick();
    store().updateClipTransform('c', { rotation: 45 });
    expect(history.getUndoStackSize()).toBe(2);
    await store().undo();
    expect(saved()).toBe(slid);
    await store().undo();
    expect(saved()).toBe(start);
  });

  it('two controls used in quick succession are two steps, also right after an undo', async () => {
    const start = saved();
    store().updateClipBlendOpacity('c', 80);
    tick(10);
    store().setClipMotionPath('c', { enabled: true, pathType: 'linear', points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] as never, showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] });
    await store().undo();
    tick(10);
    store().updateClipEmphasisAnimation('c', { type: 'pulse', speed: 1, intensity: 0.5, loop: true } as never);
    await store().undo();
    expect(store().getClip('c')!.blendOpacity).toBe(80);
    await store().undo();
    expect(saved()).toBe(start);
  });

  it('a press that writes several fields and clips is one step; leaving the control ends it', async () => {
    const history = store().actionHistory;
    const start = saved();
    history.openStep();
    store().addAudioEffect('c', REVERB);
    tick();
    store().updateClipStabilization('c', { enabled: true });
    tick();
    store().setTrackVolume('a', 0.5);
    const pressed = saved();
    history.seal();
    store().updateClipBlendOpacity('c', 50);
    expect(history.getDisplayHistory()).toHaveLength(2);
    await store().undo();
    expect(saved()).toBe(pressed);
    await store().undo();
    expect(saved()).toBe(start);
  });

  it('an edit that changes nothing is no step, and an undo ends the step open', async () => {
    const history = store().actionHistory;
    store().updateClipBlendOpacity('c', 80);
    tick();
    store().addAudioEffect('c', REVERB);
    tick();
    // The section writing what it shows (a preset picked again).
    store().updateAudioEffect('c', 'rv', { mix: 0.3 });
    const steps = history.getUndoStackSize();
    expect(steps).toBe(2);
    history.openStep();
    store().updateClipBlendOpacity('c', 60);
    await store().undo();
    // The step was walked over: the next edit does not join the one below it.
    store().updateClipTransform('c', { rotation: 10 });
    expect(history.getUndoStackSize()).toBe(3);
    await store().undo();
    expect(store().getClip('c')!.audioEffects).toHaveLength(1);
  });
});
