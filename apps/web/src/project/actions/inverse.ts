import type {
  Action,
  Clip,
  ClipPosition,
  KeyframeValue,
  Project,
  RippleAffectedClip,
  SubtitleStyleValue,
  Transition,
} from '../types';
import { ACTION_DOMAINS } from '../types';
import { cloneClip, cloneMediaItem, cloneTrack, deepCopy } from './clone';
import { LAST_ADDED_MARKER } from './ids';
import { findClip, findTrackIndex, findTransition, locateClip } from './lookups';

type Params = Record<string, unknown>;

const TRACK_FLAGS: Readonly<Record<string, 'locked' | 'hidden' | 'muted' | 'solo'>> = {
  'track/lock': 'locked',
  'track/hide': 'hidden',
  'track/mute': 'muted',
  'track/solo': 'solo',
};

/**
 * For a record merge (`{...old, ...given}`) to be undone by merging the old values back, keys that the
 * change introduces must come back as undefined, which the merge then drops.
 */
function oldValuesWithIntroducedKeys(old: Params | undefined, given: unknown): Params {
  const copy = deepCopy(old ?? {}) as Params;
  if (given !== null && typeof given === 'object' && !Array.isArray(given)) {
    for (const key of Object.keys(given)) if (!(key in copy)) copy[key] = undefined;
  }
  return copy;
}

/** Builds, from the document as it stands before an action, the action that undoes it. Stateless. */
export class InverseActionGenerator {
  generate(action: Action, project: Project): Action | null {
    const type = action.type;
    if (typeof type !== 'string') return null;
    const params = (action.params ?? {}) as Params;
    for (const domain of ACTION_DOMAINS) {
      if (!type.startsWith(`${domain}/`)) continue;
      switch (domain) {
        case 'project':
          return this.project(action, params, project);
        case 'media':
          return this.media(action, params, project);
        case 'track':
          return this.track(action, params, project);
        case 'clip':
          return this.clip(action, params, project);
        case 'effect':
          return this.effect(action, params, project);
        case 'transform':
          return this.transform(action, params, project);
        case 'keyframe':
          return this.keyframe(action, params, project);
        case 'transition':
          return this.transition(action, params, project);
        case 'audio':
          return this.audio(action, params, project);
        case 'subtitle':
          return this.subtitle(action, params, project);
      }
    }
    return null;
  }

  createInverseAction(action: Action, type: string, params: Params): Action {
    return { id: `inverse-${action.id}`, type, params, timestamp: Date.now() };
  }

  cloneMediaItem = cloneMediaItem;
  cloneTrack = cloneTrack;
  cloneClip = cloneClip;

  findClip(project: Project, clipId: string): Clip | undefined {
    return findClip(project, clipId);
  }

  findTransition(project: Project, transitionId: string): Transition | undefined {
    return findTransition(project, transitionId);
  }

  // --- domains --------------------------------------------------------------------------------------

  private project(action: Action, params: Params, project: Project): Action | null {
    switch (action.type) {
      case 'project/rename':
        return this.createInverseAction(action, 'project/rename', { name: project.name });
      case 'project/updateSettings': {
        // The settings of before, and the ones the change adds taken out again.
        const before: Params = deepCopy(project.settings);
        for (const key of Object.keys(params)) if (!(key in before)) before[key] = undefined;
        return this.createInverseAction(action, 'project/updateSettings', before);
      }
      default:
        return null;
    }
  }

  private media(action: Action, params: Params, project: Project): Action | null {
    switch (action.type) {
      case 'media/import':
        return this.createInverseAction(action, 'media/delete', { mediaId: LAST_ADDED_MARKER });
      case 'media/delete': {
        const item = project.mediaLibrary.items.find((m) => m.id === params.mediaId);
        return item ? this.createInverseAction(action, 'media/restore', { mediaItem: cloneMediaItem(item) }) : null;
      }
      case 'media/restore': {
        const item = params.mediaItem as { id?: unknown } | undefined;
        return typeof item?.id === 'string' ? this.createInverseAction(action, 'media/delete', { mediaId: item.id }) : null;
      }
      case 'media/rename': {
        const item = project.mediaLibrary.items.find((m) => m.id === params.mediaId);
        return item ? this.createInverseAction(action, 'media/rename', { mediaId: item.id, name: item.name }) : null;
      }
      default:
        return null;
    }
  }

  private track(action: Action, params: Params, project: Project): Action | null {
    const type = action.type;
    if (type === 'track/add') return this.createInverseAction(action, 'track/remove', { trackId: LAST_ADDED_MARKER });
    const index = typeof params.trackId === 'string' ? findTrackIndex(project, params.trackId) : -1;
    const track = index === -1 ? undefined : project.timeline.tracks[index];
    if (!track) return null;
    switch (type) {
      case 'track/remove':
        return this.createInverseAction(action, 'track/restore', { track: cloneTrack(track), position: index });
      case 'track/reorder':
        return this.createInverseAction(action, 'track/reorder', { trackId: track.id, newPosition: index });
      case 'track/lock':
      case 'track/hide':
      case 'track/mute':
      case 'track/solo': {
        const flag = TRACK_FLAGS[type]!;
        return this.createInverseAction(action, type, { trackId: track.id, [flag]: track[flag] });
      }
      // A track that had no fader or pan of its own gets none back.
      case 'track/setVolume':
        return this.createInverseAction(action, type, { trackId: track.id, volume: track.volume });
      case 'track/setPan':
        return this.createInverseAction(action, type, { trackId: track.id, pan: track.pan });
      case 'track/consolidate': {
        const positions: ClipPosition[] = track.clips.map((c) => ({ clipId: c.id, startTime: c.startTime }));
        return this.createInverseAction(action, 'track/restorePositions', { trackId: track.id, positions });
      }
      default:
        return null;
    }
  }

  private clip(action: Action, params: Params, project: Project): Action | null {
    const type = action.type;
    if (type === 'clip/add') return this.createInverseAction(action, 'clip/remove', { clipId: LAST_ADDED_MARKER });
    const location = typeof params.clipId === 'string' ? locateClip(project, params.clipId) : undefined;
    if (!location) return null;
    const { clip, track } = location;
    switch (type) {
      case 'clip/remove':
        return this.createInverseAction(action, 'clip/restore', { clip: cloneClip(clip) });
      case 'clip/move':
        return this.createInverseAction(action, 'clip/move', {
          clipId: clip.id,
          startTime: clip.startTime,
          trackId: clip.trackId,
        });
      case 'clip/trim':
        return this.createInverseAction(action, 'clip/trim', {
          clipId: clip.id,
          inPoint: clip.inPoint,
          outPoint: clip.outPoint,
        });
      case 'clip/split':
        // The right part's id is known once the split is applied; the executor fills it in.
        return this.createInverseAction(action, 'clip/merge', {
          clipId: clip.id,
          originalClip: cloneClip(clip),
          rightClipId: LAST_ADDED_MARKER,
        });
      case 'clip/rippleDelete': {
        const affectedClips: RippleAffectedClip[] = [];
        for (const other of track.clips) {
          if (other.startTime > clip.startTime) affectedClips.push({ id: other.id, originalStartTime: other.startTime });
        }
        return this.createInverseAction(action, 'clip/rippleRestore', { clip: cloneClip(clip), affectedClips });
      }
      case 'clip/closeGapBefore': {
        const positions: ClipPosition[] = [];
        for (const other of track.clips) {
          if (other.startTime >= clip.startTime) positions.push({ clipId: other.id, startTime: other.startTime });
        }
        return this.createInverseAction(action, 'track/restorePositions', { trackId: track.id, positions });
      }
      default:
        return null;
    }
  }

  private effect(action: Action, params: Params, project: Project): Action | null {
    const clip = typeof params.clipId === 'string' ? findClip(project, params.clipId) : undefined;
    if (!clip) return null;
    const effects = clip.effects ?? [];
    if (action.type === 'effect/setColorGrading') {
      return this.createInverseAction(action, 'effect/setColorGrading', { clipId: clip.id, colorGrading: clip.colorGrading ? deepCopy(clip.colorGrading) : null });
    }
    if (action.type === 'effect/add') {
      return this.createInverseAction(action, 'effect/remove', { clipId: clip.id, effectId: LAST_ADDED_MARKER });
    }
    const index = effects.findIndex((e) => e.id === params.effectId);
    const effect = effects[index];
    if (!effect) return null;
    switch (action.type) {
      case 'effect/remove':
        return this.createInverseAction(action, 'effect/restore', { clipId: clip.id, effect: deepCopy(effect), index });
      case 'effect/update':
        return this.createInverseAction(action, 'effect/update', {
          clipId: clip.id,
          effectId: effect.id,
          params: oldValuesWithIntroducedKeys(effect.params, params.params),
        });
      case 'effect/reorder':
        return this.createInverseAction(action, 'effect/reorder', { clipId: clip.id, effectId: effect.id, newIndex: index });
      default:
        return null;
    }
  }

  private transform(action: Action, params: Params, project: Project): Action | null {
    const clip = typeof params.clipId === 'string' ? findClip(project, params.clipId) : undefined;
    if (!clip) return null;
    return this.createInverseAction(action, 'transform/update', {
      clipId: clip.id,
      transform: oldValuesWithIntroducedKeys(clip.transform as unknown as Params, params.transform),
    });
  }

  private keyframe(action: Action, params: Params, project: Project): Action | null {
    const clip = typeof params.clipId === 'string' ? findClip(project, params.clipId) : undefined;
    if (!clip) return null;
    if (action.type === 'keyframe/add') {
      return this.createInverseAction(action, 'keyframe/remove', {
        clipId: clip.id,
        property: params.property,
        time: params.time,
        keyframeId: LAST_ADDED_MARKER,
      });
    }
    const matching = (clip.keyframes ?? []).filter((k) => k.property === params.property && k.time === params.time);
    const first = matching[0];
    if (!first) return null;
    switch (action.type) {
      case 'keyframe/remove':
        // Every matching keyframe goes, so every one of them comes back whole (id and easing included).
        return this.createInverseAction(action, 'keyframe/add', {
          clipId: clip.id,
          property: first.property,
          time: first.time,
          value: deepCopy(first.value),
          keyframes: matching.map((k) => deepCopy(k)),
        });
      case 'keyframe/update': {
        const previous: KeyframeValue[] = matching.map((k) => ({ id: k.id, value: deepCopy(k.value), easing: k.easing }));
        return this.createInverseAction(action, 'keyframe/update', {
          clipId: clip.id,
          property: first.property,
          time: first.time,
          value: deepCopy(first.value),
          easing: first.easing,
          previous,
        });
      }
      default:
        return null;
    }
  }

  private transition(action: Action, params: Params, project: Project): Action | null {
    if (action.type === 'transition/add') {
      return this.createInverseAction(action, 'transition/remove', { transitionId: LAST_ADDED_MARKER });
    }
    if (action.type === 'transition/restore') {
      const placed = params.transition as Transition | undefined;
      return placed ? this.createInverseAction(action, 'transition/remove', { transitionId: placed.id }) : null;
    }
    const transition = typeof params.transitionId === 'string' ? findTransition(project, params.transitionId) : undefined;
    if (!transition) return null;
    switch (action.type) {
      case 'transition/remove':
        return this.createInverseAction(action, 'transition/restore', { transition: deepCopy(transition) });
      case 'transition/update':
        return this.createInverseAction(action, 'transition/update', {
          transitionId: transition.id,
          transitionType: transition.type,
          duration: transition.duration,
          params: oldValuesWithIntroducedKeys(transition.params, params.params),
        });
      default:
        return null;
    }
  }

  private audio(action: Action, params: Params, project: Project): Action | null {
    if (action.type === 'audio/setMasterVolume') {
      return this.createInverseAction(action, 'audio/setMasterVolume', { volume: project.timeline.masterVolume });
    }
    const clip = typeof params.clipId === 'string' ? findClip(project, params.clipId) : undefined;
    if (!clip) return null;
    switch (action.type) {
      case 'audio/setVolume':
        return this.createInverseAction(action, 'audio/setVolume', { clipId: clip.id, volume: clip.volume });
      case 'audio/setFade':
        return this.createInverseAction(action, 'audio/setFade', {
          clipId: clip.id,
          fadeIn: clip.fade?.fadeIn ?? 0,
          fadeOut: clip.fade?.fadeOut ?? 0,
        });
      case 'audio/addAutomation':
        return this.createInverseAction(action, 'audio/addAutomation', {
          clipId: clip.id,
          points: deepCopy(clip.automation?.volume ?? []),
        });
      default:
        return null;
    }
  }

  private subtitle(action: Action, params: Params, project: Project): Action | null {
    const subtitles = project.timeline.subtitles ?? [];
    switch (action.type) {
      case 'subtitle/import':
        return this.createInverseAction(action, 'subtitle/restoreAll', { subtitles: deepCopy(subtitles) });
      case 'subtitle/add':
        return this.createInverseAction(action, 'subtitle/remove', { subtitleId: LAST_ADDED_MARKER });
      case 'subtitle/remove': {
        const subtitle = subtitles.find((s) => s.id === params.subtitleId);
        return subtitle ? this.createInverseAction(action, 'subtitle/restore', { subtitle: deepCopy(subtitle) }) : null;
      }
      case 'subtitle/update': {
        const subtitle = subtitles.find((s) => s.id === params.subtitleId);
        if (!subtitle) return null;
        return this.createInverseAction(action, 'subtitle/update', {
          subtitleId: subtitle.id,
          text: subtitle.text,
          startTime: subtitle.startTime,
          endTime: subtitle.endTime,
          words: subtitle.words ? deepCopy(subtitle.words) : null,
        });
      }
      case 'subtitle/setStyle': {
        // Each subtitle gets its own former style back, not the first one's.
        const styles: SubtitleStyleValue[] = subtitles.map((s) =>
          s.style ? { subtitleId: s.id, style: deepCopy(s.style) } : { subtitleId: s.id },
        );
        return this.createInverseAction(action, 'subtitle/setStyle', {
          style: subtitles[0]?.style ? deepCopy(subtitles[0].style) : undefined,
          styles,
        });
      }
      default:
        return null;
    }
  }
}
