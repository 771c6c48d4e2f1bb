// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { makeProject } from '@/project/actions/test-fixtures';
import { useProjectStore } from '@/state/project-store';
import { useKeyframeEditing } from '@/editor/workspace/keyframe-wiring';
import { KeyframeEditor } from './keyframes';
import { GRAPH, graphRanges, toGraph } from './keyframe-logic';

const store = () => useProjectStore.getState();
const keyframes = () => store().getClip('c')!.keyframes;

/** The editor as the workspace mounts it: the clip from the store, the edits through the workspace's wiring. */
function Host() {
  const clip = useProjectStore((s) => s.getClip('c') ?? null);
  const editing = useKeyframeEditing(clip?.id);
  return <KeyframeEditor clip={clip} onClose={() => {}} {...editing} />;
}

beforeEach(() => {
  const opacity = [0, 1, 2].map((t, i) => ({ id: `k${i}`, property: 'opacity', time: t, value: [0, 1, 0.5][i]!, easing: 'linear' }));
  store().loadProject({ ...makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4, extra: { keyframes: opacity } }] }]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
});
afterEach(cleanup);

const row = (time: string) => screen.getByText(time).closest('tr')!;

describe('keyframe editor', () => {
  it('drags a keyframe on the graph in time and value', () => {
    render(<Host />);
    const graph = screen.getByTestId('keyframe-graph');
    // The test DOM lays nothing out: a graph of the drawn size at the page's origin.
    graph.getBoundingClientRect = () => ({ left: 0, top: 0, width: GRAPH.width, height: GRAPH.height, right: GRAPH.width, bottom: GRAPH.height, x: 0, y: 0, toJSON: () => ({}) });
    const ranges = graphRanges(keyframes(), 4);
    const from = toGraph(ranges, 1, 1);
    const to = toGraph(ranges, 1.5, 0.75);
    fireEvent.pointerDown(graph, { clientX: from.x, clientY: from.y });
    fireEvent.pointerMove(graph, { clientX: to.x, clientY: to.y });
    fireEvent.pointerUp(graph);
    const moved = keyframes().find((k) => k.id === 'k1')!;
    expect(moved.time).toBeCloseTo(1.5, 6);
    expect(moved.value as number).toBeCloseTo(0.75, 6);
  });

  it('copies and pastes with fresh ids, eases and deletes every selected keyframe', () => {
    render(<Host />);
    fireEvent.click(row('0.000s'));
    fireEvent.click(row('2.000s'), { shiftKey: true });
    expect(screen.getByText('2 keyframes selected')).toBeTruthy();

    fireEvent.change(screen.getByRole('combobox', { name: 'Easing' }), { target: { value: 'easeInOutQuad' } });
    expect(keyframes().map((k) => k.easing)).toEqual(['easeInOutQuad', 'linear', 'easeInOutQuad']);

    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    fireEvent.click(screen.getByRole('button', { name: 'Paste' }));
    const pasted = keyframes().slice(3);
    expect(pasted.map((k) => [k.time, k.value, k.easing])).toEqual([[0, 0, 'easeInOutQuad'], [2, 0.5, 'easeInOutQuad']]);
    for (const k of pasted) expect(k.id).toMatch(/^kf-\d+-[0-9a-z]{7}$/);
    expect(new Set(keyframes().map((k) => k.id)).size).toBe(5);

    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(keyframes().map((k) => k.id)).toEqual(['k1', ...pasted.map((k) => k.id)]);
    expect(screen.getByText('0 keyframes selected')).toBeTruthy();
    expect(within(screen.getByRole('table')).getAllByRole('row')).toHaveLength(4);
  });
});
