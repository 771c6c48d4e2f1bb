/**
 * Highlight detection by the cloud worker: the clip's transcript and loudness profile go to
 * "/highlights", which answers the moments worth keeping. All times are seconds of the media file.
 */
import { analyzeAudioForHighlights } from './highlight-analysis';
import { getCloudBaseUrl, serviceAddress } from '@/services/settings/service-settings';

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
function isHighlight(value: unknown): value is Highlight {
  if (!value || typeof value !== 'object') return false;
  const item = value as Record<string, unknown>;
  const finite = (field: unknown): field is number => typeof field === 'number' && Number.isFinite(field);
  return typeof item.title === 'string' && typeof item.reason === 'string' && finite(item.start) && finite(item.end) && item.end > item.start && item.start >= 0 && finite(item.score);
}

export interface TranscriptWord {
  text: string;
  start: number;
  end: number;
}

export type HighlightStep = 'analyze' | 'ai' | 'done';

export const HIGHLIGHTS_UNAVAILABLE = 'Highlight detection is unavailable: set the cloud worker address in the settings';

export async function requestAIHighlights(
  buffer: Pick<AudioBuffer, 'duration' | 'sampleRate' | 'getChannelData'>,
  words: readonly TranscriptWord[],
  preferences: Partial<HighlightPreferences>,
  onProgress?: (step: HighlightStep, percent: number, message: string) => void,
): Promise<Highlight[]> {
  const endpoint = serviceAddress(getCloudBaseUrl(), '/highlights');
  if (!endpoint) throw new Error(HIGHLIGHTS_UNAVAILABLE);
  const prefs = { ...DEFAULT_HIGHLIGHT_PREFERENCES, ...preferences };
  onProgress?.('analyze', 10, 'Analyzing audio energy...');
  const analysis = analyzeAudioForHighlights(buffer, words);
  onProgress?.('analyze', 30, 'Preparing data for AI...');
  const energy = analysis.segments.filter((s) => !s.isSilence).map(({ start, end, rmsDb, peakDb }) => ({ start, end, rmsDb, peakDb }));
  onProgress?.('ai', 40, 'Sending to AI for highlight detection...');
  const response = await fetch(endpoint, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ transcript: words, energy, duration: analysis.duration, preferences: prefs }),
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
  const answer = (await response.json()) as { highlights?: unknown };
  onProgress?.('done', 100, 'Highlights ready');
  return Array.isArray(answer.highlights) ? answer.highlights.filter(isHighlight) : [];
}
