/**
 * Finding a missing media file again. A media item records its source file's name and size, its
 * duration, and a fingerprint of the file's content: the SHA-256 of its first mebibyte. A candidate
 * file matches an item when its size is the item's and its fingerprint the item's (so a renamed
 * copy is still found and a different file of the same name and size is not); an item recorded
 * before fingerprints were kept matches by lower-cased name and size.
 */
import type { MediaItem } from '@/project/types';

/** How much of a file's start the fingerprint covers. */
export const FINGERPRINT_BYTES = 1 << 20;

const hex = (bytes: ArrayBuffer): string => Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');

/** The SHA-256 of the blob's first mebibyte, as lower-case hex; null where Web Crypto is not there. */
export async function contentFingerprint(blob: Blob): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  const head = await blob.slice(0, FINGERPRINT_BYTES).arrayBuffer();
  return hex(await subtle.digest('SHA-256', head));
}

export interface RelinkCandidate {
  file: File;
}

/**
 * Pairs each missing item that has a recorded source with a candidate file: by size and
 * fingerprint, preferring a candidate of the same name, or by name and size for items without a
 * fingerprint. Each candidate's fingerprint is computed once, and only for candidates whose size
 * some item has. Answers item id → candidate.
 */
export async function matchRelinkCandidates<C extends RelinkCandidate>(items: readonly MediaItem[], candidates: readonly C[]): Promise<Map<string, C>> {
  const bySize = new Map<number, C[]>();
  for (const candidate of candidates) {
    const list = bySize.get(candidate.file.size) ?? [];
    list.push(candidate);
    bySize.set(candidate.file.size, list);
  }
  const fingerprints = new Map<C, Promise<string | null>>();
  const fingerprintOf = (candidate: C) => {
    let known = fingerprints.get(candidate);
    if (!known) {
      known = contentFingerprint(candidate.file).catch(() => null);
      fingerprints.set(candidate, known);
    }
    return known;
  };

  const matches = new Map<string, C>();
  for (const item of items) {
    const source = item.sourceFile;
    if (!source) continue;
    const sameSize = bySize.get(source.size) ?? [];
    const sameName = (c: C) => c.file.name.toLowerCase() === source.name.toLowerCase();
    if (!source.fingerprint) {
      const named = sameSize.find(sameName);
      if (named) matches.set(item.id, named);
      continue;
    }
    const same: C[] = [];
    for (const candidate of sameSize) if ((await fingerprintOf(candidate)) === source.fingerprint) same.push(candidate);
    const chosen = same.find(sameName) ?? same[0];
    if (chosen) matches.set(item.id, chosen);
  }
  return matches;
}
