/**
 * The rows of the history panel and of the project switcher's "Recent Projects", as plain data: the
 * action history's groups merged with the store's clip creations, and each project's newest autosave.
 */
import type { HistoryDisplayRow } from '@/project/types';
import type { AutoSaveRecoveryEntry } from '@/project/storage/auto-save';

export interface HistoryRow {
  id: string;
  description: string;
  timestamp: number;
  isCurrent: boolean;
  isClipEntry: boolean;
  groupId?: string;
  clipType?: string;
}

const CLIP_DESCRIPTIONS: Readonly<Record<string, string>> = Object.freeze({
  text: 'Create text clip',
  shape: 'Create shape',
  svg: 'Import SVG',
  sticker: 'Add sticker',
});

/**
 * Action rows (one per history group; a group ending in a text, shape, SVG or sticker creation is a
 * clip row at its real time) and the rows of a separate clip stack, if any (read as one second
 * apart, the newest a second ago), oldest first.
 */
export function historyRows(
  display: readonly HistoryDisplayRow[],
  clipUndo: readonly { clipId: string; type: string }[],
  clipRedoCount: number,
  now: number,
): HistoryRow[] {
  const actions: HistoryRow[] = display.map((row, position) => {
    // A text, shape, SVG or sticker creation of the one history is a clip row, at its own time.
    const { type, params } = row.entry.action;
    const kind = type === 'engineItem/create' ? (params as { kind?: unknown } | undefined)?.kind : undefined;
    const clipType = typeof kind === 'string' && CLIP_DESCRIPTIONS[kind] ? kind : undefined;
    const result: HistoryRow = {
      id: `action-${row.entry.action.id}-${position}`,
      description: clipType ? CLIP_DESCRIPTIONS[clipType]! : row.entry.description,
      timestamp: row.entry.timestamp,
      isCurrent: row.isCurrent,
      isClipEntry: clipType !== undefined,
    };
    if (clipType) result.clipType = clipType;
    if (row.entry.groupId !== undefined) result.groupId = row.entry.groupId;
    return result;
  });
  const n = clipUndo.length;
  const clips: HistoryRow[] = clipUndo.map((entry, i) => ({
    id: `clip-${entry.clipId}-${i}`,
    description: CLIP_DESCRIPTIONS[entry.type] ?? 'Create clip',
    timestamp: now - (n - i) * 1000,
    isCurrent: i === n - 1 && clipRedoCount === 0,
    isClipEntry: true,
    clipType: entry.type,
  }));
  return [...actions, ...clips].sort((a, b) => a.timestamp - b.timestamp);
}

/** Hours and minutes, two digits each, local time. */
export function clockTime(timestamp: number): string {
  const date = new Date(timestamp);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

export type SavedProjectRow = Pick<AutoSaveRecoveryEntry, 'id' | 'projectId' | 'projectName' | 'timestamp' | 'slot'>;

/** The newest save of each project, newest first. */
export function newestSavePerProject(saves: readonly AutoSaveRecoveryEntry[]): SavedProjectRow[] {
  const newest = new Map<string, SavedProjectRow>();
  for (const save of saves) {
    const kept = newest.get(save.projectId);
    if (!kept || save.timestamp > kept.timestamp)
      newest.set(save.projectId, { id: save.id, projectId: save.projectId, projectName: save.projectName, timestamp: save.timestamp, slot: save.slot });
  }
  return [...newest.values()].sort((a, b) => b.timestamp - a.timestamp);
}

/** "just now", then whole minutes, hours or days ago. */
export function ageText(timestamp: number, now: number): string {
  const seconds = (now - timestamp) / 1000;
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}

/** Local time of day with two-digit hours, minutes and seconds on the 24-hour clock. */
export function timeOfDay(timestamp: number): string {
  const date = new Date(timestamp);
  return [date.getHours(), date.getMinutes(), date.getSeconds()].map((part) => String(part).padStart(2, '0')).join(':');
}

/** The name field's outcome: the trimmed new name, or null to keep the current one. */
export function renamedTo(text: string, current: string): string | null {
  const trimmed = text.trim();
  return trimmed && trimmed !== current ? trimmed : null;
}
