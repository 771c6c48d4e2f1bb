// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { EditorTopBar, statusText } from './EditorTopBar';
import { replaceCurrentProject } from './ProjectSwitcher';
import { projectManager } from '@/project/storage/project-manager';
import { useSettingsStore } from '@/services/settings/settings-store';
import { shortcutManager } from '@/services/shortcuts/shortcut-manager';
import { bindCommandKeys } from '@/state/commands';
import { ONBOARDING_COMPLETE_KEY, onboardingTour } from '../tours/tour-model';
import packageInfo from '../../../package.json';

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

describe('the top bar menus', () => {
  const rows = (menu: HTMLElement) => [...menu.querySelectorAll('[role="menuitem"], .h-px')].map((row) => (row.getAttribute('role') === 'separator' || row.classList.contains('h-px') ? '—' : row.textContent!.trim()));

  it('the application menu holds the project file commands with their keys, then its own five entries', async () => {
    useProjectStore.getState().createNewProject('Filed');
    render(<EditorTopBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    const menu = screen.getByRole('menu');
    expect(rows(menu)).toEqual(['Open…Ctrl+O', 'SaveCtrl+S', 'Save As…Ctrl+Shift+S', '—', 'Settings', 'Help & Tutorial', '—', 'Download App', '—', 'About Vexmoor']);
    const saveAs = vi.spyOn(projectManager, 'saveProjectAs').mockResolvedValue(true);
    await act(async () => fireEvent.click(screen.getByText('Save As…')));
    expect(saveAs).toHaveBeenCalledWith(expect.objectContaining({ name: 'Filed', textClips: expect.any(Array) }));
    expect(screen.queryByRole('menu')).toBeNull();

    // The keys the menu shows run the commands.
    const unbind = bindCommandKeys();
    shortcutManager.startListening();
    const save = vi.spyOn(projectManager, 'saveProject').mockResolvedValue(true);
    const open = vi.spyOn(projectManager, 'openProject').mockResolvedValue(null);
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true })));
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'o', ctrlKey: true, bubbles: true, cancelable: true })));
    expect([save.mock.calls.length, open.mock.calls.length]).toEqual([1, 1]);
    shortcutManager.stopListening();
    unbind();
    vi.restoreAllMocks();
  });

  it('Help & Tutorial starts the editor tour again, About Vexmoor names the editor and its version', async () => {
    render(<EditorTopBar />);
    localStorage.setItem(ONBOARDING_COMPLETE_KEY, 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    fireEvent.click(screen.getByText('Help & Tutorial'));
    expect(onboardingTour.getState()).toEqual({ isActive: true, currentStep: 0 });
    expect(localStorage.getItem(ONBOARDING_COMPLETE_KEY)).toBeNull();
    act(() => onboardingTour.skip());
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    fireEvent.click(screen.getByText('About Vexmoor'));
    const about = await screen.findByTestId('about-dialog');
    expect(about.textContent).toContain(`Vexmoor Editor ${packageInfo.version}`);
    fireEvent.click(within(about).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByTestId('about-dialog')).toBeNull());
  });

  it('the more menu lists the theme, Settings & API keys, the recorder, the two tours and the muted rows', async () => {
    render(<EditorTopBar />);
    const trigger = screen.getByRole('button', { name: 'More' });
    fireEvent.pointerDown(trigger, { button: 0, pointerType: 'mouse' });
    if (!screen.queryByRole('menu')) fireEvent.keyDown(trigger, { key: 'Enter' });
    const menu = await screen.findByRole('menu');
    const labels = [...menu.querySelectorAll('[role="menuitem"]')].map((row) => row.textContent!.trim());
    expect(labels).toEqual([expect.stringMatching(/^Theme: /), 'Settings & API keys', 'Screen recorder', 'Editor tour', 'Animation & effects tour']);
    await act(async () => fireEvent.click(screen.getByText('Settings & API keys')));
    expect(useSettingsStore.getState().settingsOpen).toBe(true);
    act(() => useSettingsStore.getState().closeSettings());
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
