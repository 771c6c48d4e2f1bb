import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../project-store';
import { makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';

const store = () => useProjectStore.getState();
const tick = (ms = 10) => vi.setSystemTime(Date.now() + ms);
const templateSteps = () => store().actionHistory.getHistoryEntries().filter((e) => e.action.type === 'template/step');

function load(tracks: TrackShape[]) {
  store().loadProject({ ...makeProject(tracks, [makeMedia('media-1', 30)]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}

const overlaysOf = (applicationId: string) =>
  [...titleEngine.getAllTextClips(), ...graphicsEngine.getAllShapeClips()].filter(
    (c) => c.metadata?.templateSource?.applicationId === applicationId,
  );

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(4_000_000);
  load([
    { id: 'v', clips: [{ id: 'c', start: 20, duration: 10 }] },
    { id: 'a', type: 'audio', clips: [{ id: 'sound', start: 0, duration: 5 }] },
  ]);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('applying editing templates', () => {
  it('carries recipe effects over to the effects engine vocabulary on the clip', () => {
    store().applyEditingTemplate('color-warm-pop', 'c');
    expect(store().getClip('c')!.effects.map((e) => [e.type, e.params])).toEqual([
      ['brightness', { value: 0.05 }],
      ['contrast', { value: 1.12 }],
      ['saturation', { value: 1.14 }],
    ]);
    const id = store().applyEditingTemplate('cinema-letterbox', 'c', { grainAmount: 0.5 })!;
    const added = store().getClip('c')!.effects.filter((e) => e.metadata?.templateSource?.applicationId === id);
    expect(added.map((e) => [e.id.startsWith(`template-effect-${id}-1-`), e.type, e.params])).toEqual([
      [true, 'grain', { amount: 50, size: 1.5 }],
      [false, 'vignette', { amount: 40, midpoint: 0.8 }],
    ]);
  });

  it('places overlays on a new Recipe track, times them on the clip and records the application', () => {
    const id = store().applyEditingTemplate('branding-subscribe-tag', 'c')!;
    expect(id).toMatch(/^editing-template-/);
    const tracks = store().project.timeline.tracks;
    expect(tracks[0]!.name).toBe('Recipe Text');
    expect(tracks[1]!.name).toBe('Recipe Graphics');
    const [bar] = graphicsEngine.getAllShapeClips();
    expect(bar).toMatchObject({ startTime: 26.5, duration: 3.5, trackId: tracks[1]!.id });
    expect(bar!.metadata).toMatchObject({ templateManaged: true, templateTrackType: 'graphics' });
    expect(store().getClip('c')!.metadata?.appliedTemplates?.map((r) => r.applicationId)).toEqual([id]);
    expect(templateSteps()).toHaveLength(1);
  });

  it('refuses clips on audio tracks and unknown templates', () => {
    expect(store().applyEditingTemplate('color-warm-pop', 'sound')).toBeUndefined();
    expect(store().applyEditingTemplate('no-such-template', 'c')).toBeUndefined();
    expect(templateSteps()).toHaveLength(0);
  });

  it('keeps two applications apart: removing one leaves the other', () => {
    const first = store().applyEditingTemplate('social-live-badge', 'c')!;
    tick();
    const second = store().applyEditingTemplate('social-live-badge', 'c')!;
    expect(first).not.toBe(second);
    expect(overlaysOf(first)).toHaveLength(2);
    expect(store().removeEditingTemplateApplication('c', first)).toBe(true);
    expect(overlaysOf(first)).toHaveLength(0);
    expect(overlaysOf(second)).toHaveLength(2);
    expect(store().getClip('c')!.metadata?.appliedTemplates?.map((r) => r.applicationId)).toEqual([second]);
    expect(store().removeEditingTemplateApplication('c', first)).toBe(false);
  });
});

describe('undoing and updating applications', () => {
  it('takes the Recipe Text track away on undo unless another clip now uses it', async () => {
    const id = store().applyEditingTemplate('text-neon-tag', 'c')!;
    const recipeTrack = store().project.timeline.tracks[0]!;
    expect(recipeTrack.name).toBe('Recipe Text');
    tick();
    await store().undo();
    expect(overlaysOf(id)).toHaveLength(0);
    expect(store().getTrack(recipeTrack.id)).toBeUndefined();
    expect(store().getClip('c')!.metadata).toBeUndefined();

    tick();
    await store().redo();
    expect(store().getTrack(recipeTrack.id)).toBeDefined();
    expect(overlaysOf(id)).toHaveLength(1);
    // another text clip lands on the recipe track (a drag from another track)
    titleEngine.createTextClip({ id: 'other', trackId: recipeTrack.id, startTime: 0, text: 'Mine' });
    tick();
    await store().undo();
    expect(overlaysOf(id)).toHaveLength(0);
    expect(store().getTrack(recipeTrack.id)).toBeDefined();
  });

  it('updates an application in place and undoes the update back to the previous values', async () => {
    const id = store().applyEditingTemplate('text-stamp-upper', 'c', { label: 'One' })!;
    const textTrack = store().project.timeline.tracks.find((t) => t.name === 'Recipe Text')!;
    tick();
    expect(store().updateEditingTemplateApplication('c', id, { label: 'Two' })).toBe(true);
    const texts = () => overlaysOf(id).filter((c) => 'text' in c).map((c) => [c.text, c.trackId]);
    expect(texts()).toEqual([['Two', textTrack.id]]);
    tick();
    await store().undo();
    expect(texts()).toEqual([['One', textTrack.id]]);
    tick();
    await store().redo();
    expect(texts()).toEqual([['Two', textTrack.id]]);
  });

  it('leaves the overlays in place when an update and its restore both fail', () => {
    const id = store().applyEditingTemplate('text-stamp-upper', 'c')!;
    const before = overlaysOf(id).map((c) => c.id);
    const record = store().getClip('c')!.metadata;
    const project = store().project;
    vi.spyOn(titleEngine, 'updateTextClip').mockReturnValue(undefined);
    expect(store().updateEditingTemplateApplication('c', id, { label: 'Two' })).toBe(false);
    vi.restoreAllMocks();
    expect(overlaysOf(id).map((c) => c.id)).toEqual(before);
    expect(store().project).toBe(project);
    expect(store().getClip('c')!.metadata).toEqual(record);
  });

  it('leaves the overlays in place when undoing an update cannot restore the previous values', async () => {
    const id = store().applyEditingTemplate('text-stamp-upper', 'c')!;
    tick();
    store().updateEditingTemplateApplication('c', id, { label: 'Two' });
    const before = overlaysOf(id).map((c) => c.id);
    tick();
    vi.spyOn(titleEngine, 'updateTextClip').mockReturnValue(undefined);
    const result = await store().undo();
    vi.restoreAllMocks();
    expect(result.error?.message).toBe('Failed to undo editing template update');
    expect(overlaysOf(id).map((c) => c.id)).toEqual(before);
    expect(templateSteps()).toHaveLength(2);
  });
});
