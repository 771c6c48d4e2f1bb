import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast, useNotificationStore } from './notification-store';

describe('toast notifications', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useNotificationStore.getState().clearAll();
  });
  afterEach(() => vi.useRealTimers());

  const ids = () => useNotificationStore.getState().notifications.map((n) => n.id);

  it('error toasts last 6 s, every other kind 4 s', () => {
    const error = toast.error('Export failed', 'Disk full');
    const others = [toast.success('Saved'), toast.warning('Careful'), toast.info('FYI')];
    const byId = (id: string) => useNotificationStore.getState().notifications.find((n) => n.id === id);
    expect(byId(error)).toMatchObject({ type: 'error', duration: 6000, dismissible: true, message: 'Disk full' });
    vi.advanceTimersByTime(3999);
    expect(ids()).toHaveLength(4);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([error]);
    expect(others.every((id) => !byId(id))).toBe(true);
    vi.advanceTimersByTime(1999);
    expect(ids()).toEqual([error]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });

  it('numbers entries from a page-wide counter, in call order, and never reuses an id', () => {
    const a = toast.info('a');
    const b = toast.info('b');
    expect(Number(b.split('-')[1])).toBe(Number(a.split('-')[1]) + 1);
    expect(ids()).toEqual([a, b]);
    useNotificationStore.getState().clearAll();
    const c = toast.info('c');
    expect(Number(c.split('-')[1])).toBe(Number(b.split('-')[1]) + 1);
  });

  it('keeps an entry of duration 0 until removed; removing twice is harmless', () => {
    const id = useNotificationStore.getState().addNotification({ type: 'info', title: 'Stays', duration: 0, dismissible: false });
    vi.advanceTimersByTime(60_000);
    expect(ids()).toEqual([id]);
    useNotificationStore.getState().removeNotification(id);
    useNotificationStore.getState().removeNotification(id);
    expect(ids()).toEqual([]);
  });
});
