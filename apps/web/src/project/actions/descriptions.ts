import type { Action } from '../types';

/** History texts by type; a "<name>" placeholder takes the named parameter's value. */
export const ACTION_DESCRIPTIONS: Readonly<Record<string, string>> = Object.freeze({
  'clip/add': 'Add clip',
  'engineItem/create': 'Add <kind> clip',
  'engineItem/delete': 'Delete <kind> clip',
  'engineItem/update': 'Edit <kind> clip',
  'template/step': 'Editing template',
  'clip/setFields': 'Edit clip',
  'project/setParticleEffects': 'Edit particle effects',
  'project/setFields': 'Edit project',
  'clip/remove': 'Delete clip',
  'clip/move': 'Move clip',
  'clip/trim': 'Trim clip',
  'clip/split': 'Split clip',
  'clip/rippleDelete': 'Ripple delete',
  'clip/duplicate': 'Duplicate clip',
  'clip/closeGapBefore': 'Close gap',
  'track/add': 'Add <trackType> track',
  'track/remove': 'Remove track',
  'track/consolidate': 'Remove gaps',
  'track/setVolume': 'Adjust track volume',
  'track/setPan': 'Adjust track pan',
  'track/restorePositions': 'Restore positions',
  'effect/add': 'Add <effectType> effect',
  'effect/remove': 'Remove effect',
  'effect/update': 'Update effect',
  'effect/setColorGrading': 'Colour grading',
  'transform/update': 'Transform clip',
  'keyframe/add': 'Add <property> keyframe',
  'keyframe/remove': 'Remove keyframe',
  'transition/add': 'Add <transitionType> transition',
  'transition/remove': 'Remove transition',
  'transition/restore': 'Add transition',
  'transition/update': 'Edit transition',
  'audio/setVolume': 'Adjust volume',
  'audio/setFade': 'Adjust fade',
  'audio/setMasterVolume': 'Adjust master volume',
  'subtitle/add': 'Add subtitle',
  'subtitle/remove': 'Remove subtitle',
  'project/rename': 'Rename project',
  'project/updateSettings': 'Update settings',
  'media/import': 'Import media',
  'media/delete': 'Delete media',
  'media/restore': 'Import media',
});

/** Params keys that name what an action edits, in the order they are consulted. */
export const AUTO_GROUP_TARGET_KEYS: readonly string[] = Object.freeze([
  'clipId',
  'effectId',
  'trackId',
  'keyframeId',
  'transitionId',
  'subtitleId',
]);

/** Types whose quick repetitions on one target merge into one undo step. */
export const AUTO_GROUP_ACTION_TYPES: ReadonlySet<string> = new Set([
  'transform/update',
  'effect/update',
  'effect/setColorGrading',
  'transition/update',
  'audio/setVolume',
  'audio/setFade',
  'clip/move',
  'clip/trim',
  'clip/slip',
  'clip/slide',
  'clip/roll',
  'keyframe/move',
  'keyframe/update',
  'project/updateSettings',
]);

function paramsOf(action: Pick<Action, 'params'>): Record<string, unknown> {
  const params = action.params as unknown;
  return params !== null && typeof params === 'object' ? (params as Record<string, unknown>) : {};
}

/** The history text of an action. */
export function describeAction(action: Pick<Action, 'type' | 'params'>): string {
  const type = typeof action.type === 'string' ? action.type : '';
  const template = Object.prototype.hasOwnProperty.call(ACTION_DESCRIPTIONS, type) ? ACTION_DESCRIPTIONS[type] : undefined;
  if (template !== undefined) {
    const params = paramsOf(action);
    return template.replace(/<([A-Za-z]+)>/g, (_, name: string) => String(params[name]));
  }
  const slash = type.indexOf('/');
  const domain = slash === -1 ? type : type.slice(0, slash);
  const verb = slash === -1 ? '' : type.slice(slash + 1);
  return `${domain}: ${verb || 'action'}`;
}

/** The id an action edits: the first target key whose value is a non-empty text. */
export function getActionTarget(action: Pick<Action, 'params'>): string | undefined {
  const params = paramsOf(action);
  for (const key of AUTO_GROUP_TARGET_KEYS) {
    const value = params[key];
    if (typeof value === 'string' && value.length > 0) return value;
  }
  return undefined;
}
