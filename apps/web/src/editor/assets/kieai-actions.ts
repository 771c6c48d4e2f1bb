// The media library's two ways into KieAI: an image card opens the generation dialog with its
// stored image; a failed generation's card starts the task again.
import { toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { loadMediaBlob } from '@/project/storage/storage-engine';
import { useKieAITaskStore } from '@/services/cloud/kieai-task-poller';
import type { MediaItem } from '@/project/types';

export interface KieAISource {
  file: File;
  previewUrl: string | null;
}

/** Whether a card offers "Create with KieAI" (a ready image) or the retry (a failed generation with its task). */
export const offersKieAI = (item: MediaItem) => item.type === 'image' && !item.isPending && !item.kieaiError;
export const offersKieAIRetry = (item: MediaItem) => Boolean(item.kieaiError && item.kieaiTaskId);

/** The item's stored image as a file for the dialog, or null after telling the user why not. */
export async function kieaiSourceOf(item: MediaItem): Promise<KieAISource | null> {
  try {
    const blob = await loadMediaBlob(item.id);
    if (!blob) {
      toast.error('Asset not found', 'Cannot load the image data for this asset.');
      return null;
    }
    const type = blob.type || (/\.png$/i.test(item.name) ? 'image/png' : 'image/jpeg');
    return { file: new File([blob], item.name, { type }), previewUrl: item.thumbnailUrl };
  } catch (error) {
    console.error('[KieAI] Failed to load media blob:', error instanceof Error ? error.message : String(error));
    toast.error('Failed to open KieAI', error instanceof Error && error.message ? error.message : 'Unknown error');
    return null;
  }
}

export function retryKieAI(item: MediaItem): void {
  if (!item.kieaiTaskId) return;
  useProjectStore.getState().setKieAIItemState(item.id, true);
  useKieAITaskStore.getState().retryTask(item.kieaiTaskId);
}
