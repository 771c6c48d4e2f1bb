import { describe, expect, it } from 'vitest';
import { CLIPS_PER_MESSAGE, joinReading, splitReading, type ProjectFileJobResult } from './project-file-reader';
import type { ProjectJsonImport } from './project-serializer';

const VALID = { valid: true, errors: [], warnings: ['one warning'], missingAssets: [] };

/** A checked reading whose tracks hold the given numbers of clips. */
function reading(clipsPerTrack: number[]): ProjectJsonImport {
  const tracks = clipsPerTrack.map((count, t) => ({
    id: `t${t}`,
    transitions: [],
    clips: Array.from({ length: count }, (_, c) => ({ id: `c${t}-${c}`, startTime: c, keyframes: [{ time: c }] })),
  }));
  return { validation: VALID, project: { id: 'p', name: 'Cuts', timeline: { tracks, duration: 1 } } } as unknown as ProjectJsonImport;
}

/** The page's side: every message passed through a structured clone, batches gathered until the reading. */
function receive(messages: ProjectFileJobResult[]): ProjectJsonImport {
  const copies = messages.map((message) => structuredClone(message));
  const batches = copies.flatMap((message) => (message.clips ? [message.clips] : []));
  expect(copies.at(-1)!.reading).toBeDefined();
  return joinReading(copies.at(-1)!.reading!, batches);
}

describe('a checked project handed over from the worker', () => {
  it.each([
    ['no clips', [0, 0]],
    ['one clip', [1]],
    ['one batch to the clip', [CLIPS_PER_MESSAGE]],
    ['a batch and one more, beside an empty track', [0, CLIPS_PER_MESSAGE + 1, 3]],
    ['ten thousand clips on ten tracks', Array.from({ length: 10 }, () => 1000)],
  ])('arrives whole and in order: %s', (_name, counts) => {
    const original = reading(counts);
    const messages = splitReading(7, original);
    for (const message of messages) {
      expect(message.id).toBe(7);
      expect(message.clips?.items.length ?? 0).toBeLessThanOrEqual(CLIPS_PER_MESSAGE);
    }
    expect(messages.filter((message) => message.reading)).toHaveLength(1);
    expect(receive(messages)).toEqual(original);
    // The worker's reading is left as it was.
    expect(original.project!.timeline.tracks.map((track) => track.clips.length)).toEqual(counts);
  });

  it('passes a refused reading on as it is, in one message', () => {
    const refused: ProjectJsonImport = { project: null, validation: { valid: false, errors: ['Duplicate clip id: "c1"'], warnings: [], missingAssets: [] } };
    expect(splitReading(3, refused)).toEqual([{ id: 3, reading: refused }]);
  });
});
