import type { Clip, MediaItem, Track } from '../types';

function isPlainRecord(value: object): boolean {
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

/**
 * A deep copy of document data: every plain record and list is new, typed arrays (waveform peaks) are
 * copied, and anything else that is an object (blobs, files, file handles, class instances) is shared,
 * since those never change.
 */
export function deepCopy<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) {
    const out = new Array(value.length);
    for (let i = 0; i < value.length; i++) out[i] = deepCopy(value[i]);
    return out as T;
  }
  if (ArrayBuffer.isView(value)) {
    const view = value as unknown as { slice?: () => unknown };
    return (typeof view.slice === 'function' ? view.slice() : value) as T;
  }
  if (!isPlainRecord(value)) return value;
  const out: Record<string, unknown> = {};
  for (const key in value) {
    if (Object.prototype.hasOwnProperty.call(value, key)) out[key] = deepCopy((value as Record<string, unknown>)[key]);
  }
  return out as T;
}

/** A copy whose later edits cannot reach the original; blob and file handle are the same objects. */
export function cloneMediaItem(item: MediaItem): MediaItem {
  const { blob, fileHandle, ...rest } = item;
  return { ...deepCopy(rest), blob, fileHandle } as MediaItem;
}

export function cloneClip(clip: Clip): Clip {
  return deepCopy(clip);
}

/** The track with copies of its clips and transitions. */
export function cloneTrack(track: Track): Track {
  return deepCopy(track);
}
