/**
 * Importing picked files into the library as the user sees it: each file goes through the project
 * store, a refused file raises an error toast naming it (staying until dismissed), and a file imported with problems (damaged
 * media data, stills or a waveform that could not be made) raises a warning toast with what was noticed. A file
 * that was only converted for the editor had no problem and raises none.
 */
import { TRANSCODE_WARNING } from '@/engines/media/media-import-service';
import { projectStore } from '@/state/project-store';
import type { MediaStoreResult } from '@/state/slices/media';
import { useNotificationStore } from '@/ui/toast';

/** A toast that stays until the user dismisses it: in a batch, one per file that had a problem. */
function stayingToast(type: 'error' | 'warning', title: string, message: string): void {
  useNotificationStore.getState().addNotification({ type, title, message, duration: 0 });
}

/** What of an import's warnings is a problem of the file: everything but the note that it was converted. */
export function importProblems(warnings: readonly string[] | undefined): string[] {
  return (warnings ?? []).filter((w) => w !== TRANSCODE_WARNING);
}

export async function importMediaWithNotices(file: File): Promise<MediaStoreResult> {
  const result = await projectStore.getState().importMedia(file);
  const problems = importProblems(result.warnings);
  if (!result.success) {
    stayingToast('error', `Could not import ${file.name}`, result.error?.message ?? 'The file could not be imported.');
  } else if (problems.length > 0) {
    stayingToast('warning', `${file.name} was imported with problems`, problems.join(' '));
  }
  return result;
}

export async function importMediaFilesWithNotices(files: readonly File[]): Promise<MediaStoreResult[]> {
  const results: MediaStoreResult[] = [];
  for (const file of files) results.push(await importMediaWithNotices(file));
  return results;
}
