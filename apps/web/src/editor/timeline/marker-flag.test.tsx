// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { TimelineMarkerFlag } from './ruler';

afterEach(cleanup);

const marker = { id: 'm1', time: 2, label: 'Intro', color: '#ff0000' };
const mount = () => {
  const calls = { seek: vi.fn(), remove: vi.fn(), update: vi.fn() };
  render(<TimelineMarkerFlag marker={marker} pixelsPerSecond={50} onSeek={calls.seek} onRemove={calls.remove} onUpdate={calls.update} />);
  return calls;
};

describe('marker flags', () => {
  it('seeks to the marker on a click and removes it by its hover button', () => {
    const calls = mount();
    fireEvent.click(screen.getByText('Intro'));
    expect(calls.seek).toHaveBeenCalledWith(2);
    fireEvent.mouseEnter(screen.getByText('Intro').closest('.absolute.inset-y-0')!);
    fireEvent.click(screen.getByRole('button', { name: 'Remove marker' }));
    expect(calls.remove).toHaveBeenCalledWith('m1');
  });

  it.each([
    { what: 'Enter with a new label keeps it, trimmed', typed: '  Chorus ', end: (i: HTMLElement) => fireEvent.keyDown(i, { key: 'Enter' }), updated: [['m1', { label: 'Chorus' }]] },
    { what: 'Enter with blanks keeps the old label', typed: '   ', end: (i: HTMLElement) => fireEvent.keyDown(i, { key: 'Enter' }), updated: [] },
    { what: 'Escape restores the label', typed: 'Chorus', end: (i: HTMLElement) => fireEvent.keyDown(i, { key: 'Escape' }), updated: [] },
    { what: 'leaving the field restores the label', typed: 'Chorus', end: (i: HTMLElement) => fireEvent.blur(i), updated: [] },
  ])('a double click edits the label: $what', ({ typed, end, updated }) => {
    const calls = mount();
    fireEvent.doubleClick(screen.getByText('Intro'));
    const input = screen.getByRole('textbox', { name: 'Marker label' });
    fireEvent.change(input, { target: { value: typed } });
    end(input);
    expect(screen.queryByRole('textbox', { name: 'Marker label' })).toBeNull();
    expect(screen.getByText('Intro')).toBeTruthy();
    expect(calls.update.mock.calls).toEqual(updated);
  });
});
