/**
 * Highlights on one time base: the seconds of the clip's media file. The transcript (timeline
 * seconds) is mapped into it before it is sent, and highlights come back in it; seeking and cutting
 * map them onto the timeline through the clip's start and in point.
 */
import type { Clip, Subtitle } from '@/project/types';
import type { Highlight, TranscriptWord } from '@/services/cloud/highlights-client';

type Placement = Pick<Clip, 'startTime' | 'inPoint'>;

export const mediaToTimeline = (clip: Placement, time: number) => clip.startTime + (time - clip.inPoint);
export const timelineToMedia = (clip: Placement, time: number) => time - clip.startTime + clip.inPoint;

/** The transcript's words in media seconds; a cue without word timings is one entry. */
export function transcriptWords(subtitles: readonly Subtitle[], clip: Placement): TranscriptWord[] {
  return subtitles.flatMap((subtitle) =>
    subtitle.words && subtitle.words.length > 0
      ? subtitle.words.map((w) => ({ text: w.text, start: timelineToMedia(clip, w.startTime), end: timelineToMedia(clip, w.endTime) }))
      : [{ text: subtitle.text, start: timelineToMedia(clip, subtitle.startTime), end: timelineToMedia(clip, subtitle.endTime) }],
  );
}

/** Timeline times at which the clip must be cut so each chosen highlight is a piece of its own. */
export function highlightCutTimes(clip: Pick<Clip, 'startTime' | 'inPoint' | 'duration'>, highlights: readonly Highlight[]): number[] {
  const end = clip.startTime + clip.duration;
  const times = highlights.flatMap((h) => [mediaToTimeline(clip, h.start), mediaToTimeline(clip, h.end)]);
  return [...new Set(times)].sort((a, b) => a - b).filter((t) => t > clip.startTime && t < end);
}

export interface HighlightEditor {
  getTrackClips(trackId: string): readonly Clip[] | undefined;
  splitClip(clipId: string, time: number): Promise<unknown>;
  rippleDeleteClip(clipId: string): Promise<unknown>;
}

/** Cuts the clip at the highlights' edges and ripple-deletes the pieces that hold none of them. */
export async function applyHighlights(clip: Clip, chosen: readonly Highlight[], editor: HighlightEditor): Promise<void> {
  const highlights = [...chosen].sort((a, b) => a.start - b.start);
  if (highlights.length === 0) return;
  const spanStart = clip.startTime;
  const spanEnd = clip.startTime + clip.duration;
  for (const time of highlightCutTimes(clip, highlights)) {
    const clips = editor.getTrackClips(clip.trackId);
    if (!clips) return;
    const holder = clips.find((c) => c.startTime < time && time < c.startTime + c.duration);
    if (holder) await editor.splitClip(holder.id, time);
  }
  const clips = editor.getTrackClips(clip.trackId);
  if (!clips) return;
  const epsilon = 1e-6;
  const pieces = clips.filter((c) => c.mediaId === clip.mediaId && c.startTime >= spanStart - epsilon && c.startTime + c.duration <= spanEnd + epsilon);
  const unwanted = pieces.filter((c) => !highlights.some((h) => h.start < c.inPoint + c.duration && h.end > c.inPoint));
  for (const piece of unwanted.sort((a, b) => b.startTime - a.startTime)) await editor.rippleDeleteClip(piece.id);
}

/** "m:ss" with the seconds rounded down. */
export function formatHighlightTime(seconds: number): string {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
