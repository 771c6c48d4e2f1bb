import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Project } from '@/project/types';
import { createAction } from '@/project/actions/create-action';
import { ActionExecutor } from '@/project/actions/executor';
import { ActionHistory } from '@/project/actions/history';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { readProjectValue } from '@/project/storage/project-shape';
import { useProjectStore } from '../project-store';

function fixture(): Project {
  const project = makeProject([{ id: 'v1', clips: [{ id: 'a', start: 0, duration: 4 }, { id: 'b', start: 4, duration: 4 }] }], [makeMedia('media-1', 30)]);
  project.timeline.tracks[0]!.transitions = [{ id: 'x', clipAId: 'a', clipBId: 'b', type: 'crossfade', duration: 1, params: {} }];
  return project;
}

const FIELDS = {
  'position x': (v: number) => ({ position: { x: v, y: 0 } }),
  'scale y': (v: number) => ({ scale: { x: 1, y: v } }),
  rotation: (v: number) => ({ rotation: v }),
} as const;

// −1 is a real position (a pixel left of centre) and a real rotation (a degree anticlockwise); as a
// scale or a length it is refused.
const CASES: [keyof typeof FIELDS | 'transition duration', number, boolean][] = [
  ...(['position x', 'scale y', 'rotation'] as const).flatMap((field) => [
    [field, Number.NaN, false] as [typeof field, number, boolean],
    [field, 1e12, false] as [typeof field, number, boolean],
    [field, -1, field !== 'scale y'] as [typeof field, number, boolean],
  ]),
  ['transition duration', Number.NaN, false],
  ['transition duration', -1, false],
  ['transition duration', 1e12, false],
  ['transition duration', 0.5, true],
];

afterEach(() => vi.restoreAllMocks());

describe('stored values are numbers in range', () => {
  it.each(CASES)('%s = %d: accepted %s by the action engine, the store and a project file', (field, value, accepted) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const project = fixture();
    const executor = new ActionExecutor(new ActionHistory(), project);
    const isTransition = field === 'transition duration';
    const action = isTransition
      ? createAction('transition/update', { transitionId: 'x', duration: value })
      : createAction('transform/update', { clipId: 'a', transform: FIELDS[field](value) });
    const result = executor.executeSync(action);
    expect(result.success).toBe(accepted);
    if (!accepted) expect(result.error?.message).toMatch(isTransition ? /^Duration must be (a positive number|at most 3600 seconds)$/ : /must be a number/);

    const store = useProjectStore.getState();
    store.loadProject({ ...fixture(), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    const written = isTransition ? store.updateClipTransition('x', { duration: value }) !== undefined : store.updateClipTransform('a', FIELDS[field](value));
    expect(written).toBe(accepted);
    if (!accepted) expect(JSON.stringify(useProjectStore.getState().project.timeline.tracks[0])).not.toContain('1000000000000');

    // A file holding the value (NaN cannot be written as JSON; 1e12 and −1 can).
    if (!Number.isNaN(value)) {
      const file = fixture();
      if (isTransition) file.timeline.tracks[0]!.transitions[0]!.duration = value;
      else Object.assign(file.timeline.tracks[0]!.clips[0]!.transform, FIELDS[field](value));
      const reading = readProjectValue(JSON.parse(JSON.stringify(file)));
      expect(reading.errors.length === 0).toBe(accepted);
    }
  });
});
