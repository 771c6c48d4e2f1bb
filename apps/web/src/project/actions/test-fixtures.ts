// Small documents for the action engine's tests and benchmark.
import { createDefaultProject, createDefaultTransform } from '../factory';
import type { Clip, MediaItem, Project, Track, TrackType } from '../types';
import { projectFileText, type SavableProject } from '../storage/project-serializer';

export interface ClipShape {
  id: string;
  start: number;
  duration: number;
  inPoint?: number;
  mediaId?: string;
  extra?: Partial<Clip>;
}

export interface TrackShape {
  id: string;
  type?: TrackType;
  locked?: boolean;
  clips?: ClipShape[];
}

export function makeClip(trackId: string, shape: ClipShape): Clip {
  const inPoint = shape.inPoint ?? 0;
  return {
    id: shape.id,
    mediaId: shape.mediaId ?? 'media-1',
    trackId,
    startTime: shape.start,
    duration: shape.duration,
    inPoint,
    outPoint: inPoint + shape.duration,
    effects: [],
    audioEffects: [],
    transform: createDefaultTransform(),
    volume: 1,
    keyframes: [],
    ...shape.extra,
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

export function makeProject(tracks: TrackShape[], media: MediaItem[] = [makeMedia('media-1')]): Project {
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

/** The document as its project file holds it, without the modification time every change moves. */
export function savedFormOf(project: SavableProject): Record<string, unknown> {
  const saved = (JSON.parse(projectFileText(project)) as { project: Record<string, unknown> }).project;
  delete saved.modifiedAt;
  return saved;
}
