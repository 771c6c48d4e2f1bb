/**
 * Compound clips: reusable definitions made from a group of timeline clips, and instances that place
 * such a definition on a track. The document keeps both (`compoundClips`, `compoundInstances`); the
 * engine works on a copy loaded from it and hands its lists back.
 */
import type { Clip, Project, Track, Transform, Transition } from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import { timedRandomId } from '@/project/random-id';
import { splitSpeed, type SpeedPiece } from '@/project/speed';
import { buildTrack, defaultTrackName } from '@/project/track-builder';

export const COMPOUND_CLIP_COLORS: readonly string[] = Object.freeze([
  '#8b5cf6',
  '#ec4899',
  '#f97316',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#eab308',
  '#ef4444',
]);

export interface CompoundClipContent {
  /** Copies of the grouped clips with `startTime` relative to the earliest of them. */
  clips: Clip[];
  /** The tracks those clips came from. */
  tracks: Track[];
  /** From the earliest start to the latest end, in seconds. */
  duration: number;
}

export interface CompoundClip {
  id: string;
  name: string;
  content: CompoundClipContent;
  createdAt: number;
  modifiedAt: number;
  color: string;
}

export interface CompoundClipInstance {
  id: string;
  compoundClipId: string;
  trackId: string;
  startTime: number;
  duration: number;
  inPoint: number;
  outPoint: number;
  transform: Transform;
  volume: number;
}

export interface CreateCompoundClipOptions {
  name?: string;
  color?: string;
}

export interface FlattenedInstance {
  clips: Clip[];
  trackId: string;
  startTime: number;
}

/** Shorter than this, a piece of a clip or a placement counts as nothing. */
const EPSILON = 1e-6;

/** The part of the content a placement shows, in content seconds. */
function shownWindow(instance: Pick<CompoundClipInstance, 'inPoint' | 'outPoint' | 'duration'>, contentDuration: number): [number, number] {
  return [instance.inPoint, Math.min(instance.outPoint, instance.inPoint + instance.duration, contentDuration)];
}

/** The clip narrowed to one piece of its source span, as a split leaves it. */
function withPiece(clip: Clip, piece: SpeedPiece): Clip {
  const next: Clip = { ...clip, inPoint: piece.inPoint, outPoint: piece.outPoint, duration: piece.duration };
  if (piece.speedKeyframes) next.speedKeyframes = piece.speedKeyframes;
  if (piece.freezeFrames) next.freezeFrames = piece.freezeFrames;
  return next;
}

/** The content clips a placement shows, and the id each copy got in place of its content clip's. */
export interface ShownClips {
  clips: Clip[];
  ids: Map<string, string>;
}

/**
 * Copies of the content clips that the placement shows, cut to its in and out points the way a split
 * cuts a clip (each piece keeps its share of the source, the speed curve and the freezes), each at the
 * placement's start plus its offset from the in point. They keep their content track as `trackId`;
 * `newId` names each copy.
 */
export function shownClips(compound: CompoundClip, instance: Pick<CompoundClipInstance, 'startTime' | 'duration' | 'inPoint' | 'outPoint'>, newId: () => string): ShownClips {
  const [from, to] = shownWindow(instance, compound.content.duration);
  const clips: Clip[] = [];
  const ids = new Map<string, string>();
  for (const source of compound.content.clips) {
    const start = Math.max(source.startTime, from);
    const end = Math.min(source.startTime + source.duration, to);
    if (end - start <= EPSILON) continue;
    let clip = deepCopy(source);
    if (start - source.startTime > EPSILON) clip = withPiece(clip, splitSpeed(clip, start - source.startTime)[1]);
    if (clip.duration - (end - start) > EPSILON) clip = withPiece(clip, splitSpeed(clip, end - start)[0]);
    const id = newId();
    ids.set(source.id, id);
    clips.push({ ...clip, id, startTime: instance.startTime + (start - from) });
  }
  return { clips, ids };
}

/** Clips and transitions that join a track the project has. */
export interface FlattenJoin {
  trackId: string;
  clips: Clip[];
  transitions: Transition[];
}

/**
 * What flattening a placement puts on the timeline: the placement goes, and each content track that
 * shows a clip comes back as a track of the project, in the content's order.
 */
export interface FlattenPlan {
  instance: CompoundClipInstance;
  /** Onto the placement's own track, for the first content track of its type when that track is free there. */
  joined: FlattenJoin[];
  /** New tracks holding their clips and transitions, each with its index in the final track list. */
  added: { track: Track; index: number }[];
}

export interface FlattenIds {
  clip(): string;
  track(): string;
  transition(): string;
}

const overlaps = (a: { startTime: number; duration: number }, b: { startTime: number; duration: number }) =>
  a.startTime < b.startTime + b.duration - EPSILON && b.startTime < a.startTime + a.duration - EPSILON;

/**
 * The flattening of a placement in the project, or undefined when the placement, its compound clip or
 * its track is missing or it shows no clip. The content's clips come out where the placement showed
 * them. The picture tracks (video, image) keep their order around the placement's track: the first of
 * its type lands on that track when nothing there is in the way, the ones before it on new tracks
 * right above, the ones after it right below. Sound tracks come back as new tracks at the end, as
 * the editor adds them. A new track takes the content track's type, mute, solo, volume and pan, and
 * transitions between two clips that both come out come out with them.
 */
export function planFlatten(project: Pick<Project, 'timeline' | 'compoundInstances' | 'compoundClips'>, instanceId: string, ids: FlattenIds): FlattenPlan | undefined {
  const instance = (project.compoundInstances ?? []).find((i) => i.id === instanceId);
  const compound = instance && (project.compoundClips ?? []).find((c) => c.id === instance.compoundClipId);
  const tracks = project.timeline.tracks;
  const hostIndex = instance ? tracks.findIndex((t) => t.id === instance.trackId) : -1;
  if (!instance || !compound || hostIndex === -1) return undefined;
  const host = tracks[hostIndex]!;
  const { clips, ids: copies } = shownClips(compound, instance, ids.clip);
  if (clips.length === 0) return undefined;

  const groups = compound.content.tracks
    .map((source) => {
      const own = clips.filter((c) => c.trackId === source.id);
      const transitions = (source.transitions ?? [])
        .filter((x) => copies.has(x.clipAId) && copies.has(x.clipBId))
        .map((x) => ({ ...deepCopy(x), id: ids.transition(), clipAId: copies.get(x.clipAId)!, clipBId: copies.get(x.clipBId)! }));
      return { source, clips: own, transitions };
    })
    .filter((g) => g.clips.length > 0);
  const others = (project.compoundInstances ?? []).filter((i) => i.trackId === host.id && i.id !== instance.id);
  const free = (list: readonly Clip[]) => list.every((c) => !host.clips.some((held) => overlaps(held, c)) && !others.some((i) => overlaps(i, c)));
  const pictures = groups.filter((g) => g.source.type !== 'audio');
  const sounds = groups.filter((g) => g.source.type === 'audio');
  const hostGroup = pictures.find((g) => g.source.type === host.type && free(g.clips));
  const split = hostGroup ? pictures.indexOf(hostGroup) : pictures.length;
  const above = pictures.slice(0, split);
  const below = hostGroup ? pictures.slice(split + 1) : [];

  const named: Pick<Track, 'type'>[] = [...tracks];
  const newTrack = (group: (typeof groups)[number]): Track => {
    const { source } = group;
    const id = ids.track();
    const track: Track = {
      ...buildTrack(source.type, defaultTrackName(source.type, named), id),
      muted: source.muted,
      solo: source.solo,
      clips: group.clips.map((c) => ({ ...c, trackId: id })),
      transitions: group.transitions,
    };
    if (source.volume !== undefined) track.volume = source.volume;
    if (source.pan !== undefined) track.pan = source.pan;
    named.push(track);
    return track;
  };
  const added: FlattenPlan['added'] = [];
  above.forEach((g, i) => added.push({ track: newTrack(g), index: hostIndex + i }));
  below.forEach((g, i) => added.push({ track: newTrack(g), index: hostIndex + above.length + 1 + i }));
  const pictureCount = above.length + below.length;
  sounds.forEach((g, i) => added.push({ track: newTrack(g), index: tracks.length + pictureCount + i }));
  const joined: FlattenJoin[] = hostGroup ? [{ trackId: host.id, clips: hostGroup.clips.map((c) => ({ ...c, trackId: host.id })), transitions: hostGroup.transitions }] : [];
  return { instance: deepCopy(instance), joined, added: added.sort((a, b) => a.index - b.index) };
}

/**
 * The two placements a cut at timeline time `at` makes of a placement: the left keeps its id and ends
 * at the cut, the right (`rightId`) starts there with its in point where the left's out point is.
 * Undefined unless the cut falls inside it.
 */
export function splitInstance(instance: CompoundClipInstance, at: number, rightId: string): [CompoundClipInstance, CompoundClipInstance] | undefined {
  const offset = at - instance.startTime;
  if (!(offset > EPSILON && instance.duration - offset > EPSILON)) return undefined;
  const cut = instance.inPoint + offset;
  return [
    { ...deepCopy(instance), duration: offset, outPoint: cut },
    { ...deepCopy(instance), id: rightId, startTime: at, duration: instance.duration - offset, inPoint: cut },
  ];
}

export class NestedSequenceEngine {
  private compoundClips = new Map<string, CompoundClip>();
  private instances = new Map<string, CompoundClipInstance>();
  private instancesByCompound = new Map<string, Set<string>>();
  private colorIndex = 0;

  createCompoundClip(clips: readonly Clip[], tracks: readonly Track[], options: CreateCompoundClipOptions = {}): CompoundClip {
    if (clips.length === 0) throw new Error('Cannot create compound clip from empty selection');
    const start = Math.min(...clips.map((clip) => clip.startTime));
    const end = Math.max(...clips.map((clip) => clip.startTime + clip.duration));
    const trackIds = new Set(clips.map((clip) => clip.trackId));
    let color = options.color;
    if (!color) {
      color = COMPOUND_CLIP_COLORS[this.colorIndex % COMPOUND_CLIP_COLORS.length]!;
      this.colorIndex++;
    }
    const now = Date.now();
    const compound: CompoundClip = {
      id: timedRandomId('compound_', '_'),
      name: options.name ?? `Compound Clip ${this.compoundClips.size + 1}`,
      content: {
        clips: clips.map((clip) => ({ ...deepCopy(clip), startTime: clip.startTime - start })),
        tracks: tracks.filter((track) => trackIds.has(track.id)).map((track) => deepCopy(track)),
        duration: end - start,
      },
      createdAt: now,
      modifiedAt: now,
      color,
    };
    this.compoundClips.set(compound.id, compound);
    this.instancesByCompound.set(compound.id, new Set());
    return compound;
  }

  /**
   * Replaces the library and the placements by copies of the given ones. The colour turn goes on
   * after the colours already given out, so a reloaded library hands out the next one.
   */
  load(compounds: readonly CompoundClip[], instances: readonly CompoundClipInstance[]): void {
    this.compoundClips.clear();
    this.instances.clear();
    this.instancesByCompound.clear();
    for (const compound of compounds) {
      this.compoundClips.set(compound.id, deepCopy(compound));
      this.instancesByCompound.set(compound.id, new Set());
    }
    for (const instance of instances) {
      this.instances.set(instance.id, deepCopy(instance));
      this.instancesByCompound.get(instance.compoundClipId)?.add(instance.id);
    }
    this.colorIndex = Math.max(this.colorIndex, compounds.length);
  }

  getCompoundClip(id: string): CompoundClip | undefined {
    return this.compoundClips.get(id);
  }

  getAllCompoundClips(): CompoundClip[] {
    return [...this.compoundClips.values()];
  }

  updateCompoundClip(id: string, content: CompoundClipContent): boolean {
    const compound = this.compoundClips.get(id);
    if (!compound) return false;
    this.compoundClips.set(id, { ...compound, content, modifiedAt: Date.now() });
    return true;
  }

  renameCompoundClip(id: string, name: string): boolean {
    const compound = this.compoundClips.get(id);
    if (!compound) return false;
    this.compoundClips.set(id, { ...compound, name, modifiedAt: Date.now() });
    return true;
  }

  /** Refused (false) while instances of it exist. */
  deleteCompoundClip(id: string): boolean {
    if (this.getInstanceCount(id) > 0) return false;
    this.instancesByCompound.delete(id);
    return this.compoundClips.delete(id);
  }

  duplicateCompoundClip(id: string, name?: string): CompoundClip | undefined {
    const compound = this.compoundClips.get(id);
    if (!compound) return undefined;
    const now = Date.now();
    const copy: CompoundClip = {
      ...compound,
      id: timedRandomId('compound_', '_'),
      name: name ?? `${compound.name} (Copy)`,
      content: deepCopy(compound.content),
      createdAt: now,
      modifiedAt: now,
    };
    this.compoundClips.set(copy.id, copy);
    this.instancesByCompound.set(copy.id, new Set());
    return copy;
  }

  createInstance(compoundClipId: string, trackId: string, startTime: number): CompoundClipInstance | undefined {
    const compound = this.compoundClips.get(compoundClipId);
    if (!compound) return undefined;
    const duration = compound.content.duration;
    const instance: CompoundClipInstance = {
      id: timedRandomId('instance_', '_'),
      compoundClipId,
      trackId,
      startTime,
      duration,
      inPoint: 0,
      outPoint: duration,
      transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
      volume: 1,
    };
    this.instances.set(instance.id, instance);
    let set = this.instancesByCompound.get(compoundClipId);
    if (!set) {
      set = new Set();
      this.instancesByCompound.set(compoundClipId, set);
    }
    set.add(instance.id);
    return instance;
  }

  getInstance(id: string): CompoundClipInstance | undefined {
    return this.instances.get(id);
  }

  getInstancesForCompound(compoundClipId: string): CompoundClipInstance[] {
    const ids = this.instancesByCompound.get(compoundClipId) ?? new Set<string>();
    return [...ids].map((id) => this.instances.get(id)).filter((i): i is CompoundClipInstance => i !== undefined);
  }

  getAllInstances(): CompoundClipInstance[] {
    return [...this.instances.values()];
  }

  /** Merges the changes; `id` and `compoundClipId` stay. */
  updateInstance(id: string, changes: Partial<CompoundClipInstance>): boolean {
    const instance = this.instances.get(id);
    if (!instance) return false;
    this.instances.set(id, { ...instance, ...changes, id: instance.id, compoundClipId: instance.compoundClipId });
    return true;
  }

  deleteInstance(id: string): boolean {
    const instance = this.instances.get(id);
    if (!instance) return false;
    this.instances.delete(id);
    this.instancesByCompound.get(instance.compoundClipId)?.delete(id);
    return true;
  }

  /**
   * The clips the instance shows, at its time on its track (cut to its in and out points, see
   * `shownClips`); the instance is removed.
   */
  flattenInstance(id: string): FlattenedInstance | undefined {
    const instance = this.instances.get(id);
    if (!instance) return undefined;
    const compound = this.compoundClips.get(instance.compoundClipId);
    if (!compound) return undefined;
    const clips = shownClips(compound, instance, () => timedRandomId('flat_', '_')).clips.map((clip) => ({ ...clip, trackId: instance.trackId }));
    this.deleteInstance(id);
    return { clips, trackId: instance.trackId, startTime: instance.startTime };
  }

  getCompoundClipForInstance(id: string): CompoundClip | undefined {
    const instance = this.instances.get(id);
    return instance ? this.compoundClips.get(instance.compoundClipId) : undefined;
  }

  getInstanceCount(compoundClipId: string): number {
    return this.instancesByCompound.get(compoundClipId)?.size ?? 0;
  }

  clearAll(): void {
    this.compoundClips.clear();
    this.instances.clear();
    this.instancesByCompound.clear();
    this.colorIndex = 0;
  }
}
