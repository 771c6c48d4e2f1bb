// Small documents for the action engine's tests and benchmark.
import { createDefaultProject, createDefaultTransform } from '../factory';
import type { Clip, MediaItem, Project, Track, TrackType } from '../types';

export interface ClipSpec {
  id: string;
  start: number;
  duration: number;
  inPoint?: number;
  mediaId?: string;
  extra?: Partial<Clip>;
}

export interface TrackSpec {
  id: string;
  type?: TrackType;
  locked?: boolean;
  clips?: ClipSpec[];
}

export function makeClip(trackId: string, spec: ClipSpec): Clip {
  const inPoint = spec.inPoint ?? 0;
  return {
    id: spec.id,
    mediaId: spec.mediaId ?? 'media-1',
    trackId,
    startTime: spec.start,
    duration: spec.duration,
    inPoint,
    outPoint: inPoint + spec.duration,
    effects: [],
    audioEffects: [],
    transform: createDefaultTransform(),
    volume: 1,
    keyframes: [],
    ...spec.extra,
  };
}

export function makeMedia(id: string, duration = 10, extra: Partial<MediaItem> = {}): MediaItem {
  return {
    id,
    name: `${id}.mp4`,
    type: 'video',
    fileHandle: null,
    blob: null,
    metadata: { duration, width: 1920, height: 1080, frameRate: 30, codec: 'avc', sampleRate: 48000, channels: 2, fileSize: 1000 },
    thumbnailUrl: null,
    waveformData: null,
    ...extra,
  };
}

export function makeProject(tracks: TrackSpec[], media: MediaItem[] = [makeMedia('media-1')]): Project {
  const project = createDefaultProject('Fixture');
  const built: Track[] = tracks.map((t, i) => ({
    id: t.id,
    type: t.type ?? 'video',
    name: `Track ${i + 1}`,
    clips: (t.clips ?? []).map((c) => makeClip(t.id, c)),
    transitions: [],
    locked: t.locked ?? false,
    hidden: false,
    muted: false,
    solo: false,
  }));
  project.mediaLibrary.items = media;
  project.timeline.tracks = built;
  let end = 0;
  for (const t of built) for (const c of t.clips) end = Math.max(end, c.startTime + c.duration);
  project.timeline.duration = end;
  return project;
}

/** [start, end] of each clip of a track, in time order. */
export function spans(project: Project, trackId: string): [number, number][] {
  const track = project.timeline.tracks.find((t) => t.id === trackId)!;
  return track.clips
    .slice()
    .sort((a, b) => a.startTime - b.startTime)
    .map((c) => [c.startTime, c.startTime + c.duration]);
}
