import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from '@/ui';
import { clearAllSavedData, createProject, currentProjectEdited, currentProjectId, listAutoSaves, recoverProject, type RecoveryEntry } from '@/state/app-services';
import { announceSetAsideSaves } from '@/app/startup/set-aside-notice';

export interface AutoSaveRecovery {
  isChecking: boolean;
  availableSaves: RecoveryEntry[];
  showDialog: boolean;
  recover: (id: string) => Promise<boolean>;
  /** Closes the offer (its close control, Escape, the backdrop): the editor keeps what it shows. */
  dismiss: () => void;
  /** "Start Fresh": the editor shows a new empty project (the saves stay). */
  startFresh: () => void;
  clearAll: () => Promise<void>;
}

/**
 * Whether the page was started without restoring ("restore=0" in its address): the desktop shell
 * starts it so after the page kept ending at load, which restoring the last session may have caused.
 */
export function startedWithoutRestoring(search: string = globalThis.location?.search ?? ''): boolean {
  return new URLSearchParams(search).get('restore') === '0';
}

/** The newest save, opened in the editor while the offer is shown. */
interface OpenedBehind {
  saveId: string;
  projectId: string;
  /** Whether the editor now holds it: false when it did not read, or the user chose first. */
  opening: Promise<boolean>;
}

const FRESH_PROJECT = { name: 'New Project', settings: { width: 1920, height: 1080, frameRate: 30 } } as const;

/**
 * Looks for autosaves of every project once, when the application root mounts; not in a start
 * without restoring (the saves stay in the project list). Then tells the user of saves that could
 * not be read and were kept aside.
 *
 * While the offer is shown, the newest save is opened in the editor behind it, in place of the empty
 * project the page starts with: the user sees the work, "Recover Project" has nothing left to wait
 * for, and closing the offer by mistake leaves the work open, never an empty project in front of
 * it. It is opened only while the user has chosen nothing and the editor still holds the project it
 * started with, unedited (a start on a new-project address keeps the project it asked for, and an
 * edit made before the save was read is not replaced). "Start Fresh"
 * then makes a new empty project.
 */
export function useAutoSaveRecovery(): AutoSaveRecovery {
  const [isChecking, setIsChecking] = useState(true);
  const [availableSaves, setAvailableSaves] = useState<RecoveryEntry[]>([]);
  const [showDialog, setShowDialog] = useState(false);
  const chosen = useRef(false);
  const behind = useRef<OpenedBehind | null>(null);

  useEffect(() => {
    let active = true;
    if (startedWithoutRestoring()) {
      setIsChecking(false);
      void announceSetAsideSaves();
      return;
    }
    // Taken before the start's own route can make a project.
    const startedWith = currentProjectId();
    listAutoSaves()
      .then((saves) => {
        const newest = saves[0];
        if (!active || !newest) return;
        setAvailableSaves(saves);
        setShowDialog(true);
        // An edit the user made meanwhile on the project the page started with is theirs to keep.
        const wanted = () => active && !chosen.current && currentProjectId() === startedWith && !currentProjectEdited();
        behind.current = {
          saveId: newest.id,
          projectId: newest.projectId,
          opening: recoverProject(newest.id, wanted).catch((error: unknown) => {
            console.warn('[Recovery] The newest save could not be opened behind the offer:', error);
            return false;
          }),
        };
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

  /**
   * Whether the editor holds the project of the save opened behind the offer. Once the user has
   * chosen, the opening no longer replaces the document, so the answer stays.
   */
  const showsOpenedSave = () => behind.current !== null && currentProjectId() === behind.current.projectId;

  const recover = useCallback(async (id: string) => {
    const opened = behind.current;
    if (opened?.saveId === id && (await opened.opening) && showsOpenedSave()) {
      chosen.current = true;
      setShowDialog(false);
      return true;
    }
    chosen.current = true;
    const restored = await recoverProject(id);
    if (restored) setShowDialog(false);
    else toast.error('This save could not be opened', 'It does not read as a project. Choose another save or start fresh.');
    return restored;
  }, []);

  const dismiss = useCallback(() => {
    chosen.current = true;
    setShowDialog(false);
  }, []);

  const startFresh = useCallback(() => {
    chosen.current = true;
    if (showsOpenedSave()) createProject(FRESH_PROJECT.name, FRESH_PROJECT.settings);
    setShowDialog(false);
  }, []);

  const clearAll = useCallback(async () => {
    chosen.current = true;
    await clearAllSavedData();
    if (showsOpenedSave()) createProject(FRESH_PROJECT.name, FRESH_PROJECT.settings);
    setAvailableSaves([]);
    setShowDialog(false);
  }, []);

  return { isChecking, availableSaves, showDialog, recover, dismiss, startFresh, clearAll };
}
