import { beforeEach, describe, expect, it } from 'vitest';
import { useNotificationStore } from '@/ui/toast/notification-store';
import { announceCrashRestart, RESTARTED_TOAST_TITLE } from './crash-restart';

describe('restart after a crash', () => {
  beforeEach(() => useNotificationStore.getState().clearAll());

  it('shows the toast once, and only on a page the shell marked as restarted', () => {
    const ordinary = {} as Window;
    expect(announceCrashRestart(ordinary)).toBe(false);
    const restarted = { __VEXMOOR_RESTARTED_AFTER_CRASH__: true } as Window;
    expect(announceCrashRestart(restarted)).toBe(true);
    expect(announceCrashRestart(restarted)).toBe(false);
    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title])).toEqual([['warning', RESTARTED_TOAST_TITLE]]);
  });
});
