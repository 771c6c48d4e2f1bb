/** A timeline subtitle's edits from the stage and the inspector, each one step of the history. */
import { createAction } from '@/project/actions/create-action';
import { DEFAULT_SUBTITLE_STYLE } from '@/engines/subtitles/subtitle-engine';
import { useProjectStore } from '@/state/project-store';
import type { Subtitle, SubtitleStyle } from '@/project/types';

export const SUBTITLE_POSITIONS = ['top', 'center', 'bottom'] as const;
export type SubtitlePosition = (typeof SUBTITLE_POSITIONS)[number];

export function findSubtitle(id: string): Subtitle | undefined {
  return useProjectStore.getState().project.timeline.subtitles.find((s) => s.id === id);
}

/** Text or times of one subtitle. */
export async function updateSubtitleCue(id: string, changes: { text?: string; startTime?: number; endTime?: number }): Promise<boolean> {
  if (!findSubtitle(id)) return false;
  const result = await useProjectStore.getState().executeAction(createAction('subtitle/update', { subtitleId: id, ...changes }));
  return result.success;
}

/** Style fields of one subtitle (over the default style when it has none); the others keep theirs. */
export async function updateSubtitleStyle(id: string, changes: Partial<SubtitleStyle>): Promise<boolean> {
  const subtitle = findSubtitle(id);
  if (!subtitle) return false;
  const style = { ...DEFAULT_SUBTITLE_STYLE, ...subtitle.style, ...changes } as SubtitleStyle;
  const result = await useProjectStore.getState().executeAction(createAction('subtitle/setStyle', { style, styles: [{ subtitleId: id, style }] }));
  return result.success;
}

export const setSubtitlePosition = (id: string, position: SubtitlePosition) => updateSubtitleStyle(id, { position });
