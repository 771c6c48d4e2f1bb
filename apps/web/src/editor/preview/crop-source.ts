/**
 * The picture the crop editor works on: the media's blob as an object address, or its stored source
 * address when that is data:, blob: or of the app's own origin. Anything else counts as missing.
 */
import type { MediaItem } from '@/project/types';
import { isAllowedDocumentAddress } from '@/engines/compositing/layer-drawing';

export interface CropSource {
  url: string;
  /** Releases an object address made here; nothing for a stored address. */
  release(): void;
}

export function cropSourceFor(item: Pick<MediaItem, 'blob' | 'originalUrl'> | undefined): CropSource | null {
  if (!item) return null;
  if (item.blob) {
    const url = URL.createObjectURL(item.blob);
    return { url, release: () => URL.revokeObjectURL(url) };
  }
  return isAllowedDocumentAddress(item.originalUrl) ? { url: item.originalUrl, release: () => {} } : null;
}
