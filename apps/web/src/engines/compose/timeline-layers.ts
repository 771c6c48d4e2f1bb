/**
 * What the compositor draws on a track besides its clips:
 * adjustment layers (effects over the picture of their track and every track below it) and placed
 * compound clips (another timeline's picture drawn as one clip). Whoever holds them (the project
 * store, from the document) registers them here, and every frame path draws them.
 */
import type { Clip, ProjectAdjustmentLayer as AdjustmentLayer, Track } from '@/project/types';
import type { CompoundClip, CompoundClipInstance } from '@/project/compound-clips';

export interface AdjustmentLayerSource {
  getAllLayers(): readonly AdjustmentLayer[];
}

export interface CompoundClipSource {
  getAllInstances(): readonly CompoundClipInstance[];
  getCompoundClip(id: string): CompoundClip | undefined;
}

let adjustments: AdjustmentLayerSource | null = null;
let compounds: CompoundClipSource | null = null;

export function setAdjustmentLayerSource(source: AdjustmentLayerSource | null): void {
  adjustments = source;
}

export function setCompoundClipSource(source: CompoundClipSource | null): void {
  compounds = source;
}

const covers = (item: { startTime: number; duration: number }, t: number) => item.startTime <= t && t < item.startTime + item.duration;

/** The enabled layers on the track covering t with an effect switched on, in the order they were made. */
export function adjustmentLayersAt(trackId: string, t: number): AdjustmentLayer[] {
  if (!adjustments) return [];
  return adjustments.getAllLayers().filter((l) => l.trackId === trackId && l.enabled && covers(l, t) && l.effects.some((e) => e.enabled !== false));
}

/** A placed compound clip at one time: its inner timeline's tracks and the time on that timeline. */
export interface PlacedCompound {
  instance: CompoundClipInstance;
  tracks: readonly Track[];
  innerTime: number;
}

// The inner tracks of each placement, made once per compound record (an edit replaces the record).
const innerTracks = new WeakMap<CompoundClip, Map<string, Track[]>>();

/**
 * The compound clip's content as tracks of a timeline of its own, in the order the tracks had. The
 * copies' ids are made the placement's own, so that a placement never shares a decoder or a
 * cached picture with the clip it was made from, nor with another placement.
 */
export function compoundTracks(compound: CompoundClip, instanceId: string): Track[] {
  let byInstance = innerTracks.get(compound);
  if (!byInstance) {
    byInstance = new Map();
    innerTracks.set(compound, byInstance);
  }
  let tracks = byInstance.get(instanceId);
  if (!tracks) {
    const own = (id: string) => `${instanceId}/${id}`;
    tracks = compound.content.tracks.map((track) => {
      const clips = compound.content.clips.filter((c) => c.trackId === track.id);
      const held = new Set(clips.map((c) => c.id));
      return {
        ...track,
        hidden: false,
        clips: clips.map((clip): Clip => ({ ...clip, id: own(clip.id) })),
        transitions: (track.transitions ?? []).filter((x) => held.has(x.clipAId) && held.has(x.clipBId)).map((x) => ({ ...x, clipAId: own(x.clipAId), clipBId: own(x.clipBId) })),
      };
    });
    byInstance.set(instanceId, tracks);
  }
  return tracks;
}

/** The compound clips placed on the track that cover t, in the order they were placed. */
export function compoundsAt(trackId: string, t: number): PlacedCompound[] {
  if (!compounds) return [];
  const placed: PlacedCompound[] = [];
  for (const instance of compounds.getAllInstances()) {
    if (instance.trackId !== trackId || !covers(instance, t)) continue;
    const compound = compounds.getCompoundClip(instance.compoundClipId);
    if (!compound) continue;
    const innerTime = instance.inPoint + (t - instance.startTime);
    if (innerTime < 0 || innerTime >= Math.min(instance.outPoint, compound.content.duration)) continue;
    placed.push({ instance, tracks: compoundTracks(compound, instance.id), innerTime });
  }
  return placed;
}

/** Whether a compound clip placed on the track is still to come, or showing, at t. */
export function compoundAhead(trackId: string, t: number): boolean {
  return compounds?.getAllInstances().some((i) => i.trackId === trackId && i.startTime + i.duration > t) ?? false;
}

const NO_INSTANCES: readonly CompoundClipInstance[] = [];

/** Adds the ids of the inner clips showing at t in the compound clips placed on the track. */
export function addCompoundClipIdsAt(trackId: string, t: number, into: Set<string>): void {
  // Asked on every playing frame: the list of those placed is made only where one covers t.
  const instances = compounds?.getAllInstances() ?? NO_INSTANCES;
  let any = false;
  for (let i = 0; i < instances.length && !any; i++) any = instances[i]!.trackId === trackId && covers(instances[i]!, t);
  if (!any) return;
  for (const placed of compoundsAt(trackId, t)) {
    for (const track of placed.tracks) for (const clip of track.clips) if (covers(clip, placed.innerTime)) into.add(clip.id);
  }
}
