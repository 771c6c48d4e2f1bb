/**
 * What engines hold for a clip by its id, outside the document: its background removal (settings
 * and picture). A copy of a clip (a duplicate, an auto-edit cut) takes it over, as it takes over the
 * clip's own fields, masks and keys included.
 */
import { getBackgroundRemovalEngine } from '@/engines/segmentation/background-removal-engine';

export function carryHeldClipSettings(fromId: string, toId: string): void {
  getBackgroundRemovalEngine()?.carrySettings(fromId, toId);
}

/** The ids of the clips in `after` that `before` did not have. */
export function addedClipIds(before: { timeline: { tracks: readonly { clips: readonly { id: string }[] }[] } }, after: typeof before): string[] {
  const known = new Set(before.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  return after.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)).filter((id) => !known.has(id));
}
