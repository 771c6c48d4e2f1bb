import type { Clip, Project, Track, Transition } from '../types';

export interface ClipLocation {
  trackIndex: number;
  clipIndex: number;
  track: Track;
  clip: Clip;
}

/** The first track with the id, searching in layer order. */
export function findTrack(project: Project, trackId: string): Track | undefined {
  const tracks = project.timeline.tracks;
  for (let i = 0; i < tracks.length; i++) if (tracks[i]!.id === trackId) return tracks[i];
  return undefined;
}

export function findTrackIndex(project: Project, trackId: string): number {
  const tracks = project.timeline.tracks;
  for (let i = 0; i < tracks.length; i++) if (tracks[i]!.id === trackId) return i;
  return -1;
}

/** The first clip with the id: tracks in order, each track's clips in order. */
export function locateClip(project: Project, clipId: string): ClipLocation | undefined {
  const tracks = project.timeline.tracks;
  for (let t = 0; t < tracks.length; t++) {
    const track = tracks[t]!;
    const clips = track.clips;
    for (let c = 0; c < clips.length; c++) {
      if (clips[c]!.id === clipId) return { trackIndex: t, clipIndex: c, track, clip: clips[c]! };
    }
  }
  return undefined;
}

export function findClip(project: Project, clipId: string): Clip | undefined {
  return locateClip(project, clipId)?.clip;
}

/** The first transition with the id over every track; a track without a list holds none. */
export function findTransition(project: Project, transitionId: string): Transition | undefined {
  for (const track of project.timeline.tracks) {
    for (const transition of track.transitions ?? []) if (transition.id === transitionId) return transition;
  }
  return undefined;
}
