/**
 * Whether the editor's work is saved: the autosave service's outcomes as state the interface can
 * show. A failed save keeps the "not saved" state, with its cause, until a save succeeds.
 */
import { create } from 'zustand';
import { AUTO_SAVE_FAILED, autoSaveService, type AutoSave } from '@/project/storage/auto-save';

export interface SaveStatus {
  /** "unknown" until the first save of this page has succeeded or failed. */
  state: 'unknown' | 'saved' | 'failed';
  /** The last failure's text while `state` is "failed". */
  cause: string | null;
  /** Failures in a row since the last successful save. */
  failures: number;
  lastSavedAt: number | null;
}

export const useSaveStatusStore = create<SaveStatus>()(() => ({ state: 'unknown', cause: null, failures: 0, lastSavedAt: null }));

/** Follows the service's saves and failed saves; gives the function that stops following. */
export function followAutoSave(service: Pick<AutoSave, 'on' | 'off'> = autoSaveService): () => void {
  const onSaved = ({ timestamp }: { timestamp: number }) =>
    useSaveStatusStore.setState({ state: 'saved', cause: null, failures: 0, lastSavedAt: timestamp });
  const onError = ({ message, cause }: { message: string; cause?: string }) => {
    if (message !== AUTO_SAVE_FAILED) return;
    useSaveStatusStore.setState((status) => ({ state: 'failed', cause: cause ?? message, failures: status.failures + 1 }));
  };
  service.on('saved', onSaved);
  service.on('error', onError);
  return () => {
    service.off('saved', onSaved);
    service.off('error', onError);
  };
}

/** Saves the current project now, when it has changed; settles when the save has finished. */
export function saveProjectNow(): Promise<void> {
  return autoSaveService.saveNow();
}
