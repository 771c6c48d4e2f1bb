// Saving when the page goes away: on "pagehide", when the page is hidden, and when the desktop
// shell asks before it closes the window or quits (it calls `__VEXMOOR_SAVE_NOW__` and waits).
// Before it closes the window it asks first (`__VEXMOOR_CLOSE_REQUESTED__`): with work not written to
// a project file the user is asked "Save changes?".
import { followAutoSave, saveProjectNow } from '@/state/save-status-store';
import { whetherToClose, type CloseAnswer } from '@/state/close-question';

export interface SaveNowWindow {
  /** Saves the current project now; settles (never rejects) when the save has finished. */
  __VEXMOOR_SAVE_NOW__?: () => Promise<void>;
  /** Whether the window may close, once the user has answered where asked; never rejects. */
  __VEXMOOR_CLOSE_REQUESTED__?: () => Promise<CloseAnswer>;
}

/** Writes the project file as the application menu's Save does; answers whether a file was written. */
async function saveToProjectFile(): Promise<boolean> {
  const { saveProjectToFile } = await import('@/editor/topbar/project-file');
  return saveProjectToFile(false);
}

/** Installs the page's save-on-exit hooks and the save status; gives the function that removes them. */
export function installSaveOnExit(target: Window & SaveNowWindow = window, saveNow: () => Promise<void> = saveProjectNow): () => void {
  const save = () =>
    saveNow().catch((error: unknown) => {
      console.error('[AutoSave] Saving before the page goes away failed:', error);
    });
  const onPageHide = () => void save();
  const onVisibilityChange = () => {
    if (target.document.visibilityState === 'hidden') void save();
  };
  const askToClose = () =>
    whetherToClose(saveToProjectFile).catch((error: unknown): CloseAnswer => {
      console.error('[Close] Asking before closing failed:', error);
      return 'close';
    });
  const unfollow = followAutoSave();
  target.__VEXMOOR_SAVE_NOW__ = save;
  target.__VEXMOOR_CLOSE_REQUESTED__ = askToClose;
  target.addEventListener('pagehide', onPageHide);
  target.document.addEventListener('visibilitychange', onVisibilityChange);
  return () => {
    unfollow();
    if (target.__VEXMOOR_SAVE_NOW__ === save) delete target.__VEXMOOR_SAVE_NOW__;
    if (target.__VEXMOOR_CLOSE_REQUESTED__ === askToClose) delete target.__VEXMOOR_CLOSE_REQUESTED__;
    target.removeEventListener('pagehide', onPageHide);
    target.document.removeEventListener('visibilitychange', onVisibilityChange);
  };
}
