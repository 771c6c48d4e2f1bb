/**
 * Highlight detection by the cloud worker: the clip's transcript and loudness profile go to
 * "/highlights", which answers the moments worth keeping. All times are seconds of the media file.
 */
import { analyzeAudioForHighlights } from './highlight-analysis';
import { getCloudBaseUrl, serviceAddress } from '@/services/settings/service-settings';
import { withAnswerLimit } from '@/services/outside-request';

export interface HighlightPreferences {
  targetClipCount: number;
  minClipDuration: number;
  maxClipDuration: number;
  contentType: string;
}

export const DEFAULT_HIGHLIGHT_PREFERENCES: Readonly<HighlightPreferences> = Object.freeze({
  targetClipCount: 5,
  minClipDuration: 5,
  maxClipDuration: 60,
  contentType: 'video',
});

export interface Highlight {
  start: number;
  end: number;
  score: number;
  title: string;
  reason: string;
}

/** An answered item the cards can show: text title and reason, a finite span of time and a score. */
export interface TranscriptWord {
  text: string;
  start: number;
  end: number;
}

export type HighlightStep = 'analyze' | 'ai' | 'done';

export const HIGHLIGHTS_UNAVAILABLE = 'Highlight detection is unavailable: set the cloud worker address in the settings';

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * The answer's highlights that can be shown and applied: finite times with the end after the start,
 * a finite score, and a title and reason of text (a missing reason is empty). Every other item is
 * left out, so a malformed answer cannot reach the cards or the splits.
 */
export function validHighlights(answer: unknown): Highlight[] {
  const list = typeof answer === 'object' && answer !== null ? (answer as { highlights?: unknown }).highlights : undefined;
  if (!Array.isArray(list)) return [];
  const valid: Highlight[] = [];
  for (const item of list as unknown[]) {
    if (typeof item !== 'object' || item === null) continue;
    const { start, end, score, title, reason } = item as Record<string, unknown>;
    if (!finite(start) || !finite(end) || start < 0 || end <= start || !finite(score) || typeof title !== 'string') continue;
    if (reason !== undefined && typeof reason !== 'string') continue;
    valid.push({ start, end, score, title, reason: reason ?? '' });
  }
  return valid;
}

export async function requestAIHighlights(
  buffer: Pick<AudioBuffer, 'duration' | 'sampleRate' | 'getChannelData'>,
  words: readonly TranscriptWord[],
  preferences: Partial<HighlightPreferences>,
  onProgress?: (step: HighlightStep, percent: number, message: string) => void,
  signal?: AbortSignal,
): Promise<Highlight[]> {
  const endpoint = serviceAddress(getCloudBaseUrl(), '/highlights');
  if (!endpoint) throw new Error(HIGHLIGHTS_UNAVAILABLE);
  const prefs = { ...DEFAULT_HIGHLIGHT_PREFERENCES, ...preferences };
  onProgress?.('analyze', 10, 'Analyzing audio energy...');
  const analysis = analyzeAudioForHighlights(buffer, words);
  onProgress?.('analyze', 30, 'Preparing data for AI...');
  const energy = analysis.segments.filter((s) => !s.isSilence).map(({ start, end, rmsDb, peakDb }) => ({ start, end, rmsDb, peakDb }));
  onProgress?.('ai', 40, 'Sending to AI for highlight detection...');
  const answer = await withAnswerLimit({ service: 'The highlight service', signal }, async (limited) => {
    const response = await fetch(endpoint, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ transcript: words, energy, duration: analysis.duration, preferences: prefs }),
      signal: limited,
    });
    if (!response.ok) {
      let message: unknown;
      try {
        message = ((await response.json()) as { error?: unknown } | null)?.error;
      } catch {
        message = undefined;
      }
      throw new Error(typeof message === 'string' && message ? message : `API error: ${response.status}`);
    }
    onProgress?.('ai', 80, 'Processing AI response...');
    try {
      return (await response.json()) as unknown;
    } catch {
      throw new Error('The highlight service answered with something that is not JSON');
    }
  });
  onProgress?.('done', 100, 'Highlights ready');
  return validHighlights(answer);
}
