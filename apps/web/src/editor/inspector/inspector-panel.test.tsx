// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { createDefaultTransform } from '@/project/factory';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import type { TextClip } from '@/project/types';
import { InspectorPanel } from './InspectorPanel';
import { getTabIdsForClipType, inspectorClipType, resolveInspectorClip, sectionsForTab } from './inspector-model';
import { SECTION_CONTENT } from './sections/section-registry';
import { toolSectionBody } from './sections/tool-sections';

const textClip: TextClip = { id: 'title-1', trackId: 't1', startTime: 0, duration: 3, transform: createDefaultTransform(), keyframes: [], text: 'Hello', style: {} };
const originalGetTextClip = useProjectStore.getState().getTextClip;

function loadFixture() {
  const project = makeProject(
    [
      { id: 'v1', clips: [{ id: 'video-clip', start: 0, duration: 4 }, { id: 'still-clip', start: 5, duration: 2, mediaId: 'photo' }] },
      { id: 'a1', type: 'audio', clips: [{ id: 'audio-clip', start: 0, duration: 4 }] },
    ],
    [makeMedia('media-1'), makeMedia('photo', 0, { type: 'image' })],
  );
  useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  useProjectStore.setState({ getTextClip: (id: string) => (id === textClip.id ? textClip : undefined) });
}

const select = (...ids: string[]) => act(() => useUIStore.getState().selectMultiple(ids.map((id) => ({ id, type: 'clip' as const }))));
const stored = () => useUIStore.getState().inspectorActiveTab;
const tabs = () => screen.getAllByRole('tab').map((tab) => tab.textContent);

describe('inspector panel', () => {
  beforeEach(() => {
    loadFixture();
    useUIStore.getState().clearSelection();
    useUIStore.getState().setInspectorActiveTab('transform');
  });
  afterEach(() => {
    cleanup();
    useProjectStore.setState({ getTextClip: originalGetTextClip });
  });

  it('remembers the tab across clip kinds: audio stores "audio", a video then opens on it, a text clip falls back to "transform"', () => {
    render(<InspectorPanel />);
    expect(screen.getByText('No selection')).toBeTruthy();
    select('audio-clip');
    expect(stored()).toBe('audio');
    expect(tabs()).toEqual(['Audio', 'AI']);
    select('video-clip');
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Audio');
    expect(stored()).toBe('audio');
    // The title names the clip as the user knows it: its media's file name, a title's text; never its id.
    expect(screen.getByTestId('inspector-header').textContent).toContain('media-1.mp4');
    select('title-1');
    expect(stored()).toBe('transform');
    expect(tabs()).toEqual(['Transform', 'Style', 'Effects', 'Animate']);
    expect(screen.getByTestId('inspector-header').textContent).toContain('Hello');
    expect(screen.getByTestId('inspector-header').textContent).not.toContain('title-1');
  });

  it('arrow keys wrap around the tab bar; two selected clips show no tabs but what works on both (a compound clip)', () => {
    render(<InspectorPanel />);
    select('video-clip');
    fireEvent.keyDown(screen.getByRole('tab', { selected: true }), { key: 'ArrowLeft' });
    expect(stored()).toBe('ai');
    fireEvent.keyDown(screen.getByRole('tab', { selected: true }), { key: 'ArrowRight' });
    expect(stored()).toBe('transform');
    select('video-clip', 'audio-clip');
    expect(screen.queryByText('No selection')).toBeNull();
    expect(screen.getByTestId('inspector-multiple').textContent).toContain('2 clips selected');
    expect(screen.getByTestId('nested-sequences').textContent).toContain('Create Compound Clip');
    expect(screen.queryByRole('tablist')).toBeNull();
  });

  it('an image clip has no Audio tab and its AI tab holds only two quick actions', () => {
    render(<InspectorPanel />);
    select('still-clip');
    expect(tabs()).toEqual(['Transform', 'Color', 'Effects', 'Speed', 'Animate', 'AI']);
    fireEvent.click(screen.getByTestId('inspector-tab-ai'));
    expect(screen.getByTestId('inspector-panel-ai').querySelectorAll('[data-section-id]')).toHaveLength(0);
    expect(screen.getAllByRole('button').map((b) => b.textContent).filter((t) => t === 'Remove Background' || t === 'Auto-Color' || t === 'Quick Dialogue Cleanup')).toEqual([
      'Remove Background',
      'Auto-Color',
    ]);
  });

  it("a video clip's AI tab offers the beat-synced auto-edit only while the project holds an audio clip to cut to", () => {
    render(<InspectorPanel />);
    select('video-clip');
    fireEvent.click(screen.getByTestId('inspector-tab-ai'));
    const offered = () => [...screen.getByTestId('inspector-panel-ai').querySelectorAll('[data-section-id]')].map((n) => n.getAttribute('data-section-id'));
    expect(offered()).toContain('auto-edit');
    act(() => void useProjectStore.getState().removeClip('audio-clip'));
    expect(offered()).not.toContain('auto-edit');
    expect(offered()).toContain('auto-reframe');
  });

  it('sections open and close; switching tabs starts them from their default again', () => {
    render(<InspectorPanel />);
    select('video-clip');
    fireEvent.click(screen.getByTestId('inspector-tab-speed'));
    const speed = () => document.querySelector('[data-section-id="speed"] button')!;
    expect(speed().getAttribute('aria-expanded')).toBe('true');
    fireEvent.click(speed());
    expect(speed().getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(screen.getByTestId('inspector-tab-color'));
    fireEvent.click(screen.getByTestId('inspector-tab-speed'));
    expect(speed().getAttribute('aria-expanded')).toBe('true');
  });
});

describe('inspector clip kinds and sections', () => {
  beforeEach(loadFixture);

  it('derives the kind from the media id prefix, the track, then the media item', () => {
    const project = useProjectStore.getState().project;
    const kind = (id: string, mediaId: string) => inspectorClipType({ id, mediaId }, project);
    expect([kind('x', 'sticker-1'), kind('x', 'svg-1'), kind('x', 'shape-1')]).toEqual(['sticker', 'svg', 'shape']);
    // An emoji sticker resolves like any sticker; a media id that merely starts with "emoji-" is media.
    const none = () => undefined;
    const emoji = { ...textClip, id: 'e', imageUrl: 'data:image/svg+xml,%F0%9F%98%80', name: '😀', type: 'sticker', transform: undefined as never };
    const resolved = resolveInspectorClip(['e'], { getClip: none, getTextClip: none, getShapeClip: none, getSVGClip: none, getStickerClip: () => emoji });
    expect(inspectorClipType(resolved!, project)).toBe('sticker');
    expect(kind('lost', 'emoji-1')).toBe('video');
    expect(kind('audio-clip', 'photo')).toBe('audio');
    expect(kind('still-clip', 'photo')).toBe('image');
    expect(kind('lost', 'media-1')).toBe('video');
  });

  it('builds a clip-shaped view of an engine item; an unknown id gives none', () => {
    const none = () => undefined;
    const lookups = { getClip: none, getTextClip: none, getShapeClip: none, getSVGClip: none, getStickerClip: () => ({ ...textClip, id: 's', imageUrl: 'u.png', name: 'Star', type: 'sticker', transform: undefined as never }) };
    expect(resolveInspectorClip(['s'], lookups)).toMatchObject({ mediaId: 'sticker-s', inPoint: 0, outPoint: 3, effects: [], imageUrl: 'u.png', transform: createDefaultTransform() });
    expect(resolveInspectorClip(['s', 't'], lookups)).toBeNull();
    expect(resolveInspectorClip(['q'], { ...lookups, getStickerClip: none })).toBeNull();
  });

  it('a sticker\'s Effects tab holds only Particle Effects; the noise-removal title follows the effect', () => {
    expect(sectionsForTab('effects', 'sticker', undefined).map((s) => s.title)).toEqual(['Particle Effects']);
    const clip = useProjectStore.getState().getClip('video-clip')!;
    const withNoise = (enabled: boolean) => ({ ...clip, audioEffects: [{ id: 'n', type: 'noiseReduction', params: {}, enabled }] });
    const noise = (c: typeof clip) => sectionsForTab('audio', 'video', c).find((s) => s.sectionId === 'background-noise-removal');
    expect(noise(clip)).toMatchObject({ title: 'Background Noise Removal', defaultOpen: false });
    expect(noise(withNoise(true))).toMatchObject({ title: 'Background Noise Removal (Active)', defaultOpen: true });
    expect(noise(withNoise(false))).toMatchObject({ title: 'Background Noise Removal (Configured)', defaultOpen: true });
    const effects = { ...clip, effects: [{ id: 'e', type: 'blur', params: {}, enabled: true }, { id: 'r', type: 'glow', params: {}, enabled: true, metadata: { templateSource: {} as never } }] };
    expect(sectionsForTab('effects', 'video', effects)[0]).toMatchObject({ title: 'Applied (1)', defaultOpen: true });
  });
});

describe('every offered section has a body', () => {
  const TYPES = ['video', 'image', 'audio', 'text', 'shape', 'svg', 'sticker'] as const;

  it('for each kind of clip and each of its tabs, on and off the timeline', () => {
    const project = makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }] }]);
    const timelineClip = { ...project.timeline.tracks[0]!.clips[0]!, effects: [{ id: 'e', type: 'blur', params: {}, enabled: true }] };
    // A project that holds what every tool section works on.
    const withAudio = makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }] }, { id: 'a', type: 'audio', clips: [{ id: 'm', start: 0, duration: 4 }] }]);
    const missing: string[] = [];
    for (const type of TYPES) {
      for (const tab of getTabIdsForClipType(type)) {
        for (const clip of [timelineClip, undefined]) {
          for (const section of sectionsForTab(tab, type, clip)) {
            const key = section.sectionId ?? section.title;
            if (!SECTION_CONTENT[key] && !toolSectionBody(key, withAudio)) missing.push(`${type} › ${tab} › ${key}`);
          }
        }
      }
    }
    expect(missing).toEqual([]);
  });

  it.each(['text-', 'shape-', 'svg-', 'sticker-'])('offers no Stabilization for a clip of media "%s…"', (prefix) => {
    const project = makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4, mediaId: `${prefix}1` }] }]);
    const clip = project.timeline.tracks[0]!.clips[0]!;
    const type = inspectorClipType(clip, project);
    expect(type).not.toBe('video');
    const offered = (t: typeof type) => getTabIdsForClipType(t).flatMap((tab) => sectionsForTab(tab, t, clip).map((s) => s.sectionId));
    expect(offered(type)).not.toContain('stabilization');
    expect(offered('video')).toContain('stabilization');
  });
});
