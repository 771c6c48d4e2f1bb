import { describe, expect, it } from 'vitest';
import { SubtitleEngine, formatSRTTimestamp, parseSRT, parseSRTTimestamp } from './subtitle-engine';
import type { TimelineModel } from '@/project/types';

const SRT = `1
00:00:01,000 --> 00:00:02,500
Hello

2
00:00:03,000 --> garbage
Broken

3
00:00:04,000 --> 00:00:05,250
Two
lines
`;

describe('SRT', () => {
  it('parses valid cues and reports a malformed one by its line', () => {
    const { subtitles, errors } = parseSRT(SRT);
    expect(subtitles.map((s) => [s.text, s.startTime, s.endTime])).toEqual([
      ['Hello', 1, 2.5],
      ['Two\nlines', 4, 5.25],
    ]);
    expect(errors).toEqual([{ line: 6, message: 'Invalid timestamp format' }]);
    expect(parseSRT('').subtitles).toEqual([]);
    expect(parseSRT('1\n00:00:05,000 --> 00:00:04,000\nbackwards').errors).toHaveLength(1);
  });

  it('round-trips timestamps and writes cues in time order', () => {
    expect(parseSRTTimestamp('01:02:03,045')).toBe(3723.045);
    expect(formatSRTTimestamp(3723.045)).toBe('01:02:03,045');
    const engine = new SubtitleEngine();
    const timeline: TimelineModel = { tracks: [], duration: 0, markers: [], subtitles: [] };
    const imported = engine.importSRT(timeline, SRT).timeline;
    expect(timeline.subtitles).toEqual([]);
    const reversed = { ...imported, subtitles: [...imported.subtitles].reverse() };
    expect(engine.exportSRT(reversed)).toBe('1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:04,000 --> 00:00:05,250\nTwo\nlines\n');
    expect(engine.applyStylePreset(imported, 'nope')).toEqual({ error: 'Unknown style preset: nope' });
  });
});
