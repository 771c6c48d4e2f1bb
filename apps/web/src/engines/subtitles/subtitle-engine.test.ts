import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { SubtitleEngine, exportSRT, formatSRTTimestamp, parseSRT, parseSRTTimestamp, type CaptionSubtitle } from './subtitle-engine';
import type { Subtitle, TimelineModel } from '@/project/types';

const SRT = `1
00:00:01,000 --> 00:00:02,500
Hello

2
00:00:03,000 --> garbage
Broken

3b
00:00:04,000 --> 00:00:05,250 X1:10 Y1:20
Two
lines
`;

const timelineOf = (subtitles: Subtitle[]): TimelineModel => ({ tracks: [], duration: 0, markers: [], subtitles });
const cue = (id: string, startTime: number, endTime: number, extra: Partial<CaptionSubtitle> = {}): CaptionSubtitle => ({
  id,
  text: id,
  startTime,
  endTime,
  ...extra,
});
const engine = new SubtitleEngine();

describe('SRT timestamps', () => {
  it.each([
    ['00:01:02.500', 62.5],
    ['0:01:02,500', 62.5],
    [' 01:02:03,045 ', 3723.045],
    ['00:60:00,000', null],
    ['00:00:60,000', null],
    ['00:00:01,5', null],
    ['100:00:00,000', null],
    ['00:00:01,000x', null],
  ])('reads %j as %s', (text, seconds) => {
    expect(parseSRTTimestamp(text)).toBe(seconds);
  });

  it.each([
    [3723.4567, '01:02:03,457'],
    [0.0004, '00:00:00,000'],
    [-5, '00:00:00,000'],
    [Number.NaN, '00:00:00,000'],
    [360000, '100:00:00,000'],
  ])('writes %s as %s', (seconds, text) => {
    expect(formatSRTTimestamp(seconds)).toBe(text);
  });
});

describe('SRT files', () => {
  it('reads valid cues, ignores cue settings and reports each bad block by line and block', () => {
    const { success, subtitles, errors } = parseSRT(SRT);
    expect(subtitles.map((s) => [s.text, s.startTime, s.endTime, s.style?.fontFamily])).toEqual([
      ['Hello', 1, 2.5, 'Arial'],
      ['Two\nlines', 4, 5.25, 'Arial'],
    ]);
    expect(success).toBe(false);
    expect(errors).toEqual([{ line: 6, message: 'Invalid end timestamp: "garbage"', segment: 2 }]);
    expect(parseSRT(SRT.replace(/\n/g, '\r\n'))).toMatchObject({ subtitles: subtitles.map(({ id: _id, ...rest }) => rest), errors });
    expect(parseSRT(SRT.replace(/\n/g, '\r')).errors).toEqual(errors);
    expect(parseSRT('')).toEqual({ success: true, subtitles: [], errors: [] });
  });

  it.each([
    ['only one line', [{ line: 1, message: 'Invalid subtitle block: insufficient lines', segment: 1 }]],
    ['x\n00:00:01,000 --> 00:00:02,000\nA', [{ line: 1, message: 'Invalid subtitle index: "x"', segment: 1 }]],
    ['1\n00:00:01,000 -> 00:00:02,000\nA', [{ line: 2, message: 'Invalid timestamp format: "00:00:01,000 -> 00:00:02,000"', segment: 1 }]],
    ['1\n00:00:1,000 --> 00:00:02,000\nA', [{ line: 2, message: 'Invalid start timestamp: "00:00:1,000"', segment: 1 }]],
    ['1\n00:00:05,000 --> 00:00:02,000\nA', [{ line: 2, message: 'End time must be greater than start time', segment: 1 }]],
    ['1\nA\n\n2\n00:00:01,000 --> 00:00:02,000', [
      { line: 2, message: 'Invalid timestamp format: "A"', segment: 1 },
      { line: 6, message: 'Empty subtitle text', segment: 2 },
    ]],
  ])('rejects %j', (text, errors) => {
    expect(parseSRT(text)).toMatchObject({ success: false, subtitles: [], errors });
  });

  it('writes cues in start order without a trailing line break and reads them back', () => {
    const cues = [cue('b', 4, 5.25, { text: 'Two\nlines', words: [{ text: 'Two', startTime: 4, endTime: 4.5 }] }), cue('a', 1.0004, 2.5, { text: ' Hello ' })];
    const srt = exportSRT(cues);
    expect(srt).toBe('1\n00:00:01,000 --> 00:00:02,500\n Hello \n\n2\n00:00:04,000 --> 00:00:05,250\nTwo\nlines');
    expect(exportSRT([])).toBe('');
    expect(parseSRT(srt).subtitles.map((s) => [s.text, s.startTime, s.endTime, 'words' in s])).toEqual([
      ['Hello', 1, 2.5, false],
      ['Two\nlines', 4, 5.25, false],
    ]);
  });

  it('writes a file that ffmpeg reads as the same cues', () => {
    const dir = mkdtempSync(join(tmpdir(), 'srt-'));
    try {
      const cues = [cue('a', 1, 2.5, { text: 'Hello there' }), cue('b', 62.5, 3723.457, { text: 'Two\nlines' })];
      writeFileSync(join(dir, 'in.srt'), exportSRT(cues));
      execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', join(dir, 'in.srt'), '-c:s', 'srt', join(dir, 'out.srt')]);
      const back = parseSRT(readFileSync(join(dir, 'out.srt'), 'utf8'));
      expect(back.errors).toEqual([]);
      expect(back.subtitles.map((s) => [s.text, s.startTime, s.endTime])).toEqual(cues.map((c) => [c.text, c.startTime, c.endTime]));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('SubtitleEngine', () => {
  it('adds, updates, removes and splits cues without changing its input', () => {
    const empty = timelineOf([]);
    expect(engine.addSubtitle(empty, 'x', 2, 2)).toEqual({ error: 'End time must be greater than start time' });
    expect(engine.addSubtitle(empty, 'x', -1, 2)).toEqual({ error: 'Start time cannot be negative' });
    const added = engine.addSubtitle(empty, 'Hi', 1, 3);
    expect(empty.subtitles).toEqual([]);
    expect(added.subtitle).toMatchObject({ text: 'Hi', style: { fontFamily: 'Arial', position: 'bottom' } });
    expect(added.subtitle!.id).toMatch(/^subtitle-\d+-[0-9a-z]{9}$/);
    const id = added.subtitle!.id;
    const timeline = added.timeline!;
    expect(engine.updateSubtitle(timeline, id, { startTime: 4 })).toEqual({ error: 'End time must be greater than start time' });
    expect(engine.updateSubtitle(timeline, 'nope', {})).toEqual({ error: 'Subtitle not found' });
    expect(engine.updateSubtitle(timeline, id, { text: 'Yo', endTime: 5 }).subtitle).toMatchObject({ text: 'Yo', startTime: 1, endTime: 5 });
    expect(engine.removeSubtitle(timeline, id).timeline!.subtitles).toEqual([]);
    expect(engine.splitSubtitle(timeline, id, 1)).toEqual({ error: 'Split time must be within subtitle duration' });
    expect(engine.splitSubtitle(timeline, id, 3)).toEqual({ error: 'Split time must be within subtitle duration' });
    const split = engine.splitSubtitle(timeline, id, 2);
    expect(split.subtitles!.map((s) => [s.startTime, s.endTime, s.id === id])).toEqual([[1, 2, true], [2, 3, false]]);
    expect(timeline.subtitles).toHaveLength(1);
  });

  it('splits word timings by the part in which each word starts, and shifts them with their cue', () => {
    const words = [0, 1, 2, 3].map((i) => ({ text: `w${i}`, startTime: 1 + i * 0.5, endTime: 1.4 + i * 0.5 }));
    const timeline = timelineOf([cue('k', 1, 3, { words, animationStyle: 'karaoke' })]);
    const [first, second] = engine.splitSubtitle(timeline, 'k', 2).subtitles!;
    expect([first!.words!.map((w) => w.text), second!.words!.map((w) => w.text)]).toEqual([['w0', 'w1'], ['w2', 'w3']]);
    expect([first!.animationStyle, second!.animationStyle]).toEqual(['karaoke', 'karaoke']);
    const shifted = engine.shiftAllSubtitles(timeline, 2).subtitles[0]!;
    expect([shifted.startTime, shifted.words![0]!.startTime, shifted.words![3]!.endTime]).toEqual([3, 3, 4.9]);
    expect(engine.splitSubtitle(timelineOf([cue('plain', 1, 3)]), 'plain', 2).subtitles![1]).not.toHaveProperty('words');
    // New text: the timings follow a word-for-word correction and are dropped for other words.
    expect(engine.updateSubtitle(timeline, 'k', { text: 'w0 w1 W2 w3' }).subtitle!.words!.map((w) => [w.text, w.startTime])).toEqual([
      ['w0', 1], ['w1', 1.5], ['W2', 2], ['w3', 2.5],
    ]);
    expect(engine.updateSubtitle(timeline, 'k', { text: 'something else' }).subtitle).not.toHaveProperty('words');
  });

  it('finds, shifts and styles cues', () => {
    const timeline = timelineOf([cue('late', 5, 6), cue('early', 2, 4)]);
    expect(engine.getSubtitleAtTime(timeline, 4)).toBeNull();
    expect(engine.getSubtitleAtTime(timeline, 2)?.id).toBe('early');
    expect(engine.getSubtitlesInRange(timeline, 4, 5).map((s) => s.id)).toEqual([]);
    expect(engine.getSortedSubtitles(timeline).map((s) => s.id)).toEqual(['early', 'late']);
    expect(engine.shiftAllSubtitles(timeline, -10).subtitles.map((s) => [s.startTime, s.endTime])).toEqual([[0, 0.001], [0, 0.001]]);
    expect(engine.getStylePresets()).toEqual(['default', 'classic', 'modern', 'cinematic', 'bold', 'minimal', 'topCenter', 'centered']);
    expect(engine.applyStylePreset(timeline, 'bold').timeline!.subtitles.map((s) => s.style?.fontFamily)).toEqual(['Impact', 'Impact']);
    expect(engine.applyStylePreset(timeline, 'nope')).toEqual({ error: 'Unknown style preset: nope' });
    expect(engine.applyStylePreset(timeline, 'toString')).toEqual({ error: 'Unknown style preset: toString' });
  });

  it('merges close cues keeping every word timing and the animation style', () => {
    const w = (text: string, startTime: number) => ({ text, startTime, endTime: startTime + 0.4 });
    const timeline = timelineOf([
      cue('c', 5, 6),
      cue('b', 2.05, 3, { words: [w('two', 2.1)], animationStyle: 'bounce' }),
      cue('a', 1, 2, { words: [w('one', 1.1)] }),
    ] as Subtitle[]);
    const merged = engine.mergeAdjacentSubtitles(timeline).subtitles as CaptionSubtitle[];
    expect(merged.map((s) => [s.id, s.text, s.startTime, s.endTime, s.animationStyle])).toEqual([
      ['a', 'a\nb', 1, 3, 'bounce'],
      ['c', 'c', 5, 6, undefined],
    ]);
    expect(merged[0]!.words!.map((x) => x.text)).toEqual(['one', 'two']);
    expect((timeline.subtitles[2] as CaptionSubtitle).words).toHaveLength(1);
  });
});
