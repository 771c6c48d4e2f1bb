/**
 * The ids the front end makes for records it creates. Their forms are kept as they are, since
 * stored projects and templates carry them.
 */

/** `length` random base-36 characters (at most 11). */
export function randomBase36(length = 9): string {
  return Math.random().toString(36).slice(2, 2 + length).padEnd(length, '0');
}

/** "<prefix><epoch ms><separator><9 random base-36 characters>". */
export function timedRandomId(prefix = '', separator = '-'): string {
  return `${prefix}${Date.now()}${separator}${randomBase36()}`;
}
