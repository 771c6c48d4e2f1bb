/**
 * Multi-camera editing: groups of clips showing one scene from several cameras. Each clip is an
 * angle with a colour and an offset; switches in time pick the angle shown from then on; angles
 * align by cross-correlating their sound; a group with its switches exports as clip segments.
 * Groups and angles are handed out as the stored objects, so later changes show in them. The editor
 * keeps the groups in the project and loads them here (`loadGroups`); the cut itself is clips of
 * the timeline (`multi-cam-cuts.ts`).
 */
import { timedRandomId } from '@/project/random-id';
import { deepCopy } from '@/project/actions/clone';
import type { ProjectCameraAngle, ProjectMultiCamGroup } from '@/project/types';

export const ANGLE_COLORS = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#3b82f6', '#8b5cf6', '#ec4899'] as const;

/** An angle and a group as the project keeps them (see `multi-cam-cuts.ts` for the cut on the timeline). */
export type CameraAngle = ProjectCameraAngle;
export type MultiCamGroup = ProjectMultiCamGroup;

export interface AngleSwitch {
  id: string;
  groupId: string;
  angleId: string;
  time: number;
}

export interface SyncResult {
  offset: number;
  confidence: number;
  method: 'audio' | 'manual';
}

export interface SequenceSegment {
  clipId: string;
  startTime: number;
  endTime: number;
}

/** What the correlation reads of a decoded audio buffer. */
export interface SyncAudio {
  sampleRate: number;
  length: number;
  getChannelData(channel: number): Float32Array;
}

const colorAt = (k: number) => ANGLE_COLORS[k % ANGLE_COLORS.length]!;

/** "<prefix><epoch ms>", moved on past a number already taken (two made in one millisecond). */
function timedId(prefix: string, taken: (id: string) => boolean): string {
  let n = Date.now();
  while (taken(`${prefix}${n}`)) n++;
  return `${prefix}${n}`;
}

/**
 * How far the other recording lags the reference, by the best mean product over a 5 s window of
 * the first channels at 10 ms steps, within ±30 s.
 */
export function findAudioOffset(reference: SyncAudio, other: SyncAudio): SyncResult {
  const r = reference.sampleRate;
  const ref = reference.getChannelData(0);
  const oth = other.getChannelData(0);
  const window = Math.min(5 * r, ref.length, oth.length);
  const range = Math.max(0, Math.min(30 * r, oth.length - window));
  const step = Math.max(1, Math.floor(r / 100));
  let bestLag = 0;
  let bestScore = -Infinity;
  for (let lag = -range; lag <= range; lag += step) {
    let sum = 0;
    let count = 0;
    for (let i = 0; i < window; i += step) {
      const j = i + lag;
      if (j < 0 || j >= oth.length) continue;
      sum += ref[i]! * oth[j]!;
      count++;
    }
    if (count === 0) continue;
    const score = sum / count;
    if (score > bestScore) {
      bestScore = score;
      bestLag = lag;
    }
  }
  if (bestScore === -Infinity) return { offset: 0, confidence: 0, method: 'audio' };
  return { offset: bestLag / r, confidence: Math.min(1, Math.max(0, (bestScore + 1) / 2)), method: 'audio' };
}

export class MultiCamEngine {
  private readonly groups = new Map<string, MultiCamGroup>();
  private readonly switches = new Map<string, AngleSwitch[]>();

  createGroup(name: string, clipIds: readonly string[]): MultiCamGroup {
    const angles = clipIds.map((clipId, k): CameraAngle => ({
      id: `angle_${k + 1}`,
      name: `Angle ${k + 1}`,
      clipId,
      trackId: '',
      offset: 0,
      color: colorAt(k),
      isActive: k === 0,
    }));
    const group: MultiCamGroup = {
      id: timedRandomId('multicam_', '_'),
      name,
      angles,
      activeAngleId: angles[0]?.id ?? '',
      syncPoint: 0,
      startTime: 0,
      duration: 0,
      createdAt: Date.now(),
    };
    this.groups.set(group.id, group);
    this.switches.set(group.id, []);
    return group;
  }

  /** Holds copies of the groups in their order in place of the ones it had (switch lists of groups kept stay). */
  loadGroups(groups: readonly MultiCamGroup[]): void {
    this.groups.clear();
    for (const group of groups) this.groups.set(group.id, deepCopy(group));
    for (const id of [...this.switches.keys()]) if (!this.groups.has(id)) this.switches.delete(id);
  }

  getGroup(groupId: string): MultiCamGroup | undefined {
    return this.groups.get(groupId);
  }

  getAllGroups(): MultiCamGroup[] {
    return [...this.groups.values()];
  }

  deleteGroup(groupId: string): boolean {
    this.switches.delete(groupId);
    return this.groups.delete(groupId);
  }

  private angle(groupId: string, angleId: string): { group: MultiCamGroup; angle: CameraAngle } | undefined {
    const group = this.groups.get(groupId);
    const angle = group?.angles.find((a) => a.id === angleId);
    return group && angle ? { group, angle } : undefined;
  }

  addAngle(groupId: string, clipId: string, name?: string): CameraAngle | undefined {
    const group = this.groups.get(groupId);
    if (!group) return undefined;
    const k = group.angles.length;
    const id = timedId('angle_', (x) => group.angles.some((a) => a.id === x));
    const angle: CameraAngle = { id, name: name ?? `Angle ${k + 1}`, clipId, trackId: '', offset: 0, color: colorAt(k), isActive: false };
    group.angles.push(angle);
    return angle;
  }

  removeAngle(groupId: string, angleId: string): boolean {
    const found = this.angle(groupId, angleId);
    if (!found) return false;
    const { group, angle } = found;
    group.angles.splice(group.angles.indexOf(angle), 1);
    if (group.activeAngleId === angleId && group.angles.length > 0) this.setActiveAngle(groupId, group.angles[0]!.id);
    return true;
  }

  setActiveAngle(groupId: string, angleId: string): boolean {
    const found = this.angle(groupId, angleId);
    if (!found) return false;
    for (const a of found.group.angles) a.isActive = a.id === angleId;
    found.group.activeAngleId = angleId;
    return true;
  }

  getActiveAngle(groupId: string): CameraAngle | undefined {
    const group = this.groups.get(groupId);
    return group?.angles.find((a) => a.id === group.activeAngleId);
  }

  setAngleOffset(groupId: string, angleId: string, seconds: number): boolean {
    const found = this.angle(groupId, angleId);
    if (found) found.angle.offset = seconds;
    return !!found;
  }

  renameAngle(groupId: string, angleId: string, name: string): boolean {
    const found = this.angle(groupId, angleId);
    if (found) found.angle.name = name;
    return !!found;
  }

  setSyncPoint(groupId: string, seconds: number): boolean {
    const group = this.groups.get(groupId);
    if (group) group.syncPoint = seconds;
    return !!group;
  }

  addSwitch(groupId: string, angleId: string, time: number): AngleSwitch | undefined {
    if (!this.angle(groupId, angleId)) return undefined;
    const list = this.switches.get(groupId) ?? [];
    const entry: AngleSwitch = { id: timedId('switch_', (x) => list.some((w) => w.id === x)), groupId, angleId, time };
    const at = list.findIndex((s) => s.time > time);
    list.splice(at === -1 ? list.length : at, 0, entry);
    this.switches.set(groupId, list);
    return entry;
  }

  removeSwitch(groupId: string, switchId: string): boolean {
    const list = this.switches.get(groupId);
    const at = list?.findIndex((s) => s.id === switchId) ?? -1;
    if (at === -1) return false;
    list!.splice(at, 1);
    return true;
  }

  getSwitches(groupId: string): AngleSwitch[] {
    return this.switches.get(groupId) ?? [];
  }

  getAngleAtTime(groupId: string, time: number): CameraAngle | undefined {
    const group = this.groups.get(groupId);
    if (!group) return undefined;
    let current = group.angles[0]?.id;
    for (const s of this.getSwitches(groupId)) {
      if (s.time > time) break;
      current = s.angleId;
    }
    return group.angles.find((a) => a.id === current);
  }

  async syncByAudio(groupId: string, referenceAngleId: string, audioByAngleId: ReadonlyMap<string, SyncAudio>): Promise<Map<string, SyncResult>> {
    const results = new Map<string, SyncResult>();
    const group = this.groups.get(groupId);
    const reference = audioByAngleId.get(referenceAngleId);
    if (!group || !reference) return results;
    for (const angle of group.angles) {
      const audio = audioByAngleId.get(angle.id);
      if (angle.id === referenceAngleId) results.set(angle.id, { offset: 0, confidence: 1, method: 'audio' });
      else if (!audio) results.set(angle.id, { offset: 0, confidence: 0, method: 'manual' });
      else {
        const result = await Promise.resolve(findAudioOffset(reference, audio));
        angle.offset = result.offset;
        results.set(angle.id, result);
      }
    }
    return results;
  }

  findAudioOffset(reference: SyncAudio, other: SyncAudio): SyncResult {
    return findAudioOffset(reference, other);
  }

  clearGroup(groupId: string): void {
    const group = this.groups.get(groupId);
    if (!group) return;
    group.angles = [];
    group.activeAngleId = '';
    this.switches.set(groupId, []);
  }

  clearAll(): void {
    this.groups.clear();
    this.switches.clear();
  }

  exportGroupAsSequence(groupId: string): SequenceSegment[] {
    const group = this.groups.get(groupId);
    if (!group) return [];
    const switches = this.getSwitches(groupId);
    const byId = (id: string | undefined) => group.angles.find((a) => a.id === id);
    if (switches.length === 0) {
      const active = byId(group.activeAngleId);
      return group.angles.length > 0 && active ? [{ clipId: active.clipId, startTime: 0, endTime: group.duration }] : [];
    }
    const segments: SequenceSegment[] = [];
    let current = byId(group.angles[0]?.id);
    let start = 0;
    for (const s of switches) {
      if (current && s.time > start) segments.push({ clipId: current.clipId, startTime: start, endTime: s.time });
      current = byId(s.angleId);
      start = s.time;
    }
    if (current && start < group.duration) segments.push({ clipId: current.clipId, startTime: start, endTime: group.duration });
    return segments;
  }
}
