// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useNotificationStore } from '@/ui';
import { disposeEffectsBridge, initializeEffectsBridge } from '@/bridges/effects-bridge';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { applyTransitionDrop } from '../timeline/timeline-actions';
import { disposeTransitionBridge } from '@/bridges/transition-bridge';
import { EffectsBrowser, TransitionsBrowser } from './EffectSources';
import { effectSections, hoverIntensity, matchingTransitions, previewThumbnail, writeEffectDrag, writeTransitionDrag } from './effect-sources-model';

const lastToast = () => useNotificationStore.getState().notifications.at(-1);

function dragData() {
  const data: Record<string, string> = {};
  return { data, transfer: { setData: (type: string, value: string) => void (data[type] = value), effectAllowed: 'none' as DataTransfer['effectAllowed'] } };
}

describe('effect and transition catalogues', () => {
  it.each([
    ['blur', [['Blur', ['blur', 'motion-blur', 'radial-blur']]]],
    ['  COLOR ', [['Basic', ['saturation']], ['Color', ['temperature', 'tint', 'hue']]]],
    ['nothing like it', []],
  ])('finds %j by label, description or category, grouped in category order', (query, expected) => {
    expect(effectSections(query).map((s) => [s.category, s.effects.map((e) => e.type)])).toEqual(expected);
  });

  it('searches transitions by label and description, and says when nothing matches', () => {
    expect(matchingTransitions('fade').map((t) => t.type)).toEqual(['crossfade', 'dipToBlack', 'dipToWhite']);
    render(<TransitionsBrowser />);
    fireEvent.change(screen.getByPlaceholderText('Search transitions'), { target: { value: 'spin ' } });
    expect(screen.getByText('No transitions match "spin ".')).toBeTruthy();
    cleanup();
    render(<EffectsBrowser />);
    fireEvent.change(screen.getByPlaceholderText('Search effects'), { target: { value: 'xyz' } });
    expect(screen.getByText('No effects match "xyz".')).toBeTruthy();
  });

  it('carries exactly the type in the drag payloads', () => {
    const effect = dragData();
    writeEffectDrag(effect.transfer, 'blur');
    expect(effect.data).toEqual({ 'application/x-vexmoor-effect': '{"effectType":"blur"}', 'text/plain': 'effect:blur' });
    expect(effect.transfer.effectAllowed).toBe('copy');
    const transition = dragData();
    writeTransitionDrag(transition.transfer, 'dipToBlack');
    expect(transition.data).toEqual({ 'application/x-vexmoor-transition': '{"transitionType":"dipToBlack"}', 'text/plain': 'transition:dipToBlack' });
  });

  it('runs the hover preview as a triangle wave', () => {
    expect([0, 450, 900, 1350, 1800, 2250].map(hoverIntensity)).toEqual([0, 0.5, 1, 0.5, 0, 0.5]);
  });

  it('previews the selected clip first, then the first clip on the tracks, then the library', () => {
    const media = [makeMedia('m1'), makeMedia('m2', 10, { thumbnailUrl: 'blob:two' }), makeMedia('m3', 10, { thumbnailUrl: 'blob:three' })];
    const project = makeProject([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 2, mediaId: 'm1' }, { id: 'b', start: 2, duration: 2, mediaId: 'm3' }] }], media);
    expect(previewThumbnail(project, ['a', 'b'])).toBe('blob:three');
    expect(previewThumbnail(project, [])).toBe('blob:three');
    project.timeline.tracks[0]!.clips = [];
    expect(previewThumbnail(project, [])).toBe('blob:two');
    project.mediaLibrary.items = [makeMedia('m1')];
    expect(previewThumbnail(project, [])).toBeNull();
  });
});

describe('applying an effect by double-click and dropping a transition', () => {
  beforeEach(async () => {
    await initializeEffectsBridge(640, 360);
    useProjectStore.getState().loadProject(
      makeProject([{ id: 'v', clips: [{ id: 'c1', start: 0, duration: 2 }, { id: 'c2', start: 2, duration: 2 }] }]),
    );
    useNotificationStore.setState({ notifications: [] });
  });
  afterEach(() => {
    cleanup();
    disposeEffectsBridge();
    useUIStore.getState().clearSelection();
  });

  const doubleClickGlow = () => {
    render(<EffectsBrowser />);
    fireEvent.doubleClick(screen.getByTestId('effect-card-glow'));
  };
  const effectTypes = (id: string) => useProjectStore.getState().getClip(id)!.effects.map((e) => e.type);

  it('adds the effect to every selected clip and counts them', () => {
    useUIStore.getState().select({ id: 'c1', type: 'clip' });
    useUIStore.getState().select({ id: 'c2', type: 'clip' }, true);
    doubleClickGlow();
    expect([effectTypes('c1'), effectTypes('c2')]).toEqual([['glow'], ['glow']]);
    expect(lastToast()).toMatchObject({ type: 'success', title: 'Effect applied', message: 'glow added to 2 clips' });
  });

  it('counts only the clips that took the effect, and warns when none did', () => {
    useUIStore.getState().select({ id: 'c1', type: 'clip' });
    useUIStore.getState().select({ id: 'title-1', type: 'text-clip' }, true);
    doubleClickGlow();
    expect(lastToast()).toMatchObject({ type: 'success', message: 'glow added to 1 clip' });
    cleanup();
    useUIStore.getState().clearSelection();
    useUIStore.getState().select({ id: 'title-1', type: 'text-clip' });
    doubleClickGlow();
    expect(lastToast()).toMatchObject({ type: 'warning', title: 'Effect not applied' });
  });

  it('only warns with nothing selected', () => {
    doubleClickGlow();
    expect(lastToast()).toMatchObject({ type: 'warning', title: 'No clip selected' });
    expect(effectTypes('c1')).toEqual([]);
  });

  it('places a transition dropped on a cut at the first drop, before anything else has started the transition engine', () => {
    disposeTransitionBridge();
    applyTransitionDrop('c1', 'crossfade', 'right');
    expect(useProjectStore.getState().project.timeline.tracks[0]!.transitions.map((t) => [t.clipAId, t.clipBId, t.type])).toEqual([['c1', 'c2', 'crossfade']]);
    expect(lastToast()).toMatchObject({ type: 'success', title: 'Transition applied' });
  });

  it('refuses a transition on the open side of the last clip', () => {
    applyTransitionDrop('c2', 'crossfade', 'right');
    expect(lastToast()).toMatchObject({ type: 'warning', title: 'No adjacent clip' });
  });
});
