/**
 * Keeps the effects and transition bridges in step with the document. Each helper
 * does nothing while its bridge is not initialised.
 */
import type { Project } from '@/project/types';
import { getEffectsBridge, type SerializedEffects } from './effects-bridge';
import { getTransitionBridge } from './transition-bridge';

function findMediaClip(project: Project, clipId: string) {
  for (const track of project.timeline.tracks) {
    for (const clip of track.clips) if (clip.id === clipId) return clip;
  }
  return undefined;
}

/** Loads the clip's effects (document order) and the bridge's own grading into the bridge. */
export function syncClipEffects(project: Project, clipId: string): void {
  const bridge = getEffectsBridge();
  if (!bridge.isInitialized()) return;
  const clip = findMediaClip(project, clipId);
  if (!clip) {
    bridge.clearEffects(clipId);
    return;
  }
  const grading = bridge.getColorGrading(clipId);
  const colorGrading: SerializedEffects['colorGrading'] = {};
  if (grading.colorWheels) colorGrading.colorWheels = grading.colorWheels;
  if (grading.curves) colorGrading.curves = grading.curves;
  if (grading.lut) colorGrading.lut = { data: Array.from(grading.lut.data), size: grading.lut.size, intensity: grading.lut.intensity };
  if (grading.hsl) colorGrading.hsl = grading.hsl;
  if (grading.temperature !== undefined) colorGrading.temperature = grading.temperature;
  if (grading.tint !== undefined) colorGrading.tint = grading.tint;
  bridge.deserializeEffects(clipId, {
    effects: (clip.effects ?? []).map((e, order) => ({ id: e.id, type: e.type, enabled: e.enabled, params: e.params, order })),
    colorGrading,
  });
}

export function syncAllEffects(next: Project, previous: Project | null | undefined): void {
  const bridge = getEffectsBridge();
  if (!bridge.isInitialized()) return;
  const nextIds = new Set(next.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  for (const track of previous?.timeline.tracks ?? []) {
    for (const clip of track.clips) if (!nextIds.has(clip.id)) bridge.clearEffects(clip.id);
  }
  for (const id of nextIds) syncClipEffects(next, id);
}

export function syncTrackTransitions(project: Project, trackId: string): void {
  const bridge = getTransitionBridge();
  if (!bridge.isInitialized()) return;
  const track = project.timeline.tracks.find((t) => t.id === trackId);
  if (!track) bridge.clearTransitionsForTrack(trackId);
  else bridge.setTransitionsForTrack(trackId, track.transitions ?? []);
}

export function syncAllTransitions(next: Project, previous: Project | null | undefined): void {
  const bridge = getTransitionBridge();
  if (!bridge.isInitialized()) return;
  const nextIds = new Set(next.timeline.tracks.map((t) => t.id));
  for (const track of previous?.timeline.tracks ?? []) if (!nextIds.has(track.id)) bridge.clearTransitionsForTrack(track.id);
  for (const track of next.timeline.tracks) syncTrackTransitions(next, track.id);
}
