import { downloadBlob, toast } from '@/ui';
import { autoSaveService } from '@/project/storage/auto-save';

/** The page's memory of the set-aside saves the user has been told of (their ids), across starts. */
export const TOLD_KEY = 'vexmoor-set-aside-told';

export const SET_ASIDE_MESSAGE = 'They are not offered for recovery. Export them to attach to a problem report.';
export const SET_ASIDE_EXPORT_LABEL = 'Export for a report';

/** "2 autosaves could not be read and were kept aside". */
export function setAsideTitle(count: number): string {
  return count === 1 ? '1 autosave could not be read and was kept aside' : `${count} autosaves could not be read and were kept aside`;
}

/** What the notice reads and does: the autosave service's set-aside records, and the page's storage. */
export interface SetAsideSource {
  setAsideIds(): Promise<string[]>;
  exportSetAside(): Promise<Blob>;
}

function toldIds(storage: Storage | undefined): Set<string> {
  try {
    const stored = JSON.parse(storage?.getItem(TOLD_KEY) ?? '[]') as unknown;
    return new Set(Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : []);
  } catch {
    return new Set();
  }
}

let announced: Promise<number> | null = null;

/**
 * Tells the user, once per start, how many stored saves were kept aside as unreadable since they
 * were last told (a start that ended before telling them tells at the next), with a button that
 * exports those records as one file for a report. Resolves with the number told of (0: no notice).
 */
export function announceSetAsideSaves(source: SetAsideSource = autoSaveService, storage: Storage | undefined = globalThis.localStorage): Promise<number> {
  announced ??= (async () => {
    const ids = await source.setAsideIds();
    const told = toldIds(storage);
    const fresh = ids.filter((id) => !told.has(id));
    if (fresh.length === 0) return 0;
    const exportThem = async () => {
      try {
        const stamp = new Date().toISOString().slice(0, 10);
        downloadBlob(await source.exportSetAside(), `vexmoor-unreadable-autosaves-${stamp}.json`);
      } catch (error) {
        console.error('[AutoSave] Could not export the records kept aside:', error);
        toast.error('The records kept aside could not be exported', error instanceof Error ? error.message : String(error));
      }
    };
    toast.offer('warning', setAsideTitle(fresh.length), SET_ASIDE_MESSAGE, { label: SET_ASIDE_EXPORT_LABEL, run: () => void exportThem() });
    try {
      // Only the ids still kept are remembered.
      storage?.setItem(TOLD_KEY, JSON.stringify(ids));
    } catch {
      // a page without storage tells again at its next start
    }
    return fresh.length;
  })().catch((error: unknown) => {
    console.warn('[AutoSave] Could not look for records kept aside:', error);
    return 0;
  });
  return announced;
}

/** Forgets that this page told (for tests). */
export function resetSetAsideNotice(): void {
  announced = null;
}
