import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNotificationStore } from '@/ui/toast/notification-store';
import { announceCrashRestart, RESTARTED_TOAST_TITLE } from './crash-restart';

describe('restart after a crash', () => {
  beforeEach(() => {
    useNotificationStore.getState().clearAll();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('shows the toast once, and only on a page the shell marked as restarted; it stays until dismissed', () => {
    const ordinary = {} as Window;
    expect(announceCrashRestart(ordinary)).toBe(false);
    const restarted = { __VEXMOOR_RESTARTED_AFTER_CRASH__: true } as Window;
    expect(announceCrashRestart(restarted)).toBe(true);
    expect(announceCrashRestart(restarted)).toBe(false);
    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title])).toEqual([['warning', RESTARTED_TOAST_TITLE]]);
    // Said while the start-up screen may still cover the editor: a minute later it is still there.
    vi.advanceTimersByTime(60_000);
    const [notice] = useNotificationStore.getState().notifications;
    expect(notice).toMatchObject({ title: RESTARTED_TOAST_TITLE, dismissible: true });
  });
});
