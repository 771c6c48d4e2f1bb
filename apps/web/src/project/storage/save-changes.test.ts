import { describe, expect, it } from 'vitest';
import type { FullProject } from '@/project/types';
import { changeText, foldChanges, projectParts, readSavedChain } from './save-changes';

type Json = Record<string, unknown>;

function clip(trackId: string, n: number): Json {
  return { id: `${trackId}-c${n}`, mediaId: 'm1', trackId, startTime: n * 2, duration: 2, inPoint: 0, outPoint: 2, effects: [], audioEffects: [], transform: { x: 0, y: 0, scale: 1 }, volume: 1, keyframes: [] };
}

function project(tracks = 3, clips = 4): Json {
  return {
    id: 'p', name: 'Chain', createdAt: 1, modifiedAt: 1,
    settings: { width: 1920, height: 1080, frameRate: 30, sampleRate: 48000, channels: 2 },
    mediaLibrary: { items: [{ id: 'm1', name: 'a.mp4', type: 'video', blob: {}, metadata: { duration: 60 } }] },
    timeline: {
      tracks: Array.from({ length: tracks }, (_, t) => ({ id: `t${t}`, type: 'video', name: `V${t}`, clips: Array.from({ length: clips }, (_, c) => clip(`t${t}`, c)), muted: false })),
      subtitles: [], duration: 8, markers: [],
    },
    textClips: [], shapeClips: [], svgClips: [], stickerClips: [],
  };
}

/** Edits as the store makes them: new records along the path, everything else shared. */
const tracksOf = (p: Json) => (p.timeline as { tracks: Json[] }).tracks;
const withTracks = (p: Json, tracks: Json[]): Json => ({ ...p, modifiedAt: (p.modifiedAt as number) + 1, timeline: { ...(p.timeline as Json), tracks } });
const editClip = (p: Json, t: number, c: number, change: Json): Json =>
  withTracks(p, tracksOf(p).map((track, k) => (k === t ? { ...track, clips: (track.clips as Json[]).map((x, i) => (i === c ? { ...x, ...change } : x)) } : track)));

const EDITS: [string, (p: Json) => Json][] = [
  ['renames the project', (p) => ({ ...p, name: 'Renamed', modifiedAt: 2 })],
  ['moves a clip', (p) => editClip(p, 1, 2, { startTime: 40 })],
  ['adds a clip', (p) => withTracks(p, tracksOf(p).map((track, k) => (k === 0 ? { ...track, clips: [...(track.clips as Json[]), clip('t0', 9)] } : track)))],
  ['deletes a clip', (p) => withTracks(p, tracksOf(p).map((track, k) => (k === 2 ? { ...track, clips: (track.clips as Json[]).slice(1) } : track)))],
  ['empties a track', (p) => withTracks(p, tracksOf(p).map((track, k) => (k === 1 ? { ...track, clips: [] } : track)))],
  ['fills an empty track', (p) => withTracks(p, [...tracksOf(p), { id: 'tn', type: 'audio', name: 'A', clips: [clip('tn', 0)], muted: true }])],
  ['deletes a track', (p) => withTracks(p, tracksOf(p).slice(1))],
  ['reorders the tracks', (p) => withTracks(p, [...tracksOf(p)].reverse())],
  ['mutes a track', (p) => withTracks(p, tracksOf(p).map((track, k) => (k === 0 ? { ...track, muted: true } : track)))],
  ['adds a title (an engine list, compared by its text)', (p) => ({ ...p, textClips: [{ id: 'x1', trackId: 't0', startTime: 0, duration: 1, text: 'Hello' }] })],
  ['changes a title in place', (p) => {
    const titles = p.textClips as Json[];
    if (titles[0]) titles[0].text = 'Changed in place';
    return { ...p };
  }],
  ['adds media', (p) => ({ ...p, mediaLibrary: { items: [...((p.mediaLibrary as { items: Json[] }).items), { id: 'm2', name: 'b.wav', type: 'audio', blob: {}, metadata: { duration: 9 } }] } })],
  ['gives two clips of a track one id (no longer a list of records)', (p) => withTracks(p, tracksOf(p).map((track, k) => (k === 0 ? { ...track, clips: [clip('t0', 1), clip('t0', 1)] } : track)))],
];

describe('incremental save changes', () => {
  it('folds a base and every change since back to the project as edited, after each edit of the table', () => {
    let current = project();
    const base = JSON.stringify(current);
    let parts = projectParts(current);
    const changes: string[] = [];
    const states: string[] = [];
    for (const [what, edit] of EDITS) {
      current = edit(current);
      const next = projectParts(current);
      const change = changeText(parts, next);
      expect(change, what).not.toBeNull();
      changes.push(change!);
      parts = next;
      states.push(JSON.stringify(current));
      // The same text as writing the project whole, key order included.
      expect(JSON.stringify(foldChanges(base, changes)), what).toBe(states.at(-1));
    }
    // Any prefix of the changes gives the state of that moment, never a mix.
    for (let n = 0; n < changes.length; n++) expect(JSON.stringify(foldChanges(base, changes.slice(0, n + 1)))).toBe(states[n]);
  });

  it('writes only the changed clip of a 2,000-clip project, and nothing for an unchanged one', () => {
    const big = project(8, 250);
    const before = projectParts(big);
    expect(changeText(before, projectParts(big))).toBeNull();
    const moved = editClip(big, 5, 100, { startTime: 999 });
    const change = changeText(before, projectParts(moved))!;
    const whole = JSON.stringify(moved).length;
    expect(change.length).toBeLessThan(whole / 100);
    expect(change).toContain('"t5-c100"');
    expect(change).not.toContain('"t5-c101"');
    expect(JSON.stringify(foldChanges(JSON.stringify(big), [change]))).toBe(JSON.stringify(moved));
  });

  it('undoing to an earlier state writes its records again', () => {
    const start = project();
    const edited = editClip(start, 0, 0, { duration: 1 });
    const p0 = projectParts(start);
    const p1 = projectParts(edited);
    // Undo hands back the records of before, which the last save did not hold.
    const undone = { ...start, modifiedAt: 3 };
    const change2 = changeText(p1, projectParts(undone))!;
    expect(JSON.stringify(foldChanges(JSON.stringify(start), [changeText(p0, p1)!, change2]))).toBe(JSON.stringify(undone));
  });

  it.each<[string, string[], RegExp]>([
    ['a change that is not JSON', ['{"v":1,"outl'], /JSON|Unexpected|Unterminated/i],
    ['a change of another format', ['{"v":7}'], /change 1 is not a change of a save/],
    ['a list naming a clip no change brought', ['{"v":1,"lists":{"c:t0":["t0-c0","ghost"]}}'], /entry ghost is missing/],
    ['a list of what are not ids', ['{"v":1,"lists":{"c:t0":[1,2]}}'], /not a list of ids/],
    ['an outline without the timeline its lists belong to', ['{"v":1,"outline":{"id":"p","name":"x"}}'], /no timeline/],
  ])('refuses %s, with no project', (_what, changes, problem) => {
    const reading = readSavedChain(JSON.stringify(project()), changes);
    expect(reading.project).toBeNull();
    expect(reading.validation.errors.join('; ')).toMatch(problem);
  });

  it('reads a base and its changes as a checked project', () => {
    const start = project();
    const renamed = { ...start, name: 'Checked', modifiedAt: 5 };
    const reading = readSavedChain(JSON.stringify(start), [changeText(projectParts(start), projectParts(renamed))!]);
    expect(reading.project?.name).toBe('Checked');
    expect((reading.project as FullProject).timeline.tracks[2]!.clips).toHaveLength(4);
    // The folded project is checked as a save is: a name that is not text is refused.
    const unnamed = { ...start, name: { first: 'x' }, modifiedAt: 6 };
    const refused = readSavedChain(JSON.stringify(start), [changeText(projectParts(start), projectParts(unnamed))!]);
    expect(refused.project).toBeNull();
    expect(refused.validation.errors.join('; ')).toMatch(/project\.name must be text/);
  });
});
