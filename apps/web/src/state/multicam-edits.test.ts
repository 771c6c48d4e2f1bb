// Multi-camera cuts through the project store: the group's cut as timeline clips, each edit one undo
// step, and the groups in the project file.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from './project-store';
import { createMultiCamGroup, deleteMultiCamGroup, JOIN_WINDOW_MS, removeAngle, setAngleOffset, switchToAngle } from './multicam-edits';
import { makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { projectFileText, readProjectFile } from '@/project/storage/project-serializer';

/** Two 4 s camera clips at 0 on tracks a and b, of media m1 and m2. */
const CAMERAS: TrackShape[] = [
  { id: 'a', clips: [{ id: 'ca', start: 0, duration: 4, mediaId: 'm1' }] },
  { id: 'b', clips: [{ id: 'cb', start: 0, duration: 4, mediaId: 'm2' }] },
];

function open(tracks: TrackShape[] = CAMERAS) {
  useProjectStore.getState().createNewProject('Cams');
  const project = makeProject(tracks, [makeMedia('m1', 4), makeMedia('m2', 4), makeMedia('m3', 4)]);
  useProjectStore.setState({ project: { ...useProjectStore.getState().project, timeline: project.timeline, mediaLibrary: project.mediaLibrary } });
}

const project = () => useProjectStore.getState().project;
const round = (n: number) => Math.round(n * 1000) / 1000;

/** Every clip as [track, start, end, in point, angle or "-"], in track then time order. */
const clips = () =>
  project().timeline.tracks.flatMap((t) =>
    t.clips
      .slice()
      .sort((x, y) => x.startTime - y.startTime)
      .map((c) => [t.id, round(c.startTime), round(c.startTime + c.duration), round(c.inPoint), c.metadata?.multiCam?.angleId ?? '-']),
  );

function makeGroup(clipIds = ['ca', 'cb']): string {
  const made = createMultiCamGroup(clipIds);
  if ('error' in made) throw new Error(made.error);
  return made.groupId;
}

const undo = () => useProjectStore.getState().undo();

describe('multi-camera cut', () => {
  beforeEach(() => open());

  it('makes the first angle the cut, cuts to an angle from the playhead up to the next cut, and undoes step by step', async () => {
    const group = makeGroup();
    const made = [['a', 0, 4, 0, 'angle_1']];
    expect(clips()).toEqual(made);
    expect(project().multiCamGroups).toMatchObject([{ name: 'Multi-Cam 1', startTime: 0, duration: 4, activeAngleId: 'angle_1' }]);

    expect(switchToAngle(group, 'angle_2', 1.5)).toBeNull();
    const first = [
      ['a', 0, 1.5, 0, 'angle_1'],
      ['b', 1.5, 4, 1.5, 'angle_2'],
    ];
    expect(clips()).toEqual(first);
    expect(project().multiCamGroups![0]!.activeAngleId).toBe('angle_2');

    // Before the cut at 1.5: angle 2 from 0.5 up to that cut only.
    expect(switchToAngle(group, 'angle_2', 0.5)).toBeNull();
    expect(clips()).toEqual([
      ['a', 0, 0.5, 0, 'angle_1'],
      ['b', 0.5, 1.5, 0.5, 'angle_2'],
      ['b', 1.5, 4, 1.5, 'angle_2'],
    ]);
    // The angle already shown there: nothing to cut, and no step to undo.
    const published = project();
    expect(switchToAngle(group, 'angle_2', 2)).toBeNull();
    expect(project()).toBe(published);

    await undo();
    expect(clips()).toEqual(first);
    await undo();
    expect(clips()).toEqual(made);
    await undo();
    expect(clips()).toEqual([
      ['a', 0, 4, 0, '-'],
      ['b', 0, 4, 0, '-'],
    ]);
    expect(project().multiCamGroups).toEqual([]);
    await useProjectStore.getState().redo();
    expect(clips()).toEqual(made);
  });

  it("shifts an angle's picture and sound by its offset, in the cut and in later switches", () => {
    const cases: { name: string; offset: number; switchAt: number; before?: number; expected: unknown[] }[] = [
      // Set after the cut at 1: the stretch stays, showing the source 0.5 s later.
      { name: 'offset 0.5 after the cut', offset: 0.5, switchAt: 1, expected: [['a', 0, 1, 0, 'angle_1'], ['b', 1, 4, 0.5, 'angle_2']] },
      // The source starts at 1.5 now: the stretch begins there (the cut before it stays angle 1's).
      { name: 'offset 1.5 after the cut', offset: 1.5, switchAt: 1, expected: [['a', 0, 1, 0, 'angle_1'], ['b', 1.5, 4, 0, 'angle_2']] },
      // The source ends at 3: the stretch ends there.
      { name: 'offset -1 after the cut', offset: -1, switchAt: 1, expected: [['a', 0, 1, 0, 'angle_1'], ['b', 1, 3, 2, 'angle_2']] },
      // Set before a switch at 0: angle 2 comes in 0.5 s later, where its picture starts.
      { name: 'offset 0.5 before a switch at 0', offset: 0.5, switchAt: 0, before: 0.5, expected: [['a', 0, 0.5, 0, 'angle_1'], ['b', 0.5, 4, 0, 'angle_2']] },
    ];
    for (const { name, offset, switchAt, before, expected } of cases) {
      open();
      const group = makeGroup();
      if (before !== undefined) expect(setAngleOffset(group, 'angle_2', before), name).toBeNull();
      expect(switchToAngle(group, 'angle_2', switchAt), name).toBeNull();
      if (before === undefined) expect(setAngleOffset(group, 'angle_2', offset), name).toBeNull();
      expect(clips(), name).toEqual(expected);
      expect(project().multiCamGroups![0]!.angles[1]!.offset, name).toBe(offset);
    }
  });

  describe('typing an offset', () => {
    afterEach(() => vi.useRealTimers());

    it('is one undo step for the keystrokes of one value, and another for a value typed later', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      const group = makeGroup();
      switchToAngle(group, 'angle_2', 1);
      const cut = clips();
      const offset = () => project().multiCamGroups![0]!.angles[1]!.offset;
      for (const value of [0, 0.2, 0.25]) {
        vi.advanceTimersByTime(JOIN_WINDOW_MS / 2);
        setAngleOffset(group, 'angle_2', value);
      }
      vi.advanceTimersByTime(JOIN_WINDOW_MS * 2);
      setAngleOffset(group, 'angle_2', 0.5);
      await undo();
      expect(offset()).toBe(0.25);
      await undo();
      expect(offset()).toBe(0);
      expect(clips()).toEqual(cut);
    });
  });

  it('refuses what it cannot cut and changes nothing then', async () => {
    const cases: { name: string; tracks: TrackShape[]; edit(group: string): Promise<string | null>; error: RegExp }[] = [
      {
        name: 'locked track of the angle',
        tracks: CAMERAS,
        edit: async (group) => {
          await useProjectStore.getState().lockTrack('b', true);
          return switchToAngle(group, 'angle_2', 1);
        },
        error: /locked/,
      },
      {
        // Angle 2's clip 1 s later (offset 1) runs into the clip after it.
        name: "another clip on the angle's track",
        tracks: [CAMERAS[0]!, { id: 'b', clips: [{ id: 'cb', start: 0, duration: 2, mediaId: 'm2' }, { id: 'other', start: 2, duration: 2, mediaId: 'm3' }] }],
        edit: async (group) => setAngleOffset(group, 'angle_2', 1) ?? switchToAngle(group, 'angle_2', 1.5),
        error: /in the way/,
      },
    ];
    for (const { name, tracks, edit, error } of cases) {
      open(tracks);
      const group = makeGroup();
      const before = clips();
      expect(await edit(group), name).toMatch(error);
      expect(clips(), name).toEqual(before);
    }
    open([...CAMERAS, { id: 'c', clips: [{ id: 'cc', start: 0, duration: 4, mediaId: 'm3' }] }]);
    expect(createMultiCamGroup(['ca'])).toEqual({ error: expect.stringMatching(/two or more/) });
    const group = makeGroup();
    expect(createMultiCamGroup(['cc', 'ca'])).toEqual({ error: expect.stringMatching(/already part/) });
    // Outside the group's stretch a click picks the angle and cuts nothing.
    expect(switchToAngle(group, 'angle_2', 6)).toBeNull();
    expect(clips()).toEqual([
      ['a', 0, 4, 0, 'angle_1'],
      ['c', 0, 4, 0, '-'],
    ]);
    expect(project().multiCamGroups![0]!.activeAngleId).toBe('angle_2');
  });

  it("gives a removed angle's stretches to the first remaining one, and leaves a deleted group's cut as plain clips", () => {
    const group = makeGroup();
    switchToAngle(group, 'angle_2', 1);
    expect(removeAngle(group, 'angle_2')).toBeNull();
    expect(clips()).toEqual([
      ['a', 0, 1, 0, 'angle_1'],
      ['a', 1, 4, 1, 'angle_1'],
    ]);
    expect(project().multiCamGroups![0]!.angles.map((a) => a.id)).toEqual(['angle_1']);
    expect(deleteMultiCamGroup(group)).toBeNull();
    expect(clips()).toEqual([
      ['a', 0, 1, 0, '-'],
      ['a', 1, 4, 1, '-'],
    ]);
    expect(project().multiCamGroups).toEqual([]);
  });

  it('keeps the groups in the project file, leaving out a group whose angle lost its track', () => {
    const group = makeGroup();
    switchToAngle(group, 'angle_2', 1);
    setAngleOffset(group, 'angle_2', 0.5);
    const saved = { ...project(), multiCamGroups: [...project().multiCamGroups!, { ...project().multiCamGroups![0]!, id: 'stray', angles: [{ ...project().multiCamGroups![0]!.angles[0]!, trackId: 'gone' }] }] };
    const read = readProjectFile(projectFileText(saved));
    expect(read.project?.multiCamGroups).toEqual(project().multiCamGroups);
    expect(read.validation.warnings.join(' ')).toMatch(/multiCamGroups\[1\] was left out/);
    expect(read.project?.timeline.tracks.flatMap((t) => t.clips).map((c) => c.metadata?.multiCam?.angleId)).toEqual(['angle_1', 'angle_2']);
  });
});
