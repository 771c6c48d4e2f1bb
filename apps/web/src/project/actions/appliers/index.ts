import type { Action, Project } from '../../types';
import { ACTION_DOMAINS } from '../../types';
import { applyClipAction } from './clip';
import {
  applyAudioAction,
  applyEffectAction,
  applyKeyframeAction,
  applyTransformAction,
  applyTransitionAction,
} from './content';
import type { Applier, ApplyContext, Params } from './context';
import { applyMediaAction, applyProjectAction, applyTrackAction } from './document';
import { applySubtitleAction } from './subtitle';

export { ApplyContext, computeTimelineDuration } from './context';
export type { Applier, CreatedId } from './context';
export { parseSrtCues } from './subtitle';
export type { ParsedCue } from './subtitle';

const APPLIERS: Readonly<Record<(typeof ACTION_DOMAINS)[number], Applier>> = {
  project: applyProjectAction,
  media: applyMediaAction,
  track: applyTrackAction,
  clip: applyClipAction,
  effect: applyEffectAction,
  transform: applyTransformAction,
  keyframe: applyKeyframeAction,
  transition: applyTransitionAction,
  audio: applyAudioAction,
  subtitle: applySubtitleAction,
};

/** Runs the applier of the action's domain on the draft; a type of no domain changes nothing. */
export function applyToDraft(action: Action, draft: Project, ctx: ApplyContext): void {
  const type = action.type;
  for (const domain of ACTION_DOMAINS) {
    if (type.startsWith(`${domain}/`)) {
      APPLIERS[domain](type, (action.params ?? {}) as Params, draft, ctx);
      return;
    }
  }
}
