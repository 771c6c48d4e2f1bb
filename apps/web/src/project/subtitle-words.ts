import type { SubtitleWord } from './types';

/**
 * A cue with new text. Its word timings describe the old words, so they follow only when the new text
 * has as many words (a corrected spelling keeps its timing); otherwise they are dropped and the cue
 * draws as plain text, as a cue without timings does.
 */
export function withCueText<T extends { text: string; words?: SubtitleWord[] }>(cue: T, text: string): T {
  const next = { ...cue, text };
  if (!cue.words || text === cue.text) return next;
  const spoken = text.split(/\s+/).filter((word) => word.length > 0);
  if (spoken.length === cue.words.length) next.words = cue.words.map((word, i) => ({ ...word, text: spoken[i]! }));
  else delete next.words;
  return next;
}
