import { describe, expect, it } from 'vitest';
import type { Action, Project } from '../types';
import { describeAction, getActionTarget } from './descriptions';
import { makeProject } from './test-fixtures';
import { ActionValidator } from './validator';

const validator = new ActionValidator();

function act(type: unknown, params: unknown): Action {
  return { id: 'a1', type, params, timestamp: 0 } as Action;
}

function fixture(): Project {
  const project = makeProject([
    { id: 'locked', locked: true, clips: [{ id: 'c-locked', start: 0, duration: 4 }] },
    {
      id: 'v1',
      clips: [
        { id: 'c1', start: 2, duration: 6, inPoint: 1 },
        { id: 'a', start: 0, duration: 10.0005 },
      ],
    },
    { id: 'v2', clips: [{ id: 'b', start: 10, duration: 3 }, { id: 'far', start: 10.002 + 10, duration: 1 }] },
  ]);
  const v1 = project.timeline.tracks[1]!;
  v1.clips.push({ ...v1.clips[0]!, id: 'b-near', startTime: 10, duration: 2, trackId: 'v1' });
  v1.clips.push({ ...v1.clips[0]!, id: 'b-far', startTime: 10.002, duration: 2, trackId: 'v1' });
  v1.clips[0]!.effects = [{ id: 'e1', type: 'blur', params: {}, enabled: true }];
  return project;
}

describe('ActionValidator', () => {
  const project = fixture();
  const codes = (action: Action) => validator.validate(action, project).errors.map((e) => e.code);
  const messages = (action: Action) => validator.validate(action, project).errors.map((e) => e.message);

  it.each<[string, Action, string[]]>([
    ['move on a locked track to a missing track', act('clip/move', { clipId: 'c-locked', startTime: 1, trackId: 'nope' }), ['TRACK_LOCKED', 'TRACK_NOT_FOUND']],
    ['split at the clip start', act('clip/split', { clipId: 'c1', time: 2 }), ['OUT_OF_BOUNDS']],
    ['split at the clip end', act('clip/split', { clipId: 'c1', time: 8 }), ['OUT_OF_BOUNDS']],
    ['split just after the start', act('clip/split', { clipId: 'c1', time: 2.001 }), []],
    ['reorder to the last track', act('track/reorder', { trackId: 'v1', newPosition: 2 }), []],
    ['reorder past the last track', act('track/reorder', { trackId: 'v1', newPosition: 3 }), ['INVALID_PARAMS']],
    ['transition to a clip 0.0005 s away', act('transition/add', { clipAId: 'a', clipBId: 'b-near', transitionType: 'fade', duration: 1 }), []],
    ['transition to a clip 0.002 s away', act('transition/add', { clipAId: 'a', clipBId: 'b-far', transitionType: 'fade', duration: 1 }), ['INVALID_PARAMS']],
    ['transition across tracks', act('transition/add', { clipAId: 'a', clipBId: 'b', transitionType: 'fade', duration: 1 }), ['INVALID_PARAMS']],
    ['subtitle from 5 to 5', act('subtitle/add', { text: 'Hi', startTime: 5, endTime: 5 }), ['INVALID_TIME_RANGE']],
    ['unknown domain', act('widget/spin', {}), ['UNKNOWN_ACTION_TYPE']],
    ['trim with equal points', act('clip/trim', { clipId: 'c1', inPoint: 3, outPoint: 3 }), ['INVALID_TIME_RANGE']],
    // c1 has in point 1 and out point 7: a one-sided trim is checked against the point it keeps.
    ['one-sided trim of the out point onto the in point', act('clip/trim', { clipId: 'c1', outPoint: 1 }), ['INVALID_TIME_RANGE']],
    ['one-sided trim of the out point before the in point', act('clip/trim', { clipId: 'c1', outPoint: 0.5 }), ['INVALID_TIME_RANGE']],
    ['one-sided trim of the in point past the out point', act('clip/trim', { clipId: 'c1', inPoint: 7 }), ['INVALID_TIME_RANGE']],
    ['one-sided trim that keeps a duration', act('clip/trim', { clipId: 'c1', outPoint: 1.5 }), []],
    ['trim of a missing clip', act('clip/trim', { clipId: 'gone', outPoint: 1 }), ['CLIP_NOT_FOUND']],
    ['effect update with an empty clip id', act('effect/update', { clipId: '', effectId: 'e1', params: {} }), ['INVALID_PARAMS']],
    ['effect missing on the clip', act('effect/remove', { clipId: 'c1', effectId: 'e9' }), ['EFFECT_NOT_FOUND']],
    ['add on a locked track', act('clip/add', { trackId: 'locked', mediaId: 'media-1', startTime: 0 }), ['TRACK_LOCKED']],
    ['add of unknown media at a negative time', act('clip/add', { trackId: 'v1', mediaId: 'x', startTime: -1 }), ['MEDIA_NOT_FOUND', 'INVALID_PARAMS']],
    ['volume above 4', act('audio/setVolume', { clipId: 'c1', volume: 4.5 }), ['INVALID_PARAMS']],
    ['removing a locked track', act('track/remove', { trackId: 'locked' }), []],
    ['slip of a clip that does not exist', act('clip/slip', { clipId: 'gone', delta: 1 }), []],
    ['missing type', act(undefined, {}), ['INVALID_TYPE']],
    ['missing params', act('clip/remove', null), ['INVALID_PARAMS']],
  ])('%s', (_name, action, expected) => {
    expect(codes(action)).toEqual(expected);
  });

  it('writes the messages and paths of the table', () => {
    expect(messages(act('track/reorder', { trackId: 'v1', newPosition: 3 }))).toEqual(['New position must be between 0 and 2']);
    expect(messages(act('widget/spin', {}))).toEqual(['Unknown action type: widget/spin']);
    expect(messages(act('clip/split', { clipId: 'c1', time: 9 }))).toEqual(['Split time must be within clip bounds (2 to 8)']);
    expect(messages(act('effect/update', { clipId: '', effectId: 'e1' }))).toEqual(['Clip ID is required and must be a string']);
    expect(messages(act('project/updateSettings', [1, 2]))).toEqual(['Settings must be an object']);
    expect(messages(act('track/lock', { trackId: 'v1', locked: 'yes' }))).toEqual(['Locked parameter must be a boolean']);
    const [locked, missing] = validator.validate(act('clip/move', { clipId: 'c-locked', startTime: 1, trackId: 'nope' }), project).errors;
    expect(locked).toEqual({ code: 'TRACK_LOCKED', message: 'Track containing clip c-locked is locked', path: 'params.clipId' });
    expect(missing).toEqual({ code: 'TRACK_NOT_FOUND', message: 'Target track with ID nope not found', path: 'params.trackId' });
    const [range] = validator.validate(act('clip/trim', { clipId: 'c1', inPoint: 7 }), project).errors;
    expect(range).toEqual({ code: 'INVALID_TIME_RANGE', message: 'Out-point must be greater than in-point', path: 'params' });
    expect(validator.validate(act(42, {}), project).errors[0]).toEqual({
      code: 'INVALID_TYPE',
      message: 'Action type is required and must be a string',
    });
  });
});

describe('describeAction and getActionTarget', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['track/add', { trackType: 'audio' }, 'Add audio track'],
    ['effect/add', { effectType: 'blur' }, 'Add blur effect'],
    ['track/consolidate', {}, 'Remove gaps'],
    ['track/lock', {}, 'track: lock'],
    ['clip/slip', {}, 'clip: slip'],
  ])('%s is described as %s', (type, params, text) => {
    expect(describeAction({ type, params })).toBe(text);
  });

  it('takes the first target key with a non-empty text', () => {
    expect(getActionTarget({ params: { clipId: '', trackId: 't1' } })).toBe('t1');
    expect(getActionTarget({ params: { leftClipId: 'x' } })).toBeUndefined();
  });
});
