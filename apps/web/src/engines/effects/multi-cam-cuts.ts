/**
 * The cut of a multi-camera group as timeline clips. At any moment of the group's stretch at most one
 * angle shows: its picture and sound are a clip on the angle's track that carries a link to the group
 * (`metadata.multiCam`), a piece of the angle's source clip placed `offset` seconds later. Every edit
 * here is planned on the document and answered as the tracks it changes and the new group list, so
 * the caller applies it as one step of the edit history; the preview and the export read the clips.
 *
 * - Making a group keeps the first angle's clip as the cut and takes the other angles' clips off the
 *   timeline (their sources stay in the group).
 * - Switching to an angle at a time cuts to it from there up to the next cut (the next start of a
 *   clip of the group) or the group's end, wherever the angle has picture.
 * - Changing an angle's offset re-times each of its stretches in place: the same stretch of the
 *   timeline shows the source `offset` seconds later, shortened where the source runs out.
 * - Removing an angle gives its stretches to the angle that is active afterwards; deleting a group
 *   leaves its cut on the timeline as plain clips.
 */
import { v4 as uuidv4 } from 'uuid';
import type { Clip, MultiCamClipLink, Project, ProjectCameraAngle, ProjectMultiCamGroup, Track } from '@/project/types';
import { splitSpeed, type SpeedPiece } from '@/project/speed';
import { deepCopy } from '@/project/actions/clone';
import { ANGLE_COLORS } from './multi-cam-engine';

/** Pieces shorter than this (seconds) are dropped rather than kept as slivers. */
const MIN_PIECE = 1e-3;
const EPSILON = 1e-6;

/** What an edit changes: the new form of each track it touches, and the whole new group list. */
export interface MultiCamEdit {
  tracks: Track[];
  groups: ProjectMultiCamGroup[];
}

/** A refusal the user is told about; nothing was changed. */
export class MultiCamEditError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'MultiCamEditError';
  }
}

const endOf = (item: { startTime: number; duration: number }) => item.startTime + item.duration;

export function linkOf(clip: Clip): MultiCamClipLink | undefined {
  const link = clip.metadata?.multiCam;
  return link && typeof link.groupId === 'string' && typeof link.angleId === 'string' ? link : undefined;
}

function withLink(clip: Clip, link: MultiCamClipLink | undefined): Clip {
  const metadata = { ...(clip.metadata ?? {}) };
  if (link) metadata.multiCam = { ...link };
  else delete metadata.multiCam;
  const next: Clip = { ...clip, metadata };
  if (Object.keys(metadata).length === 0) delete next.metadata;
  return next;
}

function withSpeedPiece(clip: Clip, piece: SpeedPiece, startTime: number): Clip {
  const next: Clip = { ...clip, startTime, inPoint: piece.inPoint, outPoint: piece.outPoint, duration: piece.duration };
  if (piece.speedKeyframes) next.speedKeyframes = piece.speedKeyframes;
  if (piece.freezeFrames) next.freezeFrames = piece.freezeFrames;
  return next;
}

/** The part of a clip that plays over the timeline stretch [from, to) (same id), or null when it is too short. */
export function pieceOf(clip: Clip, from: number, to: number): Clip | null {
  const start = Math.max(from, clip.startTime);
  const end = Math.min(to, endOf(clip));
  if (end - start < MIN_PIECE) return null;
  let piece = clip;
  if (start > piece.startTime + EPSILON) piece = withSpeedPiece(piece, splitSpeed(piece, start - piece.startTime)[1], start);
  if (end < endOf(piece) - EPSILON) piece = withSpeedPiece(piece, splitSpeed(piece, end - piece.startTime)[0], piece.startTime);
  return piece;
}

/** The angle's source clip where the offset puts it on the timeline, or nothing without a source. */
function placedSource(angle: ProjectCameraAngle): Clip | undefined {
  const source = angle.source;
  return source ? { ...source, startTime: source.startTime + angle.offset } : undefined;
}

/** The clips of the group's cut, in time order. */
export function cutClips(project: Project, groupId: string): Clip[] {
  return project.timeline.tracks
    .flatMap((track) => track.clips)
    .filter((clip) => linkOf(clip)?.groupId === groupId)
    .sort((a, b) => a.startTime - b.startTime);
}

/** The angle the group's cut shows at the time, if any. */
export function angleShownAt(project: Project, groupId: string, time: number): string | undefined {
  const clip = cutClips(project, groupId).find((c) => c.startTime <= time + EPSILON && time < endOf(c) - EPSILON);
  return clip ? linkOf(clip)?.angleId : undefined;
}

/** The tracks as an edit changes them: clips replaced per track, with the set of tracks touched. */
class TrackWork {
  private readonly clips = new Map<string, Clip[]>();

  constructor(private readonly project: Project) {}

  private trackOf(trackId: string): Track {
    const track = this.project.timeline.tracks.find((t) => t.id === trackId);
    if (!track) throw new MultiCamEditError('The track of this angle is no longer in the project');
    return track;
  }

  list(trackId: string): Clip[] {
    let clips = this.clips.get(trackId);
    if (!clips) {
      const track = this.trackOf(trackId);
      if (track.locked) throw new MultiCamEditError(`Track "${track.name}" is locked`);
      clips = track.clips.slice();
      this.clips.set(trackId, clips);
    }
    return clips;
  }

  /** The clips of every track, edited ones as they are now. */
  all(): Clip[] {
    return this.project.timeline.tracks.flatMap((t) => this.clips.get(t.id) ?? t.clips);
  }

  replace(trackId: string, clipId: string, pieces: Clip[]): void {
    const clips = this.list(trackId);
    const at = clips.findIndex((c) => c.id === clipId);
    if (at !== -1) clips.splice(at, 1, ...pieces);
  }

  add(clip: Clip): void {
    const clips = this.list(clip.trackId);
    const end = endOf(clip);
    const blocking = clips.find((c) => linkOf(c)?.groupId !== linkOf(clip)?.groupId && c.startTime < end - EPSILON && clip.startTime < endOf(c) - EPSILON);
    if (blocking) throw new MultiCamEditError(`Another clip on track "${this.trackOf(clip.trackId).name}" is in the way of this angle`);
    clips.push(clip);
  }

  /** The changed tracks, clips in time order, transitions kept only between clips that still touch. */
  tracks(): Track[] {
    return [...this.clips.entries()].map(([trackId, list]) => {
      const track = this.trackOf(trackId);
      const clips = list.slice().sort((a, b) => a.startTime - b.startTime);
      const byId = new Map(clips.map((c) => [c.id, c]));
      const transitions = (track.transitions ?? []).filter((t) => {
        const a = byId.get(t.clipAId);
        const b = byId.get(t.clipBId);
        return !!a && !!b && Math.abs(endOf(a) - b.startTime) <= 0.001;
      });
      return { ...track, clips, transitions };
    });
  }
}

/** Takes the group's cut out of [from, to): clips inside go, clips across an end keep their outside parts. */
function cutOut(work: TrackWork, groupId: string, from: number, to: number): void {
  for (const clip of work.all()) {
    if (linkOf(clip)?.groupId !== groupId || clip.startTime >= to - EPSILON || endOf(clip) <= from + EPSILON) continue;
    const left = pieceOf(clip, clip.startTime, from);
    const right = pieceOf(clip, to, endOf(clip));
    const pieces = [left, right && left ? { ...right, id: uuidv4() } : right].filter((c): c is Clip => c !== null);
    work.replace(clip.trackId, clip.id, pieces);
  }
}

/** Puts the angle into the cut over [from, to), where it has picture. */
function fill(work: TrackWork, group: ProjectMultiCamGroup, angle: ProjectCameraAngle, from: number, to: number): void {
  const placed = placedSource(angle);
  if (!placed) return;
  const segment = pieceOf(withLink({ ...placed, id: uuidv4(), trackId: angle.trackId }, { groupId: group.id, angleId: angle.id }), from, to);
  if (segment) work.add(segment);
}

function groupIn(groups: readonly ProjectMultiCamGroup[], groupId: string): ProjectMultiCamGroup {
  const group = groups.find((g) => g.id === groupId);
  if (!group) throw new MultiCamEditError('The multi-camera group is no longer there');
  return group;
}

function angleIn(group: ProjectMultiCamGroup, angleId: string): ProjectCameraAngle {
  const angle = group.angles.find((a) => a.id === angleId);
  if (!angle) throw new MultiCamEditError('The angle is no longer in the group');
  return angle;
}

/** The group list with one group replaced by what `change` makes of a copy of it. */
function changeGroup(groups: readonly ProjectMultiCamGroup[], groupId: string, change: (group: ProjectMultiCamGroup) => void): ProjectMultiCamGroup[] {
  return groups.map((g) => {
    if (g.id !== groupId) return g;
    const copy = deepCopy(g);
    change(copy);
    return copy;
  });
}

function markActive(group: ProjectMultiCamGroup, angleId: string): void {
  group.activeAngleId = angleId;
  for (const a of group.angles) a.isActive = a.id === angleId;
}

const groupsOf = (project: Project) => project.multiCamGroups ?? [];

/**
 * A new group of the clips (two or more, none already in a group), one angle each in the order given,
 * the first active: its clip becomes the cut, the others leave the timeline.
 */
export function planGroupCreation(project: Project, name: string, clipIds: readonly string[], id: string, now: number): { edit: MultiCamEdit; group: ProjectMultiCamGroup } {
  const all = project.timeline.tracks.flatMap((t) => t.clips);
  const clips = clipIds.map((clipId) => all.find((c) => c.id === clipId));
  if (clips.length < 2 || clips.some((c) => !c)) throw new MultiCamEditError('Choose two or more clips of the timeline');
  const chosen = clips as Clip[];
  const taken = chosen.find((c) => linkOf(c) && groupsOf(project).some((g) => g.id === linkOf(c)!.groupId));
  if (taken) throw new MultiCamEditError('A chosen clip is already part of a multi-camera group');
  const angles = chosen.map(
    (clip, k): ProjectCameraAngle => ({
      id: `angle_${k + 1}`,
      name: `Angle ${k + 1}`,
      clipId: clip.id,
      trackId: clip.trackId,
      offset: 0,
      color: ANGLE_COLORS[k % ANGLE_COLORS.length]!,
      isActive: k === 0,
      source: withLink(deepCopy(clip), undefined),
    }),
  );
  const startTime = Math.min(...chosen.map((c) => c.startTime));
  const group: ProjectMultiCamGroup = {
    id,
    name,
    angles,
    activeAngleId: angles[0]!.id,
    syncPoint: 0,
    startTime,
    duration: Math.max(...chosen.map(endOf)) - startTime,
    createdAt: now,
  };
  const work = new TrackWork(project);
  chosen.forEach((clip, k) => work.replace(clip.trackId, clip.id, k === 0 ? [withLink(clip, { groupId: id, angleId: angles[0]!.id })] : []));
  return { edit: { tracks: work.tracks(), groups: [...groupsOf(project), group] }, group };
}

/**
 * Cuts the group to the angle at the time, up to the next cut or the group's end, where the angle has
 * picture; the angle becomes the active one. Outside the group's stretch only the active angle changes.
 */
export function planAngleSwitch(project: Project, groupId: string, angleId: string, time: number): MultiCamEdit {
  const group = groupIn(groupsOf(project), groupId);
  const angle = angleIn(group, angleId);
  const groups = changeGroup(groupsOf(project), groupId, (g) => markActive(g, angleId));
  const groupEnd = endOf(group);
  const work = new TrackWork(project);
  if (time >= group.startTime - EPSILON && time < groupEnd - MIN_PIECE) {
    const nextCut = cutClips(project, groupId).find((c) => c.startTime > time + MIN_PIECE)?.startTime ?? groupEnd;
    const placed = placedSource(angle);
    if (!placed) throw new MultiCamEditError(`${angle.name} has no clip to cut to`);
    const from = Math.max(time, group.startTime, placed.startTime);
    const to = Math.min(nextCut, groupEnd, endOf(placed));
    const shown = cutClips(project, groupId).filter((c) => linkOf(c)!.angleId === angleId && c.startTime <= from + EPSILON && endOf(c) >= to - EPSILON);
    if (to - from >= MIN_PIECE && shown.length === 0) {
      cutOut(work, groupId, from, to);
      fill(work, group, angle, from, to);
    }
  }
  return { tracks: work.tracks(), groups };
}

/** Sets the angle's offset and re-times every stretch of the cut that shows it. */
export function planAngleOffset(project: Project, groupId: string, angleId: string, offset: number): MultiCamEdit {
  const groups = changeGroup(groupsOf(project), groupId, (g) => void (angleIn(g, angleId).offset = offset));
  const angle = angleIn(groupIn(groups, groupId), angleId);
  const work = new TrackWork(project);
  const source = angle.source;
  if (source) {
    for (const clip of cutClips(project, groupId).filter((c) => linkOf(c)!.angleId === angleId)) {
      // The stretch keeps its own looks; its timing comes from the source at the new offset.
      const timing = { startTime: source.startTime + offset, duration: source.duration, inPoint: source.inPoint, outPoint: source.outPoint, speedKeyframes: source.speedKeyframes, freezeFrames: source.freezeFrames };
      const retimed: Clip = { ...clip, ...timing };
      if (!timing.speedKeyframes) delete retimed.speedKeyframes;
      if (!timing.freezeFrames) delete retimed.freezeFrames;
      const piece = pieceOf(retimed, clip.startTime, endOf(clip));
      work.replace(clip.trackId, clip.id, piece ? [piece] : []);
    }
  }
  return { tracks: work.tracks(), groups };
}

export function planAngleRename(project: Project, groupId: string, angleId: string, name: string): MultiCamEdit {
  return { tracks: [], groups: changeGroup(groupsOf(project), groupId, (g) => void (angleIn(g, angleId).name = name)) };
}

/** Removes the angle; its stretches of the cut go to the angle active afterwards (the first remaining when it was active). */
export function planAngleRemoval(project: Project, groupId: string, angleId: string): MultiCamEdit {
  const groups = changeGroup(groupsOf(project), groupId, (g) => {
    angleIn(g, angleId);
    g.angles = g.angles.filter((a) => a.id !== angleId);
    if (g.activeAngleId === angleId) markActive(g, g.angles[0]?.id ?? '');
  });
  const group = groupIn(groups, groupId);
  const heir = group.angles.find((a) => a.id === group.activeAngleId);
  const work = new TrackWork(project);
  for (const clip of cutClips(project, groupId).filter((c) => linkOf(c)!.angleId === angleId)) {
    cutOut(work, groupId, clip.startTime, endOf(clip));
    if (heir) fill(work, group, heir, clip.startTime, endOf(clip));
  }
  return { tracks: work.tracks(), groups };
}

/** Deletes the group; its cut stays on the timeline as plain clips. */
export function planGroupDeletion(project: Project, groupId: string): MultiCamEdit {
  groupIn(groupsOf(project), groupId);
  const work = new TrackWork(project);
  for (const clip of cutClips(project, groupId)) work.replace(clip.trackId, clip.id, [withLink(clip, undefined)]);
  return { tracks: work.tracks(), groups: groupsOf(project).filter((g) => g.id !== groupId) };
}
