/**
 * The ids the front end makes for records it creates. Their forms are kept as they are, since
 * stored projects and templates carry them.
 */

/** `length` random base-36 characters. */
export function randomBase36(length = 9): string {
  let random = '';
  while (random.length < length) random += Math.random().toString(36).slice(2);
  return random.slice(0, length);
}

/** "<prefix><epoch ms><separator><9 random base-36 characters>". */
export function timedRandomId(prefix = '', separator = '-'): string {
  return `${prefix}${Date.now()}${separator}${randomBase36()}`;
}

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
