// Saving when the page goes away: on "pagehide", when the page is hidden, and when the desktop
// shell asks before it closes the window or quits (it calls `__VEXMOOR_SAVE_NOW__` and waits).
import { followAutoSave, saveProjectNow } from '@/state/save-status-store';

export interface SaveNowWindow {
  /** Saves the current project now; settles (never rejects) when the save has finished. */
  __VEXMOOR_SAVE_NOW__?: () => Promise<void>;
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
  const unfollow = followAutoSave();
  target.__VEXMOOR_SAVE_NOW__ = save;
  target.addEventListener('pagehide', onPageHide);
  target.document.addEventListener('visibilitychange', onVisibilityChange);
  return () => {
    unfollow();
    if (target.__VEXMOOR_SAVE_NOW__ === save) delete target.__VEXMOOR_SAVE_NOW__;
    target.removeEventListener('pagehide', onPageHide);
    target.document.removeEventListener('visibilitychange', onVisibilityChange);
  };
}
