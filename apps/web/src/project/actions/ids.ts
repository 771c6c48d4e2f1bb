import { randomBase36 } from '@/project/random-id';

/** Stands in an inverse's params for the id that the undone add created. */
export const LAST_ADDED_MARKER = '__LAST_ADDED__';

const lastMsByKind = new Map<string, number>();

/**
 * "<kind>-<ms>", made unique: a second id of the same kind within one millisecond gets a
 * "-<random base-36>" suffix so that quick successive adds never collide.
 */
export function makeKindId(kind: string, now: number = Date.now()): string {
  const previous = lastMsByKind.get(kind);
  lastMsByKind.set(kind, now);
  if (previous === now) return `${kind}-${now}-${randomBase36()}`;
  return `${kind}-${now}`;
}

/** The domain of an action type: the text before its first "/". */
export function domainOf(type: string): string {
  const slash = type.indexOf('/');
  return slash === -1 ? type : type.slice(0, slash);
}
