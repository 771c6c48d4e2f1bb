/**
 * Subtitle engine: SRT parsing and writing and subtitle style presets over the
 * timeline's `subtitles` list. Never throws for bad input.
 */
import type { Subtitle, SubtitleStyle, TimelineModel } from '@/project/types';
import { timedRandomId } from '@/project/random-id';

export const DEFAULT_SUBTITLE_STYLE: Readonly<SubtitleStyle> = Object.freeze({
  fontFamily: 'Arial',
  fontSize: 24,
  color: '#ffffff',
  backgroundColor: 'rgba(0, 0, 0, 0.75)',
  position: 'bottom',
});

export const SUBTITLE_STYLE_PRESETS: Readonly<Record<string, Readonly<SubtitleStyle>>> = Object.freeze({
  default: DEFAULT_SUBTITLE_STYLE,
  bold: Object.freeze({ fontFamily: 'Arial', fontSize: 32, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.9)', position: 'bottom' }),
  minimal: Object.freeze({ fontFamily: 'Arial', fontSize: 22, color: '#ffffff', backgroundColor: '', position: 'bottom' }),
  yellow: Object.freeze({ fontFamily: 'Arial', fontSize: 26, color: '#ffd400', backgroundColor: 'rgba(0, 0, 0, 0.6)', position: 'bottom' }),
  top: Object.freeze({ fontFamily: 'Arial', fontSize: 24, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.75)', position: 'top' }),
});

export interface SRTParseError {
  line: number;
  message: string;
}

export interface SRTParseResult {
  subtitles: Subtitle[];
  errors: SRTParseError[];
}

const TIMESTAMP = /^(\d{1,2}):(\d{2}):(\d{2})[,.](\d{1,3})$/;

/** "HH:MM:SS,mmm" (or with a dot) in seconds; null when the text is not a timestamp. */
export function parseSRTTimestamp(text: string): number | null {
  const m = TIMESTAMP.exec(text.trim());
  if (!m) return null;
  const [, h, min, s, ms] = m;
  if (Number(min) > 59 || Number(s) > 59) return null;
  return Number(h) * 3600 + Number(min) * 60 + Number(s) + Number(ms!.padEnd(3, '0')) / 1000;
}

/** Seconds as "HH:MM:SS,mmm". */
export function formatSRTTimestamp(seconds: number): string {
  const totalMs = Math.max(0, Math.round(seconds * 1000));
  const ms = totalMs % 1000;
  const totalSeconds = Math.floor(totalMs / 1000);
  const s = totalSeconds % 60;
  const m = Math.floor(totalSeconds / 60) % 60;
  const h = Math.floor(totalSeconds / 3600);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(h)}:${two(m)}:${two(s)},${String(ms).padStart(3, '0')}`;
}

/**
 * Parses SRT text into subtitles in the engine's default style; malformed cues are skipped
 * and reported with the line of their timing.
 */
export function parseSRT(content: string): SRTParseResult {
  const lines = content.replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
  const subtitles: Subtitle[] = [];
  const errors: SRTParseError[] = [];
  let i = 0;
  while (i < lines.length) {
    while (i < lines.length && lines[i]!.trim() === '') i++;
    if (i >= lines.length) break;
    const blockStart = i;
    const block: string[] = [];
    while (i < lines.length && lines[i]!.trim() !== '') block.push(lines[i++]!);

    let cursor = 0;
    if (/^\d+$/.test(block[0]!.trim()) && block.length > 1) cursor = 1;
    const timing = block[cursor]!;
    const arrow = timing.split('-->');
    if (arrow.length !== 2) {
      errors.push({ line: blockStart + 1 + cursor, message: 'Invalid timestamp line' });
      continue;
    }
    const start = parseSRTTimestamp(arrow[0]!);
    const end = parseSRTTimestamp(arrow[1]!.trim().split(/\s+/)[0] ?? '');
    if (start === null || end === null) {
      errors.push({ line: blockStart + 1 + cursor, message: 'Invalid timestamp format' });
      continue;
    }
    if (end <= start) {
      errors.push({ line: blockStart + 1 + cursor, message: 'End time must be after start time' });
      continue;
    }
    const text = block.slice(cursor + 1).join('\n').trim();
    if (!text) {
      errors.push({ line: blockStart + 1 + cursor, message: 'Subtitle has no text' });
      continue;
    }
    subtitles.push({ id: timedRandomId('subtitle-'), text, startTime: start, endTime: end, style: { ...DEFAULT_SUBTITLE_STYLE } });
  }
  return { subtitles, errors };
}

/** The SRT text of a list of subtitles, numbered in time order. */
export function exportSRT(subtitles: readonly Subtitle[]): string {
  const sorted = [...subtitles].sort((a, b) => a.startTime - b.startTime);
  return sorted
    .map((s, index) => `${index + 1}\n${formatSRTTimestamp(s.startTime)} --> ${formatSRTTimestamp(s.endTime)}\n${s.text}\n`)
    .join('\n');
}

export class SubtitleEngine {
  /** A copy of the timeline with the parsed subtitles appended, and what the parse found. */
  importSRT(timeline: TimelineModel, content: string): { timeline: TimelineModel; result: SRTParseResult } {
    const result = parseSRT(typeof content === 'string' ? content : '');
    return {
      timeline: { ...timeline, subtitles: [...(timeline.subtitles ?? []), ...result.subtitles] },
      result,
    };
  }

  /** The SRT text of `timeline.subtitles`. */
  exportSRT(timeline: TimelineModel): string {
    return exportSRT(timeline.subtitles ?? []);
  }

  getStylePresets(): string[] {
    return Object.keys(SUBTITLE_STYLE_PRESETS);
  }

  applyStylePreset(timeline: TimelineModel, presetName: string): { timeline?: TimelineModel; error?: string } {
    const preset = Object.prototype.hasOwnProperty.call(SUBTITLE_STYLE_PRESETS, presetName) ? SUBTITLE_STYLE_PRESETS[presetName] : undefined;
    if (!preset) return { error: `Unknown style preset: ${presetName}` };
    return {
      timeline: { ...timeline, subtitles: (timeline.subtitles ?? []).map((s) => ({ ...s, style: { ...preset } })) },
    };
  }
}
