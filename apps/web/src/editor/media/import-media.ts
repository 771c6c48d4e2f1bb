/**
 * Importing picked files into the library as the user sees it: each file goes through the project
 * store, a refused file raises an error toast naming it, and a file imported with problems (damaged
 * media data, stills or a waveform that could not be made) raises a warning toast with what was noticed.
 */
import { projectStore } from '@/state/project-store';
import type { MediaStoreResult } from '@/state/slices/media';
import { toast } from '@/ui/toast';

export async function importMediaWithNotices(file: File): Promise<MediaStoreResult> {
  const result = await projectStore.getState().importMedia(file);
  if (!result.success) {
    toast.error(`Could not import ${file.name}`, result.error?.message ?? 'The file could not be imported.');
  } else if (result.warnings && result.warnings.length > 0) {
    toast.warning(`${file.name} was imported with problems`, result.warnings.join(' '));
  }
  return result;
}

export async function importMediaFilesWithNotices(files: readonly File[]): Promise<MediaStoreResult[]> {
  const results: MediaStoreResult[] = [];
  for (const file of files) results.push(await importMediaWithNotices(file));
  return results;
}
