import { describe, expect, it } from 'vitest';
import type { Action } from '../types';
import { makeProject } from './test-fixtures';
import { ActionValidator } from './validator';

const act = (type: string, params: unknown) => ({ id: 'a1', type, params, timestamp: 0 }) as Action;

describe('transition duration messages', () => {
  const project = makeProject([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 5 }, { id: 'b', start: 5, duration: 5 }] }]);
  const messages = (duration: unknown) => new ActionValidator().validate(act('transition/add', { clipAId: 'a', clipBId: 'b', transitionType: 'fade', duration }), project).errors.map((e) => e.message);

  it.each<[unknown, string[]]>([
    [0, ['Duration must be a positive number']],
    [-1, ['Duration must be a positive number']],
    [Number.NaN, ['Duration must be a positive number']],
    ['1', ['Duration must be a positive number']],
    [3601, ['Duration must be at most 3600 seconds']],
    [3600, []],
    [0.5, []],
  ])('"transition/add" with duration %s answers %j', (duration, expected) => {
    expect(messages(duration).filter((m) => m.startsWith('Duration'))).toEqual(expected);
    if (expected.length === 0) expect(messages(duration)).toEqual([]);
  });
});
