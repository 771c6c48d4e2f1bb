import { v4 as uuidv4 } from 'uuid';
import type { AudioEffect, Clip, ClipFade, ClipMask, Effect, FreezeFrame, Keyframe, Project, RippleAffectedClip, SpeedKeyframe, Transform } from '../../types';
import { createDefaultTransform } from '../../factory';
import { splitSpeed, trimSpeed, type SpeedPiece } from '../../speed';
import { cloneClip, deepCopy } from '../clone';
import { LAST_ADDED_MARKER } from '../ids';
import { timedRandomId } from '../../random-id';
import { findTrackIndex, locateClip } from '../lookups';
import type { Applier, Params } from './context';
import { isGiven, num, replaceTrackAt, setTrackClips, updateClip } from './context';

/** Containment slack of the fallback merge: a split's right part can end a rounding step late. */
const MERGE_TOLERANCE = 1e-6;

/** A clip narrowed to one piece of its source span, with that piece's share of the speed curve and freezes. */
function withSpeedPiece(clip: Clip, piece: SpeedPiece): Clip {
  const next: Clip = { ...clip, inPoint: piece.inPoint, outPoint: piece.outPoint, duration: piece.duration };
  if (piece.speedKeyframes) next.speedKeyframes = piece.speedKeyframes;
  if (piece.freezeFrames) next.freezeFrames = piece.freezeFrames;
  return next;
}

/**
 * The looks and sound settings a new clip takes over as given, copied: with the fields `clip/add`
 * reads itself, every field of a clip a copy carries (a duplicate, an auto-edit cut).
 */
export const CARRIED_CLIP_FIELDS = [
  'colorGrading',
  'pitchCorrection',
  'automation',
  'blendMode',
  'blendOpacity',
  'emphasisAnimation',
  'metadata',
  'smoothSlowMo',
  'interpolationQuality',
  'stabilization',
  'motionPath',
] as const satisfies readonly (keyof Clip)[];

/**
 * The `clip/add` params of a copy of the clip: every field but its id, its track and its start (and
 * the placeholder marks, which belong to the clip a generation fills in). The caller adds those.
 */
export function copyParamsOf(clip: Clip): Record<string, unknown> {
  const { id: _id, trackId: _track, startTime: _start, isPlaceholder: _placeholder, placeholderId: _placeholderId, ...fields } = clip;
  return deepCopy(fields) as Record<string, unknown>;
}

/** Copies of masks for the clip `clipId`, each with an id of its own (`newId`). */
function masksFor(masks: readonly ClipMask[], clipId: string, newId: () => string): ClipMask[] {
  return masks.map((mask) => ({ ...deepCopy(mask), id: newId(), clipId }));
}

function byStart(clips: readonly Clip[]): Clip[] {
  return clips.slice().sort((a, b) => a.startTime - b.startTime);
}

/** Transitions of the track whose first clip is one of `from` start from the clip `to` instead. */
function retargetTransitionsFrom(draft: Project, trackIndex: number, from: ReadonlySet<string>, to: string): void {
  const track = draft.timeline.tracks[trackIndex]!;
  const transitions = track.transitions ?? [];
  if (!transitions.some((t) => from.has(t.clipAId))) return;
  replaceTrackAt(draft, trackIndex, { ...track, transitions: transitions.map((t) => (from.has(t.clipAId) ? { ...t, clipAId: to } : t)) });
}

function addClip(params: Params, draft: Project, newId: () => string, newMaskId: () => string): void {
  const trackIndex = typeof params.trackId === 'string' ? findTrackIndex(draft, params.trackId) : -1;
  if (trackIndex === -1) return;
  let duration: number;
  if (typeof params.duration === 'number') {
    duration = params.duration;
  } else {
    const media = draft.mediaLibrary.items.find((m) => m.id === params.mediaId);
    const mediaDuration = media?.metadata?.duration;
    duration = typeof mediaDuration === 'number' && mediaDuration > 0 ? mediaDuration : 5;
  }
  const transform: Transform = { ...createDefaultTransform() };
  if (params.transform && typeof params.transform === 'object') {
    for (const [key, value] of Object.entries(deepCopy(params.transform as Partial<Transform>))) {
      if (value !== undefined) (transform as unknown as Record<string, unknown>)[key] = value;
    }
  }
  const clip: Clip = {
    id: newId(),
    mediaId: params.mediaId as string,
    trackId: params.trackId as string,
    startTime: params.startTime as number,
    duration,
    inPoint: num(params.inPoint, 0),
    outPoint: num(params.outPoint, duration),
    effects: Array.isArray(params.effects) ? deepCopy(params.effects as Effect[]) : [],
    audioEffects: Array.isArray(params.audioEffects) ? deepCopy(params.audioEffects as AudioEffect[]) : [],
    transform,
    volume: num(params.volume, 1),
    keyframes: Array.isArray(params.keyframes) ? deepCopy(params.keyframes as Keyframe[]) : [],
  };
  if (params.fade !== null && typeof params.fade === 'object') clip.fade = { ...(params.fade as ClipFade) };
  if (isGiven(params.speed)) clip.speed = params.speed as number;
  if (isGiven(params.reversed)) clip.reversed = params.reversed as boolean;
  if (Array.isArray(params.speedKeyframes)) clip.speedKeyframes = deepCopy(params.speedKeyframes as SpeedKeyframe[]);
  if (Array.isArray(params.freezeFrames)) clip.freezeFrames = deepCopy(params.freezeFrames as FreezeFrame[]);
  if (isGiven(params.audioTrackIndex)) clip.audioTrackIndex = params.audioTrackIndex as number;
  for (const field of CARRIED_CLIP_FIELDS) {
    if (isGiven(params[field])) (clip as unknown as Record<string, unknown>)[field] = deepCopy(params[field]);
  }
  if (Array.isArray(params.masks) && params.masks.length > 0) clip.masks = masksFor(params.masks as ClipMask[], clip.id, newMaskId);
  setTrackClips(draft, trackIndex, [...draft.timeline.tracks[trackIndex]!.clips, clip]);
}

export const applyClipAction: Applier = (type, params, draft, ctx) => {
  switch (type) {
    case 'clip/add':
      addClip(params, draft, () => ctx.newId('clip', uuidv4), () => ctx.newId('mask', () => timedRandomId('mask-'), false));
      return;

    case 'clip/remove': {
      const loc = typeof params.clipId === 'string' ? locateClip(draft, params.clipId) : undefined;
      if (!loc) return;
      setTrackClips(draft, loc.trackIndex, loc.track.clips.filter((_, i) => i !== loc.clipIndex));
      return;
    }

    case 'clip/restore': {
      const clip = params.clip as Clip | undefined;
      const trackIndex = clip ? findTrackIndex(draft, clip.trackId) : -1;
      if (trackIndex === -1) return;
      setTrackClips(draft, trackIndex, [...draft.timeline.tracks[trackIndex]!.clips, cloneClip(clip!)]);
      return;
    }

    case 'clip/move': {
      const loc = typeof params.clipId === 'string' ? locateClip(draft, params.clipId) : undefined;
      if (!loc) return;
      const targetId = typeof params.trackId === 'string' && params.trackId.length > 0 ? params.trackId : loc.track.id;
      const targetIndex = findTrackIndex(draft, targetId);
      if (targetIndex === -1) return;
      const moved: Clip = { ...loc.clip, startTime: params.startTime as number, trackId: targetId };
      const rest = loc.track.clips.filter((_, i) => i !== loc.clipIndex);
      if (targetIndex === loc.trackIndex) {
        rest.push(moved);
        setTrackClips(draft, loc.trackIndex, rest);
      } else {
        setTrackClips(draft, loc.trackIndex, rest);
        setTrackClips(draft, targetIndex, [...draft.timeline.tracks[targetIndex]!.clips, moved]);
      }
      return;
    }

    case 'clip/trim': {
      const inGiven = isGiven(params.inPoint);
      const outGiven = isGiven(params.outPoint);
      if (!inGiven && !outGiven) return;
      updateClip(draft, params.clipId, (clip) => {
        const inPoint = inGiven ? (params.inPoint as number) : clip.inPoint;
        const outPoint = outGiven ? (params.outPoint as number) : clip.outPoint;
        return { ...clip, ...trimSpeed(clip, inPoint, outPoint) };
      });
      return;
    }

    case 'clip/split': {
      const loc = typeof params.clipId === 'string' ? locateClip(draft, params.clipId) : undefined;
      if (!loc || typeof params.time !== 'number') return;
      const clip = loc.clip;
      const offset = params.time - clip.startTime;
      // The source time shown at the cut (a clip at another speed runs through its source faster or slower).
      const [leftPiece, rightPiece] = splitSpeed(clip, offset);
      const left: Clip = withSpeedPiece(clip, leftPiece);
      const right: Clip = { ...withSpeedPiece(cloneClip(clip), rightPiece), id: ctx.newId('clip', uuidv4), startTime: params.time };
      // The right part keeps the masks as masks of its own.
      if (clip.masks) right.masks = masksFor(clip.masks, right.id, () => ctx.newId('mask', () => timedRandomId('mask-'), false));
      const clips = loc.track.clips.slice();
      clips.splice(loc.clipIndex, 1, left, right);
      setTrackClips(draft, loc.trackIndex, clips);
      // A transition out of the clip now leaves from its right part, which ends where the clip ended.
      retargetTransitionsFrom(draft, loc.trackIndex, new Set([clip.id]), right.id);
      return;
    }

    case 'clip/merge': {
      const original = params.originalClip as Clip | undefined;
      if (!original) return;
      const trackIndex = findTrackIndex(draft, original.trackId);
      if (trackIndex === -1) return;
      const rightId = params.rightClipId;
      let keep: (c: Clip) => boolean;
      if (typeof rightId === 'string' && rightId !== LAST_ADDED_MARKER) {
        // Only the two parts the split made.
        keep = (c) => c.id !== params.clipId && c.id !== rightId;
      } else {
        const start = original.startTime;
        const end = original.startTime + original.duration;
        keep = (c) =>
          c.id !== params.clipId &&
          !(
            c.mediaId === original.mediaId &&
            c.startTime >= start - MERGE_TOLERANCE &&
            c.startTime + c.duration <= end + MERGE_TOLERANCE
          );
      }
      const before = draft.timeline.tracks[trackIndex]!.clips;
      const clips = before.filter(keep);
      const dropped = new Set(before.filter((c) => !keep(c) && c.id !== original.id).map((c) => c.id));
      clips.push(cloneClip(original));
      setTrackClips(draft, trackIndex, clips);
      // Transitions that the split moved onto a part leave from the whole clip again.
      retargetTransitionsFrom(draft, trackIndex, dropped, original.id);
      return;
    }

    case 'clip/rippleDelete': {
      const loc = typeof params.clipId === 'string' ? locateClip(draft, params.clipId) : undefined;
      if (!loc) return;
      const removed = loc.clip;
      const clips: Clip[] = [];
      loc.track.clips.forEach((c, i) => {
        if (i === loc.clipIndex) return;
        clips.push(
          c.startTime > removed.startTime ? { ...c, startTime: Math.max(0, c.startTime - removed.duration) } : c,
        );
      });
      setTrackClips(draft, loc.trackIndex, clips);
      return;
    }

    case 'clip/rippleRestore': {
      const clip = params.clip as Clip | undefined;
      const trackIndex = clip ? findTrackIndex(draft, clip.trackId) : -1;
      if (trackIndex === -1) return;
      const original = new Map<string, number>();
      for (const a of (params.affectedClips as RippleAffectedClip[] | undefined) ?? []) {
        original.set(a.id, a.originalStartTime);
      }
      const clips = draft.timeline.tracks[trackIndex]!.clips.map((c) => {
        const start = original.get(c.id);
        return start === undefined || start === c.startTime ? c : { ...c, startTime: start };
      });
      clips.push(cloneClip(clip!));
      setTrackClips(draft, trackIndex, clips);
      return;
    }

    case 'clip/closeGapBefore': {
      const loc = typeof params.clipId === 'string' ? locateClip(draft, params.clipId) : undefined;
      if (!loc) return;
      const sorted = byStart(loc.track.clips);
      const place = sorted.findIndex((c) => c.id === loc.clip.id);
      const before = place > 0 ? sorted[place - 1]! : undefined;
      const gapStart = before ? before.startTime + before.duration : 0;
      const gap = loc.clip.startTime - gapStart;
      if (!(gap > 0)) return;
      const shifted = new Set(sorted.slice(place).map((c) => c.id));
      setTrackClips(
        draft,
        loc.trackIndex,
        loc.track.clips.map((c) => (shifted.has(c.id) ? { ...c, startTime: c.startTime - gap } : c)),
      );
      return;
    }

    case 'clip/trimToPlayhead': {
      const p = params.playheadTime;
      if (typeof p !== 'number') return;
      updateClip(draft, params.clipId, (clip) => {
        const s = clip.startTime;
        // Only a playhead strictly inside the clip trims it; anything else would leave no duration.
        if (!(p > s && p < s + clip.duration)) return clip;
        const [left, right] = splitSpeed(clip, p - s);
        if (params.trimStart === true) return { ...withSpeedPiece(clip, right), startTime: p };
        return withSpeedPiece(clip, left);
      });
      return;
    }

    case 'clip/slip': {
      const delta = num(params.delta, 0);
      updateClip(draft, params.clipId, (clip) => {
        const inPoint = Math.max(0, clip.inPoint + delta);
        return { ...clip, inPoint, outPoint: inPoint + (clip.outPoint - clip.inPoint) };
      });
      return;
    }

    case 'clip/slide': {
      const delta = num(params.delta, 0);
      const found = updateClip(draft, params.clipId, (clip) => ({
        ...clip,
        startTime: Math.max(0, clip.startTime + delta),
      }));
      if (!found) return;
      if (delta > 0 && typeof params.prevClipId === 'string') {
        updateClip(draft, params.prevClipId, (prev) => ({
          ...prev,
          duration: prev.duration + delta,
          outPoint: prev.outPoint + delta,
        }));
      } else if (delta < 0 && typeof params.nextClipId === 'string') {
        updateClip(draft, params.nextClipId, (next) => ({
          ...next,
          startTime: next.startTime + delta,
          inPoint: next.inPoint + delta,
          duration: next.duration - delta,
        }));
      }
      return;
    }

    case 'clip/roll': {
      const delta = num(params.delta, 0);
      const leftFound = typeof params.leftClipId === 'string' && locateClip(draft, params.leftClipId) !== undefined;
      const rightFound = typeof params.rightClipId === 'string' && locateClip(draft, params.rightClipId) !== undefined;
      if (!leftFound || !rightFound) return;
      updateClip(draft, params.leftClipId, (left) => ({
        ...left,
        duration: left.duration + delta,
        outPoint: left.outPoint + delta,
      }));
      updateClip(draft, params.rightClipId, (right) => ({
        ...right,
        startTime: right.startTime + delta,
        inPoint: right.inPoint + delta,
        duration: right.duration - delta,
      }));
      return;
    }
  }
};
