// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { useNotificationStore } from '@/ui';
import { AutoSave } from '@/project/storage/auto-save';
import { createDefaultProject } from '@/project/factory';
import type { FullProject } from '@/project/types';
import { followAutoSave, useSaveStatusStore } from '@/state/save-status-store';
import { SAVE_FAILED_TOAST_TITLE, SaveStatusIndicator } from './SaveStatusIndicator';
import { installSaveOnExit, type SaveNowWindow } from './save-on-exit';

describe('saving when the page goes away', () => {
  let remove: () => void = () => undefined;
  afterEach(() => {
    remove();
    vi.restoreAllMocks();
  });

  it('saves on pagehide, when hidden, and when the shell asks, settling when the save has', async () => {
    let finish!: () => void;
    const saveNow = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    remove = installSaveOnExit(window, saveNow);
    const asked = (window as Window & SaveNowWindow).__VEXMOOR_SAVE_NOW__!();
    let settled = false;
    void asked.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    finish();
    await asked;

    window.dispatchEvent(new Event('pagehide'));
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    visibility.mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    expect(saveNow).toHaveBeenCalledTimes(3);
    finish();
  });

  it('never rejects to the shell, and is gone once removed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    remove = installSaveOnExit(window, () => Promise.reject(new Error('no database')));
    await expect((window as Window & SaveNowWindow).__VEXMOOR_SAVE_NOW__!()).resolves.toBeUndefined();
    remove();
    expect((window as Window & SaveNowWindow).__VEXMOOR_SAVE_NOW__).toBeUndefined();
  });
});

describe('the "not saved" state', () => {
  let service: AutoSave;
  let unfollow: () => void;
  let modifiedAt = 1;
  const project = (): FullProject => ({ ...createDefaultProject('Quota'), id: 'p1', modifiedAt: modifiedAt++, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });

  beforeEach(async () => {
    globalThis.indexedDB = new IDBFactory();
    useNotificationStore.getState().clearAll();
    useSaveStatusStore.setState({ state: 'unknown', cause: null, failures: 0, lastSavedAt: null });
    service = new AutoSave();
    await service.initialize();
    unfollow = followAutoSave(service);
  });
  afterEach(() => {
    unfollow();
    service.destroy();
    cleanup();
    vi.restoreAllMocks();
  });

  it('toasts the cause of the first failure, shows "Not saved" until a save succeeds, and toasts again after', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const put = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(() => {
      throw new DOMException('', 'QuotaExceededError');
    });
    render(<SaveStatusIndicator />);
    expect(screen.queryByText('Not saved')).toBeNull();

    await act(() => service.forceSave(project()));
    await act(() => service.forceSave(project()));
    const status = screen.getByTestId('save-status');
    expect(status.textContent).toBe('Not saved');
    expect(status.getAttribute('title')).toMatch(/QuotaExceededError — the browser's storage for this app is full$/);
    const toasts = () => useNotificationStore.getState().notifications.map((n) => `${n.type}: ${n.title}: ${n.message}`);
    expect(toasts()).toEqual([`error: ${SAVE_FAILED_TOAST_TITLE}: Failed to save: QuotaExceededError — the browser's storage for this app is full`]);

    put.mockRestore();
    await act(() => service.forceSave(project()));
    expect(screen.queryByText('Not saved')).toBeNull();

    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(() => {
      throw new DOMException('', 'QuotaExceededError');
    });
    await act(() => service.forceSave(project()));
    expect(screen.getByText('Not saved')).toBeTruthy();
    expect(toasts()).toHaveLength(2);
  });
});
