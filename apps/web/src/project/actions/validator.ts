import { ADJACENCY_TOLERANCE } from './transition-adjacency';
import { transformProblems, transitionDurationProblem } from './value-checks';
import type { Action, ActionErrorCode, Clip, Project, Track, ValidationError, ValidationResult } from '../types';
import { ACTION_DOMAINS } from '../types';
import { findClip, findTrack, locateClip } from './lookups';

const TRACK_TYPES: readonly string[] = ['video', 'audio', 'image', 'text', 'graphics'];

type Params = Record<string, unknown>;

const isText = (v: unknown): v is string => typeof v === 'string';
const isNonEmptyText = (v: unknown): v is string => typeof v === 'string' && v.length > 0;
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isNonNegative = (v: unknown): v is number => isNumber(v) && v >= 0;
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
/** Optional parameters count as absent when undefined or null. */
export const isGiven = (v: unknown): boolean => v !== undefined && v !== null;

function err(code: ActionErrorCode, message: string, path?: string): ValidationError {
  return path === undefined ? { code, message } : { code, message, path };
}

const invalid = (message: string, param: string): ValidationError => err('INVALID_PARAMS', message, `params.${param}`);

interface ClipCheck {
  errors: ValidationError[];
  clip?: Clip;
}

/** Checks actions against the document as it stands before they are applied. Stateless. */
export class ActionValidator {
  validate(action: Action, project: Project): ValidationResult {
    const candidate = action as unknown as { type?: unknown; params?: unknown } | null | undefined;
    if (!candidate || !isNonEmptyText(candidate.type)) {
      return { valid: false, errors: [err('INVALID_TYPE', 'Action type is required and must be a string')] };
    }
    if (candidate.params === null || typeof candidate.params !== 'object') {
      return { valid: false, errors: [err('INVALID_PARAMS', 'Action params are required and must be an object')] };
    }
    const errors = this.validateActionType(action, project);
    return { valid: errors.length === 0, errors };
  }

  validateActionType(action: Action, project: Project): ValidationError[] {
    const type = action.type;
    const params = action.params as Params;
    for (const domain of ACTION_DOMAINS) {
      if (!type.startsWith(`${domain}/`)) continue;
      switch (domain) {
        case 'project':
          return this.validateProject(type, params);
        case 'media':
          return this.validateMedia(type, params, project);
        case 'track':
          return this.validateTrack(type, params, project);
        case 'clip':
          return this.validateClip(type, params, project);
        case 'effect':
          return this.validateEffect(type, params, project);
        case 'transform':
          return this.validateTransform(params, project);
        case 'keyframe':
          return this.validateKeyframe(params, project);
        case 'transition':
          return this.validateTransition(type, params, project);
        case 'audio':
          return this.validateAudio(type, params, project);
        case 'subtitle':
          return this.validateSubtitle(type, params);
      }
    }
    return [err('UNKNOWN_ACTION_TYPE', `Unknown action type: ${type}`)];
  }

  findTrack(project: Project, trackId: string): Track | undefined {
    return findTrack(project, trackId);
  }

  findClip(project: Project, clipId: string): Clip | undefined {
    return findClip(project, clipId);
  }

  // --- recurring checks -----------------------------------------------------------------------------

  private checkClip(params: Params, project: Project): ClipCheck {
    const clipId = params.clipId;
    if (!isText(clipId) || clipId.length === 0) {
      return { errors: [invalid('Clip ID is required and must be a string', 'clipId')] };
    }
    const location = locateClip(project, clipId);
    if (!location) return { errors: [err('CLIP_NOT_FOUND', `Clip with ID ${clipId} not found`, 'params.clipId')] };
    if (location.track.locked) {
      return {
        errors: [err('TRACK_LOCKED', `Track containing clip ${clipId} is locked`, 'params.clipId')],
        clip: location.clip,
      };
    }
    return { errors: [], clip: location.clip };
  }

  private checkTrack(params: Params, project: Project): ValidationError[] {
    const trackId = params.trackId;
    if (!isText(trackId) || trackId.length === 0) return [invalid('Track ID is required and must be a string', 'trackId')];
    if (!findTrack(project, trackId)) {
      return [err('TRACK_NOT_FOUND', `Track with ID ${trackId} not found`, 'params.trackId')];
    }
    return [];
  }

  private checkMedia(params: Params, project: Project): ValidationError[] {
    const mediaId = params.mediaId;
    if (!isText(mediaId) || mediaId.length === 0) return [invalid('Media ID is required and must be a string', 'mediaId')];
    if (!project.mediaLibrary.items.some((item) => item.id === mediaId)) {
      return [err('MEDIA_NOT_FOUND', `Media with ID ${mediaId} not found`, 'params.mediaId')];
    }
    return [];
  }

  // --- domains --------------------------------------------------------------------------------------

  private validateProject(type: string, params: Params): ValidationError[] {
    const errors: ValidationError[] = [];
    if (type === 'project/create') {
      if (!isNonEmptyText(params.name)) errors.push(invalid('Project name is required and must be a string', 'name'));
      if (!isGiven(params.settings)) errors.push(invalid('Project settings are required', 'settings'));
    } else if (type === 'project/rename') {
      if (!isNonEmptyText(params.name)) errors.push(invalid('Project name is required and must be a string', 'name'));
    } else if (type === 'project/updateSettings') {
      if (Array.isArray(params)) errors.push(err('INVALID_PARAMS', 'Settings must be an object', 'params'));
    }
    return errors;
  }

  private validateMedia(type: string, params: Params, project: Project): ValidationError[] {
    if (type === 'media/import') {
      return isGiven(params.file) ? [] : [invalid('File is required for media import', 'file')];
    }
    if (type === 'media/delete') return this.checkMedia(params, project);
    if (type === 'media/rename') {
      const errors = this.checkMedia(params, project);
      if (!isNonEmptyText(params.name)) errors.push(invalid('Media name is required and must be a string', 'name'));
      return errors;
    }
    return [];
  }

  private validateTrack(type: string, params: Params, project: Project): ValidationError[] {
    switch (type) {
      case 'track/add': {
        const errors: ValidationError[] = [];
        if (!isText(params.trackType) || !TRACK_TYPES.includes(params.trackType)) {
          errors.push(invalid("Track type must be 'video', 'audio', 'image', 'text', or 'graphics'", 'trackType'));
        }
        if (isGiven(params.position) && !isNonNegative(params.position)) {
          errors.push(invalid('Track position must be a non-negative number', 'position'));
        }
        return errors;
      }
      case 'track/remove':
        return this.checkTrack(params, project);
      case 'track/lock':
      case 'track/hide':
      case 'track/mute':
      case 'track/solo': {
        const [flag, label] = FLAG_PARAMS[type]!;
        const errors = this.checkTrack(params, project);
        if (typeof params[flag] !== 'boolean') errors.push(invalid(`${label} parameter must be a boolean`, flag));
        return errors;
      }
      case 'track/setVolume': {
        const errors = this.checkTrack(params, project);
        if (!isNumber(params.volume) || params.volume < 0 || params.volume > 4) errors.push(invalid('Volume must be a number between 0 and 4', 'volume'));
        return errors;
      }
      case 'track/setPan': {
        const errors = this.checkTrack(params, project);
        if (!isNumber(params.pan) || params.pan < -1 || params.pan > 1) errors.push(invalid('Pan must be a number between -1 and 1', 'pan'));
        return errors;
      }
      case 'track/reorder': {
        const errors = this.checkTrack(params, project);
        const last = project.timeline.tracks.length - 1;
        const position = params.newPosition;
        if (!isNumber(position) || position < 0 || position > last) {
          errors.push(invalid(`New position must be between 0 and ${last}`, 'newPosition'));
        }
        return errors;
      }
      default:
        return [];
    }
  }

  private validateClip(type: string, params: Params, project: Project): ValidationError[] {
    switch (type) {
      case 'clip/add': {
        const errors: ValidationError[] = [];
        const trackId = params.trackId;
        if (!isNonEmptyText(trackId)) {
          errors.push(invalid('Track ID is required and must be a string', 'trackId'));
        } else {
          const track = findTrack(project, trackId);
          if (!track) errors.push(err('TRACK_NOT_FOUND', `Track with ID ${trackId} not found`, 'params.trackId'));
          else if (track.locked) errors.push(err('TRACK_LOCKED', `Track ${trackId} is locked`, 'params.trackId'));
        }
        errors.push(...this.checkMedia(params, project));
        if (!isNonNegative(params.startTime)) errors.push(invalid('Start time must be a non-negative number', 'startTime'));
        if (isGiven(params.transform)) errors.push(...transformProblems(params.transform).map((message) => invalid(message, 'transform')));
        return errors;
      }
      case 'clip/remove':
      case 'clip/rippleDelete':
        return this.checkClip(params, project).errors;
      case 'clip/move': {
        const errors = this.checkClip(params, project).errors;
        if (!isNonNegative(params.startTime)) errors.push(invalid('Start time must be a non-negative number', 'startTime'));
        const trackId = params.trackId;
        if (isGiven(trackId)) {
          if (!isText(trackId)) {
            errors.push(invalid('Track ID must be a string', 'trackId'));
          } else {
            const track = findTrack(project, trackId);
            if (!track) errors.push(err('TRACK_NOT_FOUND', `Target track with ID ${trackId} not found`, 'params.trackId'));
            else if (track.locked) errors.push(err('TRACK_LOCKED', `Target track ${trackId} is locked`, 'params.trackId'));
          }
        }
        return errors;
      }
      case 'clip/trim': {
        const check = this.checkClip(params, project);
        const errors = check.errors;
        const inGiven = isGiven(params.inPoint);
        const outGiven = isGiven(params.outPoint);
        const inOk = !inGiven || isNonNegative(params.inPoint);
        const outOk = !outGiven || isNonNegative(params.outPoint);
        if (!inOk) errors.push(invalid('In-point must be a non-negative number', 'inPoint'));
        if (!outOk) errors.push(invalid('Out-point must be a non-negative number', 'outPoint'));
        // The pair that the clip would end up with: a one-sided trim is checked against the current other point.
        if (inOk && outOk && (inGiven || outGiven) && (inGiven && outGiven ? true : check.clip !== undefined)) {
          const newIn = inGiven ? (params.inPoint as number) : check.clip!.inPoint;
          const newOut = outGiven ? (params.outPoint as number) : check.clip!.outPoint;
          if (newOut <= newIn) {
            errors.push(err('INVALID_TIME_RANGE', 'Out-point must be greater than in-point', 'params'));
          }
        }
        return errors;
      }
      case 'clip/split': {
        const check = this.checkClip(params, project);
        const errors = check.errors;
        const clip = check.clip;
        if (clip) {
          const time = params.time;
          const end = clip.startTime + clip.duration;
          if (!isNumber(time)) {
            errors.push(invalid('Split time is required and must be a number', 'time'));
          } else if (!(time > clip.startTime && time < end)) {
            errors.push(
              err('OUT_OF_BOUNDS', `Split time must be within clip bounds (${clip.startTime} to ${end})`, 'params.time'),
            );
          }
        }
        return errors;
      }
      default:
        return [];
    }
  }

  private validateEffect(type: string, params: Params, project: Project): ValidationError[] {
    const check = this.checkClip(params, project);
    if (!check.clip) return check.errors;
    const errors = check.errors;
    if (type === 'effect/add') {
      if (!isNonEmptyText(params.effectType)) errors.push(invalid('Effect type is required and must be a string', 'effectType'));
    } else if (type === 'effect/setColorGrading') {
      const grading = params.colorGrading;
      if (grading !== null && (typeof grading !== 'object' || Array.isArray(grading))) {
        errors.push(invalid('Colour grading must be a record or null', 'colorGrading'));
      }
    } else if (type === 'effect/remove' || type === 'effect/update' || type === 'effect/reorder') {
      const effectId = params.effectId;
      if (!isNonEmptyText(effectId)) {
        errors.push(invalid('Effect ID is required and must be a string', 'effectId'));
      } else if (!(check.clip.effects ?? []).some((effect) => effect.id === effectId)) {
        errors.push(err('EFFECT_NOT_FOUND', `Effect with ID ${effectId} not found on clip`, 'params.effectId'));
      }
      if (type === 'effect/reorder') {
        const last = (check.clip.effects ?? []).length - 1;
        const index = params.newIndex;
        if (!isNumber(index) || index < 0 || index > last) {
          errors.push(invalid(`New index must be between 0 and ${last}`, 'newIndex'));
        }
      }
    }
    return errors;
  }

  private validateTransform(params: Params, project: Project): ValidationError[] {
    const check = this.checkClip(params, project);
    if (!check.clip) return check.errors;
    const errors = check.errors;
    if (!isObject(params.transform)) errors.push(invalid('Transform is required and must be an object', 'transform'));
    else errors.push(...transformProblems(params.transform).map((message) => invalid(message, 'transform')));
    return errors;
  }

  private validateKeyframe(params: Params, project: Project): ValidationError[] {
    const check = this.checkClip(params, project);
    if (!check.clip) return check.errors;
    const errors = check.errors;
    if (!isNonEmptyText(params.property)) errors.push(invalid('Property is required and must be a string', 'property'));
    if (!isNonNegative(params.time)) errors.push(invalid('Time is required and must be a non-negative number', 'time'));
    return errors;
  }

  private validateTransition(type: string, params: Params, project: Project): ValidationError[] {
    const errors: ValidationError[] = [];
    if (type === 'transition/add') {
      const { clipAId, clipBId } = params;
      if (!isNonEmptyText(clipAId)) errors.push(invalid('Clip A ID is required and must be a string', 'clipAId'));
      if (!isNonEmptyText(clipBId)) errors.push(invalid('Clip B ID is required and must be a string', 'clipBId'));
      const durationProblem = transitionDurationProblem(params.duration);
      if (durationProblem) errors.push(invalid(durationProblem, 'duration'));
      if (isNonEmptyText(clipAId) && isNonEmptyText(clipBId)) {
        const a = locateClip(project, clipAId);
        const b = locateClip(project, clipBId);
        if (!a) errors.push(err('CLIP_NOT_FOUND', `Clip A with ID ${clipAId} not found`, 'params.clipAId'));
        if (!b) errors.push(err('CLIP_NOT_FOUND', `Clip B with ID ${clipBId} not found`, 'params.clipBId'));
        if (a && b) {
          if (a.track.id !== b.track.id) {
            errors.push(err('INVALID_PARAMS', 'Clips must be on the same track for transition', 'params'));
          }
          const endA = a.clip.startTime + a.clip.duration;
          const endB = b.clip.startTime + b.clip.duration;
          const touching =
            Math.abs(endA - b.clip.startTime) <= ADJACENCY_TOLERANCE ||
            Math.abs(endB - a.clip.startTime) <= ADJACENCY_TOLERANCE;
          if (!touching) errors.push(err('INVALID_PARAMS', 'Clips must be adjacent for transition', 'params'));
        }
      }
    } else if (type === 'transition/remove' || type === 'transition/update') {
      if (!isNonEmptyText(params.transitionId)) {
        errors.push(invalid('Transition ID is required and must be a string', 'transitionId'));
      }
      const durationProblem = type === 'transition/update' && isGiven(params.duration) ? transitionDurationProblem(params.duration) : null;
      if (durationProblem) errors.push(invalid(durationProblem, 'duration'));
      if (type === 'transition/update' && isGiven(params.transitionType) && !isNonEmptyText(params.transitionType)) {
        errors.push(invalid('Transition type must be a non-empty string', 'transitionType'));
      }
    }
    return errors;
  }

  private validateAudio(type: string, params: Params, project: Project): ValidationError[] {
    if (type === 'audio/setMasterVolume') {
      const volume = params.volume;
      return !isNumber(volume) || volume < 0 || volume > 4 ? [invalid('Volume must be a number between 0 and 4', 'volume')] : [];
    }
    const check = this.checkClip(params, project);
    if (!check.clip) return check.errors;
    const errors = check.errors;
    if (type === 'audio/setVolume') {
      const volume = params.volume;
      if (!isNumber(volume) || volume < 0 || volume > 4) errors.push(invalid('Volume must be a number between 0 and 4', 'volume'));
    } else if (type === 'audio/setFade') {
      if (isGiven(params.fadeIn) && !isNonNegative(params.fadeIn)) errors.push(invalid('Fade-in must be a non-negative number', 'fadeIn'));
      if (isGiven(params.fadeOut) && !isNonNegative(params.fadeOut)) {
        errors.push(invalid('Fade-out must be a non-negative number', 'fadeOut'));
      }
    } else if (type === 'audio/addAutomation') {
      if (!Array.isArray(params.points)) errors.push(invalid('Automation points must be an array', 'points'));
    }
    return errors;
  }

  private validateSubtitle(type: string, params: Params): ValidationError[] {
    const errors: ValidationError[] = [];
    switch (type) {
      case 'subtitle/import':
        if (!isNonEmptyText(params.srtContent)) errors.push(invalid('SRT content is required and must be a string', 'srtContent'));
        break;
      case 'subtitle/add': {
        if (!isNonEmptyText(params.text)) errors.push(invalid('Subtitle text is required and must be a string', 'text'));
        const start = params.startTime;
        const end = params.endTime;
        if (!isNonNegative(start)) errors.push(invalid('Start time must be a non-negative number', 'startTime'));
        if (!isNonNegative(end)) errors.push(invalid('End time must be a non-negative number', 'endTime'));
        if (isNumber(start) && isNumber(end) && end <= start) {
          errors.push(err('INVALID_TIME_RANGE', 'End time must be greater than start time', 'params'));
        }
        break;
      }
      case 'subtitle/update':
        if (!isNonEmptyText(params.subtitleId)) errors.push(invalid('Subtitle ID is required and must be a string', 'subtitleId'));
        if (isGiven(params.startTime) && !isNonNegative(params.startTime)) {
          errors.push(invalid('Start time must be a non-negative number', 'startTime'));
        }
        if (isGiven(params.endTime) && !isNonNegative(params.endTime)) {
          errors.push(invalid('End time must be a non-negative number', 'endTime'));
        }
        break;
      case 'subtitle/remove':
        if (!isNonEmptyText(params.subtitleId)) errors.push(invalid('Subtitle ID is required and must be a string', 'subtitleId'));
        break;
      case 'subtitle/setStyle':
        if (!isObject(params.style)) errors.push(invalid('Style is required and must be an object', 'style'));
        break;
    }
    return errors;
  }
}

const FLAG_PARAMS: Readonly<Record<string, [string, string]>> = {
  'track/lock': ['locked', 'Locked'],
  'track/hide': ['hidden', 'Hidden'],
  'track/mute': ['muted', 'Muted'],
  'track/solo': ['solo', 'Solo'],
};
