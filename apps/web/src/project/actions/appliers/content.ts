import type { AutomationPoint, Clip, ColorGradingState, Effect, Keyframe, KeyframeValue, Transform, Transition } from '../../types';
import { deepCopy } from '../clone';
import { makeKindId } from '../ids';
import { locateClip } from '../lookups';
import type { Applier } from './context';
import { isGiven, mergeRecord, replaceTrackAt, setTracks, updateClip } from './context';

/** Moves the element at `from` to index `to` of the list without it. */
function moveWithin<T>(list: readonly T[], from: number, to: unknown): T[] {
  const next = list.slice();
  const [item] = next.splice(from, 1);
  const index = typeof to === 'number' && to >= 0 ? Math.min(Math.floor(to), next.length) : next.length;
  next.splice(index, 0, item as T);
  return next;
}

export const applyEffectAction: Applier = (type, params, draft, ctx) => {
  switch (type) {
    case 'effect/add': {
      if (!locateClip(draft, String(params.clipId))) return;
      const effect: Effect = {
        id: ctx.newId('effect', () => makeKindId('effect')),
        type: params.effectType as string,
        params: params.params && typeof params.params === 'object' ? deepCopy(params.params as Record<string, unknown>) : {},
        enabled: true,
      };
      updateClip(draft, params.clipId, (clip) => ({ ...clip, effects: [...(clip.effects ?? []), effect] }));
      return;
    }
    case 'effect/remove':
      updateClip(draft, params.clipId, (clip) => {
        const effects = clip.effects ?? [];
        return effects.some((e) => e.id === params.effectId)
          ? { ...clip, effects: effects.filter((e) => e.id !== params.effectId) }
          : clip;
      });
      return;
    case 'effect/restore': {
      const effect = params.effect as Effect | undefined;
      if (!effect) return;
      updateClip(draft, params.clipId, (clip) => {
        const effects = (clip.effects ?? []).slice();
        const index = typeof params.index === 'number' && params.index >= 0 ? Math.min(params.index, effects.length) : effects.length;
        effects.splice(index, 0, deepCopy(effect));
        return { ...clip, effects };
      });
      return;
    }
    case 'effect/update':
      updateClip(draft, params.clipId, (clip) => {
        const effects = clip.effects ?? [];
        const index = effects.findIndex((e) => e.id === params.effectId);
        if (index === -1) return clip;
        const next = effects.slice();
        next[index] = { ...effects[index]!, params: mergeRecord(effects[index]!.params, deepCopy(params.params)) };
        return { ...clip, effects: next };
      });
      return;
    case 'effect/setColorGrading':
      updateClip(draft, params.clipId, (clip) => {
        const grading = params.colorGrading as ColorGradingState | null | undefined;
        const next: Clip = { ...clip };
        if (grading && Object.keys(grading).length > 0) next.colorGrading = deepCopy(grading);
        else delete next.colorGrading;
        return next;
      });
      return;
    case 'effect/reorder':
      updateClip(draft, params.clipId, (clip) => {
        const effects = clip.effects ?? [];
        const index = effects.findIndex((e) => e.id === params.effectId);
        return index === -1 ? clip : { ...clip, effects: moveWithin(effects, index, params.newIndex) };
      });
      return;
  }
};

/** Every transform verb lays the given fields over the old transform; nested records are replaced whole. */
export const applyTransformAction: Applier = (_type, params, draft) => {
  updateClip(draft, params.clipId, (clip) => ({
    ...clip,
    transform: mergeRecord<Transform>(clip.transform, deepCopy(params.transform)),
  }));
};

const matches = (k: Keyframe, property: unknown, time: unknown): boolean => k.property === property && k.time === time;

export const applyKeyframeAction: Applier = (type, params, draft, ctx) => {
  switch (type) {
    case 'keyframe/add': {
      if (!locateClip(draft, String(params.clipId))) return;
      let added: Keyframe[];
      if (Array.isArray(params.keyframes)) {
        // Putting removed keyframes back whole, each with its own id, value and easing.
        added = deepCopy(params.keyframes as Keyframe[]);
        for (const k of added) ctx.noteId('keyframe', k.id);
      } else {
        added = [
          {
            id: ctx.newId('keyframe', () => makeKindId('keyframe')),
            time: params.time as number,
            property: params.property as string,
            value: deepCopy(params.value),
            easing: 'linear',
          },
        ];
      }
      updateClip(draft, params.clipId, (clip) => ({ ...clip, keyframes: [...(clip.keyframes ?? []), ...added] }));
      return;
    }
    case 'keyframe/remove':
      updateClip(draft, params.clipId, (clip) => {
        const keyframes = clip.keyframes ?? [];
        const drop =
          typeof params.keyframeId === 'string'
            ? (k: Keyframe) => k.id === params.keyframeId
            : (k: Keyframe) => matches(k, params.property, params.time);
        const kept = keyframes.filter((k) => !drop(k));
        return kept.length === keyframes.length ? clip : { ...clip, keyframes: kept };
      });
      return;
    case 'keyframe/update':
      updateClip(draft, params.clipId, (clip) => {
        const keyframes = clip.keyframes ?? [];
        let changed = false;
        let next: Keyframe[];
        if (Array.isArray(params.previous)) {
          const previous = new Map((params.previous as KeyframeValue[]).map((p) => [p.id, p]));
          next = keyframes.map((k) => {
            const old = previous.get(k.id);
            if (!old) return k;
            changed = true;
            return { ...k, value: deepCopy(old.value), easing: old.easing };
          });
        } else {
          next = keyframes.map((k) => {
            if (!matches(k, params.property, params.time)) return k;
            changed = true;
            const updated = { ...k };
            if (params.value !== undefined) updated.value = deepCopy(params.value);
            if (params.easing !== undefined) updated.easing = params.easing as string;
            return updated;
          });
        }
        return changed ? { ...clip, keyframes: next } : clip;
      });
      return;
  }
};

export const applyTransitionAction: Applier = (type, params, draft, ctx) => {
  const tracks = draft.timeline.tracks;
  switch (type) {
    case 'transition/add': {
      const loc = typeof params.clipAId === 'string' ? locateClip(draft, params.clipAId) : undefined;
      if (!loc) return;
      const transition: Transition = {
        id: ctx.newId('transition', () => makeKindId('transition')),
        clipAId: params.clipAId as string,
        clipBId: params.clipBId as string,
        type: params.transitionType as string,
        duration: params.duration as number,
        params: {},
      };
      replaceTrackAt(draft, loc.trackIndex, { ...loc.track, transitions: [...(loc.track.transitions ?? []), transition] });
      return;
    }
    case 'transition/remove': {
      let changed = false;
      const next = tracks.map((track) => {
        const list = track.transitions ?? [];
        if (!list.some((t) => t.id === params.transitionId)) return track;
        changed = true;
        return { ...track, transitions: list.filter((t) => t.id !== params.transitionId) };
      });
      if (changed) setTracks(draft, next);
      return;
    }
    case 'transition/restore': {
      const transition = params.transition as Transition | undefined;
      const loc = transition ? locateClip(draft, transition.clipAId) : undefined;
      if (!loc) return;
      replaceTrackAt(draft, loc.trackIndex, {
        ...loc.track,
        transitions: [...(loc.track.transitions ?? []), deepCopy(transition!)],
      });
      return;
    }
    case 'transition/update': {
      for (let i = 0; i < tracks.length; i++) {
        const list = tracks[i]!.transitions ?? [];
        const index = list.findIndex((t) => t.id === params.transitionId);
        if (index === -1) continue;
        const updated: Transition = { ...list[index]! };
        if (isGiven(params.transitionType)) updated.type = params.transitionType as string;
        if (isGiven(params.duration)) updated.duration = params.duration as number;
        if (isGiven(params.params)) updated.params = mergeRecord(updated.params, deepCopy(params.params));
        const nextList = list.slice();
        nextList[index] = updated;
        replaceTrackAt(draft, i, { ...tracks[i]!, transitions: nextList });
        return;
      }
      return;
    }
  }
};

export const applyAudioAction: Applier = (type, params, draft) => {
  switch (type) {
    case 'audio/setMasterVolume':
      draft.timeline = { ...draft.timeline, masterVolume: params.volume as number };
      if (params.volume === undefined) delete draft.timeline.masterVolume;
      return;
    case 'audio/setVolume':
      updateClip(draft, params.clipId, (clip) => ({ ...clip, volume: params.volume as number }));
      return;
    case 'audio/setFade':
      updateClip(draft, params.clipId, (clip) => ({
        ...clip,
        fade: {
          fadeIn: isGiven(params.fadeIn) ? (params.fadeIn as number) : (clip.fade?.fadeIn ?? 0),
          fadeOut: isGiven(params.fadeOut) ? (params.fadeOut as number) : (clip.fade?.fadeOut ?? 0),
        },
      }));
      return;
    case 'audio/addAutomation':
      updateClip(draft, params.clipId, (clip: Clip) => ({
        ...clip,
        automation: { ...(clip.automation ?? {}), volume: deepCopy((params.points as AutomationPoint[]) ?? []) },
      }));
      return;
  }
};
