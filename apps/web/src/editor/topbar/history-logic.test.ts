import { describe, expect, it } from 'vitest';
import type { HistoryDisplayRow } from '@/project/types';
import { ageText, historyRows, newestSavePerProject, renamedTo, timeOfDay } from './history-logic';

const save = (projectId: string, slot: number, timestamp: number) => ({ id: `${projectId}-slot-${slot}`, projectId, projectName: projectId.toUpperCase(), timestamp, slot, isRecovery: true as const });

describe('history rows', () => {
  it('three clip creations and no actions read 3, 2 and 1 s ago, the last one current', () => {
    const now = 1_000_000;
    const rows = historyRows([], [{ clipId: 'a', type: 'text' }, { clipId: 'b', type: 'shape' }, { clipId: 'c', type: 'sticker' }], 0, now);
    expect(rows.map((r) => [r.id, r.description, now - r.timestamp, r.isCurrent, r.isClipEntry])).toEqual([
      ['clip-a-0', 'Create text clip', 3000, false, true],
      ['clip-b-1', 'Create shape', 2000, false, true],
      ['clip-c-2', 'Add sticker', 1000, true, true],
    ]);
    expect(historyRows([], [{ clipId: 'a', type: 'svg' }], 1, now)[0]).toMatchObject({ description: 'Import SVG', isCurrent: false });
    expect(historyRows([], [{ clipId: 'a', type: 'other' }], 0, now)[0]!.description).toBe('Create clip');
  });

  it('merges action rows by time and keeps their group ids', () => {
    const display = [
      { entry: { action: { id: 'x' }, description: 'Add clip', timestamp: 500, groupId: 'group-1' }, isCurrent: false },
      { entry: { action: { id: 'y' }, description: 'Move clip', timestamp: 999_500 }, isCurrent: true },
    ] as unknown as HistoryDisplayRow[];
    const rows = historyRows(display, [{ clipId: 'c', type: 'text' }], 0, 1_000_000);
    expect(rows.map((r) => r.id)).toEqual(['action-x-0', 'clip-c-0', 'action-y-1']);
    expect(rows[0]!.groupId).toBe('group-1');
    expect(rows[2]).not.toHaveProperty('groupId');
  });
});

describe('recent projects', () => {
  it('keeps each project once, with its newest slot, newest first', () => {
    const rows = newestSavePerProject([save('a', 0, 10), save('a', 2, 30), save('a', 1, 20), save('b', 0, 25)]);
    expect(rows.map((r) => [r.projectId, r.slot, r.timestamp])).toEqual([
      ['a', 2, 30],
      ['b', 0, 25],
    ]);
  });

  it.each([
    [30, 'just now'],
    [90, '1m ago'],
    [7200, '2h ago'],
    [3 * 86400, '3d ago'],
  ])('a save %s s old reads %s', (age, text) => {
    expect(ageText(0, age * 1000)).toBe(text);
  });
});

describe('name field', () => {
  it('keeps the old name for blanks and trims a new one', () => {
    expect(renamedTo('   ', 'Old')).toBeNull();
    expect(renamedTo('Old', 'Old')).toBeNull();
    expect(renamedTo('  New  ', 'Old')).toBe('New');
    expect(timeOfDay(new Date(2026, 0, 1, 9, 5, 7).getTime())).toBe('09:05:07');
  });
});
