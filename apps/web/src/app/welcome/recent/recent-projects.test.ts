import { describe, expect, it } from 'vitest';
import { formatRecentDate, toRecentProjects } from './recent-projects';
import { formatRelativeSaveTime } from '../../recovery/save-time';

const NOW = 1_800_000_000_000;
const HOUR = 3_600_000;

describe('recent projects from autosaves', () => {
  it('keeps the newest save per project, newest first, at most ten', () => {
    const entries = [
      { id: 's-a3', projectId: 'a', projectName: 'A newest', timestamp: NOW - 1000 },
      { id: 's-a2', projectId: 'a', projectName: 'A older', timestamp: NOW - 2000 },
      { id: 's-a1', projectId: 'a', projectName: 'A oldest', timestamp: NOW - 3000 },
      ...Array.from({ length: 11 }, (_, i) => ({ id: `s-${i}`, projectId: `p${i}`, projectName: `P${i}`, timestamp: NOW - 10_000 * (i + 1) })),
    ];
    const recent = toRecentProjects(entries);
    expect(recent).toHaveLength(10);
    expect(recent[0]).toEqual({ id: 'a', saveId: 's-a3', name: 'A newest', lastModified: NOW - 1000 });
    expect(recent.map((r) => r.id).slice(1)).toEqual(['p0', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8']);
  });

  it.each([
    [1 * HOUR, 'Today'],
    [25 * HOUR, 'Yesterday'],
    [3 * 24 * HOUR, '3 days ago'],
    [10 * 24 * HOUR, '1 week ago'],
    [20 * 24 * HOUR, '2 weeks ago'],
  ])('a card saved %d ms ago reads %s', (age, text) => {
    expect(formatRecentDate(NOW - age, NOW)).toBe(text);
  });

  it('writes saves of 30 days and more as a date', () => {
    expect(formatRecentDate(NOW - 40 * 24 * HOUR, NOW, 'en-US')).toBe(new Date(NOW - 40 * 24 * HOUR).toLocaleDateString('en-US'));
  });
});

describe('relative time of a save', () => {
  it.each([
    [30, 'just now'],
    [90, '1 minute ago'],
    [150, '2 minutes ago'],
    [3600, '1 hour ago'],
    [7200, '2 hours ago'],
    [86400, '1 day ago'],
    [3 * 86400, '3 days ago'],
  ])('%d s ago → %s', (seconds, text) => {
    expect(formatRelativeSaveTime(NOW - seconds * 1000, NOW)).toBe(text);
  });
});
