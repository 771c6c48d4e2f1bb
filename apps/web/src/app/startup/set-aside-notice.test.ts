import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useNotificationStore } from '@/ui/toast/notification-store';
import { SET_ASIDE_EXPORT_LABEL, TOLD_KEY, announceSetAsideSaves, resetSetAsideNotice } from './set-aside-notice';

const downloads = vi.hoisted(() => [] as { blob: Blob; name: string }[]);
vi.mock('@/ui/download', () => ({ downloadBlob: (blob: Blob, name: string) => downloads.push({ blob, name }) }));

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value) } as Storage;
}

describe('the notice of saves kept aside', () => {
  beforeEach(() => {
    useNotificationStore.getState().clearAll();
    resetSetAsideNotice();
    downloads.length = 0;
  });

  it('tells once per start how many saves were kept aside since the user was last told, and exports them for a report', async () => {
    const storage = memoryStorage();
    let ids = ['set-aside-a-slot-0', 'set-aside-b-slot-1'];
    const source = { setAsideIds: async () => ids, exportSetAside: vi.fn(async () => new Blob(['{"records":[]}'], { type: 'application/json' })) };
    const notices = () => useNotificationStore.getState().notifications;

    expect(await announceSetAsideSaves(source, storage)).toBe(2);
    expect(await announceSetAsideSaves(source, storage)).toBe(2); // the same start: no second notice
    expect(notices().map((n) => [n.type, n.title])).toEqual([['warning', '2 autosaves could not be read and were kept aside']]);
    expect(notices()[0]!.message).toMatch(/problem report/);
    expect(notices()[0]!.action?.label).toBe(SET_ASIDE_EXPORT_LABEL);
    notices()[0]!.action!.run();
    await vi.waitFor(() => expect(downloads).toHaveLength(1));
    expect(source.exportSetAside).toHaveBeenCalledTimes(1);
    expect(downloads[0]!.name).toMatch(/^vexmoor-unreadable-autosaves-\d{4}-\d{2}-\d{2}\.json$/);
    expect(JSON.parse(storage.getItem(TOLD_KEY)!)).toEqual(ids);

    // The next start tells only of what was kept aside since; with nothing new, nothing.
    useNotificationStore.getState().clearAll();
    resetSetAsideNotice();
    expect(await announceSetAsideSaves(source, storage)).toBe(0);
    expect(notices()).toEqual([]);
    resetSetAsideNotice();
    ids = [...ids, 'set-aside-c-slot-2'];
    expect(await announceSetAsideSaves(source, storage)).toBe(1);
    expect(notices().map((n) => n.title)).toEqual(['1 autosave could not be read and was kept aside']);
  });

  it('tells nothing, and breaks nothing, when the saves cannot be looked at', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const source = { setAsideIds: async () => Promise.reject(new Error('no database')), exportSetAside: async () => new Blob() };
    expect(await announceSetAsideSaves(source, memoryStorage())).toBe(0);
    expect(useNotificationStore.getState().notifications).toEqual([]);
  });
});
