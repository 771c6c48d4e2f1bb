import { useCallback, useEffect, useState } from 'react';
import { toast } from '@/ui';
import { clearAllSavedData, listAutoSaves, recoverProject, type RecoveryEntry } from '@/state/app-services';
import { announceSetAsideSaves } from '@/app/startup/set-aside-notice';

export interface AutoSaveRecovery {
  isChecking: boolean;
  availableSaves: RecoveryEntry[];
  showDialog: boolean;
  recover: (id: string) => Promise<boolean>;
  dismiss: () => void;
  clearAll: () => Promise<void>;
}

/**
 * Whether the page was started without restoring ("restore=0" in its address): the desktop shell
 * starts it so after the page kept ending at load, which restoring the last session may have caused.
 */
export function startedWithoutRestoring(search: string = globalThis.location?.search ?? ''): boolean {
  return new URLSearchParams(search).get('restore') === '0';
}

/**
 * Looks for autosaves of every project once, when the application root mounts; not in a start
 * without restoring (the saves stay in the project list). Then tells the user of saves that could
 * not be read and were kept aside.
 */
export function useAutoSaveRecovery(): AutoSaveRecovery {
  const [isChecking, setIsChecking] = useState(true);
  const [availableSaves, setAvailableSaves] = useState<RecoveryEntry[]>([]);
  const [showDialog, setShowDialog] = useState(false);

  useEffect(() => {
    let active = true;
    if (startedWithoutRestoring()) {
      setIsChecking(false);
      void announceSetAsideSaves();
      return;
    }
    listAutoSaves()
      .then((saves) => {
        if (!active || saves.length === 0) return;
        setAvailableSaves(saves);
        setShowDialog(true);
      })
      .catch((error: unknown) => console.warn('[Recovery] Failed to check for saves:', error))
      .finally(() => {
        if (active) setIsChecking(false);
        // The saves the check just kept aside (and any the user was not told of before).
        void announceSetAsideSaves();
      });
    return () => {
      active = false;
    };
  }, []);

  const recover = useCallback(async (id: string) => {
    const restored = await recoverProject(id);
    if (restored) setShowDialog(false);
    else toast.error('This save could not be opened', 'It does not read as a project. Choose another save or start fresh.');
    return restored;
  }, []);

  const dismiss = useCallback(() => setShowDialog(false), []);

  const clearAll = useCallback(async () => {
    await clearAllSavedData();
    setAvailableSaves([]);
    setShowDialog(false);
  }, []);

  return { isChecking, availableSaves, showDialog, recover, dismiss, clearAll };
}
