// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import type { Project } from '@/project/types';
import { useProjectStore } from '@/state/project-store';
import { syncAngleOffsets, type SyncDecoder } from './multicam-sync';
import { candidateClips, MultiCamPanel, syncGroupByAudio } from './MultiCamPanel';
import { createMultiCamGroup } from '@/state/multicam-edits';

const RATE = 8000;

/** `seconds` of a recording: 50 ms 1 kHz beeps at the given times, with a little noise, at `level`. */
function recording(seconds: number, beeps: readonly number[], level = 0.5, seed = 1) {
  const data = new Float32Array(seconds * RATE);
  let n = seed;
  for (let i = 0; i < data.length; i++) {
    n = (n * 1664525 + 1013904223) >>> 0;
    data[i] = 0.002 * (n / 2 ** 32 - 0.5);
  }
  for (const at of beeps) for (let i = Math.round(at * RATE), e = i + 0.05 * RATE; i < e && i < data.length; i++) data[i]! += level * Math.sin((2 * Math.PI * 1000 * i) / RATE);
  return { sampleRate: RATE, getChannelData: () => data };
}

const EVERY_SECOND = Array.from({ length: 20 }, (_, k) => k);
const IRREGULAR = [0.3, 1.1, 1.45, 2.9, 4.2, 4.35, 6.8, 7.7, 9.05, 11.6, 12.2, 14.9, 15.3, 17.75];

/** Two angles of one group: clips of media a and b from the given in points, each `length` s long. */
function group(inA: number, inB: number, length: number, offsetA = 0): Project {
  const project = makeProject(
    [
      { id: 'va', type: 'video', clips: [{ id: 'ca', start: 0, duration: length, mediaId: 'a', extra: { inPoint: inA, outPoint: inA + length } }] },
      { id: 'vb', type: 'video', clips: [{ id: 'cb', start: 0, duration: length, mediaId: 'b', extra: { inPoint: inB, outPoint: inB + length } }] },
    ],
    [makeMedia('a', 20, { blob: new Blob(['a']) }), makeMedia('b', 20, { blob: new Blob(['b']) })],
  );
  const angle = (id: string, clipId: string, trackId: string, offset: number) => ({ id, name: id, clipId, trackId, offset, color: '#fff', isActive: id === 'angle_1' });
  project.multiCamGroups = [
    { id: 'g', name: 'Multi-Cam 1', angles: [angle('angle_1', 'ca', 'va', offsetA), angle('angle_2', 'cb', 'vb', 0)], activeAngleId: 'angle_1', syncPoint: 0, startTime: 0, duration: length, createdAt: 0 },
  ];
  return project;
}

const decoderOf =
  (media: Record<string, Awaited<ReturnType<SyncDecoder>>>): SyncDecoder =>
  async (item) =>
    media[item.id] ?? null;

afterEach(cleanup);

describe('Sync Audio', () => {
  it.each([
    ['a beep every second, in points 0.40 s apart', group(0, 0.4, 19), { a: recording(20, EVERY_SECOND), b: recording(20, EVERY_SECOND, 0.2, 9) }, 0.4],
    ['irregular sound, the second angle 0.25 s behind', group(0.5, 0.25, 16), { a: recording(20, IRREGULAR), b: recording(20, IRREGULAR, 0.1, 5) }, -0.25],
    ['the second recording 1.234 s late', group(0, 0, 16), { a: recording(20, IRREGULAR), b: recording(20, IRREGULAR.map((t) => t + 1.234), 0.3, 3) }, -1.234],
    ['the first angle already offset by 0.5 s', group(0, 0.4, 19, 0.5), { a: recording(20, IRREGULAR), b: recording(20, IRREGULAR) }, 0.9],
  ])('%s', async (_name, project, media, offset) => {
    const { offsets, unmatched } = await syncAngleOffsets(project, 'g', decoderOf(media));
    expect(unmatched).toEqual([]);
    expect(offsets.get('angle_2')).toBeCloseTo(offset, 2);
    expect(Math.abs(offsets.get('angle_2')! - offset)).toBeLessThanOrEqual(0.01);
  });

  it('reads each angle from the clip the group keeps: a group made from the timeline has taken the second clip off it', async () => {
    const project = group(0, 0.4, 19);
    project.multiCamGroups = [];
    useProjectStore.getState().loadProject(project);
    const made = createMultiCamGroup(['ca', 'cb']);
    if ('error' in made) throw new Error(made.error);
    const grouped = useProjectStore.getState().project;
    expect(grouped.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id))).toEqual(['ca']);
    // The group's cut is offered to no new group.
    expect(candidateClips(grouped)).toEqual([]);
    const { offsets, unmatched } = await syncAngleOffsets(grouped, made.groupId, decoderOf({ a: recording(20, EVERY_SECOND), b: recording(20, EVERY_SECOND) }));
    expect(unmatched).toEqual([]);
    expect(offsets.get('angle_2')).toBeCloseTo(0.4, 2);
  });

  it.each([
    ['silent', { a: recording(20, IRREGULAR), b: { sampleRate: RATE, getChannelData: () => new Float32Array(20 * RATE) } }],
    ['undecodable', { a: recording(20, IRREGULAR), b: null }],
  ])('leaves an angle whose sound is %s unmatched', async (_name, media) => {
    const { offsets, unmatched } = await syncAngleOffsets(group(0, 0.4, 16), 'g', decoderOf(media));
    expect(offsets.size).toBe(0);
    expect(unmatched).toEqual(['angle_2']);
  });

  it('shows the found offset in the second angle\'s "Offset:" field', async () => {
    useProjectStore.getState().loadProject(group(0, 0.4, 19));
    render(<MultiCamPanel />);
    fireEvent.click(screen.getByText('Multi-Cam 1'));
    expect(screen.getByText('Sync Audio')).toBeTruthy();
    const media = { a: recording(20, EVERY_SECOND), b: recording(20, EVERY_SECOND) };
    await syncGroupByAudio('g', (run) => run(decoderOf(media)));
    await waitFor(() => expect((screen.getAllByLabelText('Offset')[1] as HTMLInputElement).value).toBe('0.40'));
    expect(useProjectStore.getState().project.multiCamGroups![0]!.angles.map((a) => a.offset)).toEqual([0, 0.4]);
  });

  it('sets every angle\'s offset in one step: one undo puts back the offsets of before', async () => {
    const project = group(0, 0.4, 19);
    const third = { ...project.multiCamGroups![0]!.angles[1]!, id: 'angle_3', name: 'angle_3', clipId: 'cc', trackId: 'vc' };
    project.timeline.tracks.push({ ...project.timeline.tracks[1]!, id: 'vc', clips: [{ ...project.timeline.tracks[1]!.clips[0]!, id: 'cc', trackId: 'vc', mediaId: 'c', inPoint: 1, outPoint: 20 }] });
    project.mediaLibrary.items.push({ ...project.mediaLibrary.items[1]!, id: 'c' });
    project.multiCamGroups![0]!.angles.push(third);
    useProjectStore.getState().loadProject(project);
    const media = { a: recording(20, IRREGULAR), b: recording(20, IRREGULAR), c: recording(20, IRREGULAR) };
    await syncGroupByAudio('g', (run) => run(decoderOf(media)));
    const offsets = () => useProjectStore.getState().project.multiCamGroups![0]!.angles.map((a) => a.offset);
    expect(offsets()).toEqual([0, 0.4, 1]);
    await useProjectStore.getState().undo();
    expect(offsets()).toEqual([0, 0, 0]);
  });
});
