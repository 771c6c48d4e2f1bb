// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { shortcutManager, SHORTCUTS_STORAGE_KEY } from '@/services/shortcuts/shortcut-manager';
import { KeyboardShortcutsDialog } from './KeyboardShortcutsDialog';

describe('keyboard shortcuts dialog', () => {
  const onClose = vi.fn();
  beforeEach(() => {
    shortcutManager.applyPreset('vexmoor');
    onClose.mockReset();
  });
  afterEach(cleanup);

  const row = (id: string) => screen.getByTestId(`shortcut-row-${id}`);
  const record = (id: string, key: string, init: Record<string, boolean> = {}) => {
    fireEvent.click(screen.getByTestId(`shortcut-key-${id}`));
    fireEvent.keyDown(screen.getByTestId('shortcut-recorder'), { key, ...init });
  };

  it('finds actions by name and description, grouped under their category', () => {
    render(<KeyboardShortcutsDialog isOpen onClose={onClose} />);
    const search = screen.getByPlaceholderText('Search shortcuts...');
    fireEvent.change(search, { target: { value: 'zoom' } });
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Timeline']);
    expect(screen.getAllByText(/^Zoom (In|Out)$/).map((e) => e.textContent)).toEqual(['Zoom In', 'Zoom Out']);
    fireEvent.change(search, { target: { value: 'clip edge' } });
    expect(screen.getByText('Previous Clip')).toBeTruthy();
    expect(screen.getByText('Next Clip')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'nothing like this' } });
    expect(screen.getByText('No shortcuts found')).toBeTruthy();
  });

  it('records Ctrl+K for Split as Ctrl+K (Linux writes the keys out); a key another action holds opens a box naming it, and recording goes on', async () => {
    render(<KeyboardShortcutsDialog isOpen onClose={onClose} />);
    record('editing.split', 'k', { ctrlKey: true });
    expect(shortcutManager.getShortcut('editing.split')?.currentKey).toBe('cmd+k');
    expect(within(row('editing.split')).getByTestId('shortcut-key-editing.split').textContent).toBe('Ctrl+K');

    record('editing.delete', 'Delete', { shiftKey: true });
    const box = screen.getByRole('alertdialog');
    expect(within(box).getByText(/conflicts/).textContent).toBe('This shortcut conflicts with "Ripple Delete". Choose a different key.');
    expect(shortcutManager.getShortcut('editing.delete')?.currentKey).not.toBe('shift+delete');
    fireEvent.click(within(box).getByRole('button', { name: 'Choose a Different Key' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    // Recording goes on, the focus back on the recorder: a free key is then taken.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('shortcut-recorder')));
    fireEvent.keyDown(document.activeElement!, { key: 'Backspace' });
    expect(shortcutManager.getShortcut('editing.delete')?.currentKey).toBe('backspace');
  });

  it('a cmd/ctrl alias of a held key conflicts too, and "Swap Keys" trades the two actions\' keys', async () => {
    render(<KeyboardShortcutsDialog isOpen onClose={onClose} />);
    const undo = shortcutManager.getShortcut('editing.undo')!;
    const split = shortcutManager.getShortcut('editing.split')!.currentKey;
    record('editing.split', 'z', { ctrlKey: true });
    const box = screen.getByRole('alertdialog');
    expect(within(box).getByText(/conflicts/).textContent).toBe('This shortcut conflicts with "Undo". Choose a different key.');
    fireEvent.click(within(box).getByRole('button', { name: 'Swap Keys' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(screen.queryByTestId('shortcut-recorder')).toBeNull();
    expect(shortcutManager.getShortcut('editing.split')?.currentKey).toBe(undo.currentKey);
    expect(shortcutManager.getShortcut(undo.id)?.currentKey).toBe(split);
    expect(screen.getByTestId('shortcut-key-editing.split').textContent).toBe('Ctrl+Z');
  });

  it('Escape ends a recording first and closes the dialog second; lone modifiers keep recording', () => {
    render(<KeyboardShortcutsDialog isOpen onClose={onClose} />);
    record('editing.cut', 'Shift', { shiftKey: true });
    expect(screen.getByTestId('shortcut-recorder')).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId('shortcut-recorder'), { key: 'Escape' });
    expect(screen.queryByTestId('shortcut-recorder')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a preset shows its name and keys; Reset All (confirmed) restores the keys but keeps the preset name', async () => {
    render(<KeyboardShortcutsDialog isOpen onClose={onClose} />);
    fireEvent.click(screen.getByTestId('shortcut-preset-button'));
    fireEvent.click(screen.getByRole('menuitem', { name: /Final Cut Pro/ }));
    expect(screen.getByTestId('shortcut-preset-button').textContent).toContain('Final Cut Pro');
    expect(screen.getByTestId('shortcut-key-editing.trimStart').textContent).toBe('[');
    expect(screen.getByTestId('shortcut-key-playback.prevClip').textContent).toBe('[');

    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
    Object.defineProperty(window, 'confirm', { value: confirm, configurable: true, writable: true });
    fireEvent.click(screen.getByText('Reset All'));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(screen.getByTestId('shortcut-key-editing.trimStart').textContent).toBe('[');
    fireEvent.click(screen.getByText('Reset All'));
    expect(confirm).toHaveBeenCalledWith('Reset all shortcuts to defaults?');
    await waitFor(() => expect(screen.getByTestId('shortcut-key-editing.trimStart').textContent).toBe('Q'));
    expect(screen.getByTestId('shortcut-preset-button').textContent).toContain('Final Cut Pro');
    expect(JSON.parse(localStorage.getItem(SHORTCUTS_STORAGE_KEY)!)).toEqual({});
  });

  it('draws nothing while closed', () => {
    render(<KeyboardShortcutsDialog isOpen={false} onClose={onClose} />);
    expect(screen.queryByTestId('keyboard-shortcuts-dialog')).toBeNull();
  });
});
