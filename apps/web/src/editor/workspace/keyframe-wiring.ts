/** What the workspace hands the keyframe editor: edits of the selected clip's keyframe list. */
import { randomBase36 } from '@/project/random-id';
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
