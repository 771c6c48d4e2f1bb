import { downloadBlob } from '@/ui';

const two = (n: number) => String(n).padStart(2, '0');

/**
 * The download name of a project JSON file: "<name>_<YYYY>-<MM>-<DD>_<HH>-<mm>.json" in local
 * time of the project's modification ("project" when the name is empty, now when there is no time).
 */
export function projectJsonFileName(name: string | undefined, modifiedAt: number | undefined, now: number = Date.now()): string {
  const d = new Date(typeof modifiedAt === 'number' && Number.isFinite(modifiedAt) && modifiedAt > 0 ? modifiedAt : now);
  const stamp = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}_${two(d.getHours())}-${two(d.getMinutes())}`;
  return `${name || 'project'}_${stamp}.json`;
}

/** Saves text as an "application/json" file through a temporary link. */
export function downloadJsonText(text: string, fileName: string): void {
  downloadBlob(new Blob([text], { type: 'application/json' }), fileName);
}

/** The relinking notice's title for n placeholder assets. */
export function relinkToastTitle(count: number): string {
  return `${count} ${count === 1 ? 'asset need' : 'assets need'} relinking`;
}

export const RELINK_TOAST_MESSAGE = 'Go to Assets panel → click "Relink from Folder" to restore missing media.';
