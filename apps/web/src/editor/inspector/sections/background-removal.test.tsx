// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useNotificationStore } from '@/ui/toast/notification-store';
import { useProcessingTaskStore } from '@/state/processing-task-store';
import { DEFAULT_BACKGROUND_SETTINGS, type BackgroundSettings } from '@/engines/segmentation/background-removal-engine';

/** The engine as the section sees it: start-up that fails or falls back to the basic mask on demand. */
const fake = vi.hoisted(() => ({
  engine: null as null | Record<string, unknown>,
  startup: 'model' as 'model' | 'basic' | 'fail',
  starts: 0,
}));

vi.mock('@/engines/segmentation/background-removal-engine', async (original) => {
  const real = await original<typeof import('@/engines/segmentation/background-removal-engine')>();
  const make = () => {
    const settings = new Map<string, BackgroundSettings>();
    let ready = false;
    return {
      initialize: async () => {
        fake.starts++;
        if (fake.startup === 'fail') throw new Error('no drawing surfaces');
        ready = true;
      },
      isInitialized: () => ready,
      usesBasicMode: () => ready && fake.startup === 'basic',
      basicModeReason: () => (fake.startup === 'basic' ? 'model file missing' : null),
      getSettings: (id: string) => ({ ...(settings.get(id) ?? real.DEFAULT_BACKGROUND_SETTINGS) }),
      setSettings: (id: string, c: Partial<BackgroundSettings>) => settings.set(id, { ...(settings.get(id) ?? real.DEFAULT_BACKGROUND_SETTINGS), ...c }),
      hasBackgroundImage: () => false,
      setBackgroundImage: async () => undefined,
    };
  };
  return {
    ...real,
    getBackgroundRemovalEngine: () => fake.engine,
    initializeBackgroundRemovalEngine: () => (fake.engine ??= make()),
  };
});

const { BackgroundRemovalSection } = await import('./BackgroundRemovalSection');

const toasts = () => useNotificationStore.getState().notifications.map((n) => `${n.type}: ${n.title}`);
const tasks = () => [...useProcessingTaskStore.getState().tasks.values()].map((t) => ({ status: t.status, error: t.error }));
const toggle = () => fireEvent.click(screen.getByRole('button', { name: 'Background removal' }));
const settingsOf = (id: string) => (fake.engine!.getSettings as (id: string) => BackgroundSettings)(id);

beforeEach(() => {
  fake.engine = null;
  fake.startup = 'model';
  fake.starts = 0;
  useNotificationStore.getState().clearAll();
  useProcessingTaskStore.setState({ tasks: new Map(), isProcessing: false, currentTaskId: null });
});
afterEach(cleanup);

describe('background removal section', () => {
  it.each([
    ['model', 'completed', ['success: Background Removal Ready'], true, false],
    ['basic', 'completed', ['success: Background Removal Ready', 'warning: Basic Mode In Use'], true, true],
    ['fail', 'failed', ['error: Processing Failed'], false, false],
  ] as const)('start-up %s: task %s, toasts %j, enabled %s, basic-mode note %s', async (startup, status, shown, enabled, note) => {
    fake.startup = startup;
    render(<BackgroundRemovalSection clipId="c1" />);
    toggle();
    await waitFor(() => expect(tasks()[0]?.status).toBe(status));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Background removal' }).hasAttribute('disabled')).toBe(false));
    expect(toasts()).toEqual(shown);
    expect(settingsOf('c1').enabled).toBe(enabled);
    expect(screen.getByRole('button', { name: 'Background removal' }).textContent).toBe(enabled ? 'On' : 'Off');
    expect(screen.queryByRole('note') !== null).toBe(note);
    if (startup === 'fail') expect(tasks()[0]!.error).toBe('no drawing surfaces');
  });

  it('keeps each clip its own settings; a second clip does not set the engine up again; off keeps the values', async () => {
    const view = render(<BackgroundRemovalSection clipId="c1" />);
    toggle();
    await waitFor(() => expect(settingsOf('c1').enabled).toBe(true));
    const invalidated = vi.fn();
    window.addEventListener('vexmoor:preview-invalidate', invalidated);
    fireEvent.click(screen.getByRole('button', { name: 'Color' }));
    fireEvent.click(screen.getByRole('button', { name: '#0000ff' }));
    expect(settingsOf('c1')).toMatchObject({ mode: 'color', backgroundColor: '#0000ff' });
    expect(invalidated).toHaveBeenCalledTimes(2);
    window.removeEventListener('vexmoor:preview-invalidate', invalidated);

    view.rerender(<BackgroundRemovalSection clipId="c2" />);
    expect(screen.getByRole('button', { name: 'Background removal' }).textContent).toBe('Off');
    toggle();
    await waitFor(() => expect(settingsOf('c2').enabled).toBe(true));
    expect(fake.starts).toBe(1);
    expect(settingsOf('c2')).toMatchObject({ mode: DEFAULT_BACKGROUND_SETTINGS.mode, backgroundColor: DEFAULT_BACKGROUND_SETTINGS.backgroundColor });

    view.rerender(<BackgroundRemovalSection clipId="c1" />);
    expect(screen.getByRole('button', { name: '#0000ff' }).getAttribute('aria-pressed')).toBe('true');
    toggle();
    expect(settingsOf('c1')).toMatchObject({ enabled: false, mode: 'color', backgroundColor: '#0000ff' });
    expect(toasts()).toContain('info: Background Removal Disabled');
  });
});
