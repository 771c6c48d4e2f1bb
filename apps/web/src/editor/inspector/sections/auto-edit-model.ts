/**
 * Applying a beat-synced cut list: the first video track's clips are replaced by copies of the
 * cut sources, all in one history group, so one undo brings the old clips back. A cut carries every
 * field of its source, and takes over what engines hold for the source by its id.
 */
import { createAction } from '@/project/actions';
import type { AutoEditCutList } from '@/engines/beats/beat-sync';
import { copyParamsOf } from '@/project/actions/appliers/clip';
import type { ActionResult, Clip, Project } from '@/project/types';
import { addedClipIds, carryHeldClipSettings } from '@/state/held-clip-settings';

export interface AutoEditStore {
  project: Project;
  removeClip(clipId: string): Promise<ActionResult>;
  executeAction(action: ReturnType<typeof createAction>): Promise<ActionResult>;
  beginHistoryGroup(name: string): void;
  endHistoryGroup(): void;
}

export const AUTO_EDIT_GROUP = 'Apply Auto-Edit';

/**
 * The copy of a source clip that one cut adds: every field of the clip (its looks, sound, masks and
 * the rest) with the cut's span, on `trackId`.
 */
function cutParams(source: Clip, trackId: string, cut: AutoEditCutList['cuts'][number]): Record<string, unknown> {
  return { ...copyParamsOf(source), trackId, startTime: cut.startTime, duration: cut.duration, inPoint: cut.inPoint, outPoint: cut.outPoint };
}

/** Replaces the first video track's clips by the cuts. Answers false when nothing was changed. */
export async function applyAutoEdit(result: AutoEditCutList, store: () => AutoEditStore): Promise<boolean> {
  const project = store().project;
  const track = project.timeline.tracks.find((t) => t.type === 'video');
  if (!track || result.cuts.length === 0) return false;
  const sources = new Map(project.timeline.tracks.flatMap((t) => t.clips).map((c) => [c.id, c] as const));
  const additions = result.cuts.flatMap((cut) => {
    const source = sources.get(cut.sourceClipId);
    return source ? [{ sourceId: source.id, params: cutParams(source, track.id, cut) }] : [];
  });
  if (additions.length === 0) return false;
  store().beginHistoryGroup(AUTO_EDIT_GROUP);
  try {
    for (const clip of track.clips) await store().removeClip(clip.id);
    for (const { sourceId, params } of additions) {
      const before = store().project;
      const added = await store().executeAction(createAction('clip/add', params));
      // What engines hold for the source by its id (its background removal) goes to the cut.
      if (added.success) for (const id of addedClipIds(before, store().project)) carryHeldClipSettings(sourceId, id);
    }
  } finally {
    store().endHistoryGroup();
  }
  return true;
}
