/**
 * The timeline's edits, written through the project store's actions so that each gesture is one
 * undo step: moves of a drag frame, media-clip trims, and media dropped onto the timeline.
 */
import { useProjectStore } from '@/state/project-store';
import { heldEngineItems } from '@/state/engine-store';
import type { ActionResult, Keyframe, ShapeClip, StickerClip, SubtitleWord, SVGClip, TextClip } from '@/project/types';
import { useUIStore } from '@/state/ui-store';
import { initializeTransitionBridge } from '@/bridges/transition-bridge';
import { toast } from '@/ui';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { editClipSpeedCurves } from '@/editor/inspector/sections/speed-model';
import { keyframesAfterTrim, planMediaTrim, transitionPair, type PlannedMove, type TrimSide } from './timeline-logic';

const store = () => useProjectStore.getState();

/** Whether the action history has a group open (a gesture under way). */
const groupOpen = () => store().actionExecutor.getHistory().isGroupOpen();

/** Runs `edit` inside its own history group unless a gesture's group is open already. */
export async function inHistoryGroup<T>(name: string, edit: () => Promise<T>): Promise<T> {
  if (groupOpen()) return edit();
  store().beginHistoryGroup(name);
  try {
    return await edit();
  } finally {
    store().endHistoryGroup();
  }
}

/**
 * Opens a history group for a pointer gesture (a drag or a trim) unless one is open already, and
 * answers the call that closes it: every edit the gesture makes is then one undo step.
 */
export function beginGesture(name: string): () => void {
  if (groupOpen()) return () => {};
  store().beginHistoryGroup(name);
  let open = true;
  return () => {
    if (!open) return;
    open = false;
    store().endHistoryGroup();
  };
}

/** Applies one frame of a drag: every planned move, published once. */
export function applyMoves(moves: readonly PlannedMove[]): Promise<ActionResult> {
  return store().moveClips(moves.map((move) => ({ clipId: move.clipId, startTime: move.startTime })));
}

/**
 * Trims a media clip to a new start (left) or end (right) through "clip/trim": a left trim also moves
 * the clip and advances its in point; the out point stays within the media's length. Exit-animation
 * keyframes keep their distance to the clip's end.
 */
export async function trimMediaClip(clipId: string, side: TrimSide, value: number): Promise<ActionResult | undefined> {
  const clip = store().getClip(clipId);
  if (!clip) return undefined;
  // A left edge drawn out stops at the end of the clip before it, so the two never overlap.
  const track = store().getTrack(clip.trackId);
  const before = (track?.clips ?? []).filter((c) => c.id !== clipId && c.startTime + c.duration <= clip.startTime + 1e-6);
  const floor = side === 'left' ? Math.max(0, ...before.map((c) => c.startTime + c.duration)) : 0;
  const plan = planMediaTrim(clip, side, Math.max(floor, value), store().getMediaItem(clip.mediaId));
  if (!plan) return undefined;
  return inHistoryGroup('Trim clip', async () => {
    const trimmed = await store().trimClip(clipId, plan.inPoint, plan.outPoint);
    if (!trimmed.success) return trimmed;
    const moved = plan.startTime === undefined ? trimmed : await store().moveClip(clipId, plan.startTime);
    const after = store().getClip(clipId);
    if (after && clip.keyframes.some((keyframe) => keyframe.id.startsWith('kf-exit-'))) {
      store().updateClipKeyframes(clipId, keyframesAfterTrim(after.keyframes, clip.duration, after.duration));
    }
    return moved;
  });
}

/**
 * Imports dropped files one after another and places each on a new track of its own (no track id)
 * or on the given track, all at the same time. A failed file is logged and the next one is tried.
 */
export async function dropFiles(files: readonly File[], time: number, trackId: string | undefined, logPrefix: string, onAdded?: (trackName: string, fileName: string) => void) {
  for (const file of files) {
    try {
      // Each file's import and its clip (and track) are one undo step.
      const result = trackId ? await store().importMediaToTrack(file, trackId, time) : await store().importMediaToNewTrack(file, time);
      if (!result.success) throw new Error(result.error?.message ?? 'could not add the clip');
      const track = store().project.timeline.tracks.find((candidate) => candidate.clips.some((clip) => clip.mediaId === result.actionId));
      if (track) onAdded?.(track.name, file.name);
    } catch (error) {
      console.error(`${logPrefix} External file drop failed:`, error);
    }
  }
}

/** The media id of an assets-panel card payload, or nothing when it is missing or does not parse. */
export function mediaIdOfPayload(text: string | undefined): string | undefined {
  if (!text) return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object' && typeof (parsed as { mediaId?: unknown }).mediaId === 'string') {
      const id = (parsed as { mediaId: string }).mediaId;
      return id.trim() ? id : undefined;
    }
  } catch {
    // not a media card
  }
  return undefined;
}

// ---------------------------------------------------------------------------------------------------------
// Text and graphics items (held by the title and graphics engines; their edits are undone like the rest)
// ---------------------------------------------------------------------------------------------------------

export type OverlayKind = 'text' | 'shape' | 'svg' | 'sticker' | 'emoji';

export interface OverlayItem {
  kind: OverlayKind;
  item: TextClip | ShapeClip | SVGClip | StickerClip;
}

/** The title and graphics engines' items, in the order text, shapes, SVGs, stickers. */
export function collectOverlayItems(): OverlayItem[] {
  return heldEngineItems().map(({ kind, item }) => ({ kind: kind === 'sticker' && item.type === 'emoji' ? 'emoji' : kind, item }));
}

/** Writes changes of a text or graphics item into its engine as one undo step (its kind is found by id). */
export function updateOverlayItem(_kind: OverlayKind, id: string, changes: { startTime?: number; duration?: number; keyframes?: Keyframe[]; words?: SubtitleWord[] }) {
  store().updateOverlayClip(id, changes);
}

// ---------------------------------------------------------------------------------------------------------
// Effect and transition cards dropped on a media clip (each one undo step, as the store writes them)
// ---------------------------------------------------------------------------------------------------------

export function applyEffectDrop(clipId: string, effectType: string) {
  const effect = store().addVideoEffect(clipId, effectType);
  if (effect) {
    toast.success('Effect applied', `${effectType} added`);
    useUIStore.getState().select({ id: clipId, type: 'clip' });
  } else {
    toast.error('Effect failed', 'Could not apply effect');
  }
}

export function applyTransitionDrop(clipId: string, transitionType: string, side: TrimSide) {
  const track = store().project.timeline.tracks.find((candidate) => candidate.clips.some((clip) => clip.id === clipId));
  if (!track) return;
  const pair = transitionPair(track.clips, clipId, side);
  if (!pair) {
    toast.warning('No adjacent clip', side === 'left' ? 'Drop on the right edge or add a clip before this one.' : 'Drop on the left edge or add a clip after this one.');
    return;
  }
  try {
    // The engine starts with the first transition, wherever it is made from.
    const bridge = initializeTransitionBridge();
    const created = bridge.createTransition(pair[0], pair[1], transitionType, 1);
    const transition = created.success && created.transitionId ? bridge.getTransition(created.transitionId) : undefined;
    if (!transition) {
      toast.error('Transition failed', created.error ?? 'Could not create transition');
      return;
    }
    if (created.warning) toast.warning('Transition shortened', created.warning);
    const seconds = transition.duration.toFixed(1);
    if (store().addClipTransition(transition)) toast.success('Transition applied', `${transitionType} • ${seconds}s`);
    else toast.error('Transition failed', 'Could not create transition');
  } catch (error) {
    toast.error('Transition failed', error instanceof Error && error.message ? error.message : 'Could not create transition');
  }
}

/** The length of a freeze frame the clip menu adds, in seconds. */
export const MENU_FREEZE_SECONDS = 2;

/**
 * Holds the frame under the playhead for two seconds, as the Speed tab's "Add Freeze Frame at
 * Playhead" does: the clip plays that much longer and pushes the clips after it along.
 */
export function freezeAtPlayhead(clipId: string): boolean {
  const clip = store().getClip(clipId);
  if (!clip) return false;
  const t = useTimelineViewStore.getState().playheadPosition - clip.startTime;
  if (t < 0 || t >= clip.duration) return false;
  return editClipSpeedCurves(clipId, (engine) => {
    engine.createFreezeFrame(clipId, engine.getSourceTimeAtPlaybackTime(clipId, t), t, MENU_FREEZE_SECONDS);
  });
}
