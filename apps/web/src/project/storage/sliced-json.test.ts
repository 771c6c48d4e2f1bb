import { describe, expect, it } from 'vitest';
import { stringifyInSlices, writtenInSlices } from './sliced-json';

/** A project-shaped value of `tracks` tracks of `perTrack` clips, with values JSON treats specially. */
function project(tracks: number, perTrack: number) {
  return {
    id: 'p',
    name: 'Cuts "quoted" \u0000 and \u2028',
    timeline: {
      duration: 4,
      tracks: [
        ...Array.from({ length: tracks }, (_, t) => ({
          id: `t${t}`,
          clips: Array.from({ length: perTrack }, (_, c) => ({ id: `c${t}-${c}`, startTime: c, gone: undefined, fn: () => 1, list: [undefined, 1.5, 'x'] })),
          transitions: [],
        })),
        { id: 'empty', clips: [] },
        null,
      ],
      markers: [],
    },
    mediaLibrary: { items: [{ id: 'm', waveform: [0.5] }] },
  };
}

describe('writing a project text in slices', () => {
  it('gives the text JSON.stringify gives, pausing between slices until hurried', async () => {
    const value = project(3, 700);
    expect(writtenInSlices(value)).toBe(true);
    expect(writtenInSlices(project(1, 10))).toBe(false);

    // With no time per slice it pauses every few dozen clips: a task passes before the text is there.
    const writing = stringifyInSlices(value, 0);
    let text: string | null = null;
    void writing.text.then((t) => (text = t));
    await Promise.resolve();
    await Promise.resolve();
    expect(text).toBeNull();
    expect(await stringifyInSlices(value, 0).text).toBe(JSON.stringify(value));

    // Hurried (the page goes away), the rest is written without waiting for another task.
    writing.hurry();
    for (let i = 0; i < 20 && text === null; i++) await Promise.resolve();
    expect(text).toBe(JSON.stringify(value));
  });
});
