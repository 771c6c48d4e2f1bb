import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { EditorTopBar, statusText } from './EditorTopBar';
import { replaceCurrentProject } from './ProjectSwitcher';

afterEach(cleanup);

describe('editor top bar', () => {
  it('renames on Enter, trims, and restores the name on Escape', async () => {
    useProjectStore.getState().createNewProject('First');
    render(<EditorTopBar />);
    const field = screen.getByTestId('project-name-field') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '  Second  ' } });
    await act(async () => fireEvent.blur(field));
    expect(useProjectStore.getState().project.name).toBe('Second');
    fireEvent.change(field, { target: { value: 'Third' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    await act(async () => fireEvent.blur(field));
    expect(useProjectStore.getState().project.name).toBe('Second');
    expect(field.value).toBe('Second');
    fireEvent.change(field, { target: { value: '   ' } });
    await act(async () => fireEvent.blur(field));
    expect(field.value).toBe('Second');
    expect(screen.getByTestId('editor-project-name').textContent).toBe('Second');
  });

  it('shows the export percentage instead of the autosave time while exporting', () => {
    render(<EditorTopBar />);
    act(() => useUIStore.getState().setExportState({ isExporting: true, progress: 42.4, phase: 'rendering...' }));
    expect(screen.getByTestId('editor-status').textContent).toBe('Exporting… 42%');
    act(() => useUIStore.getState().setExportState({ isExporting: false, progress: 0, phase: '' }));
    expect(screen.getByTestId('editor-status').textContent).toMatch(/^Auto saved: \d\d:\d\d:\d\d$/);
    expect(statusText({ isExporting: false, progress: 0 }, undefined, new Date(2026, 0, 1, 14, 9, 11).getTime())).toBe('Auto saved: 14:09:11');
  });

  it('opens the history sheet with its panel', () => {
    render(<EditorTopBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Action history' }));
    expect(screen.getByTestId('history-panel').textContent).toMatch(/History.*Snapshots \(0\).*\d+ actions0 redoable/);
    fireEvent.click(screen.getByTestId('history-backdrop'));
    expect(screen.queryByTestId('history-panel')).toBeNull();
  });
});

describe('project switcher', () => {
  it('saves the current project and waits for it before replacing it', async () => {
    const order: string[] = [];
    let finishSave!: () => void;
    const forceSave = vi.fn(() => new Promise<void>((resolve) => (finishSave = () => (order.push('saved'), resolve()))));
    const switching = replaceCurrentProject(forceSave, () => order.push('replaced'));
    await Promise.resolve();
    expect(order).toEqual([]);
    finishSave();
    await switching;
    expect(order).toEqual(['saved', 'replaced']);
  });
});
