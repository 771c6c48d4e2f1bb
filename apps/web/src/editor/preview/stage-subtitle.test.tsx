// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { makeProject } from '@/project/actions/test-fixtures';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { SubtitleInspector } from '@/editor/inspector/SubtitleInspector';
import { StageSubtitle, subtitleBlock } from './StageSubtitle';

const store = () => useProjectStore.getState();
const subtitles = () => store().project.timeline.subtitles;

beforeEach(() => {
  const project = makeProject([]);
  project.timeline.subtitles = [
    { id: 's1', text: 'Hello there', startTime: 1, endTime: 3 },
    { id: 's2', text: 'Two\nlines', startTime: 4, endTime: 5, style: { fontFamily: 'Arial', fontSize: 40, color: '#fff', backgroundColor: '#000', position: 'top' } },
  ];
  store().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  useUIStore.getState().clearSelection();
});
afterEach(cleanup);

// A 1920 × 1080 frame shown at half size.
const stage = (playhead: number) => <StageSubtitle width={1920} height={1080} screen={{ width: 960, height: 540 }} playhead={playhead} playing={false} subtitles={subtitles()} />;

describe('subtitles on the stage', () => {
  it('places the block by its position, size and lines', () => {
    expect(subtitleBlock(subtitles()[0]!, 1920, 1080)).toEqual({ x: 192, y: 1080 - 48 - 24 * 1.3, width: 1536, height: 24 * 1.3 });
    expect(subtitleBlock(subtitles()[1]!, 1920, 1080)).toMatchObject({ y: 80, height: 2 * 40 * 1.3 });
    expect(subtitleBlock({ text: 'x', style: { fontFamily: 'Arial', fontSize: 20, color: '', backgroundColor: '', position: 'center' } }, 1920, 1080).y).toBe(540 - 13);
  });

  it('selects a shown subtitle by a click, outlines it with the label and no handles, and draws nothing outside its time', () => {
    const { rerender } = render(stage(2));
    fireEvent.click(screen.getByRole('button', { name: 'Select subtitle: Hello there' }));
    expect(useUIStore.getState().selectedItems).toEqual([{ type: 'subtitle', id: 's1' }]);
    rerender(stage(2));
    const box = screen.getByTestId('stage-subtitle-box');
    expect(box.textContent).toBe('Subtitle Selected - Edit in Inspector');
    expect(box.querySelector('.animate-pulse')).toBeTruthy();
    expect(box.querySelectorAll('button, [data-testid^="stage-handle"]')).toHaveLength(0);
    // Half size: the block's frame pixels halved.
    expect([box.style.left, box.style.width]).toEqual(['96px', '768px']);
    rerender(stage(3));
    expect(screen.queryByTestId('stage-subtitle-box')).toBeNull();
    expect(screen.queryByTestId('stage-subtitle-hit')).toBeNull();
  });

  it('moves the selected caption to the top when dragged up, as one undo step', async () => {
    useUIStore.getState().select({ type: 'subtitle', id: 's1' });
    render(stage(2));
    const box = screen.getByTestId('stage-subtitle-box');
    fireEvent.pointerDown(box, { button: 0, clientX: 400, clientY: 500 });
    act(() => {
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: 400, clientY: 300 }));
      window.dispatchEvent(new PointerEvent('pointerup', { clientX: 400, clientY: 100 }));
    });
    await waitFor(() => expect(subtitles()[0]!.style?.position).toBe('top'));
    expect(subtitles()[1]!.style?.position).toBe('top');
    expect(subtitles()[1]!.style?.fontSize).toBe(40);
    await act(() => store().undo());
    expect(subtitles()[0]!.style).toBeUndefined();
  });
});

describe('the subtitle inspector', () => {
  it('edits the text, the times, the position and the size of the one subtitle', async () => {
    render(<SubtitleInspector subtitleId="s1" />);
    fireEvent.change(screen.getByLabelText('Subtitle Text'), { target: { value: 'Hello world' } });
    await waitFor(() => expect(subtitles()[0]!.text).toBe('Hello world'));
    fireEvent.change(screen.getByLabelText('End (s)'), { target: { value: '0.5' } });
    fireEvent.change(screen.getByLabelText('End (s)'), { target: { value: '3.5' } });
    await waitFor(() => expect(subtitles()[0]!.endTime).toBe(3.5));
    fireEvent.click(screen.getByRole('button', { name: 'Center' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Center' }).getAttribute('aria-pressed')).toBe('true'));
    fireEvent.change(screen.getByLabelText('Font Size'), { target: { value: '32' } });
    await waitFor(() => expect(subtitles()[0]!.style).toMatchObject({ position: 'center', fontSize: 32 }));
    expect(subtitles()[1]!.style).toMatchObject({ position: 'top', fontSize: 40 });
  });
});
