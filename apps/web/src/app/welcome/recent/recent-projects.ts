// Recent projects come from the autosave slots: the newest save of each project.

export interface RecoveryEntryLike {
  id: string;
  projectId: string;
  projectName: string;
  timestamp: number;
}

export interface RecentProjectEntry {
  id: string;
  saveId: string;
  name: string;
  lastModified: number;
}

export const MAX_RECENT_PROJECTS = 10;

export function toRecentProjects(entries: readonly RecoveryEntryLike[]): RecentProjectEntry[] {
  const seen = new Set<string>();
  const firsts: RecoveryEntryLike[] = [];
  for (const entry of entries) {
    if (seen.has(entry.projectId)) continue;
    seen.add(entry.projectId);
    firsts.push(entry);
  }
  return firsts
    .sort((a, b) => b.timestamp - a.timestamp)
    .slice(0, MAX_RECENT_PROJECTS)
    .map((entry) => ({ id: entry.projectId, saveId: entry.id, name: entry.projectName, lastModified: entry.timestamp }));
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** "Today", "Yesterday", "3 days ago", "1 week ago", "2 weeks ago", else the short date. */
export function formatRecentDate(timestamp: number, now = Date.now(), locale?: string): string {
  const days = Math.floor((now - timestamp) / DAY_MS);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days} days ago`;
  if (days < 30) {
    const weeks = Math.floor(days / 7);
    return `${weeks} ${weeks === 1 ? 'week' : 'weeks'} ago`;
  }
  return new Date(timestamp).toLocaleDateString(locale);
}
