// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { makeProject } from '@/project/actions/test-fixtures';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import type { Track } from '@/project/types';
import { TrackHeader, TrackLane } from './tracks';

const store = () => useProjectStore.getState();
const track = (id: string) => store().project.timeline.tracks.find((t) => t.id === id);

beforeEach(() => {
  store().loadProject({
    ...makeProject([
      { id: 'v', clips: [{ id: 'a', start: 0, duration: 2 }, { id: 'b', start: 5, duration: 2 }] },
      { id: 'm', type: 'audio' },
    ]),
    textClips: [],
    shapeClips: [],
    svgClips: [],
    stickerClips: [],
  });
});
afterEach(cleanup);

const header = (id: string) => {
  const t = track(id)!;
  return <TrackHeader track={t} index={0} height={60} keyframeCount={0} expanded={false} dragged={false} onReorderStart={() => {}} />;
};

describe('track headers', () => {
  it.each([
    { id: 'v', title: 'Hide track', read: (t?: Track) => t?.hidden, want: true },
    { id: 'm', title: 'Mute', read: (t?: Track) => t?.muted, want: true },
    { id: 'm', title: 'Solo', read: (t?: Track) => t?.solo, want: true },
    { id: 'v', title: 'Lock', read: (t?: Track) => t?.locked, want: true },
    { id: 'v', title: 'Delete track', read: (t?: Track) => t === undefined, want: true },
  ])('"$title" on track $id', async ({ id, title, read, want }) => {
    render(header(id));
    fireEvent.click(screen.getByTitle(title));
    await waitFor(() => expect(read(track(id))).toBe(want));
  });

  it('offers no hide button on a sound track, and flips each button\'s title once pressed', async () => {
    const { rerender } = render(header('m'));
    expect(screen.queryByTitle('Hide track')).toBeNull();
    fireEvent.click(screen.getByTitle('Mute'));
    await waitFor(() => expect(track('m')!.muted).toBe(true));
    rerender(header('m'));
    expect(screen.getByTitle('Unmute')).toBeTruthy();
  });

  it.each([
    { what: 'Enter keeps the new name', keys: (input: HTMLElement) => fireEvent.keyDown(input, { key: 'Enter' }), typed: 'Dialogue', want: 'Dialogue' },
    { what: 'a blur keeps the new name', keys: (input: HTMLElement) => fireEvent.blur(input), typed: 'Dialogue', want: 'Dialogue' },
    { what: 'Escape keeps the old name', keys: (input: HTMLElement) => fireEvent.keyDown(input, { key: 'Escape' }), typed: 'Dialogue', want: 'Track 1' },
    { what: 'a blank name keeps the old one', keys: (input: HTMLElement) => fireEvent.keyDown(input, { key: 'Enter' }), typed: '   ', want: 'Track 1' },
  ])('renaming: $what', async ({ keys, typed, want }) => {
    render(header('v'));
    fireEvent.doubleClick(screen.getByText('Track 1'));
    const input = screen.getByRole('textbox', { name: 'Track name' });
    fireEvent.change(input, { target: { value: typed } });
    keys(input);
    // Enter and Escape end the edit by a blur, as a browser does on the focused field.
    if (document.activeElement === input) fireEvent.blur(input);
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Track name' })).toBeNull());
    expect(track('v')!.name).toBe(want);
  });

  it('"Remove Gaps" in the header menu closes the gap between the track\'s clips', async () => {
    render(header('v'));
    fireEvent.contextMenu(screen.getByTestId('track-header-v'));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Remove Gaps' }));
    await waitFor(() => expect(track('v')!.clips.map((c) => c.startTime).sort()).toEqual([0, 2]));
  });

  it.each([
    { drag: -30, want: 40 },
    { drag: 190, want: 200 },
    { drag: 20, want: 80 },
  ])('a resize by $drag px from 60 gives $want', ({ drag, want }) => {
    const lane = track('v')!;
    const noop = () => {};
    render(
      <TrackLane
        track={lane}
        height={60}
        pixelsPerSecond={50}
        visibleStart={0}
        visibleEnd={10}
        selectedIds={new Set()}
        activeIds={new Set()}
        trackHeights={new Map()}
        timelineRef={{ current: null }}
        onSelectClip={noop}
        onSnapIndicator={noop}
        onGesture={noop}
        onClipMenu={noop}
        expanded={false}
        mediaById={new Map()}
        overlays={[]}
        compounds={[]}
        selectedKeyframeIds={[]}
        onKeyframeSelect={noop}
        onKeyframeMove={noop}
        onKeyframeDelete={noop}
      />,
    );
    fireEvent.pointerDown(screen.getByTestId('resize-v'), { clientY: 100 });
    window.dispatchEvent(new PointerEvent('pointermove', { clientY: 100 + drag }));
    window.dispatchEvent(new PointerEvent('pointerup', { clientY: 100 + drag }));
    expect(useTimelineViewStore.getState().getTrackHeight('v')).toBe(want);
  });
});
