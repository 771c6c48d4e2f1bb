// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useNotificationStore } from '@/ui';
import { createDefaultTransform } from '@/project/factory';
import type { Clip, Track } from '@/project/types';
import { RecipesPanel } from './RecipesPanel';

function mediaClip(id: string, trackId: string): Clip {
  return {
    id,
    mediaId: 'media-1',
    trackId,
    startTime: 0,
    duration: 4,
    inPoint: 0,
    outPoint: 4,
    effects: [],
    audioEffects: [],
    transform: createDefaultTransform(),
    volume: 1,
    keyframes: [],
  };
}

function track(id: string, type: Track['type'], clips: Clip[]): Track {
  return { id, type, name: id, clips, transitions: [], locked: false, hidden: false, muted: false, solo: false };
}

describe('recipes panel', () => {
  beforeEach(() => {
    useProjectStore.getState().createNewProject('Recipes', { width: 1920, height: 1080, frameRate: 30 });
    const project = useProjectStore.getState().project;
    useProjectStore.setState({
      project: {
        ...project,
        mediaLibrary: {
          ...project.mediaLibrary,
          items: [{ id: 'media-1', name: 'beach.mp4', type: 'video', fileHandle: null, blob: null, metadata: { duration: 4 } as never, thumbnailUrl: null, waveformData: null }],
        },
        timeline: { ...project.timeline, tracks: [track('tv', 'video', [mediaClip('v1', 'tv'), mediaClip('v2', 'tv')]), track('ta', 'audio', [mediaClip('a1', 'ta')])] },
      },
    });
  });
  afterEach(cleanup);

  it('asks for one video or image clip', () => {
    act(() => useUIStore.getState().selectMultiple([{ type: 'clip', id: 'v1' }, { type: 'clip', id: 'v2' }]));
    render(<RecipesPanel />);
    expect(screen.getByText('Select a clip first')).toBeTruthy();
    act(() => useUIStore.getState().selectMultiple([{ type: 'clip', id: 'a1' }]));
    expect(screen.getByText('Select a clip first')).toBeTruthy();
  });

  it('applies a recipe twice and counts it, with a success toast naming the media', async () => {
    act(() => useUIStore.getState().selectMultiple([{ type: 'clip', id: 'v1' }]));
    render(<RecipesPanel />);
    expect(screen.getByText('VIDEO')).toBeTruthy();
    expect(screen.getByText('beach.mp4')).toBeTruthy();
    const card = () => within(document.querySelector('[data-recipe-id="cinema-letterbox"]') as HTMLElement);
    for (let i = 0; i < 2; i++) {
      await act(async () => {
        fireEvent.click(card().getByRole('button', { name: 'Apply' }));
      });
    }
    expect(card().getByText('2x')).toBeTruthy();
    expect(screen.getByText('4.0s • 2 recipes applied')).toBeTruthy();
    const last = useNotificationStore.getState().notifications.at(-1);
    expect(last).toMatchObject({ title: 'Recipe applied', message: 'Cinematic Letterbox was added to beach.mp4.' });
  });

  it('opens a recipe form with its defaults and shows no match for an empty category', () => {
    act(() => useUIStore.getState().selectMultiple([{ type: 'clip', id: 'v1' }]));
    render(<RecipesPanel />);
    const card = within(document.querySelector('[data-recipe-id="cinema-letterbox"]') as HTMLElement);
    fireEvent.click(card.getByRole('button', { name: 'Edit' }));
    expect((card.getByLabelText('Grain') as HTMLInputElement).value).toBe('0.3');
    fireEvent.change(screen.getByPlaceholderText('Search recipes...'), { target: { value: 'zzzz-no-such' } });
    expect(screen.getByText('No recipes match')).toBeTruthy();
  });
});
