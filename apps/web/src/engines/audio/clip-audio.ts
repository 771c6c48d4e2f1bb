/**
 * Pure helpers every audio path shares, so preview and export hear the same volumes: defaults,
 * the volume range, gain ramps from volume keyframes, effect-list filters, and the rules by which a
 * clip borrows effects and keyframes from its linked twin on another track.
 */
import type { AudioEffect, Clip, Keyframe, TimelineModel, Track, TrackType } from '@/project/types';
import { keyframeEngine } from '@/engines/animation/keyframe-engine';
import { isSerializedNoiseProfile } from './noise-profile';

export const DEFAULT_AUDIO_CONFIG = Object.freeze({
  sampleRate: 48000,
  channels: 2,
  bufferSize: 4096,
  latencyHint: 'interactive' as AudioContextLatencyCategory,
});

export const VOLUME_MIN = 0;
export const VOLUME_MAX = 4;
export const LINKED_CLIP_TOLERANCE = 0.01;

export type VolumeCurve = 'linear' | 'exponential' | 'logarithmic' | 's-curve' | 'bezier';

export interface VolumeKeyframe {
  time: number;
  value: number;
  curve?: VolumeCurve;
  bezierControls?: { cp1x: number; cp1y: number; cp2x: number; cp2y: number };
}

export interface GainPoint {
  time: number;
  value: number;
}

const SAME_TIME = 0.0001;

export function clampVolume(value: number): number {
  return Math.min(VOLUME_MAX, Math.max(VOLUME_MIN, value));
}

function normalizePoints(keyframes: readonly VolumeKeyframe[] | undefined): GainPoint[] {
  return (keyframes ?? [])
    .filter((k) => Number.isFinite(k.time) && k.time >= 0 && Number.isFinite(k.value))
    .map((k) => ({ time: k.time, value: clampVolume(k.value) }))
    .sort((a, b) => a.time - b.time);
}

function valueAt(points: GainPoint[], t: number, fallback: number): number {
  if (points.length === 0) return fallback;
  for (let i = 0; i < points.length; i++) {
    const point = points[i]!;
    if (Math.abs(point.time - t) <= SAME_TIME) return point.value;
    if (point.time > t) {
      if (i === 0) return fallback;
      const before = points[i - 1]!;
      if (point.time - before.time <= SAME_TIME) return point.value;
      const f = (t - before.time) / (point.time - before.time);
      return clampVolume(before.value + (point.value - before.value) * f);
    }
  }
  return points[points.length - 1]!.value;
}

/** The gain points of the stretch [start, start + length] of a clip, times relative to the stretch. */
export function getVolumeAutomationPointsForRange(
  keyframes: readonly VolumeKeyframe[] | undefined,
  stretchStart: number,
  stretchLength: number,
  baseVolume: number,
): GainPoint[] {
  const points = normalizePoints(keyframes);
  const base = clampVolume(baseVolume);
  if (stretchLength <= 0 || points.length === 0) return [];
  const a = Math.max(0, stretchStart);
  const b = a + stretchLength;
  const list: GainPoint[] = [{ time: 0, value: valueAt(points, a, base) }];
  for (const p of points) if (p.time > a && p.time < b) list.push({ time: p.time - a, value: p.value });
  list.push({ time: stretchLength, value: valueAt(points, b, base) });
  const merged: GainPoint[] = [];
  for (const p of list) {
    if (merged.length > 0 && Math.abs(p.time - merged[merged.length - 1]!.time) <= SAME_TIME) merged[merged.length - 1] = p;
    else merged.push(p);
  }
  return merged;
}

/** Writes a stretch's gain points onto a gain parameter from audio-context time `startTime` on. */
export function scheduleVolumeAutomationOnGain(
  gain: GainNode,
  keyframes: readonly VolumeKeyframe[] | undefined,
  baseVolume: number,
  stretchStart: number,
  stretchLength: number,
  startTime: number,
  /** Timeline seconds per second of audio-context time (the clock's playback rate). */
  timeScale = 1,
): void {
  const param = gain.gain;
  param.cancelScheduledValues(startTime);
  const points = getVolumeAutomationPointsForRange(keyframes, stretchStart, stretchLength, baseVolume);
  if (points.length === 0) {
    param.setValueAtTime(clampVolume(baseVolume), startTime);
    return;
  }
  param.setValueAtTime(points[0]!.value, startTime);
  for (const p of points.slice(1)) param.linearRampToValueAtTime(p.value, startTime + p.time / timeScale);
}

export function getPreviewAudioEffects(effects: readonly AudioEffect[]): AudioEffect[] {
  return effects.filter((e) => e.metadata?.previewBypass !== true);
}

export function getPanFromAudioEffects(effects: readonly AudioEffect[]): number {
  const pan = effects.find((e) => e.type === 'pan' && typeof e.params?.value === 'number');
  return pan ? Math.min(1, Math.max(-1, pan.params.value as number)) : 0;
}

export { isSerializedNoiseProfile };

export function splitProfileAwareNoiseReductionEffects(effects: readonly AudioEffect[]): {
  profileAwareNoiseEffects: AudioEffect[];
  realtimeEffects: AudioEffect[];
} {
  const profileAwareNoiseEffects: AudioEffect[] = [];
  const realtimeEffects: AudioEffect[] = [];
  for (const e of effects) {
    if (e.type === 'noiseReduction' && isSerializedNoiseProfile(e.params?.profile)) profileAwareNoiseEffects.push(e);
    else realtimeEffects.push(e);
  }
  return { profileAwareNoiseEffects, realtimeEffects };
}

export interface LinkedAudioClip {
  clip: Clip;
  track: Track;
}

function linkRank(ownType: TrackType | undefined, type: TrackType): number {
  if (ownType === 'audio') return type === 'video' || type === 'audio' ? 0 : type === 'image' ? 1 : 3;
  return type === 'audio' ? 0 : type === 'video' ? 1 : type === 'image' ? 2 : 3;
}

function areLinked(a: Clip, b: Clip): boolean {
  return (
    a.id !== b.id &&
    a.mediaId === b.mediaId &&
    (a.audioTrackIndex ?? 0) === (b.audioTrackIndex ?? 0) &&
    Math.abs(a.startTime - b.startTime) <= LINKED_CLIP_TOLERANCE &&
    Math.abs((a.inPoint ?? 0) - (b.inPoint ?? 0)) <= LINKED_CLIP_TOLERANCE
  );
}

/** Linked clips on tracks other than the clip's own, by track rank (stable). */
export function getLinkedAudioClips(clip: Clip, timeline: TimelineModel): LinkedAudioClip[] {
  const ownType = timeline.tracks.find((t) => t.id === clip.trackId)?.type;
  const linked: LinkedAudioClip[] = [];
  for (const track of timeline.tracks) {
    if (track.id === clip.trackId) continue;
    for (const other of track.clips) if (areLinked(clip, other)) linked.push({ clip: other, track });
  }
  return linked
    .map((entry, index) => ({ entry, index, rank: linkRank(ownType, entry.track.type) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((r) => r.entry);
}

function resolveFromLinked<T>(clip: Clip, timeline: TimelineModel, pick: (c: Clip) => T[] | undefined): T[] {
  const own = pick(clip);
  if (own && own.length > 0) return own;
  for (const { clip: other } of getLinkedAudioClips(clip, timeline)) {
    const borrowed = pick(other);
    if (borrowed && borrowed.length > 0) return borrowed;
  }
  return [];
}

export function resolveClipAudioEffects(clip: Clip, timeline: TimelineModel): AudioEffect[] {
  return resolveFromLinked(clip, timeline, (c) => c.audioEffects);
}

/** Steps each keyframe segment is cut into when a keyframed volume becomes gain points. */
const VOLUME_SEGMENT_STEPS = 16;

function keyframesOf(clip: Pick<Clip, 'keyframes'>, property: string): Keyframe[] {
  return (clip.keyframes ?? []).filter((k) => k.property === property && typeof k.value === 'number').sort((a, b) => a.time - b.time);
}

/** A keyframed number at clip-local τ through the keyframe evaluator the pictures use. */
function keyframedAt(keys: readonly Keyframe[], t: number): number {
  const value = keyframeEngine.getValueAtTime(keys, t).value;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/**
 * The clip's gain points: its volume automation (ducking) and its "volume" keyframes, which stand
 * for the clip's volume at their times. Both are read as linear gain points by the preview and the
 * export alike; keyframe segments are cut into steps that follow their easing.
 */
export function resolveClipVolumeAutomation(clip: Clip, timeline: TimelineModel): VolumeKeyframe[] {
  const automation = resolveFromLinked(clip, timeline, (c) => c.automation?.volume);
  const keys = keyframesOf(clip, 'volume');
  if (keys.length === 0) return automation;
  const base = clip.volume > 0 ? clip.volume : 1;
  const points = normalizePoints(automation);
  const times = new Set<number>([0, clip.duration, ...points.map((p) => p.time)]);
  for (let i = 0; i < keys.length; i++) {
    const a = keys[i]!;
    const b = keys[i + 1];
    times.add(a.time);
    if (b) for (let k = 1; k < VOLUME_SEGMENT_STEPS; k++) times.add(a.time + ((b.time - a.time) * k) / VOLUME_SEGMENT_STEPS);
  }
  return [...times]
    .filter((t) => t >= 0 && t <= clip.duration)
    .sort((a, b) => a - b)
    .map((time) => ({ time, value: clampVolume(keyframedAt(keys, time) * (points.length > 0 ? valueAt(points, time, base) / base : 1)), curve: 'linear' as const }));
}

/** The clip's steady pan: its enabled pan effect (its own, or its linked clip's). */
export function resolveClipPan(clip: Clip, timeline: TimelineModel): number {
  const effects = resolveClipAudioEffects(clip, timeline);
  // A switched-off pan effect does not pan.
  const source = (effects.length > 0 ? effects : ((clip.effects ?? []) as unknown as AudioEffect[])).filter((e) => e.enabled);
  return getPanFromAudioEffects(source);
}

/** The clip's pan over clip-local time when it has "pan" keyframes, else undefined. */
export function clipPanCurve(clip: Pick<Clip, 'keyframes'>): ((localTime: number) => number) | undefined {
  const keys = keyframesOf(clip, 'pan');
  if (keys.length === 0) return undefined;
  return (t) => Math.min(1, Math.max(-1, keyframedAt(keys, t)));
}

export function resolveAudibleAudioTarget(clip: Clip, timeline: TimelineModel): Clip {
  if (clip.volume > 0) return clip;
  const audible = getLinkedAudioClips(clip, timeline).find(({ clip: c, track }) => track.type === 'audio' && c.volume > 0);
  return audible?.clip ?? clip;
}
