import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

export type { ClassValue };

/**
 * Joins every class value that is set (text, lists, keys of a mapping whose
 * value is true) and drops each utility that a later one of the same kind
 * overrides, so the last setting wins. Components pass their own classes
 * first and the caller's last.
 */
export function mergeClassNames(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}
