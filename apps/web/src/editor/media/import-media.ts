/**
 * Importing picked files into the library as the user sees it: each file goes through the project
 * store, a refused file raises an error toast naming it (staying until dismissed), and a file imported with problems (damaged
 * media data, stills or a waveform that could not be made) raises a warning toast with what was noticed.
 */
import { projectStore } from '@/state/project-store';
import type { MediaStoreResult } from '@/state/slices/media';
import { useNotificationStore } from '@/ui/toast';

/** A toast that stays until the user dismisses it: in a batch, one per file that had a problem. */
function stayingToast(type: 'error' | 'warning', title: string, message: string): void {
  useNotificationStore.getState().addNotification({ type, title, message, duration: 0 });
}

export async function importMediaWithNotices(file: File): Promise<MediaStoreResult> {
  const result = await projectStore.getState().importMedia(file);
  if (!result.success) {
    stayingToast('error', `Could not import ${file.name}`, result.error?.message ?? 'The file could not be imported.');
  } else if (result.warnings && result.warnings.length > 0) {
    stayingToast('warning', `${file.name} was imported with problems`, result.warnings.join(' '));
  }
  return result;
}

export async function importMediaFilesWithNotices(files: readonly File[]): Promise<MediaStoreResult[]> {
  const results: MediaStoreResult[] = [];
  for (const file of files) results.push(await importMediaWithNotices(file));
  return results;
}
