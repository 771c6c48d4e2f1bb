/**
 * The document a panel draws. After an edit it is the store's own, drawn in the same task. When the
 * whole document is replaced (a project opened, a new one, a recovery) by a large one, the panel goes on
 * drawing the previous document for a moment and draws the new one in a transition: React renders that
 * in slices between other tasks, so the window answers while thousands of clips come in.
 * A small document is drawn at once, as after an edit.
 */
import { useDeferredValue, useLayoutEffect, useRef } from 'react';
import type { Project } from '@/project/types';
import { useProjectStore } from '@/state/project-store';

/** Documents of more media clips than this are drawn in a transition when they replace the current one. */
export const LARGE_DOCUMENT_CLIPS = 1000;

export function clipCount(project: Project): number {
  let count = 0;
  for (const track of project.timeline.tracks) count += track.clips.length;
  return count;
}

export function useDrawnDocument(): Project {
  const live = useProjectStore((state) => state.project);
  // Every replaced document comes with a history of its own.
  const history = useProjectStore((state) => state.actionHistory);
  const drawnHistory = useDeferredValue(history);
  const drawn = useRef(live);
  const waits = drawnHistory !== history && clipCount(live) > LARGE_DOCUMENT_CLIPS;
  const shown = waits ? drawn.current : live;
  useLayoutEffect(() => {
    drawn.current = shown;
  });
  return shown;
}
