export { ActionExecutor } from './executor';
export type { ExecutorChange, ExecutorChangeKind, ExecutorListener } from './executor';
export { ActionHistory, DEFAULT_AUTO_GROUP_WINDOW_MS, DEFAULT_MAX_HISTORY_SIZE } from './history';
export type { ActionHistoryOptions } from './history';
export { ActionValidator } from './validator';
export { InverseActionGenerator } from './inverse';
export { cloneClip, cloneMediaItem, cloneTrack, deepCopy } from './clone';
export {
  ACTION_DESCRIPTIONS,
  AUTO_GROUP_ACTION_TYPES,
  AUTO_GROUP_TARGET_KEYS,
  describeAction,
  getActionTarget,
} from './descriptions';
export { createAction } from './create-action';
export { LAST_ADDED_MARKER, domainOf, makeKindId } from './ids';
export { findClip, findTrack, findTrackIndex, findTransition, locateClip } from './lookups';
export type { ClipLocation } from './lookups';
export { computeTimelineDuration, parseSrtCues } from './appliers';
export type { ParsedCue } from './appliers';
