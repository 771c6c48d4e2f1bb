import type { Project, Subtitle, SubtitleStyle, SubtitleStyleValue, SubtitleWord } from '../../types';
import { withCueText } from '../../subtitle-words';
import { deepCopy } from '../clone';
import { makeKindId } from '../ids';
import type { Applier, ApplyContext } from './context';
import { isGiven } from './context';

export interface ParsedCue {
  number: string;
  startTime: number;
  endTime: number;
  text: string;
}

const CUE_PATTERN =
  /(\d+)\n(\d{2}):(\d{2}):(\d{2}),(\d{3}) --> (\d{2}):(\d{2}):(\d{2}),(\d{3})\n([\s\S]*?)(?=\n\n|\n*$)/g;

const seconds = (h: string, m: string, s: string, ms: string): number =>
  Number(h) * 3600 + Number(m) * 60 + Number(s) + Number(ms) / 1000;

/** The cues of an SRT text, in file order. Windows line ends are read as plain ones. */
export function parseSrtCues(content: string): ParsedCue[] {
  const text = content.replace(/\r\n?/g, '\n');
  const cues: ParsedCue[] = [];
  for (const m of text.matchAll(CUE_PATTERN)) {
    cues.push({
      number: m[1]!,
      startTime: seconds(m[2]!, m[3]!, m[4]!, m[5]!),
      endTime: seconds(m[6]!, m[7]!, m[8]!, m[9]!),
      text: m[10]!.trim(),
    });
  }
  return cues;
}

function setSubtitles(draft: Project, subtitles: Subtitle[]): void {
  draft.timeline = { ...draft.timeline, subtitles };
}

function withStyle(subtitle: Subtitle, style: SubtitleStyle | null | undefined): Subtitle {
  const next = { ...subtitle };
  if (style) next.style = deepCopy(style);
  else delete next.style;
  return next;
}

function importCues(content: string, subtitles: Subtitle[], ctx: ApplyContext): Subtitle[] | null {
  const cues = parseSrtCues(content);
  if (cues.length === 0) return null;
  const now = Date.now();
  return [
    ...subtitles,
    ...cues.map((cue) => ({
      id: ctx.newId('subtitle', () => `subtitle-${now}-${cue.number}`, false),
      text: cue.text,
      startTime: cue.startTime,
      endTime: cue.endTime,
    })),
  ];
}

export const applySubtitleAction: Applier = (type, params, draft, ctx) => {
  const subtitles = draft.timeline.subtitles ?? [];
  switch (type) {
    case 'subtitle/add':
      setSubtitles(draft, [
        ...subtitles,
        {
          id: ctx.newId('subtitle', () => makeKindId('subtitle')),
          text: params.text as string,
          startTime: params.startTime as number,
          endTime: params.endTime as number,
        },
      ]);
      return;
    case 'subtitle/remove':
      if (subtitles.some((s) => s.id === params.subtitleId)) {
        setSubtitles(draft, subtitles.filter((s) => s.id !== params.subtitleId));
      }
      return;
    case 'subtitle/restore':
      if (params.subtitle) setSubtitles(draft, [...subtitles, deepCopy(params.subtitle as Subtitle)]);
      return;
    case 'subtitle/restoreAll':
      setSubtitles(draft, deepCopy((params.subtitles as Subtitle[]) ?? []));
      return;
    case 'subtitle/update': {
      const index = subtitles.findIndex((s) => s.id === params.subtitleId);
      if (index === -1) return;
      const next = subtitles.slice();
      let updated = { ...subtitles[index]! };
      if (isGiven(params.text)) updated = withCueText(updated, params.text as string);
      // An undo hands back the word timings the cue had (null: it had none).
      if (params.words === null) delete updated.words;
      else if (Array.isArray(params.words)) updated.words = deepCopy(params.words as SubtitleWord[]);
      if (isGiven(params.startTime)) updated.startTime = params.startTime as number;
      if (isGiven(params.endTime)) updated.endTime = params.endTime as number;
      next[index] = updated;
      setSubtitles(draft, next);
      return;
    }
    case 'subtitle/setStyle': {
      if (Array.isArray(params.styles)) {
        // Each listed subtitle gets its own recorded style back.
        const styles = new Map((params.styles as SubtitleStyleValue[]).map((s) => [s.subtitleId, s.style]));
        setSubtitles(
          draft,
          subtitles.map((s) => (styles.has(s.id) ? withStyle(s, styles.get(s.id)) : s)),
        );
      } else {
        const style = params.style as SubtitleStyle | null | undefined;
        setSubtitles(draft, subtitles.map((s) => withStyle(s, style)));
      }
      return;
    }
    case 'subtitle/import': {
      const next = importCues(String(params.srtContent ?? ''), subtitles, ctx);
      if (next) setSubtitles(draft, next);
      return;
    }
  }
};
