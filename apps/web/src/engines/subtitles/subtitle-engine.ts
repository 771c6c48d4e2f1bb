/**
 * Subtitle engine: the SRT reader and writer, subtitle style presets and stateless editing
 * operations over the timeline's `subtitles` list. Every operation returns new values and
 * leaves its input untouched; bad input is reported, never thrown.
 */
import type { Subtitle, SubtitleStyle, SubtitleWord, TimelineModel } from '@/project/types';
import { timedRandomId } from '@/project/random-id';
import { withCueText } from '@/project/subtitle-words';

/** One word of a cue with its timing in timeline seconds (from transcription). */
export type WordTiming = SubtitleWord;

/** A cue as the caption tools see it: the timeline's own record, word timings and animation style included. */
export type CaptionSubtitle = Subtitle;

export const DEFAULT_SUBTITLE_STYLE: Readonly<SubtitleStyle> = Object.freeze({
  fontFamily: 'Arial',
  fontSize: 24,
  color: '#ffffff',
  backgroundColor: 'rgba(0, 0, 0, 0.75)',
  position: 'bottom',
});

const preset = (fontFamily: string, fontSize: number, color: string, backgroundColor: string, position: string) =>
  Object.freeze({ fontFamily, fontSize, color, backgroundColor, position });

/** The style presets by id, in the order they are offered. */
export const SUBTITLE_STYLE_PRESETS: Readonly<Record<string, Readonly<SubtitleStyle>>> = Object.freeze({
  default: DEFAULT_SUBTITLE_STYLE,
  classic: preset('Arial', 24, '#ffffff', 'rgba(0, 0, 0, 0.75)', 'bottom'),
  modern: preset('Helvetica Neue', 28, '#ffffff', 'rgba(0, 0, 0, 0.5)', 'bottom'),
  cinematic: preset('Georgia', 26, '#f0f0f0', 'transparent', 'bottom'),
  bold: preset('Impact', 32, '#ffff00', 'rgba(0, 0, 0, 0.8)', 'bottom'),
  minimal: preset('Roboto', 22, '#ffffff', 'transparent', 'bottom'),
  topCenter: preset('Arial', 24, '#ffffff', 'rgba(0, 0, 0, 0.75)', 'top'),
  centered: preset('Arial', 24, '#ffffff', 'rgba(0, 0, 0, 0.75)', 'center'),
});

export interface SRTParseError {
  /** 1-based line in the file, assuming one blank line between blocks. */
  line: number;
  message: string;
  /** 1-based block number. */
  segment: number;
}

export interface SRTParseResult {
  success: boolean;
  subtitles: Subtitle[];
  errors: SRTParseError[];
}

const TIMESTAMP = /^(\d{1,2}):(\d{2}):(\d{2})[,.](\d{3})$/;
const TIMING_LINE = /^(\S+)\s*-->\s*(\S+)(?:\s.*)?$/;

const newSubtitleId = () => timedRandomId('subtitle-');

/** "HH:MM:SS,mmm" (or with a full stop) in seconds; null when the text is not such a timestamp. */
export function parseSRTTimestamp(text: string): number | null {
  const m = TIMESTAMP.exec(text.trim());
  if (!m) return null;
  const [, h, min, s, ms] = m;
  if (Number(min) >= 60 || Number(s) >= 60) return null;
  return Number(h) * 3600 + Number(min) * 60 + Number(s) + Number(ms) / 1000;
}

/** Seconds as "HH:MM:SS,mmm"; negative or non-finite values count as 0. */
export function formatSRTTimestamp(seconds: number): string {
  const totalMs = Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : 0;
  const ms = totalMs % 1000;
  const totalSeconds = Math.floor(totalMs / 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(totalSeconds / 3600))}:${two(Math.floor(totalSeconds / 60) % 60)}:${two(totalSeconds % 60)},${String(ms).padStart(3, '0')}`;
}

/** Parses SRT text into cues in the default style; each malformed block is skipped and reported. */
export function parseSRT(content: string): SRTParseResult {
  const text = (typeof content === 'string' ? content : '').replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  const blocks = text.split(/\n{2,}/).filter((b) => b.trim() !== '');
  const subtitles: Subtitle[] = [];
  const errors: SRTParseError[] = [];
  let counter = 1;
  blocks.forEach((raw, index) => {
    const lines = raw.trim().split('\n');
    const fail = (offset: number, message: string) => errors.push({ line: counter + offset, message, segment: index + 1 });
    const cue = ((): Subtitle | null => {
      if (lines.length < 2) return fail(0, 'Invalid subtitle block: insufficient lines'), null;
      if (!/^\d/.test(lines[0]!.trim())) return fail(0, `Invalid subtitle index: "${lines[0]}"`), null;
      const timing = TIMING_LINE.exec(lines[1]!.trim());
      if (!timing) return fail(1, `Invalid timestamp format: "${lines[1]}"`), null;
      const start = parseSRTTimestamp(timing[1]!);
      if (start === null) return fail(1, `Invalid start timestamp: "${timing[1]}"`), null;
      const end = parseSRTTimestamp(timing[2]!);
      if (end === null) return fail(1, `Invalid end timestamp: "${timing[2]}"`), null;
      if (end <= start) return fail(1, 'End time must be greater than start time'), null;
      const body = lines.slice(2).join('\n').trim();
      if (!body) return fail(2, 'Empty subtitle text'), null;
      return { id: newSubtitleId(), text: body, startTime: start, endTime: end, style: { ...DEFAULT_SUBTITLE_STYLE } };
    })();
    if (cue) subtitles.push(cue);
    counter += lines.length + 1;
  });
  return { success: errors.length === 0, subtitles, errors };
}

const byStart = <T extends Subtitle>(list: readonly T[]): T[] => [...list].sort((a, b) => a.startTime - b.startTime);

/** The SRT text of a list of cues, numbered in time order; style, words and animation style are not written. */
export function exportSRT(subtitles: readonly Subtitle[]): string {
  return byStart(subtitles)
    .map((s, index) => `${index + 1}\n${formatSRTTimestamp(s.startTime)} --> ${formatSRTTimestamp(s.endTime)}\n${s.text}`)
    .join('\n\n');
}

/** A result, or an error message with none of the result's fields. */
export type Outcome<T> = (T & { error?: undefined }) | ({ error: string } & { [K in keyof T]?: undefined });

const withSubtitles = (timeline: TimelineModel, subtitles: Subtitle[]): TimelineModel => ({ ...timeline, subtitles });

function timeError(start: number, end: number): string | null {
  if (end <= start) return 'End time must be greater than start time';
  if (start < 0) return 'Start time cannot be negative';
  return null;
}

export class SubtitleEngine {
  /** A copy of the timeline with the parsed cues appended, and what the parse found. */
  importSRT(timeline: TimelineModel, content: string): { timeline: TimelineModel; result: SRTParseResult } {
    const result = parseSRT(content);
    return { timeline: withSubtitles(timeline, [...(timeline.subtitles ?? []), ...result.subtitles]), result };
  }

  /** The SRT text of `timeline.subtitles`. */
  exportSRT(timeline: TimelineModel): string {
    return exportSRT(timeline.subtitles ?? []);
  }

  addSubtitle(
    timeline: TimelineModel,
    text: string,
    startTime: number,
    endTime: number,
    style?: SubtitleStyle,
  ): Outcome<{ timeline: TimelineModel; subtitle: Subtitle }> {
    const error = timeError(startTime, endTime);
    if (error) return { error };
    const subtitle: Subtitle = { id: newSubtitleId(), text, startTime, endTime, style: { ...(style ?? DEFAULT_SUBTITLE_STYLE) } };
    return { timeline: withSubtitles(timeline, [...(timeline.subtitles ?? []), subtitle]), subtitle };
  }

  updateSubtitle(
    timeline: TimelineModel,
    id: string,
    changes: { text?: string; startTime?: number; endTime?: number },
  ): Outcome<{ timeline: TimelineModel; subtitle: Subtitle }> {
    const current = (timeline.subtitles ?? []).find((s) => s.id === id);
    if (!current) return { error: 'Subtitle not found' };
    const subtitle: Subtitle = changes.text !== undefined ? withCueText(current, changes.text) : { ...current };
    if (changes.startTime !== undefined) subtitle.startTime = changes.startTime;
    if (changes.endTime !== undefined) subtitle.endTime = changes.endTime;
    const error = timeError(subtitle.startTime, subtitle.endTime);
    if (error) return { error };
    return { timeline: withSubtitles(timeline, timeline.subtitles.map((s) => (s.id === id ? subtitle : s))), subtitle };
  }

  removeSubtitle(timeline: TimelineModel, id: string): Outcome<{ timeline: TimelineModel }> {
    const subtitles = timeline.subtitles ?? [];
    if (!subtitles.some((s) => s.id === id)) return { error: 'Subtitle not found' };
    return { timeline: withSubtitles(timeline, subtitles.filter((s) => s.id !== id)) };
  }

  setGlobalStyle(timeline: TimelineModel, style: SubtitleStyle): TimelineModel {
    return withSubtitles(timeline, (timeline.subtitles ?? []).map((s) => ({ ...s, style: { ...style } })));
  }

  setSubtitleStyle(timeline: TimelineModel, id: string, style: SubtitleStyle): Outcome<{ timeline: TimelineModel }> {
    const subtitles = timeline.subtitles ?? [];
    if (!subtitles.some((s) => s.id === id)) return { error: 'Subtitle not found' };
    return { timeline: withSubtitles(timeline, subtitles.map((s) => (s.id === id ? { ...s, style: { ...style } } : s))) };
  }

  getSubtitleAtTime(timeline: TimelineModel, time: number): Subtitle | null {
    return (timeline.subtitles ?? []).find((s) => s.startTime <= time && time < s.endTime) ?? null;
  }

  getSubtitlesInRange(timeline: TimelineModel, from: number, to: number): Subtitle[] {
    return (timeline.subtitles ?? []).filter((s) => s.endTime > from && s.startTime < to);
  }

  getSortedSubtitles(timeline: TimelineModel): Subtitle[] {
    return byStart(timeline.subtitles ?? []);
  }

  shiftAllSubtitles(timeline: TimelineModel, delta: number): TimelineModel {
    return withSubtitles(
      timeline,
      (timeline.subtitles ?? []).map((s) => ({
        ...s,
        startTime: Math.max(0, s.startTime + delta),
        endTime: Math.max(0.001, s.endTime + delta),
        // Word timings are timeline times too: they move with their cue.
        ...(s.words ? { words: s.words.map((w) => ({ ...w, startTime: Math.max(0, w.startTime + delta), endTime: Math.max(0.001, w.endTime + delta) })) } : {}),
      })),
    );
  }

  applyStylePreset(timeline: TimelineModel, presetId: string): Outcome<{ timeline: TimelineModel }> {
    const style = this.getStylePreset(presetId);
    if (!style) return { error: `Unknown style preset: ${presetId}` };
    return { timeline: this.setGlobalStyle(timeline, style) };
  }

  /**
   * Joins each cue that starts within `maxGap` of the current merged cue's end into it: texts
   * on separate lines, the later end, the first cue's id and style, all word timings in order,
   * and the first animation style any of the joined cues carries.
   */
  mergeAdjacentSubtitles(timeline: TimelineModel, maxGap = 0.1): TimelineModel {
    const subtitles = (timeline.subtitles ?? []) as CaptionSubtitle[];
    if (subtitles.length < 2) return timeline;
    const merged: CaptionSubtitle[] = [];
    for (const cue of byStart(subtitles)) {
      const last = merged[merged.length - 1];
      if (!last || cue.startTime > last.endTime + maxGap) {
        merged.push({ ...cue, ...(cue.words ? { words: [...cue.words] } : {}) });
        continue;
      }
      last.text = `${last.text}\n${cue.text}`;
      last.endTime = Math.max(last.endTime, cue.endTime);
      if (cue.words?.length) last.words = [...(last.words ?? []), ...cue.words];
      if (last.animationStyle === undefined && cue.animationStyle !== undefined) last.animationStyle = cue.animationStyle;
    }
    return withSubtitles(timeline, merged);
  }

  splitSubtitle(
    timeline: TimelineModel,
    id: string,
    time: number,
  ): Outcome<{ timeline: TimelineModel; subtitles: [Subtitle, Subtitle] }> {
    const subtitles = timeline.subtitles ?? [];
    const cue = subtitles.find((s) => s.id === id);
    if (!cue) return { error: 'Subtitle not found' };
    if (!(time > cue.startTime && time < cue.endTime)) return { error: 'Split time must be within subtitle duration' };
    // Word timings go with the part in which each word starts, so neither part animates the other's words.
    const words = (part: 'first' | 'second') => (cue.words ? { words: cue.words.filter((w) => (w.startTime < time) === (part === 'first')) } : {});
    const first: Subtitle = { ...cue, endTime: time, ...words('first') };
    const second: Subtitle = { ...cue, id: newSubtitleId(), startTime: time, ...words('second') };
    return { timeline: withSubtitles(timeline, [...subtitles.filter((s) => s.id !== id), first, second]), subtitles: [first, second] };
  }

  clearAllSubtitles(timeline: TimelineModel): TimelineModel {
    return withSubtitles(timeline, []);
  }

  getStylePresets(): string[] {
    return Object.keys(SUBTITLE_STYLE_PRESETS);
  }

  getStylePreset(id: string): SubtitleStyle | undefined {
    const style = Object.prototype.hasOwnProperty.call(SUBTITLE_STYLE_PRESETS, id) ? SUBTITLE_STYLE_PRESETS[id] : undefined;
    return style ? { ...style } : undefined;
  }
}
