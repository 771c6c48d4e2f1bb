import { describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { makeMedia } from '@/project/actions/test-fixtures';
import type { MediaItem } from '@/project/types';
import { FINGERPRINT_BYTES, contentFingerprint, matchRelinkCandidates } from './relink-match';

const bytes = (size: number, seed: number): Uint8Array<ArrayBuffer> => Uint8Array.from({ length: size }, (_, i) => (i * 31 + seed) & 0xff);
const sha = (data: Uint8Array) => createHash('sha256').update(data).digest('hex');

describe('relink matching', () => {
  it('fingerprints the first mebibyte only', async () => {
    const data = bytes(FINGERPRINT_BYTES + 5000, 7);
    expect(await contentFingerprint(new Blob([data]))).toBe(sha(data.subarray(0, FINGERPRINT_BYTES)));
    const small = bytes(10, 1);
    expect(await contentFingerprint(new Blob([small]))).toBe(sha(small));
  });

  const shot = bytes(4096, 1);
  const other = bytes(4096, 2);
  const recorded = (id: string, name: string, data: Uint8Array<ArrayBuffer> | null, size = data?.length ?? 0): MediaItem => ({
    ...makeMedia(id),
    name,
    isPlaceholder: true,
    sourceFile: { name, size, lastModified: 0, ...(data ? { fingerprint: sha(data) } : {}) },
  });
  const candidate = (name: string, data: Uint8Array<ArrayBuffer>) => ({ file: new File([data], name) });

  it.each([
    { case: 'a renamed copy is found by its content', item: recorded('m', 'shot.mp4', shot), files: [candidate('other.mp4', other), candidate('renamed.mp4', shot)], match: 'renamed.mp4' },
    { case: 'a different file of the same name and size is not taken', item: recorded('m', 'shot.mp4', shot), files: [candidate('shot.mp4', other)], match: null },
    { case: 'of two copies the one with the recorded name is taken', item: recorded('m', 'shot.mp4', shot), files: [candidate('copy.mp4', shot), candidate('SHOT.mp4', shot)], match: 'SHOT.mp4' },
    { case: 'an item saved without a fingerprint matches by name and size', item: recorded('m', 'Shot.MP4', null, 4096), files: [candidate('other.mp4', shot), candidate('shot.mp4', other)], match: 'shot.mp4' },
    { case: 'without a fingerprint the size must agree', item: recorded('m', 'shot.mp4', null, 10), files: [candidate('shot.mp4', shot)], match: null },
  ])('$case', async ({ item, files, match }) => {
    const found = await matchRelinkCandidates([item], files);
    expect(found.get('m')?.file.name ?? null).toBe(match);
  });

  it('matches every item of a folder in one run; items without a recorded source are left out', async () => {
    const items = [recorded('a', 'a.mp4', shot), recorded('b', 'b.wav', other), { ...makeMedia('c'), isPlaceholder: true }];
    const found = await matchRelinkCandidates(items, [candidate('b.wav', other), candidate('a.mp4', shot)]);
    expect(Object.fromEntries([...found].map(([id, c]) => [id, c.file.name]))).toEqual({ a: 'a.mp4', b: 'b.wav' });
  });
});
