/**
 * Keeps the effects and transition bridges in step with the document. Each helper does nothing
 * while its bridge is not initialised. After an edit only what changed is written: tracks and
 * clips are compared by identity (the document is copied along the changed path only), so an
 * undo costs the changed tracks, not the whole timeline.
 */
import type { Clip, Project, Track } from '@/project/types';
import { getEffectsBridge, type EffectsBridge, type SerializedEffects } from './effects-bridge';
import { getTransitionBridge } from './transition-bridge';
import { hasGrading } from '@/engines/effects/color-grading';

function findMediaClip(project: Project, clipId: string): Clip | undefined {
  for (const track of project.timeline.tracks) {
    for (const clip of track.clips) if (clip.id === clipId) return clip;
  }
  return undefined;
}

/**
 * Writes one clip's effects (document order) and colour grading into the bridge. A clip with neither
 * only has the bridge forget what it held: opening a project of thousands of plain clips copies nothing.
 */
function writeClip(bridge: EffectsBridge, clip: Clip): void {
  if ((clip.effects?.length ?? 0) === 0 && !hasGrading(clip.colorGrading)) {
    bridge.clearEffects(clip.id);
    return;
  }
  bridge.deserializeEffects(clip.id, {
    effects: (clip.effects ?? []).map((e, order) => ({ id: e.id, type: e.type, enabled: e.enabled, params: e.params, order })),
    colorGrading: (clip.colorGrading ?? {}) as SerializedEffects['colorGrading'],
  });
}

/** Loads one clip's effects and grading into the bridge (or forgets them when the clip is gone). */
export function syncClipEffects(project: Project, clipOrId: string | Clip): void {
  const bridge = getEffectsBridge();
  if (!bridge.isInitialized()) return;
  const clip = typeof clipOrId === 'string' ? findMediaClip(project, clipOrId) : clipOrId;
  if (!clip) bridge.clearEffects(typeof clipOrId === 'string' ? clipOrId : '');
  else writeClip(bridge, clip);
}

interface TrackChanges {
  /** Tracks of the next document that are new or not the same object as before. */
  changed: Track[];
  /** Tracks of the previous document that are gone or were replaced. */
  replaced: Track[];
  nextIds: Set<string>;
}

function changedTracks(next: Project, previous: Project | null | undefined): TrackChanges {
  const before = new Map((previous?.timeline.tracks ?? []).map((t) => [t.id, t]));
  const nextIds = new Set<string>();
  const changed: Track[] = [];
  const replaced: Track[] = [];
  for (const track of next.timeline.tracks) {
    nextIds.add(track.id);
    const old = before.get(track.id);
    if (old === track) continue;
    changed.push(track);
    if (old) replaced.push(old);
  }
  for (const [id, old] of before) if (!nextIds.has(id)) replaced.push(old);
  return { changed, replaced, nextIds };
}

/**
 * Brings the effects bridge from `previous` to `next`: clips whose effects or grading changed are
 * written, clips that are gone are forgotten. Without a previous document every clip is written.
 */
export function syncAllEffects(next: Project, previous: Project | null | undefined): void {
  const bridge = getEffectsBridge();
  if (!bridge.isInitialized()) return;
  const { changed, replaced } = changedTracks(next, previous);
  if (changed.length === 0 && replaced.length === 0) return;
  // The replaced tracks' clips; those still present are taken out as they are met, what stays is gone.
  const oldClips = new Map<string, Clip>();
  for (const track of replaced) for (const clip of track.clips) oldClips.set(clip.id, clip);
  for (const track of changed) {
    for (const clip of track.clips) {
      const old = oldClips.size > 0 ? oldClips.get(clip.id) : undefined;
      if (old) oldClips.delete(clip.id);
      if (old && (old === clip || (old.effects === clip.effects && old.colorGrading === clip.colorGrading))) continue;
      writeClip(bridge, clip);
    }
  }
  for (const id of oldClips.keys()) bridge.clearEffects(id);
}

export function syncTrackTransitions(project: Project, trackId: string): void {
  const bridge = getTransitionBridge();
  if (!bridge.isInitialized()) return;
  const track = project.timeline.tracks.find((t) => t.id === trackId);
  if (!track) bridge.clearTransitionsForTrack(trackId);
  else bridge.setTransitionsForTrack(trackId, track.transitions ?? []);
}

/** Brings the transition bridge from `previous` to `next`, writing only tracks whose transitions changed. */
export function syncAllTransitions(next: Project, previous: Project | null | undefined): void {
  const bridge = getTransitionBridge();
  if (!bridge.isInitialized()) return;
  const { changed, replaced, nextIds } = changedTracks(next, previous);
  const old = new Map(replaced.map((t) => [t.id, t]));
  for (const track of replaced) if (!nextIds.has(track.id)) bridge.clearTransitionsForTrack(track.id);
  for (const track of changed) {
    if (old.get(track.id)?.transitions === track.transitions) continue;
    bridge.setTransitionsForTrack(track.id, track.transitions ?? []);
  }
}

/** Writes the whole document into both bridges (after a bridge initialises on an open project). */
export function syncProjectIntoBridges(project: Project): void {
  syncAllEffects(project, null);
  syncAllTransitions(project, null);
}
