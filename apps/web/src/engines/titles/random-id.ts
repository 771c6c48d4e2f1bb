/** "<prefix><epoch ms><separator><9 random base-36 characters>". */
export function timedRandomId(prefix: string, separator = '-'): string {
  const random = Math.random().toString(36).slice(2, 11).padEnd(9, '0');
  return `${prefix}${Date.now()}${separator}${random}`;
}
