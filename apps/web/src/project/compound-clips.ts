/**
 * Compound clips: reusable definitions made from a group of timeline clips, and instances that place
 * such a definition on a track. The document keeps both (`compoundClips`, `compoundInstances`); the
 * engine works on a copy loaded from it and hands its lists back.
 */
import type { Clip, Track, Transform } from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import { timedRandomId } from '@/project/random-id';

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

  /** The instance's clips placed at its time on its track; the instance is removed. */
  flattenInstance(id: string): FlattenedInstance | undefined {
    const instance = this.instances.get(id);
    if (!instance) return undefined;
    const compound = this.compoundClips.get(instance.compoundClipId);
    if (!compound) return undefined;
    const clips = compound.content.clips.map((clip) => ({
      ...deepCopy(clip),
      id: timedRandomId('flat_', '_'),
      startTime: instance.startTime + clip.startTime,
      trackId: instance.trackId,
    }));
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
