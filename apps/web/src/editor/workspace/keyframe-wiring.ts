/** What the workspace hands the keyframe editor: edits of the selected clip's keyframe list. */
import { useCallback, useState } from 'react';
import { randomBase36 } from '@/project/random-id';
import { useProjectStore } from '@/state/project-store';
import type { Clip, Keyframe, Track } from '@/project/types';

export function findTimelineClip(tracks: readonly Track[], clipId: string | undefined): Clip | null {
  if (!clipId) return null;
  for (const track of tracks) {
    const clip = track.clips.find((candidate) => candidate.id === clipId);
    if (clip) return clip;
  }
  return null;
}

export const newKeyframeId = () => `kf-${Date.now()}-${randomBase36(7)}`;

/** The list with one keyframe merged with the changes; null when the clip has no list. */
export function updatedKeyframes(clip: Clip, keyframeId: string, changes: Partial<Keyframe>): Keyframe[] | null {
  if (!clip.keyframes) return null;
  return clip.keyframes.map((keyframe) => (keyframe.id === keyframeId ? { ...keyframe, ...changes } : keyframe));
}

export function withoutKeyframe(clip: Clip, keyframeId: string): Keyframe[] {
  return (clip.keyframes ?? []).filter((keyframe) => keyframe.id !== keyframeId);
}

/** The clip's keyframes whose ids are listed, in the clip's order. */
export function copiedKeyframes(clip: Clip, keyframeIds: readonly string[]): Keyframe[] {
  const wanted = new Set(keyframeIds);
  return (clip.keyframes ?? []).filter((keyframe) => wanted.has(keyframe.id));
}

/** The clip's list followed by the copies, each with a fresh id and its time moved by the offset. */
export function pastedKeyframes(clip: Clip, copied: readonly Keyframe[], timeOffset: number, makeId = newKeyframeId): Keyframe[] {
  return [...(clip.keyframes ?? []), ...copied.map((keyframe) => ({ ...keyframe, id: makeId(), time: keyframe.time + timeOffset }))];
}

/** Additive toggles the id; otherwise the selection becomes that id alone. */
export function selectKeyframe(selected: readonly string[], keyframeId: string, additive: boolean): string[] {
  if (!additive) return [keyframeId];
  return selected.includes(keyframeId) ? selected.filter((id) => id !== keyframeId) : [...selected, keyframeId];
}

/**
 * The keyframe editor's callbacks and selection for the selected clip. Each edit reads the clip's
 * list as the store holds it at that moment, so edits applied one after another to several selected
 * keyframes (an easing, a delete) all stay.
 */
export function useKeyframeEditing(clipId: string | null | undefined) {
  const [selectedKeyframeIds, setSelectedKeyframeIds] = useState<string[]>([]);
  const [copied, setCopied] = useState<Keyframe[]>([]);
  const current = (id: string | null | undefined) => findTimelineClip(useProjectStore.getState().project.timeline.tracks, id ?? undefined);
  const onUpdateKeyframe = useCallback(
    (id: string, changes: Partial<Keyframe>) => {
      const clip = current(clipId);
      const next = clip && updatedKeyframes(clip, id, changes);
      if (clip && next) useProjectStore.getState().updateClipKeyframes(clip.id, next);
    },
    [clipId],
  );
  const onDeleteKeyframe = useCallback(
    (id: string) => {
      const clip = current(clipId);
      if (!clip) return;
      useProjectStore.getState().updateClipKeyframes(clip.id, withoutKeyframe(clip, id));
      setSelectedKeyframeIds((ids) => ids.filter((selected) => selected !== id));
    },
    [clipId],
  );
  const onCopyKeyframes = useCallback(
    (ids: string[]) => {
      const clip = current(clipId);
      if (clip) setCopied(copiedKeyframes(clip, ids));
    },
    [clipId],
  );
  const onPasteKeyframes = useCallback(
    (targetId: string, timeOffset: number) => {
      const clip = current(targetId);
      if (clip) useProjectStore.getState().updateClipKeyframes(clip.id, pastedKeyframes(clip, copied, timeOffset));
    },
    [copied],
  );
  const onSelectKeyframe = useCallback((id: string, additive: boolean) => setSelectedKeyframeIds((ids) => selectKeyframe(ids, id, additive)), []);
  return { selectedKeyframeIds, copiedKeyframes: copied, onUpdateKeyframe, onDeleteKeyframe, onCopyKeyframes, onPasteKeyframes, onSelectKeyframe };
}
